// The file the new text goes to, beside the old one: never open to a user
// the old file is not open to, and at a name nobody can take beforehand.
#include "support/output_runs.h"
#include "support/texts.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class NewFile : public OutputFiles {};

// A process of user uid that, until it is killed, opens for writing every
// entry of dir but keep, over and over; it exits 1 as soon as one opens,
// answers its pid.
pid_t start_poller(const std::string &dir, const std::string &keep, uid_t uid)
{
	const pid_t pid = fork();
	if (pid != 0)
		return pid;
	if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
	    setresuid(uid, uid, uid) != 0)
		_exit(2);
	for (;;) {
		DIR *d = opendir(dir.c_str());
		if (d == nullptr)
			_exit(2);
		while (dirent *e = readdir(d)) {
			const std::string name = e->d_name;
			if (name == "." || name == ".." || name == keep)
				continue;
			const int fd = open((dir + "/" + name).c_str(),
					    O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
			if (fd >= 0)
				_exit(1);
		}
		closedir(d);
	}
}

// Where the new file must be named from the start (a filesystem without
// unnamed files) and the directory's default ACL names a user, that user
// cannot open the new file at any moment, not even while the old file's
// mode, which widens an inherited ACL's mask, is being given: every
// attribute call is followed by a pause, and the user tries all along.
TEST_F(NewFile, IsNeverOpenToAUserTheOldFileIsNotOpenTo)
{
	if (const std::string why = refused(power::other_users); !why.empty()) {
		GTEST_SKIP() << why;
	}
	const std::string f = dir + "/f";
	const std::string old = wd93_lines(100);
	write_file(f, old);
	ASSERT_TRUE(shell("chmod 0660 " + f));
	if (!shell("setfacl -d -m u:65534:rw " + dir)) {
		GTEST_SKIP() << "no ACLs on " << dir;
	}
	for (const bool in_place : {true, false}) {
		SCOPED_TRACE(in_place ? "in place" : "from another file");
		const std::string in = in_place ? f : dir + "/in";
		if (!in_place) {
			write_file(in, old);
			chmod(in.c_str(), 0600);
		}
		run_options options;
		options.env = under_shim(CDRCONF_SIGNAL_SHIM,
					 {"SHIM_NO_TMPFILE=1", "SHIM_PAUSE_MS=300"});
		const pid_t poller = start_poller(dir, in_place ? "f" : "in",
						  65534);
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		run_result r = run_cdrconf(with({"-i", in, "-o", f}), "",
					   options);
		kill(poller, SIGKILL);
		int status = 0;
		waitpid(poller, &status, 0);
		EXPECT_TRUE(WIFSIGNALED(status))
			<< "the other user opened a new file, or could not "
			   "look (status "
			<< status << ")";
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(read_file(f) == rewritten(old));
		EXPECT_EQ(command_output("stat -c %a " + f), "660\n");
		EXPECT_EQ(leftovers(dir), "");
	}
}

// Files planted at names a run might take, in a directory where anyone may
// make files, are left alone, and the run still succeeds: with the process
// ids of a namespace of its own, the run's id is known beforehand.
TEST_F(NewFile, TakesNoNameThatWasPlantedBeforehand)
{
	if (const std::string why =
		    refused({power::other_users, power::pid_namespace});
	    !why.empty()) {
		GTEST_SKIP() << why;
	}
	ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
	std::vector<std::string> planted;
	for (int pid = 1; pid <= 3; ++pid)
		for (int i = 0; i < 100; ++i)
			planted.push_back(dir + "/.cdrconf." +
					  std::to_string(pid) + "." +
					  std::to_string(i));
	for (const std::string &p : planted)
		write_file(p, "planted\n");
	ASSERT_TRUE(shell("chown 65534:65534 " + dir + "/.cdrconf.*"));
	const std::string f = dir + "/f", in = dir + "/in", out = dir + "/out";
	const std::string old = wd93_lines(100);
	struct way {
		const char *name;
		std::vector<std::string> args;
		bool no_unnamed_files; // the new file is named from the start
	};
	for (const way &w : {way{"in place", {"-i", f, "-o", f}, false},
			     way{"to another file", {"-i", in, "-o", out}, false},
			     way{"in place, named from the start",
				 {"-i", f, "-o", f},
				 true}}) {
		SCOPED_TRACE(w.name);
		write_file(f, old);
		write_file(in, old);
		write_file(out, "old output\n");
		const std::string result = w.args[3];
		const ino_t before = identity_of(result).ino;
		run_options options;
		// The root left as it is (no mount point in a chroot): unshare
		// makes /proc private before it mounts its own.
		options.wrapper = {"unshare",	    "--pid",
				   "--fork",	    "--mount-proc",
				   "--propagation", "unchanged"};
		if (w.no_unnamed_files)
			options.env = under_shim(CDRCONF_SIGNAL_SHIM,
						 {"SHIM_NO_TMPFILE=1"});
		run_result r = run_cdrconf(with(w.args), "", options);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(result) == rewritten(old));
		EXPECT_NE(identity_of(result).ino, before) << "not replaced";
		for (const std::string &p : planted)
			EXPECT_EQ(read_file(p), "planted\n") << p;
		EXPECT_EQ(command_output("ls -A " + dir + " | grep -c cdrconf"),
			  std::to_string(planted.size()) + "\n");
	}
}

// Where the filesystem makes no unnamed files, the new file's name is made
// only where nothing is: a file that stands at the very name a run picks is
// left as it is, and so are files at names like its, and the run still ends
// with the new text and leaves nothing behind. The name is known
// beforehand: the run's random bytes fixed by the shim, a first run killed
// at its rename leaves its new file at that name.
TEST_F(NewFile, LeavesAFileAtTheNameItPicksAlone)
{
	const std::string f = dir + "/f";
	const std::string old = wd93_lines(100);
	write_file(f, old);
	run_options options;
	options.env =
		under_shim(CDRCONF_SIGNAL_SHIM,
			   {"SHIM_NO_TMPFILE=1", "SHIM_FIXED_RANDOM=1",
			    "SHIM_SIGNAL=9", "SHIM_SIGNAL_CALL=renameat"});
	ASSERT_EQ(run_cdrconf(with({"-i", f, "-o", f}), "", options).status,
		  128 + SIGKILL);
	std::string picked = leftovers(dir);
	ASSERT_NE(picked, "") << "the killed run left no new file";
	picked.pop_back(); // the newline
	ASSERT_EQ(picked.find('\n'), std::string::npos) << picked;
	ASSERT_TRUE(read_file(f) == old);
	std::vector<std::string> taken = {picked, ".cdrconf.", ".cdrconf.1.0",
					  ".cdrconf.XXXXXX",
					  ".cdrconf.aaaaaaaaaaab"};
	for (const std::string &name : taken)
		write_file(dir + "/" + name, "not the tool's: " + name + "\n");
	const std::string before = leftovers(dir);
	options.env = under_shim(CDRCONF_SIGNAL_SHIM,
				 {"SHIM_NO_TMPFILE=1", "SHIM_FIXED_RANDOM=1"});
	run_result r = run_cdrconf(with({"-i", f, "-o", f}), "", options);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	EXPECT_TRUE(read_file(f) == rewritten(old));
	for (const std::string &name : taken) {
		SCOPED_TRACE(name);
		EXPECT_EQ(read_file(dir + "/" + name),
			  "not the tool's: " + name + "\n");
	}
	EXPECT_EQ(leftovers(dir), before);
}

// Where unnamed files are refused, the new file is a named one and still
// replaces the old file: a filesystem without them answers EOPNOTSUPP, a
// kernel older than them EISDIR (it takes the flag for a directory to open
// for writing). The shim answers the error it is told.
TEST_F(NewFile, ReplacesTheFileWhereUnnamedFilesAreRefused)
{
	const std::string f = dir + "/f";
	const std::string old = wd93_lines(100);
	for (const int error : {EOPNOTSUPP, EISDIR}) {
		SCOPED_TRACE(strerrorname_np(error));
		write_file(f, old);
		const ino_t before = identity_of(f).ino;
		run_options options;
		options.env = under_shim(
			CDRCONF_SIGNAL_SHIM,
			{"SHIM_NO_TMPFILE=1",
			 "SHIM_TMPFILE_ERRNO=" + std::to_string(error)});
		run_result r =
			run_cdrconf(with({"-i", f, "-o", f}), "", options);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(read_file(f) == rewritten(old));
		EXPECT_NE(identity_of(f).ino, before) << "written over";
		EXPECT_EQ(leftovers(dir), "");
	}
}

} // namespace
