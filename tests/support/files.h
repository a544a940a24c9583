// Files and commands for tests and tools: temporary directories, whole-file
// reads and writes, and the output of a shell command.
#pragma once

#include <string>

// A fresh directory under /tmp, removed with its contents by remove_tree.
std::string make_temp_dir();
void remove_tree(const std::string &dir);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
// There is a directory entry at path (a dangling link counts).
bool file_exists(const std::string &path);
// Whether the tests may mount filesystems of their own: as root, unless
// $CDRCONF_NO_MOUNT is set (a machine that others use, as-installed tests).
bool may_mount();
// word as one word of a shell command, whatever characters it holds.
std::string quoted(const std::string &word);
// Runs command by the shell, its output and errors dropped; answers whether
// it succeeded.
bool shell(const std::string &command);
// What command, run by the shell, writes to its standard output.
std::string command_output(const std::string &command);
