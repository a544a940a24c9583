// Files and commands for tests and tools: temporary directories, whole-file
// reads and writes, and the output of a shell command.
#pragma once

#include <string>
#include <vector>

// A fresh directory under /tmp, removed with its contents by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &dir);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// There is a directory entry at path (a dangling link counts).
bool file_exists(const std::string &path);
// What a test may need that root can be refused: in a user namespace (a
// build chroot, a rootless container), without some capability, or where
// $CDRCONF_NO_MOUNT is set (a machine that others use, as-installed tests:
// nothing mounted on the machine). Each is tried for real, once per test
// program, in a directory of its own under /tmp.
enum class power {
	mount,	       // tmpfs, bind and overlay mounts
	loop_mount,    // loop devices, and filesystems mounted on them
	private_mount, // a tmpfs over part of /proc in a mount namespace of
		       // its own (not under $CDRCONF_NO_MOUNT: none of the
		       // machine's)
	pid_namespace, // processes in a namespace of their own, with their
		       // own /proc (the same)
	other_users, // files and ACL entries of other users (ids 999 to
		     // 65534), and runs as user 65534
	immutable, // the immutable and append-only flags, under /tmp
};
// "" where the tests may use p; else why not, for a skip's message.
std::string refused(power p);
// The same for a test that needs every one of powers: the first refusal.
std::string refused(const std::vector<power> &powers);
// Whether the tests may mount filesystems of their own, of every kind
// (power::mount and power::loop_mount).
bool may_mount();
// word as one word of a shell command, whatever characters it holds.
std::string quoted(const std::string &word);
// Runs command by the shell, its output and errors dropped; answers whether
// it succeeded.
bool shell(const std::string &command);
// What command, run by the shell, writes to its standard output.
std::string command_output(const std::string &command);
