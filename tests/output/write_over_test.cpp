// The new text written over the old file where a new file in its place
// would change what it is (hard links, a bind mount, another user's file,
// an append-only directory, also one made so during the pass, standard
// output that is the input, also on the input's own open file
// description), and the file-size limit on the way.
#include "support/output_runs.h"
#include "support/texts.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class WriteOver : public OutputFiles {};

// Where a new file in the old one's place would change what it is, the new
// text is written over it: it stays the same file, with all its names.
TEST_F(WriteOver, WritesOverAFileThatAReplacementWouldChange)
{
	const std::string old = wd93_lines(3000);
	const std::string shorter = "wd93_syncenable[] = {0x0001, 0x00ff}; "
				    "/* a comment that stays */\n";
	struct over_case {
		std::string name;
		std::string text;
		std::vector<power> needs; // what root can be refused
		// Makes what the case is about around the file f in dir, and
		// answers the arguments and options of the run.
		std::function<void(const std::string &f, run_options &)> make;
		std::vector<std::string> args;
		size_t kept = 0;     // standard output's offset: the bytes
				     // before it stay
		bool read_from_kept = false; // the input begins there too
	};
	const std::string d = dir;
	// Standard input and output as the caller opened them, closed after
	// the run.
	std::vector<int> fds;
	const auto opened = [&](const std::string &f, int flags,
				size_t offset) {
		const int fd = open(f.c_str(), flags | O_CLOEXEC);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(lseek(fd, static_cast<off_t>(offset), SEEK_SET),
			  static_cast<off_t>(offset));
		fds.push_back(fd);
		return fd;
	};
	const size_t inside = wd93_lines(1000).size(); // a line's start
	const std::vector<over_case> cases = {
		{"a second hard link",
		 old,
		 {},
		 [&](const std::string &f, run_options &) {
			 ASSERT_EQ(link(f.c_str(), (d + "/g").c_str()), 0);
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"a bind mount onto the file",
		 old,
		 {power::mount},
		 [&](const std::string &f, run_options &) {
			 write_file(d + "/src", read_file(f));
			 ASSERT_TRUE(shell("mount --bind " + d + "/src " + f));
			 mounts.push_back(f);
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"another user's file in a directory it cannot write",
		 old,
		 {power::other_users},
		 [&](const std::string &f, run_options &o) {
			 ASSERT_TRUE(shell("chown 0:65534 " + f +
					   " && chmod 0664 " + f));
			 o.wrapper = {"setpriv", "--reuid=65534",
				      "--regid=65534", "--clear-groups"};
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"another user's file in a directory it can write",
		 old,
		 {power::other_users},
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
		 {power::immutable},
		 [&](const std::string &, run_options &) {
			 ASSERT_TRUE(shell("chattr +a " + d));
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		{"standard output that is the input, a shorter text",
		 shorter,
		 {},
		 [&](const std::string &f, run_options &o) {
			 o.stdin_path = o.stdout_path = f;
		 },
		 {}},
		// <> f >&0: reading moves the offset that the new text is
		// written from
		{"standard input and output on one open file description",
		 old,
		 {},
		 [&](const std::string &f, run_options &o) {
			 o.stdin_fd = o.stdout_fd = opened(f, O_RDWR, 0);
		 },
		 {}},
		{"one open file description, at an offset inside the file",
		 old,
		 {},
		 [&](const std::string &f, run_options &o) {
			 o.stdin_fd = o.stdout_fd = opened(f, O_RDWR, inside);
		 },
		 {},
		 inside,
		 true},
		{"standard output at an offset inside the input, which it "
		 "does not share",
		 old,
		 {},
		 [&](const std::string &f, run_options &o) {
			 o.stdin_path = f;
			 o.stdout_fd = opened(f, O_WRONLY, inside);
		 },
		 {},
		 inside},
		// the file may grow up to the limit, not a byte less
		{"a second hard link, the file-size limit the new text's size",
		 old,
		 {},
		 [&](const std::string &f, run_options &o) {
			 ASSERT_EQ(link(f.c_str(), (d + "/g").c_str()), 0);
			 o.wrapper = {
				 "prlimit",
				 "--fsize=" +
					 std::to_string(rewritten(old).size())};
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		// the copy held aside is made named, and goes when it is used
		{"a second hard link, no unnamed files, TMPDIR beside the file",
		 old,
		 {},
		 [&](const std::string &f, run_options &o) {
			 ASSERT_EQ(link(f.c_str(), (d + "/g").c_str()), 0);
			 o.env = under_shim(
				 CDRCONF_SIGNAL_SHIM,
				 {"SHIM_NO_TMPFILE=1", "TMPDIR=" + d});
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
		// the input's path, checked once its lock is granted, still
		// names the file through the link: the run goes on
		{"a second hard link, the input named through a symbolic link",
		 old,
		 {},
		 [&](const std::string &f, run_options &o) {
			 ASSERT_EQ(link(f.c_str(), (d + "/g").c_str()), 0);
			 ASSERT_EQ(symlink("f", (d + "/link").c_str()), 0);
			 // a run that opens its files again for ever fails
			 o.wrapper = {"timeout", "10"};
		 },
		 {"-i", d + "/link", "-o", d + "/f"}},
		// a rename that a security module or a seccomp filter refuses
		// (EPERM), whichever call makes it
		{"the rename refused with EPERM",
		 old,
		 {},
		 [&](const std::string &, run_options &o) {
			 o.env = {"ASAN_OPTIONS=detect_leaks=0"}; // traced
			 o.wrapper = strace_injecting(
				 "renameat,renameat2",
				 "renameat,renameat2:error=EPERM");
		 },
		 {"-i", d + "/f", "-o", d + "/f"}},
	};
	std::string skipped; // the rows left out, and why
	for (const over_case &c : cases) {
		SCOPED_TRACE(c.name);
		if (const std::string why = refused(c.needs); !why.empty()) {
			skipped += c.name + " (" + why + "); ";
			continue;
		}
		const std::string f = dir + "/f";
		write_file(f, c.text);
		run_options options;
		c.make(f, options);
		const identity before = identity_of(f);
		run_result r = run_cdrconf(with(c.args), "", options);
		for (const int fd : fds)
			close(fd);
		fds.clear();
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		const std::string expected =
			c.text.substr(0, c.kept) +
			rewritten(c.read_from_kept ? c.text.substr(c.kept)
						   : c.text);
		EXPECT_TRUE(read_file(f) == expected)
			<< "f holds " << read_file(f).size() << " bytes, not "
			<< expected.size();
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
		for (const char *name : {"/f", "/g", "/src", "/link"})
			unlink((dir + name).c_str());
	}
	if (!skipped.empty()) {
		GTEST_SKIP() << "rows left out: " << skipped;
	}
}

// The directory made append-only or immutable (chattr) during the pass of
// -i d/f -o d/f: the run stops itself (SIGSTOP, raised by the shim) at its
// first write of the new text, the test changes the directory and lets it
// go on. A new file that has no name yet is given none: the new text is
// written over the old file, and nothing is left beside it. A new file
// named from the start (no unnamed files) can no longer be removed: the
// run fails and leaves the old file as it was, the new text beside it.
TEST_F(WriteOver, WritesOverWhereTheDirectoryStopsLettingNamesGo)
{
	const std::string d = dir + "/d", f = d + "/f";
	mkdir(d.c_str(), 0755);
	if (const std::string why = refused(power::immutable); !why.empty()) {
		GTEST_SKIP() << why;
	}
	if (!shell("chattr +a " + d + " && chattr -a " + d)) {
		GTEST_SKIP() << "chattr refused on " << d
			     << " (not root, or no inode flags there)";
	}
	const std::string old = wd93_lines(3000); // more than one write
	struct flags_case {
		const char *name;
		const char *flag;
		bool named_from_start; // no unnamed files: the shim refuses
				       // them
	};
	for (const flags_case &c : {
		     flags_case{"append-only, unnamed new file", "+a", false},
		     flags_case{"immutable, unnamed new file", "+i", false},
		     flags_case{"append-only, new file named from the start",
				"+a", true},
	     }) {
		SCOPED_TRACE(c.name);
		write_file(f, old);
		const identity before = identity_of(f);
		run_options options;
		options.env =
			under_shim(CDRCONF_SIGNAL_SHIM,
				   {"SHIM_SIGNAL=" + std::to_string(SIGSTOP),
				    std::string("SHIM_NO_TMPFILE=") +
					    (c.named_from_start ? "1" : "")});
		started_run run =
			start_cdrconf(with({"-i", f, "-o", f}), "", options);
		wait_stopped(run);
		EXPECT_TRUE(shell(std::string("chattr ") + c.flag + " " + d));
		kill(run.pid, SIGCONT);
		run_result r = wait_cdrconf(run);
		const std::string left = leftovers(d);
		shell(std::string("chattr -a -i ") + d);
		if (c.named_from_start) {
			EXPECT_EQ(r.status, 1);
			EXPECT_EQ(r.err, cannot_update);
			EXPECT_TRUE(read_file(f) == old);
			ASSERT_EQ(std::count(left.begin(), left.end(), '\n'), 1)
				<< left;
			EXPECT_TRUE(
				read_file(d + "/" +
					  left.substr(0, left.size() - 1)) ==
				rewritten(old));
		} else {
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(read_file(f) == rewritten(old));
			EXPECT_EQ(identity_of(f).ino, before.ino)
				<< "not written over";
			EXPECT_EQ(left, "");
		}
		shell("rm -f " + d + "/.cdrconf.*");
	}
}

// SIGXFSZ does not end the run: a write past the file-size limit fails, and
// the run with it.
TEST_F(WriteOver, FailsAtTheFileSizeLimit)
{
	const std::string conf = dir + "/conf", out = dir + "/out";
	const std::string old = wd93_lines(20000); // 800 KiB
	struct limit_case {
		const char *name;
		std::vector<std::string> args = {}; // none: the standard streams
		bool appended = false; // < conf >> conf
		off_t headroom = 0;    // the limit: conf's size and this much
				       // more, or a fixed 200 KiB where 0
		bool out_removed = false;
		bool at_offset = false; // < conf 1<> conf, standard output
					// at the middle of the old text
	};
	for (const limit_case &c : {
		     limit_case{.name = "a separate output",
				.args = {"-i", conf, "-o", out},
				.out_removed = true},
		     limit_case{.name = "in place", .args = {"-i", conf, "-o", conf}},
		     // Room under the limit for part of the new text behind
		     // the old one, not for the whole.
		     limit_case{.name = "appended to the input",
				.appended = true,
				.headroom = 50000},
		     // Room for the new text, not for it from the middle of
		     // the old one.
		     limit_case{.name = "standard output at an offset inside "
					"the old text",
				.headroom = 50000,
				.at_offset = true},
	     }) {
		SCOPED_TRACE(c.name);
		write_file(conf, old);
		write_file(out, "old output\n");
		run_options limited;
		const off_t limit = c.headroom == 0
					    ? 204800
					    : static_cast<off_t>(old.size()) +
						      c.headroom;
		limited.wrapper = {"prlimit",
				   "--fsize=" + std::to_string(limit)};
		if (c.appended) {
			limited.stdin_path = limited.stdout_path = conf;
			limited.stdout_append = true;
		}
		const off_t middle = static_cast<off_t>(old.size() / 2);
		const int at_middle =
			c.at_offset ? open(conf.c_str(), O_WRONLY | O_CLOEXEC)
				    : -1;
		if (c.at_offset) {
			ASSERT_EQ(lseek(at_middle, middle, SEEK_SET), middle);
			limited.stdin_path = conf;
			limited.stdout_fd = at_middle;
		}
		run_result r = run_cdrconf(with(c.args), "", limited);
		if (at_middle >= 0)
			close(at_middle);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, cannot_update);
		EXPECT_TRUE(read_file(conf) == old)
			<< "conf holds " << read_file(conf).size() << " bytes";
		EXPECT_EQ(file_exists(out), !c.out_removed);
		EXPECT_EQ(leftovers(dir), "");
	}
}

// The commit reads and compares blocks off the stack: on a stack of
// 100 KiB (ulimit -s 100) a run writes over a hard-linked file, and
// replaces a file by a named new one (unnamed files refused), as on any
// other.
TEST_F(WriteOver, CommitsOnASmallStack)
{
	const std::string f = dir + "/f", g = dir + "/g";
	const std::string old = wd93_lines(3000);
	struct small_stack_case {
		std::string name;
		bool linked;	     // f has a second name, g: written over
		bool named_new_file; // no unnamed files: a named new file
	};
	for (const small_stack_case &c :
	     {small_stack_case{"a second hard link", true, false},
	      small_stack_case{"a named new file", false, true}}) {
		SCOPED_TRACE(c.name);
		write_file(f, old);
		if (c.linked) {
			ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
		}
		run_options options;
		options.wrapper = {"prlimit", "--stack=102400"};
		if (c.named_new_file)
			options.env = {"LD_PRELOAD=" CDRCONF_SIGNAL_SHIM,
				       "ASAN_OPTIONS=verify_asan_link_order=0",
				       "SHIM_NO_TMPFILE=1"};
		const run_result r =
			run_cdrconf(with({"-i", f, "-o", f}), "", options);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(f) == rewritten(old));
		if (c.linked) {
			EXPECT_TRUE(read_file(g) == rewritten(old));
		}
		EXPECT_EQ(leftovers(dir), "");
		unlink(g.c_str());
	}
}

// Standard output that appends to the input, on filesystems with and
// without fallocate: the new text lands right behind the old one, with
// nothing between them.
TEST_F(WriteOver, AppendsRightBehindTheOldText)
{
	if (const std::string why = refused(power::loop_mount); !why.empty()) {
		GTEST_SKIP() << why;
	}
	const std::string old = wd93_lines(100);
	for (const char *fs : {"ext4", "ext2"}) { // ext2: no fallocate
		SCOPED_TRACE(fs);
		const std::string at =
			mount_fs(fs, std::string("mkfs.") + fs + " -q -F");
		ASSERT_NE(at, "");
		const std::string f = at + "/f";
		write_file(f, old);
		run_options appending;
		appending.stdin_path = appending.stdout_path = f;
		appending.stdout_append = true;
		run_result r = run_cdrconf(settings, "", appending);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(read_file(f) == old + rewritten(old))
			<< "f holds " << read_file(f).size() << " bytes";
	}
}

} // namespace
