// The commit of the new text: an unchanged file left alone, flushes,
// writes, links and renames that fail, a path that moves during the pass, a
// save just before the rename, outputs reached through /proc, and the lower
// layer of an overlay.
#include "support/output_runs.h"
#include "support/texts.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

class Commit : public OutputFiles {};

// A second run with the same settings writes the same text: the file keeps
// its inode and its modification time. The first run writes it, even where
// the new text differs from the old only in its last byte, or is the old
// text's beginning (= 400 becomes = 40).
TEST_F(Commit, LeavesAFileThatWouldNotChangeUntouched)
{
	const std::string f = dir + "/f", in = dir + "/in";
	struct way {
		const char *name;
		std::vector<std::string> args;
		bool from_stdin; // < f
		bool to_stdout;	 // 1<> f
	};
	for (const std::string &old :
	     {wd93_lines(100), std::string("wd93mintimeout = 41"),
	      std::string("wd93mintimeout = 400")})
		for (const way &w :
		     {way{"-i f -o f", {"-i", f, "-o", f}, false, false},
		      way{"-i in -o f", {"-i", in, "-o", f}, false, false},
		      way{"< f 1<> f", {}, true, true},
		      // the input file is the standard output
		      way{"-i f 1<> f", {"-i", f}, false, true}}) {
			SCOPED_TRACE(old.substr(0, 20));
			SCOPED_TRACE(w.name);
			write_file(f, old);
			write_file(in, old);
			run_options options;
			if (w.from_stdin)
				options.stdin_path = f;
			if (w.to_stdout)
				options.stdout_path = f;
			ASSERT_EQ(run_cdrconf(with(w.args), "", options).status,
				  0);
			EXPECT_TRUE(read_file(f) == rewritten(old))
				<< "not written";
			const identity first = identity_of(f);
			std::this_thread::sleep_for(
				std::chrono::milliseconds(20));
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

// A flush, a write, a link or a rename that fails: status 1 and the
// message, and the file as it was (or removed, for a separate output),
// except where the new text had already taken the old one's place.
struct failed_call_case {
	std::string name;
	std::string inject;	       // strace's -e inject= argument
	std::string inject_too = "";   // a second one, for another call
	std::vector<std::string> args; // CONF, OUT: paths; STDOUT: stdout
				       // to the file OUT; APPEND: < CONF
				       // >> CONF
	std::string conf_after;	       // "old" or "new"
	std::string out_after = "";    // "old", "new" or "gone"
	bool out_linked = false;       // OUT has a second name, OUT2
	bool on_out_only = false;      // injected only into calls on OUT's
				       // descriptors (strace -P)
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
		if (a == "STDOUT") {
			options.stdout_path = out;
		} else if (a == "APPEND") {
			options.stdin_path = options.stdout_path = conf;
			options.stdout_append = true;
		} else
			args.push_back(a == "CONF"  ? conf
				       : a == "OUT" ? out
						    : a);
	}
	std::string calls;
	for (const std::string &i : {c.inject, c.inject_too})
		if (!i.empty())
			calls += (calls.empty() ? "" : ",") +
				 i.substr(0, i.find(':'));
	options.env = {"ASAN_OPTIONS=detect_leaks=0"}; // no leak check traced
	options.wrapper = strace_injecting(calls, c.inject);
	if (!c.inject_too.empty())
		options.wrapper.insert(options.wrapper.end(),
				       {"-e", "inject=" + c.inject_too});
	if (c.on_out_only)
		options.wrapper.insert(options.wrapper.end(), {"-P", out});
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
				 .inject = "renameat2:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "old"},
		// a filesystem that cannot swap two names: a rename instead
		failed_call_case{.name = "the rename where names cannot be "
					 "swapped, in place",
				 .inject = "renameat2:error=EINVAL",
				 .inject_too = "renameat:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "old"},
		// the old file, swapped out, cannot lose its name: the new
		// text stays, but the run fails
		failed_call_case{.name = "the removal of the old file's name, "
					 "in place: the new text stays",
				 .inject = "unlinkat:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "CONF"},
				 .conf_after = "new"},
		// two writes into the held-aside copy, one over the output,
		// then the failure: part of the new text is in the file
		failed_call_case{.name = "a write over a hard-linked output",
				 .inject = "write:error=EIO:when=4",
				 .args = {"-i", "CONF", "-o", "OUT"},
				 .conf_after = "old",
				 .out_after = "gone",
				 .out_linked = true},
		// two writes into the held-aside copy, one behind the old
		// text, then the failure: what was appended is cut off again
		failed_call_case{.name = "a write appended to the input",
				 .inject = "write:error=EIO:when=4",
				 .args = {"APPEND"},
				 .conf_after = "old"},
		// the whole new text over the output, then its flush fails
		failed_call_case{.name = "the flush after a write over a "
					 "hard-linked output",
				 .inject = "fsync:error=EIO:when=1",
				 .args = {"-i", "CONF", "-o", "OUT"},
				 .conf_after = "old",
				 .out_after = "gone",
				 .out_linked = true},
		failed_call_case{.name = "the flush of standard output",
				 .inject = "fsync:error=EIO:when=1",
				 .args = {"-i", "CONF", "STDOUT"},
				 .conf_after = "old"},
		// an output that needs no change is left as it is, but it must
		// still be on stable storage
		failed_call_case{.name = "the flush of an output that needs no "
					 "change, in place",
				 .inject = "fsync:error=EIO:when=1",
				 .args = {"-i", "OUT", "-o", "OUT"},
				 .conf_after = "old",
				 .out_after = "old"},
		// a late write error, as NFS reports it at the close
		failed_call_case{.name = "the close of standard output",
				 .inject = "close:error=EIO",
				 .args = {"-i", "CONF", "STDOUT"},
				 .conf_after = "old",
				 .on_out_only = true}));

// An unnamed new file that can be given no name, as where /proc is missing
// and linking by descriptor is refused: the new text is written over the old
// file instead, which stays the same file. Without /proc means here the
// run's own descriptors covered in a mount namespace of its own (the
// sanitizers read the rest of /proc); the link by descriptor is refused by
// strace. Where it is allowed (it needs privilege), the new file is named so
// and replaces the old one, /proc or not. Only /proc is made private there,
// not the root, which is no mount point in a chroot (a build chroot refuses
// that).
TEST_F(Commit, WritesOverWhereTheNewFileCannotBeNamed)
{
	struct unnamed_case {
		std::string name;
		bool no_proc;	       // /proc/self/fd missing
		std::string inject;    // strace's -e inject= argument, or none
		bool replaced = false; // named all the same: not written over
	};
	const std::vector<std::string> no_proc = {
		"unshare",
		"-m",
		"--propagation",
		"unchanged",
		"sh",
		"-c",
		"mount --make-rprivate /proc && "
		"mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$@\""};
	const std::string f = dir + "/f";
	const std::string old = wd93_lines(100);
	std::string skipped; // the rows left out, and why
	for (const unnamed_case &c :
	     {unnamed_case{"no /proc, and no right to link by descriptor", true,
			   "linkat:error=EPERM:when=2"},
	      unnamed_case{"no /proc, and no link by descriptor", true,
			   "linkat:error=ENOENT:when=2"},
	      unnamed_case{"every link to the file missing", false,
			   "linkat:error=ENOENT"},
	      unnamed_case{"no /proc, and the link by descriptor allowed", true,
			   "", true}}) {
		SCOPED_TRACE(c.name);
		const std::string why =
			c.no_proc ? refused(power::private_mount) : "";
		if (!why.empty()) {
			skipped += c.name + " (" + why + "); ";
			continue;
		}
		write_file(f, old);
		const ino_t ino = identity_of(f).ino;
		run_options options;
		options.env = {"ASAN_OPTIONS=detect_leaks=0"};
		if (!c.inject.empty())
			options.wrapper = strace_injecting("linkat", c.inject);
		if (c.no_proc)
			options.wrapper.insert(options.wrapper.end(),
					       no_proc.begin(), no_proc.end());
		run_result r =
			run_cdrconf(with({"-i", f, "-o", f}), "", options);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(f) == rewritten(old));
		if (c.replaced) {
			EXPECT_NE(identity_of(f).ino, ino) << "not replaced";
		} else {
			EXPECT_EQ(identity_of(f).ino, ino)
				<< "not written over";
		}
		EXPECT_EQ(leftovers(dir), "");
	}
	if (!skipped.empty()) {
		GTEST_SKIP() << "rows left out: " << skipped;
	}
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
// that has no name left. Neither has a directory to replace it in. And a
// standard output that never had a name (a file removed while open, as a
// temporary file is): it takes the text, and the run succeeds.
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
	write_file(out, "");
	EXPECT_TRUE(shell("(exec 3<>" + dir + "/gone; rm " + dir + "/gone; " +
			  run + " >&3 && cat /proc/self/fd/3 > " + out + ")"));
	EXPECT_TRUE(read_file(out) == rewritten(text));
}

// The file leaves its name during the pass: moved aside (a backup made by
// hand), replaced by another program's save, or removed with every name it
// had. The run fails and touches neither the moved file nor the one that
// took its place.
TEST_F(Commit, FailsWhereTheFileLeftItsNameDuringThePass)
{
	const std::string f = dir + "/f", aside = dir + "/f.orig";
	const std::string g = dir + "/g";
	const std::string old = wd93_lines(50), saved = "another save\n";
	struct left_case {
		const char *name;
		bool linked; // f has a second name, g: it is written over
		std::function<void()> meanwhile;
		std::string f_after;	 // "" where f is gone
		std::string aside_after; // "" where there is none
	};
	const std::vector<left_case> cases = {
		{"moved aside", false,
		 [&] { EXPECT_EQ(rename(f.c_str(), aside.c_str()), 0); }, "",
		 old},
		{"replaced by another save", false,
		 [&] {
			 EXPECT_EQ(rename(f.c_str(), aside.c_str()), 0);
			 write_file(f, saved);
		 },
		 saved, old},
		// written over the old file where it is, not replaced
		{"moved aside, hard-linked", true,
		 [&] { EXPECT_EQ(rename(f.c_str(), aside.c_str()), 0); }, "",
		 old},
		{"replaced by another save, hard-linked", true,
		 [&] {
			 EXPECT_EQ(rename(f.c_str(), aside.c_str()), 0);
			 write_file(f, saved);
		 },
		 saved, old},
		{"removed with every name, hard-linked", true,
		 [&] {
			 EXPECT_EQ(unlink(f.c_str()), 0);
			 EXPECT_EQ(unlink(g.c_str()), 0);
		 },
		 "", ""},
	};
	for (const left_case &c : cases) {
		SCOPED_TRACE(c.name);
		write_file(f, old);
		if (c.linked) {
			ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
		}
		run_result r = run_pausing(dir, {"-o", f}, old, c.meanwhile);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, cannot_update);
		EXPECT_EQ(file_exists(f), !c.f_after.empty());
		if (!c.f_after.empty()) {
			EXPECT_EQ(read_file(f), c.f_after);
		}
		EXPECT_EQ(file_exists(aside), !c.aside_after.empty());
		if (!c.aside_after.empty()) {
			EXPECT_TRUE(read_file(aside) == c.aside_after);
		}
		EXPECT_EQ(leftovers(dir), "");
		for (const std::string &name : {f, aside, g})
			unlink(name.c_str());
	}
}

// Another program saves the file (a new file renamed over it, as editors
// do) at the last moment before the run's rename, played by the shim: the
// run fails and the save stays, in place and to a separate output. The
// check that finds it is made after the new file and the old one swap names;
// where the filesystem cannot swap them (EINVAL injected; ENOSYS, an older
// kernel, which this C library answers as EINVAL), the old file is looked
// for before a plain rename, which still finds a save made before the rename
// call, and without a save the file is replaced as on any other.
TEST_F(Commit, KeepsASaveMadeJustBeforeTheRename)
{
	const std::string f = dir + "/f", in = dir + "/in";
	const std::string old = wd93_lines(50);
	const std::string saved = "saved by another program\n";
	struct save_case {
		const char *name;
		std::vector<std::string> args;
		bool save;		 // the shim saves f before the rename
		std::string no_exchange; // renameat2's injected error (and
					 // at which call), or ""
		bool again = false;	 // a second save before the swap back
	};
	for (const save_case &c : {
		     save_case{"in place", {"-i", f, "-o", f}, true, ""},
		     save_case{"to a separate output",
			       {"-i", in, "-o", f},
			       true,
			       ""},
		     save_case{"in place, no swap (EINVAL)",
			       {"-i", f, "-o", f},
			       true,
			       "EINVAL"},
		     save_case{"in place, no swap (EINVAL), no save",
			       {"-i", f, "-o", f},
			       false,
			       "EINVAL"},
		     save_case{"in place, no swap (ENOSYS), no save",
			       {"-i", f, "-o", f},
			       false,
			       "ENOSYS"},
		     // the swap back fails: a plain rename puts the save back
		     save_case{"in place, the swap back refused (EIO)",
			       {"-i", f, "-o", f},
			       true,
			       "EIO:when=2"},
		     // the swap back takes out a second save, which is kept
		     // beside the first, not removed as the run's new file
		     save_case{"in place, a second save before the swap back",
			       {"-i", f, "-o", f},
			       true,
			       "",
			       true},
	     }) {
		SCOPED_TRACE(c.name);
		write_file(f, old);
		write_file(in, old);
		const ino_t before = identity_of(f).ino;
		run_options options;
		options.env = {"LD_PRELOAD=" CDRCONF_SIGNAL_SHIM,
			       // no leak check traced
			       "ASAN_OPTIONS=verify_asan_link_order=0:"
			       "detect_leaks=0",
			       std::string("SHIM_SAVE_OVER=") +
				       (c.save ? f : "")};
		if (c.again)
			options.env.push_back("SHIM_SAVE_AGAIN=1");
		if (!c.no_exchange.empty())
			options.wrapper = strace_injecting(
				"renameat2", "renameat2:error=" + c.no_exchange);
		run_result r = run_cdrconf(with(c.args), "", options);
		if (c.save) {
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, cannot_update);
			EXPECT_TRUE(read_file(f) == saved)
				<< "the save is lost: f holds "
				<< read_file(f).size() << " bytes";
		} else {
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(read_file(f) == rewritten(old));
			EXPECT_NE(identity_of(f).ino, before) << "not replaced";
		}
		EXPECT_TRUE(read_file(in) == old);
		if (c.again) {
			const std::string kept = leftovers(dir);
			ASSERT_NE(kept, "") << "the second save is gone";
			const std::string beside =
				dir + "/" + kept.substr(0, kept.find('\n'));
			EXPECT_EQ(read_file(beside),
				  "saved again by another program\n");
			unlink(beside.c_str());
		}
		EXPECT_EQ(command_output("ls -A " + dir), "f\nin\n");
	}
}

// A second name given to the old file while the new one is flushed (a busy
// disk: every flush is slowed): the run does not split the names, every
// one of them shows the new text, and they stay one file.
TEST_F(Commit, KeepsANameGivenDuringTheFlush)
{
	const std::string f = dir + "/f", g = dir + "/g";
	const std::string old = wd93_lines(50);
	write_file(f, old);
	run_options slow;
	slow.env = under_shim(CDRCONF_SIGNAL_SHIM, {"SHIM_PAUSE_MS=500"});
	started_run run = start_cdrconf(with({"-i", f, "-o", f}), "", slow);
	// The new file is named just before its flush.
	bool named = false;
	const auto give_up =
		std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!named && std::chrono::steady_clock::now() < give_up) {
		DIR *d = opendir(dir.c_str());
		while (dirent *e = d != nullptr ? readdir(d) : nullptr)
			named = named || std::string(e->d_name).rfind(
						 ".cdrconf", 0) == 0;
		if (d != nullptr)
			closedir(d);
	}
	EXPECT_TRUE(named) << "the new file never had a name";
	ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
	run_result r = wait_cdrconf(run);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(read_file(f) == rewritten(old));
	EXPECT_TRUE(read_file(g) == rewritten(old));
	EXPECT_EQ(identity_of(f).ino, identity_of(g).ino);
	EXPECT_EQ(leftovers(dir), "");
}

// A path longer than the system's limit for a whole path (reached from a
// working directory deep in the tree, relative): the file is replaced like
// any other, not written over.
TEST_F(Commit, ReplacesAFileAtAPathLongerThanTheLimit)
{
	const std::string part(200, 'd');
	std::string down = dir; // one directory at a time
	int at = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(at, 0);
	for (int depth = 0; depth < 22; ++depth) { // 4400 characters
		ASSERT_EQ(mkdirat(at, part.c_str(), 0755), 0);
		const int next = openat(at, part.c_str(),
					O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		close(at);
		ASSERT_GE(at = next, 0);
		down += "/" + part;
	}
	const std::string old = wd93_lines(50);
	const int fd = openat(at, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, old.data(), old.size()),
		  static_cast<ssize_t>(old.size()));
	close(fd);
	struct stat before = {}, after = {};
	fstatat(at, "f", &before, 0);
	run_options deep;
	// The shell's cd keeps the whole path, and gives up past the limit.
	deep.wrapper = {"perl", "-e",
			"my $p = shift; chdir '/' if $p =~ m{^/}; "
			"chdir $_ or die for grep length, split m{/}, $p; "
			"exec @ARGV",
			down};
	run_result r = run_cdrconf(with({"-i", "f", "-o", "f"}), "", deep);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	fstatat(at, "f", &after, 0);
	EXPECT_NE(after.st_ino, before.st_ino) << "written over, not replaced";
	std::string shown(old.size() * 2, '\0');
	const int shown_fd = openat(at, "f", O_RDONLY | O_CLOEXEC);
	shown.resize(static_cast<size_t>(std::max<ssize_t>(
		0, read(shown_fd, shown.data(), shown.size()))));
	close(shown_fd);
	EXPECT_TRUE(shown == rewritten(old)) << shown.size() << " bytes";
	close(at);
}

// A block device as output is flushed, and a flush that fails fails the
// run.
TEST_F(Commit, FlushesABlockDevice)
{
	if (const std::string why = refused(power::loop_mount); !why.empty()) {
		GTEST_SKIP() << why;
	}
	const std::string image = dir + "/disk.img";
	ASSERT_TRUE(shell("truncate -s 1M " + image));
	std::string device = command_output("losetup -f --show " + image);
	ASSERT_NE(device, "");
	device.pop_back(); // the newline
	const std::string text = wd93_lines(50);
	run_options failing;
	failing.env = {"ASAN_OPTIONS=detect_leaks=0"}; // no leak check traced
	failing.wrapper =
		strace_injecting("fsync", "fsync:error=EIO:when=1");
	run_result r = run_cdrconf(with({"-o", device}), text, failing);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, cannot_update);
	r = run_cdrconf(with({"-o", device}), text);
	EXPECT_EQ(r.status, 0);
	const std::string expected = rewritten(text);
	EXPECT_TRUE(command_output("head -c " +
				   std::to_string(expected.size()) + " " +
				   device) == expected);
	shell("losetup -d " + device);
}

TEST_F(Commit, RewritesAFileInTheLowerLayerOfAnOverlay)
{
	if (const std::string why = refused(power::mount); !why.empty()) {
		GTEST_SKIP() << why;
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

// The process that process pid started first (a run under strace), or 0.
pid_t first_child(pid_t pid)
{
	const std::string p = std::to_string(pid);
	return static_cast<pid_t>(std::atoi(
		read_file("/proc/" + p + "/task/" + p + "/children").c_str()));
}

// A second name given to the old file just before the rename (the rename is
// held back by strace, whichever call makes it): the new text reaches that
// name too, and the run succeeds.
TEST_F(Commit, KeepsANameGivenJustBeforeTheRename)
{
	const std::string f = dir + "/f", g = dir + "/g";
	const std::string old = wd93_lines(50);
	write_file(f, old);
	run_options delayed;
	delayed.env = {"ASAN_OPTIONS=detect_leaks=0"}; // no leak check traced
	delayed.wrapper =
		strace_injecting("renameat,renameat2",
				 "renameat,renameat2:delay_enter=1000000");
	started_run run = start_cdrconf(with({"-i", f, "-o", f}), "", delayed);
	bool renaming = false;
	for (int i = 0; i < 10000 && !renaming; ++i) {
		const pid_t traced = first_child(run.pid);
		const std::string now =
			traced > 0
				? read_file("/proc/" + std::to_string(traced) +
					    "/syscall")
				: "";
		renaming =
			now.rfind(std::to_string(SYS_renameat) + " ", 0) == 0 ||
			now.rfind(std::to_string(SYS_renameat2) + " ", 0) == 0;
		if (!renaming)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
	}
	EXPECT_TRUE(renaming) << "the run never came to its rename";
	EXPECT_EQ(link(f.c_str(), g.c_str()), 0);
	run_result r = wait_cdrconf(run);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(read_file(f) == rewritten(old));
	EXPECT_TRUE(read_file(g) == rewritten(old)) << "g is not new";
	EXPECT_EQ(leftovers(dir), "");
}

} // namespace
