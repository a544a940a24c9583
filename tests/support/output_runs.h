// What the tests of the output file's life share: the settings of their
// runs, what a run makes of a text, a file's identity and the temporary
// files left beside it, the attributes as the tools print them, a run that
// pauses mid-pass, and the thin fixture with a directory and mounts of its
// own.
#pragma once

#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

// The bus, target id and kind of every run of these tests.
extern const std::vector<std::string> settings;
extern const std::string cannot_update;

// settings, then more.
std::vector<std::string> with(const std::vector<std::string> &more);

// What the run makes of text.
std::string rewritten(const std::string &text);

struct identity {
	ino_t ino;
	timespec mtime;
	nlink_t links;
	uid_t uid;
	gid_t gid;
};

identity identity_of(const std::string &path);

// The names in dir that the tool may leave behind: its temporary files.
std::string leftovers(const std::string &dir);

// Owner, group, mode, inode flags, ACL and extended attributes, as the
// tools print them.
std::string attributes(const std::string &path);

// The environment of a run under the preload shim at path shim, with its
// switches (NAME=value); a sanitized build is told to let the shim load
// before its runtime.
std::vector<std::string> under_shim(const char *shim,
				    std::vector<std::string> switches);

// The wrapper that runs cdrconf under strace, its system calls calls (a
// comma-separated list) changed as inject says (strace's -e inject=: an
// error, a delay or a signal, at which call).
std::vector<std::string> strace_injecting(const std::string &calls,
					  const std::string &inject);

// Waits until the run is blocked in flock.
void wait_in_flock(const started_run &run);

// Waits, up to five seconds, until the run is stopped (by the shim's
// SIGSTOP, which holds it at one moment while the test changes its files).
void wait_stopped(const started_run &run);

// Runs cdrconf with args, its input the FIFO dir/fifo fed with text, and
// calls meanwhile when the pass has read all of the text and waits for
// more; then ends the input.
run_result run_pausing(const std::string &dir,
		       const std::vector<std::string> &args,
		       const std::string &text,
		       const std::function<void()> &meanwhile);

// A directory of the test's own (other users reach their files in it), no
// core dumps, and the filesystems it mounts unmounted at the end.
class OutputFiles : public ::testing::Test {
      protected:
	void SetUp() override;
	void TearDown() override;
	// Mounts a 64 MiB ext4 of its own on dir/name and answers its path.
	std::string mount_ext4(const std::string &name);
	// The same with the filesystem that mkfs (a command that takes the
	// image's path) makes.
	std::string mount_fs(const std::string &name, const std::string &mkfs);

	std::string dir;
	std::vector<std::string> mounts;
};
