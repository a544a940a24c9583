// The locks that let runs on one file take turns, and the files opened again
// when another run replaced one while this one waited.
#include "support/output_runs.h"
#include "support/texts.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class Locks : public OutputFiles {};

// A run that waits for the lock of a file that meanwhile is replaced or
// removed works on what the path names once the lock is granted. So does a
// run whose output leaves its name between its opening and the lookup of
// its directory (the shim stops the run at that lookup; the input is
// standard input, so that only the output's lookup can tell): a file moved
// aside there is not written over where it went.
TEST_F(Locks, TakesTheLockAgainWhenTheFileWasReplacedMeanwhile)
{
	const std::string f = dir + "/f", other = dir + "/other",
			  out = dir + "/out", aside = dir + "/f.bak";
	const std::string old = wd93_lines(10), other_text = wd93_lines(20);
	enum meanwhile {
		REPLACED,
		REMOVED,
		REPLACED_UNDER_STDIN,
		INPUT_REPLACED,
		MOVED_ASIDE_AT_LOOKUP,
		REPLACED_AT_LOOKUP,
	};
	for (const meanwhile m :
	     {REPLACED, REMOVED, REPLACED_UNDER_STDIN, INPUT_REPLACED,
	      MOVED_ASIDE_AT_LOOKUP, REPLACED_AT_LOOKUP}) {
		SCOPED_TRACE(m);
		const bool at_lookup =
			m == MOVED_ASIDE_AT_LOOKUP || m == REPLACED_AT_LOOKUP;
		unlink(aside.c_str());
		write_file(f, old);
		write_file(other, other_text);
		write_file(out, "old output\n");
		// The run waits for this lock, or is stopped at the lookup.
		const int held =
			at_lookup ? -1 : open(f.c_str(), O_RDONLY | O_CLOEXEC);
		if (!at_lookup) {
			ASSERT_EQ(flock(held, LOCK_EX), 0);
		}
		run_options from_f;
		std::vector<std::string> args = {"-i", f, "-o", f};
		if (m == REPLACED_UNDER_STDIN) {
			from_f.stdin_path = f;
			args = {"-o", f};
		} else if (m == INPUT_REPLACED) {
			args = {"-i", f, "-o", out};
		} else if (at_lookup) {
			from_f.env = under_shim(
				CDRCONF_SIGNAL_SHIM,
				{"SHIM_SIGNAL=" + std::to_string(SIGSTOP),
				 "SHIM_SIGNAL_CALL=readlinkat"});
			args = {"-o", f};
		}
		started_run run =
			start_cdrconf(with(args), at_lookup ? old : "", from_f);
		if (at_lookup)
			wait_stopped(run);
		else
			wait_in_flock(run);
		if (m == REMOVED)
			unlink(f.c_str());
		if (at_lookup)
			rename(f.c_str(), aside.c_str());
		if (m != REMOVED && m != MOVED_ASIDE_AT_LOOKUP)
			rename(other.c_str(), f.c_str());
		if (at_lookup)
			kill(run.pid, SIGCONT);
		else
			close(held);
		run_result r = wait_cdrconf(run);
		switch (m) {
		case REPLACED: // the run edits what replaced the file
			EXPECT_EQ(r.status, 0);
			EXPECT_TRUE(read_file(f) == rewritten(other_text));
			break;
		case REPLACED_AT_LOOKUP: // and writes what replaced it
			EXPECT_EQ(r.status, 0);
			EXPECT_TRUE(read_file(f) == rewritten(old));
			break;
		case REMOVED:
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err,
				  "Cannot open \"" + f + "\" for input\n");
			EXPECT_FALSE(file_exists(f));
			break;
		case MOVED_ASIDE_AT_LOOKUP: // opened again: f is gone
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err,
				  "Cannot open \"" + f + "\" for output\n");
			EXPECT_FALSE(file_exists(f));
			break;
		case REPLACED_UNDER_STDIN: // its input is gone: it fails
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, cannot_update);
			EXPECT_TRUE(read_file(f) == other_text);
			break;
		case INPUT_REPLACED: // the run reads what replaced its input
			EXPECT_EQ(r.status, 0);
			EXPECT_TRUE(read_file(out) == rewritten(other_text));
			EXPECT_TRUE(read_file(f) == other_text);
			break;
		}
		if (at_lookup) { // the file moved aside is as it was
			EXPECT_TRUE(read_file(aside) == old);
		}
		EXPECT_EQ(leftovers(dir), "");
	}
}

// A run that must open its files again after a wait lets go of every lock
// first, or it could wait forever for one that waits for it: here a run
// holds its standard output y while the file x it reads is replaced, and a
// second run locks the new x, then waits for y.
TEST_F(Locks, LetsGoOfItsLocksBeforeItOpensTheFilesAgain)
{
	// Three files, named by the order of their inode numbers, which is
	// the order every run locks in.
	std::vector<std::string> made = {dir + "/a", dir + "/b", dir + "/c"};
	for (const std::string &m : made)
		write_file(m, wd93_lines(5));
	std::sort(made.begin(), made.end(),
		  [](const std::string &p, const std::string &q) {
			  return identity_of(p).ino < identity_of(q).ino;
		  });
	const std::string x_new = made[0], y = made[1], x = dir + "/x";
	ASSERT_EQ(rename(made[2].c_str(), x.c_str()), 0);
	const int held = open(x.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	run_options to_y;
	to_y.stdout_path = y;
	started_run reads_x = start_cdrconf(with({"-i", x}), "", to_y);
	wait_in_flock(reads_x); // holds y, waits for x
	ASSERT_EQ(rename(x_new.c_str(), x.c_str()), 0);
	started_run writes_x = start_cdrconf(with({"-i", y, "-o", x}));
	wait_in_flock(writes_x); // holds the new x, waits for y
	close(held);
	EXPECT_EQ(wait_cdrconf(reads_x).status, 0);
	EXPECT_EQ(wait_cdrconf(writes_x).status, 0);
}

// An output reached through /proc whose shown path names another file (the
// name it was opened by was removed, and another user made a file of that
// name) is one whose directory cannot be found: opening it again leads to
// the same file, so the run writes over it rather than open it for ever,
// and the other file stays as it was.
TEST_F(Locks, OpensAFileThroughProcOnce)
{
	const std::string f = dir + "/f", g = dir + "/g",
			  shown = dir + "/f (deleted)";
	const std::string old = wd93_lines(10);
	write_file(f, old);
	ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
	const int handed = open(f.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(handed, 0);
	ASSERT_EQ(unlink(f.c_str()), 0);
	write_file(shown, "another user's\n");
	run_options o;
	o.stdout_fd = handed;
	o.wrapper = {"timeout", "10"};
	const run_result r =
		run_cdrconf(with({"-i", g, "-o", "/proc/self/fd/1"}), "", o);
	close(handed);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file(g) == rewritten(old));
	EXPECT_EQ(read_file(shown), "another user's\n");
	EXPECT_EQ(leftovers(dir), "");
}

// Runs with different edits on one file at once all land, each on what the
// one before left; runs whose files cross end.
TEST_F(Locks, LetsRunsOnOneFileTakeTurns)
{
	const std::string f = dir + "/f";
	write_file(f, "wd93_syncenable[] = {0xff, 0xff};\n");
	const int held = open(f.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	std::vector<started_run> runs;
	for (const char *target : {"1", "2", "5"}) {
		runs.push_back(start_cdrconf({"-c", "1", "-t", target, "-f",
					      "wd93", "-i", f, "-o", f}));
		wait_in_flock(runs.back());
	}
	close(held);
	for (const started_run &run : runs)
		EXPECT_EQ(wait_cdrconf(run).status, 0);
	EXPECT_EQ(read_file(f), "wd93_syncenable[] = {0xff, 0xd9};\n");

	// A run that reads a file waits while another writes over it.
	const std::string out = dir + "/out";
	write_file(out, "old output\n");
	const int writing = open(f.c_str(), O_RDONLY | O_CLOEXEC);
	ASSERT_EQ(flock(writing, LOCK_EX), 0);
	started_run reader = start_cdrconf(with({"-i", f, "-o", out}));
	wait_in_flock(reader);
	close(writing);
	EXPECT_EQ(wait_cdrconf(reader).status, 0);

	const std::string x = dir + "/x", y = dir + "/y";
	write_file(x, wd93_lines(2000));
	write_file(y, wd93_lines(2000));
	runs.clear();
	for (int i = 0; i < 10; ++i) {
		runs.push_back(start_cdrconf(with({"-i", x, "-o", y})));
		runs.push_back(start_cdrconf(with({"-i", y, "-o", x})));
	}
	for (const started_run &run : runs)
		EXPECT_EQ(wait_cdrconf(run).status, 0) << "a run did not end";
	EXPECT_TRUE(read_file(x) == rewritten(wd93_lines(2000)));
	EXPECT_TRUE(read_file(y) == rewritten(wd93_lines(2000)));
}

// The flock lock that the open file description behind this process's fd
// holds, as the kernel lists it: "READ", "WRITE", or "" for none.
std::string lock_on(int fd)
{
	const std::string info =
		read_file("/proc/self/fdinfo/" + std::to_string(fd));
	const size_t at = info.find(" FLOCK ");
	if (at == std::string::npos)
		return "";
	const std::string line = info.substr(at, info.find('\n', at) - at);
	return line.find(" WRITE ") != std::string::npos  ? "WRITE"
	       : line.find(" READ ") != std::string::npos ? "READ"
							  : "?";
}

// What a file holds after the run: its old text, the new one, or the old
// one with the new behind it (appended).
enum text_after { OLD, NEW, OLD_THEN_NEW };

// A run handed a description of the file F by its caller, who may hold a
// lock on it, as ( flock -s 0; cdrconf -o OUT ) <F does. A shared lock
// keeps others away only from a file the run reads: where the run is to
// write F under it, it fails, every file as it was, rather than write
// while other runs read F, or wait for ever behind its caller.
struct caller_lock_case {
	const char *name;
	int handed;  // F is the run's standard input (0), its standard output
		     // (1), or open under a number of its own (as flock FILE
		     // command leaves it): -1
	bool append; // as standard output, F is opened to append (>>F),
		     // otherwise for writing as it is (1<>F)
	int op;	     // the caller's lock on that description; 0: none
	std::vector<std::string> args; // F, OUT and CONF stand for the files
	text_after f_after;
	text_after out_after;
	bool stdout_f = false; // standard output F as well, opened as it is
			       // (1<>F), another description of it
	bool f_linked = false; // F has a second name, F2
	bool refused = false;  // the run fails: "Cannot update"
};

class CallerLock : public OutputFiles,
		   public ::testing::WithParamInterface<caller_lock_case> {};

// The caller's lock is its own: the run neither waits for it nor takes,
// converts or lets go of it, so the caller still holds it after the run,
// whether the run went on under it or failed. A description the caller
// handed over unlocked holds no lock after the run either.
TEST_P(CallerLock, KeepsToTheCallersLockAndLeavesIt)
{
	const caller_lock_case &c = GetParam();
	const std::string f = dir + "/f", out = dir + "/out",
			  conf = dir + "/conf", text = wd93_lines(30);
	for (const std::string &p : {f, out, conf})
		write_file(p, text);
	if (c.f_linked) {
		ASSERT_EQ(link(f.c_str(), (dir + "/f2").c_str()), 0);
	}
	const int flags = c.handed == 0 ? O_RDONLY
			  : c.append	? O_WRONLY | O_APPEND
					: O_WRONLY;
	// Handed on under its own number, it is not closed on exec.
	const int handed =
		open(f.c_str(), flags | (c.handed == -1 ? 0 : O_CLOEXEC));
	ASSERT_GE(handed, 0);
	if (c.op != 0) {
		ASSERT_EQ(flock(handed, c.op), 0);
	}
	run_options options;
	if (c.handed == 0)
		options.stdin_fd = handed;
	else if (c.handed == 1)
		options.stdout_fd = handed;
	if (c.stdout_f)
		options.stdout_path = f;
	options.wrapper = {"timeout", "10"}; // a run that waits fails
	std::vector<std::string> args;
	for (const std::string &a : c.args)
		args.push_back(a == "F"	     ? f
			       : a == "OUT"  ? out
			       : a == "CONF" ? conf
					     : a);
	const run_result r = run_cdrconf(with(args), "", options);
	EXPECT_EQ(r.status, c.refused ? 1 : 0);
	EXPECT_EQ(r.err, c.refused ? cannot_update : "");
	const std::string texts[] = {text, rewritten(text),
				     text + rewritten(text)};
	EXPECT_TRUE(read_file(f) == texts[c.f_after]);
	EXPECT_TRUE(read_file(out) == texts[c.out_after]);
	// The caller's description holds what the caller took, and no lock
	// of the run's.
	EXPECT_EQ(lock_on(handed), c.op == LOCK_SH   ? "READ"
				   : c.op == LOCK_EX ? "WRITE"
						     : "");
	close(handed);
}

INSTANTIATE_TEST_SUITE_P(
	Locks, CallerLock,
	::testing::Values(
		caller_lock_case{.name = "no lock on standard input",
				 .handed = 0,
				 .append = false,
				 .op = 0,
				 .args = {"-o", "OUT"},
				 .f_after = OLD,
				 .out_after = NEW},
		caller_lock_case{.name = "no lock on standard output",
				 .handed = 1,
				 .append = true,
				 .op = 0,
				 .args = {"-i", "CONF"},
				 .f_after = OLD_THEN_NEW,
				 .out_after = OLD},
		caller_lock_case{.name = "a shared lock on standard input",
				 .handed = 0,
				 .append = false,
				 .op = LOCK_SH,
				 .args = {"-o", "OUT"},
				 .f_after = OLD,
				 .out_after = NEW},
		caller_lock_case{.name = "an exclusive lock on standard input",
				 .handed = 0,
				 .append = false,
				 .op = LOCK_EX,
				 .args = {"-o", "OUT"},
				 .f_after = OLD,
				 .out_after = NEW},
		caller_lock_case{.name = "an exclusive lock on standard output",
				 .handed = 1,
				 .append = true,
				 .op = LOCK_EX,
				 .args = {"-i", "CONF"},
				 .f_after = OLD_THEN_NEW,
				 .out_after = OLD},
		caller_lock_case{
			.name = "an exclusive lock on standard output, "
				"its file named as the input",
			.handed = 1,
			.append = false,
			.op = LOCK_EX,
			.args = {"-i", "F"},
			.f_after = NEW,
			.out_after = OLD},
		caller_lock_case{.name = "an exclusive lock on standard input, "
					 "its file named as input and output",
				 .handed = 0,
				 .append = false,
				 .op = LOCK_EX,
				 .args = {"-i", "F", "-o", "F"},
				 .f_after = NEW,
				 .out_after = OLD},
		caller_lock_case{.name = "an exclusive lock on another "
					 "descriptor, as flock FILE command "
					 "takes it",
				 .handed = -1,
				 .append = false,
				 .op = LOCK_EX,
				 .args = {"-i", "F", "-o", "F"},
				 .f_after = NEW,
				 .out_after = OLD},
		caller_lock_case{.name = "a shared lock on another descriptor, "
					 "its file only read",
				 .handed = -1,
				 .append = false,
				 .op = LOCK_SH,
				 .args = {"-i", "F", "-o", "OUT"},
				 .f_after = OLD,
				 .out_after = NEW},
		// a shared lock on a file the run writes: it fails
		caller_lock_case{.name = "a shared lock on standard input, "
					 "its file the standard output too",
				 .handed = 0,
				 .append = false,
				 .op = LOCK_SH,
				 .args = {},
				 .f_after = OLD,
				 .out_after = OLD,
				 .stdout_f = true,
				 .refused = true},
		caller_lock_case{.name = "a shared lock on standard input, "
					 "its file named as input and output",
				 .handed = 0,
				 .append = false,
				 .op = LOCK_SH,
				 .args = {"-i", "F", "-o", "F"},
				 .f_after = OLD,
				 .out_after = OLD,
				 .refused = true},
		caller_lock_case{.name = "a shared lock on standard input, its "
					 "hard-linked file named as input and "
					 "output",
				 .handed = 0,
				 .append = false,
				 .op = LOCK_SH,
				 .args = {"-i", "F", "-o", "F"},
				 .f_after = OLD,
				 .out_after = OLD,
				 .f_linked = true,
				 .refused = true},
		caller_lock_case{.name = "a shared lock on standard output",
				 .handed = 1,
				 .append = true,
				 .op = LOCK_SH,
				 .args = {"-i", "CONF"},
				 .f_after = OLD,
				 .out_after = OLD,
				 .refused = true},
		caller_lock_case{.name = "a shared lock on another descriptor, "
					 "its file named as output",
				 .handed = -1,
				 .append = false,
				 .op = LOCK_SH,
				 .args = {"-i", "CONF", "-o", "F"},
				 .f_after = OLD,
				 .out_after = OLD,
				 .refused = true}),
	[](const ::testing::TestParamInfo<caller_lock_case> &info) {
		std::string name;
		for (const char *p = info.param.name; *p != '\0'; ++p)
			if (std::isalnum(static_cast<unsigned char>(*p)))
				name += *p;
		return name;
	});

// A run that a signal ends leaves no lock behind on its standard output's
// file, which its caller holds open still: a later run on that file goes
// on, as in ( cdrconf -i fifo & kill -TERM $!; wait; cdrconf -o log ) >>log.
TEST_F(Locks, LeavesNoLockBehindWhenASignalEndsIt)
{
	const std::string log = dir + "/log", conf = dir + "/conf",
			  fifo = dir + "/fifo", text = wd93_lines(30);
	write_file(log, "");
	write_file(conf, text);
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const int held = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
	run_options to_log;
	to_log.stdout_fd = held;
	started_run killed = start_cdrconf(with({"-i", fifo}), "", to_log);
	const int feed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
	EXPECT_EQ(write(feed, text.data(), 100), 100);
	EXPECT_TRUE(wait_in_call(killed, SYS_read));
	kill(killed.pid, SIGTERM);
	EXPECT_EQ(wait_cdrconf(killed).status, 128 + SIGTERM);
	close(feed);
	to_log.wrapper = {"timeout", "10"}; // a run that waits fails
	const run_result r =
		run_cdrconf(with({"-i", conf, "-o", log}), "", to_log);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file(log) == rewritten(text));
	close(held);
}

// A failed run lets go of its locks before it writes its message: one whose
// standard error is a full pipe (its reader has stopped reading) holds none
// while it waits there. Here the lock is on standard input's file.
TEST_F(Locks, LetsGoOfItsLocksBeforeItWritesItsMessage)
{
	const std::string f = dir + "/f";
	write_file(f, bad);
	int err[2];
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
	static const char block[4096] = {};
	while (write(err[1], block, sizeof block) > 0)
		;
	while (write(err[1], block, 1) > 0)
		;
	ASSERT_EQ(fcntl(err[1], F_SETFL, 0), 0);
	const pid_t pid = fork();
	if (pid == 0) {
		const int in = open(f.c_str(), O_RDONLY);
		const int null = open("/dev/null", O_WRONLY);
		if (in >= 0 && null >= 0 && dup2(in, 0) == 0 &&
		    dup2(null, 1) == 1 && dup2(err[1], 2) == 2)
			exec_cdrconf(settings);
		_exit(127);
	}
	close(err[1]);
	// Blocked in a write to descriptor 2.
	const std::string writing_message = std::to_string(SYS_write) + " 0x2 ";
	bool waits = false;
	for (int i = 0; i < 5000 && !waits; ++i) {
		waits = read_file("/proc/" + std::to_string(pid) + "/syscall")
				.rfind(writing_message, 0) == 0;
		if (!waits)
			usleep(1000);
	}
	EXPECT_TRUE(waits) << "the run never waited to write its message";
	const int probe = open(f.c_str(), O_RDONLY | O_CLOEXEC);
	EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0)
		<< "the run holds its lock while it waits";
	close(probe);
	std::string message;
	char buf[65536];
	for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
		message.append(buf, static_cast<size_t>(n));
	close(err[0]);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
	EXPECT_TRUE(message.ends_with(cannot_update));
}

} // namespace
