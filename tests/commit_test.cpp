// The commit of the new text, made for real through the built binary: what
// a replacement keeps of the old file, where the text is written over the
// old file instead, flushes and writes that fail, the file-size limit, runs
// that wait for one another's locks, signals at random moments, and a file
// in the lower layer of an overlay. Rows that mount, change owners or use
// another user need root.
#include "support/run_binary.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

const std::vector<std::string> settings = {"-c", "1", "-t", "3", "-f", "wd93"};
const std::string cannot_update = "Cannot update wd93 file\n";

// settings, then more.
std::vector<std::string> with(const std::vector<std::string> &more)
{
	std::vector<std::string> args = settings;
	args.insert(args.end(), more.begin(), more.end());
	return args;
}

// What the run makes of text.
std::string rewritten(const std::string &text)
{
	return run_cdrconf(settings, text).out;
}

struct identity {
	ino_t ino;
	timespec mtime;
	nlink_t links;
	uid_t uid;
	gid_t gid;
};

identity identity_of(const std::string &path)
{
	struct stat st = {};
	stat(path.c_str(), &st);
	return {st.st_ino, st.st_mtim, st.st_nlink, st.st_uid, st.st_gid};
}

// The names in dir that the tool may leave behind: its temporary files.
std::string leftovers(const std::string &dir)
{
	return command_output("ls -A " + dir + " | grep cdrconf");
}

class Commit : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = make_temp_dir();
		chmod(dir.c_str(), 0755);	// other users reach their files
		struct rlimit no_core = {0, 0}; // SIGQUIT dumps no core here
		setrlimit(RLIMIT_CORE, &no_core);
	}
	void TearDown() override
	{
		for (auto m = mounts.rbegin(); m != mounts.rend(); ++m)
			shell("umount " + *m);
		remove_tree(dir);
	}
	// Mounts a 64 MiB ext4 of its own on dir/name and answers its path.
	std::string mount_ext4(const std::string &name)
	{
		const std::string at = dir + "/" + name;
		const std::string image = at + ".img";
		mkdir(at.c_str(), 0755);
		if (!shell("truncate -s 64M " + image + " && mkfs.ext4 -q -F " +
			   image + " && mount -o loop " + image + " " + at))
			return "";
		mounts.push_back(at);
		return at;
	}

	std::string dir;
	std::vector<std::string> mounts;
};

// Owner, group, mode, inode flags, ACL and extended attributes, as the
// tools print them.
std::string attributes(const std::string &path)
{
	return command_output("cd $(dirname " + path +
			      ") && stat -c '%u %g %a' $(basename " + path +
			      ") && lsattr $(basename " + path +
			      ") && getfacl -n $(basename " + path +
			      ") && getfattr -d -m - $(basename " + path + ")");
}

TEST_F(Commit, GivesTheNewFileTheOldOnesOwnerModeAndAttributes)
{
	if (!may_mount()) {
		GTEST_SKIP() << "mounts a filesystem: needs root, and no "
				"CDRCONF_NO_MOUNT";
	}
	const std::string at = mount_ext4("fs");
	ASSERT_NE(at, "");
	// A default ACL that the old files never had: a new file made in this
	// directory inherits it, and must not keep it.
	ASSERT_TRUE(shell("setfacl -d -m u:999:r " + at));
	const std::string old = wd93_lines(100);
	for (const char *acl : {"", " && setfacl -m u:4321:rw "}) {
		SCOPED_TRACE(*acl ? "with an ACL" : "without an ACL");
		const std::string f = at + "/f";
		write_file(f, old);
		ASSERT_TRUE(shell("setfacl -b " + f + " && chown 1234:5678 " +
				  f + " && chmod 0640 " + f +
				  std::string(*acl ? acl + f : "") +
				  " && setfattr -n user.origin -v kept " + f +
				  " && chattr +d " + f));
		const std::string before = attributes(f);
		const ino_t old_ino = identity_of(f).ino;

		run_result r = run_cdrconf(with({"-i", f, "-o", f}));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(f) == rewritten(old));
		EXPECT_NE(identity_of(f).ino, old_ino) << "not replaced";
		EXPECT_EQ(attributes(f), before);
		EXPECT_EQ(leftovers(at), "");
	}
}

// A second run with the same settings writes the same text: the file keeps
// its inode and its modification time.
TEST_F(Commit, LeavesAFileThatWouldNotChangeUntouched)
{
	const std::string f = dir + "/f", in = dir + "/in";
	const std::string old = wd93_lines(100);
	struct way {
		std::vector<std::string> args;
		bool std_streams; // < f 1<> f
	};
	for (const way &w : {way{{"-i", f, "-o", f}, false},
			     way{{"-i", in, "-o", f}, false}, way{{}, true}}) {
		SCOPED_TRACE(w.args.empty() ? "< f 1<> f" : w.args[1]);
		write_file(f, old);
		write_file(in, old);
		run_options options;
		if (w.std_streams)
			options.stdin_path = options.stdout_path = f;
		ASSERT_EQ(run_cdrconf(with(w.args), "", options).status, 0);
		const identity first = identity_of(f);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		run_result r = run_cdrconf(with(w.args), "", options);
		EXPECT_EQ(r.status, 0);
		const identity second = identity_of(f);
		EXPECT_EQ(second.ino, first.ino);
		EXPECT_TRUE(second.mtime.tv_sec == first.mtime.tv_sec &&
			    second.mtime.tv_nsec == first.mtime.tv_nsec)
			<< "written again";
		EXPECT_TRUE(read_file(f) == rewritten(old));
	}
}

// Where a new file in the old one's place would change what it is, the new
// text is written over it: it stays the same file, with all its names.
TEST_F(Commit, WritesOverAFileThatAReplacementWouldChange)
{
	const std::string old = wd93_lines(3000);
	const std::string shorter = "wd93_syncenable[] = {0x0001, 0x00ff}; "
				    "/* a comment that stays */\n";
	struct over_case {
		std::string name;
		std::string text;
		bool needs_root;
		// Makes what the case is about around the file f in dir, and
		// answers the arguments and options of the run.
		std::function<void(const std::string &f, run_options &)> make;
		std::vector<std::string> args;
		bool mounts = false; // mounts a filesystem (see may_mount)
	};
	const std::string d = dir;
	const std::vector<over_case> cases = {
		{"a second hard link",
		 old,
		 false,
		 [&](const std::string &f, run_options &) {
			 ASSERT_EQ(link(f.c_str(), (d + "/g").c_str()), 0);
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"a bind mount onto the file",
		 old,
		 true,
		 [&](const std::string &f, run_options &) {
			 write_file(d + "/src", read_file(f));
			 ASSERT_TRUE(shell("mount --bind " + d + "/src " + f));
			 mounts.push_back(f);
		 },
		 {"-i", d + "/f", "-o", d + "/f"},
		 true},
		{"another user's file in a directory it cannot write",
		 old,
		 true,
		 [&](const std::string &f, run_options &o) {
			 ASSERT_TRUE(shell("chown 0:65534 " + f +
					   " && chmod 0664 " + f));
			 o.wrapper = {"setpriv", "--reuid=65534",
				      "--regid=65534", "--clear-groups"};
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"another user's file in a directory it can write",
		 old,
		 true,
		 [&](const std::string &f, run_options &o) {
			 ASSERT_TRUE(shell("chown 0:65534 " + f +
					   " && chmod 0664 " + f +
					   " && chmod 1777 " + d));
			 o.wrapper = {"setpriv", "--reuid=65534",
				      "--regid=65534", "--clear-groups"};
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"a file in an append-only directory",
		 old,
		 true,
		 [&](const std::string &, run_options &) {
			 ASSERT_TRUE(shell("chattr +a " + d));
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"standard output that is the input, a shorter text",
		 shorter,
		 false,
		 [&](const std::string &f, run_options &o) {
			 o.stdin_path = o.stdout_path = f;
		 },
		 {}},
	};
	for (const over_case &c : cases) {
		SCOPED_TRACE(c.name);
		if ((c.needs_root && geteuid() != 0) ||
		    (c.mounts && !may_mount()))
			continue;
		const std::string f = dir + "/f";
		write_file(f, c.text);
		run_options options;
		c.make(f, options);
		const identity before = identity_of(f);
		run_result r = run_cdrconf(with(c.args), "", options);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(f) == rewritten(c.text));
		const identity after = identity_of(f);
		EXPECT_EQ(after.ino, before.ino) << "not the same file";
		EXPECT_EQ(after.links, before.links);
		EXPECT_EQ(after.uid, before.uid);
		EXPECT_EQ(after.gid, before.gid);
		EXPECT_EQ(leftovers(dir), "");
		for (const std::string &m : mounts)
			shell("umount " + m);
		mounts.clear();
		shell("chattr -a " + dir);
		chmod(dir.c_str(), 0755);
		for (const char *name : {"/f", "/g", "/src"})
			unlink((dir + name).c_str());
	}
}

// A flush, a write, a link or a rename that fails: status 1 and the
// message, and the file as it was (or removed, for a separate output),
// except where the new text had already taken the old one's place.
struct failed_call_case {
	std::string name;
	std::string inject;	       // strace's -e inject= argument
	std::vector<std::string> args; // CONF, OUT: paths; STDOUT: stdout
				       // to the file OUT
	std::string conf_after;	       // "old" or "new"
	std::string out_after = "";    // "old", "new" or "gone"
	bool out_linked = false;       // OUT has a second name, OUT2
};

std::ostream &operator<<(std::ostream &os, const failed_call_case &c)
{
	return os << c.name;
}

class FailedCall : public ::testing::TestWithParam<failed_call_case> {};

TEST_P(FailedCall, FailsTheRunAndKeepsTheOldText)
{
	const failed_call_case &c = GetParam();
	const std::string dir = make_temp_dir();
	const std::string conf = dir + "/conf", out = dir + "/out";
	const std::string old = wd93_lines(2000), old_out = "old output\n";
	write_file(conf, old);
	write_file(out, old_out);
	if (c.out_linked) {
		ASSERT_EQ(link(out.c_str(), (dir + "/out2").c_str()), 0);
	}
	std::vector<std::string> args;
	run_options options;
	for (const std::string &a : c.args) {
		if (a == "STDOUT")
			options.stdout_path = out;
		else
			args.push_back(a == "CONF"  ? conf
				       : a == "OUT" ? out
						    : a);
	}
	const std::string call = c.inject.substr(0, c.inject.find(':'));
	options.env = {"ASAN_OPTIONS=detect_leaks=0"}; // no leak check traced
	options.wrapper = {"strace",
			   "-f",
			   "-qq",
			   "-o",
			   "/dev/null",
			   "-e",
			   "trace=" + call,
			   "-e",
			   "inject=" + c.inject};
	run_result r = run_cdrconf(with(args), "", options);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, cannot_update);
	const std::string new_text = rewritten(old);
	EXPECT_TRUE(read_file(conf) == (c.conf_after == "old" ? old : new_text))
		<< "conf is not " << c.conf_after;
	if (c.out_after == "gone") {
		EXPECT_FALSE(file_exists(out));
	} else if (c.out_after == "old") {
		EXPECT_EQ(read_file(out), old_out);
	}
	if (c.out_linked) { // no partial text under its other name
		const std::string other = read_file(dir + "/out2");
		EXPECT_TRUE(other.empty() || other == old_out) << other.size();
	}
	EXPECT_EQ(leftovers(dir), "");
	remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(
	Commit, FailedCall,
	::testing::Values(
		failed_call_case{.name = "the new file's flush, in place",
				 .inject = "fsync:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "old"},
		failed_call_case{.name = "the directory's flush, in place: the "
					 "new text stays",
				 .inject = "fsync:error=EIO:when=2",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "new"},
		failed_call_case{
			.name = "the new file's flush, separate output",
			.inject = "fsync:error=EIO:when=1",
			.args = {"-i", "CONF", "-o", "OUT"},
			.conf_after = "old",
			.out_after = "gone"},
		failed_call_case{.name = "a write of the new text, in place",
				 .inject = "write:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "old"},
		failed_call_case{.name = "the link of the new file, in place",
				 .inject = "linkat:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "old"},
		failed_call_case{.name = "the rename, in place",
				 .inject = "renameat:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "old"},
		// two writes into the held-aside copy, one over the output,
		// then the failure: part of the new text is in the file
		failed_call_case{.name = "a write over a hard-linked output",
				 .inject = "write:error=EIO:when=4",
				 .args = {"-i", "CONF", "-o", "OUT"},
				 .conf_after = "old",
				 .out_after = "gone",
				 .out_linked = true},
		failed_call_case{.name = "the flush of standard output",
				 .inject = "fsync:error=EIO:when=1",
				 .args = {"-i", "CONF", "STDOUT"},
				 .conf_after = "old"}));

// SIGXFSZ does not end the run: a write past the file-size limit fails, and
// the run with it.
TEST_F(Commit, FailsAtTheFileSizeLimit)
{
	const std::string conf = dir + "/conf", out = dir + "/out";
	const std::string old = wd93_lines(20000); // 800 KiB
	write_file(conf, old);
	run_options limited;
	limited.wrapper = {"prlimit", "--fsize=204800"};
	write_file(out, "old output\n");
	run_result r = run_cdrconf(with({"-i", conf, "-o", out}), "", limited);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, cannot_update);
	EXPECT_FALSE(file_exists(out));
	r = run_cdrconf(with({"-i", conf, "-o", conf}), "", limited);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, cannot_update);
	EXPECT_TRUE(read_file(conf) == old);
	EXPECT_EQ(leftovers(dir), "");
}

// Waits until the run is blocked in flock.
void wait_in_flock(const started_run &run)
{
	EXPECT_TRUE(wait_in_call(run, SYS_flock))
		<< "the run never waited for its lock";
}

// A run that waits for the lock of a file that meanwhile is replaced or
// removed works on what the path names once the lock is granted.
TEST_F(Commit, TakesTheLockAgainWhenTheFileWasReplacedMeanwhile)
{
	const std::string f = dir + "/f", other = dir + "/other";
	const std::string old = wd93_lines(10), other_text = wd93_lines(20);
	enum meanwhile { REPLACED, REMOVED, REPLACED_UNDER_STDIN };
	for (const meanwhile m : {REPLACED, REMOVED, REPLACED_UNDER_STDIN}) {
		SCOPED_TRACE(m);
		write_file(f, old);
		write_file(other, other_text);
		const int held = open(f.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_EQ(flock(held, LOCK_EX), 0);
		run_options from_f;
		if (m == REPLACED_UNDER_STDIN)
			from_f.stdin_path = f;
		started_run run = start_cdrconf(
			with(m == REPLACED_UNDER_STDIN
				     ? std::vector<std::string>{"-o", f}
				     : std::vector<std::string>{"-i", f, "-o",
								f}),
			"", from_f);
		wait_in_flock(run);
		if (m == REMOVED)
			unlink(f.c_str());
		else
			rename(other.c_str(), f.c_str());
		close(held);
		run_result r = wait_cdrconf(run);
		switch (m) {
		case REPLACED: // the run edits what replaced the file
			EXPECT_EQ(r.status, 0);
			EXPECT_TRUE(read_file(f) == rewritten(other_text));
			break;
		case REMOVED:
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err,
				  "Cannot open \"" + f + "\" for input\n");
			EXPECT_FALSE(file_exists(f));
			break;
		case REPLACED_UNDER_STDIN: // its input is gone: it fails
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, cannot_update);
			EXPECT_TRUE(read_file(f) == other_text);
			break;
		}
	}
}

// A run that must open its files again after a wait lets go of every lock
// first, or it could wait forever for one that waits for it: here a run
// holds its standard output y while the file x it reads is replaced, and a
// second run locks the new x, then waits for y.
TEST_F(Commit, LetsGoOfItsLocksBeforeItOpensTheFilesAgain)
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

// Runs cdrconf with args, its input the FIFO dir/fifo fed with text, and
// calls meanwhile when the pass has read all of the text and waits for
// more; then ends the input.
run_result run_pausing(const std::string &dir,
		       const std::vector<std::string> &args,
		       const std::string &text,
		       const std::function<void()> &meanwhile)
{
	const std::string fifo = dir + "/fifo";
	mkfifo(fifo.c_str(), 0600);
	std::vector<std::string> all = {"-i", fifo};
	all.insert(all.end(), args.begin(), args.end());
	started_run run = start_cdrconf(with(all));
	const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
	EXPECT_EQ(write(fd, text.data(), text.size()),
		  static_cast<ssize_t>(text.size()));
	EXPECT_TRUE(wait_in_call(run, SYS_read));
	meanwhile();
	close(fd);
	run_result r = wait_cdrconf(run);
	unlink(fifo.c_str());
	return r;
}

// What becomes of the path during the pass does not move the commit: the
// new text goes to the directory where the opened file was.
TEST_F(Commit, CommitsWhereTheOpenedFileIs)
{
	const std::string text = wd93_lines(50);
	const std::string precious = "another directory's file\n";
	mkdir((dir + "/proj").c_str(), 0755);
	mkdir((dir + "/elsewhere").c_str(), 0755);
	write_file(dir + "/proj/f", "old\n");
	write_file(dir + "/elsewhere/f", precious);
	run_result r = run_pausing(dir, {"-o", dir + "/proj/f"}, text, [&] {
		rename((dir + "/proj").c_str(), (dir + "/moved").c_str());
		EXPECT_EQ(symlink("elsewhere", (dir + "/proj").c_str()), 0);
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file(dir + "/elsewhere/f"), precious);
	EXPECT_TRUE(read_file(dir + "/moved/f") == rewritten(text));
	EXPECT_EQ(leftovers(dir + "/elsewhere") + leftovers(dir + "/moved"),
		  "");

	// A second name given to the file during the pass: both names keep
	// showing one file, with the new text.
	const std::string f = dir + "/f", g = dir + "/g";
	write_file(f, "old\n");
	const ino_t ino = identity_of(f).ino;
	r = run_pausing(dir, {"-o", f}, text,
			[&] { EXPECT_EQ(link(f.c_str(), g.c_str()), 0); });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(identity_of(f).ino, ino);
	EXPECT_TRUE(read_file(g) == rewritten(text));
}

// An output reached through /proc: standard output to a pipe, and a file
// that has no name left. Neither has a directory to replace it in.
TEST_F(Commit, WritesToAnOutputReachedThroughProc)
{
	const std::string in = dir + "/in", out = dir + "/out";
	const std::string text = wd93_lines(50);
	write_file(in, text);
	const std::string run = "timeout 20 " + quoted(cdrconf_path()) +
				" -c 1 -t 3 -f wd93 -i " + in;
	// In a subshell, so that its own redirections come last.
	EXPECT_TRUE(shell("(" + run + " -o /dev/stdout | cat > " + out + ")"));
	EXPECT_TRUE(read_file(out) == rewritten(text));
	write_file(out, "");
	EXPECT_TRUE(shell(
		"(exec 3<>" + dir + "/gone; rm " + dir + "/gone; " + run +
		" -o /proc/self/fd/3 && cat /proc/self/fd/3 > " + out + ")"));
	EXPECT_TRUE(read_file(out) == rewritten(text));
}

// Runs with different edits on one file at once all land, each on what the
// one before left; runs whose files cross end.
TEST_F(Commit, LetsRunsOnOneFileTakeTurns)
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

// Signals that end a process, at random moments of whole runs: every file
// is as it was, holds the new text or (a separate output of a run that was
// undone) is gone, and nothing is left behind.
TEST_F(Commit, LeavesOldOrNewWhateverSignalEndsTheRun)
{
	const std::string f = dir + "/f", in = dir + "/in", out = dir + "/out";
	const std::string old = wd93_lines(30000), new_text = rewritten(old);
	const std::string old_out = "old output\n";
	const int signals[] = {SIGHUP,	SIGINT,	   SIGQUIT,	SIGTERM,
			       SIGALRM, SIGUSR1,   SIGUSR2,	SIGXCPU,
			       SIGPROF, SIGVTALRM, SIGRTMIN + 1};
	std::mt19937 random(20261213);
	for (int i = 0; i < 60; ++i) {
		const int sig = signals[random() % std::size(signals)];
		const bool in_place = i % 2 == 0;
		SCOPED_TRACE("run " + std::to_string(i) + ", signal " +
			     std::to_string(sig));
		write_file(f, old);
		write_file(in, old);
		write_file(out, old_out);
		started_run run = start_cdrconf(with(
			in_place ? std::vector<std::string>{"-i", f, "-o", f}
				 : std::vector<std::string>{"-i", in, "-o",
							    out}));
		std::this_thread::sleep_for(
			std::chrono::microseconds(random() % 40000));
		kill(run.pid, sig);
		run_result r = wait_cdrconf(run);
		EXPECT_TRUE(r.status == 0 || r.status == 128 + sig)
			<< "status " << r.status;
		const std::string now = read_file(in_place ? f : out);
		if (r.status == 0) {
			EXPECT_TRUE(now == new_text);
		} else if (in_place) {
			EXPECT_TRUE(now == old || now == new_text);
		} else {
			EXPECT_TRUE(!file_exists(out) || now == old_out ||
				    now == new_text);
		}
		EXPECT_EQ(leftovers(dir), "");
	}
}

TEST_F(Commit, RewritesAFileInTheLowerLayerOfAnOverlay)
{
	if (!may_mount()) {
		GTEST_SKIP() << "mounts a filesystem: needs root, and no "
				"CDRCONF_NO_MOUNT";
	}
	for (const char *sub : {"/lower", "/upper", "/work", "/merged"})
		mkdir((dir + sub).c_str(), 0755);
	const std::string old = wd93_lines(100);
	write_file(dir + "/lower/f", old);
	ASSERT_TRUE(shell("mount -t overlay overlay -o lowerdir=" + dir +
			  "/lower,upperdir=" + dir + "/upper,workdir=" + dir +
			  "/work " + dir + "/merged"));
	mounts.push_back(dir + "/merged");
	const std::string f = dir + "/merged/f";
	run_result r = run_cdrconf(with({"-i", f, "-o", f}));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(read_file(f) == rewritten(old));
	EXPECT_TRUE(read_file(dir + "/lower/f") == old);
	EXPECT_EQ(command_output("ls -A " + dir + "/merged"), "f\n");
	EXPECT_EQ(command_output("ls -A " + dir + "/upper"), "f\n");
}

} // namespace
