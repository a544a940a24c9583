// The output file's life: opening and locking it, making the file the new
// text goes to, committing it, and undoing a failed rewrite, also when a
// signal ends the run. The run calls these in the order they stand here;
// none of them prints a message or ends the process: a failure is answered,
// and the run reports it.
//
// The promise: after any run, and after a kill or a power cut at any moment
// of it, each file is as it was or holds the complete new text, except a
// named output file (not the input too) of a rewrite that fails (a list it
// cannot take, a read or write error), which is removed. A signal that ends
// the run is no failed rewrite: the named output has not been written
// before the commit, which the signals wait for, so it stays as it was, and
// only the run's own new file goes. A run succeeds only when the new text
// is on stable storage.
//
// Where the new text goes:
// - a named regular output (the input too or not): a new file in the
//   directory of the file the path leads to, which takes the old one's place
//   by rename once it holds the whole text, with the old one's owner, mode
//   and extended attributes, flushed (where the filesystem can, the two swap
//   names, and the run checks that what it took out is the file it opened);
// - where that would change what the old file is (it has other hard links,
//   it is a mount point, its owner or attributes cannot be given to a new
//   file, no file can be made beside it), and for standard output that is
//   also the input: a copy held aside in $TMPDIR, written over the old file
//   once it is whole, then flushed. Only a kill or a power cut during that
//   write can tear the file;
// - any other output (standard output, a device, a FIFO): straight there.
#pragma once

#include <string>

// Opens the output (empty path: standard output), which must exist and be
// readable and writable, and sends the output hook there. input_fd is the
// input's descriptor: when it names the same regular file, the output is
// rewritten in place. A named regular file's directory is looked up from the
// path; where the path no longer leads to the file by then (moved aside or
// replaced), lock_run_files has it opened again. Answers the output's
// descriptor, or -1 when the named file cannot be opened so.
int open_output(const std::string &path, int input_fd);

// Locks the files of the run, so that runs on one file take turns and no run
// reads a file while another writes over it: an exclusive lock (flock) on a
// regular output, a shared one on a regular input that is not the output,
// taken in one order (by device and inode) in every run. A lock is taken
// only on a description the run opened itself: standard input and output
// are opened again through /proc for it, and go without a lock where they
// cannot be. A file on which the caller already holds a lock, through any
// descriptor it handed to the run, is not locked, and the run neither waits
// for that lock nor changes it: an exclusive lock keeps others away, and so
// does a shared one on a file the run only reads. On a file the run writes
// (the output, a regular standard output too), a shared lock of the
// caller's keeps no other reader away, and an exclusive one of the run's
// would wait for ever behind its own caller: the run takes no lock and may
// not write (make_new_file fails). Where the filesystem gives no lock
// (ENOLCK), the run goes on without one. Answers false when, by the time
// the locks were granted, a path no longer names the file that was opened
// (another run replaced or removed it, or it was moved aside before its
// directory was found): the named files are then closed, to be opened
// again. The locks end with the files' descriptors: at the end of
// finish_output, or with the process.
bool lock_run_files(const std::string &input_path, int input_fd);

// Both descriptors name one regular file.
bool same_regular_file(int a, int b);

// From now on, a signal whose default action ends the process (all but
// SIGKILL and SIGSTOP) removes the run's new file, leaving the named output
// as it was, then ends the process by that signal; a signal ignored when
// the run began stays ignored.
// A fault of the process itself (a bad address, an illegal instruction)
// only removes the new file's name before it ends the process. A write past
// the file-size limit fails rather than ending the process. Called before
// anything is made, so that no signal leaves a file of the run's behind.
void catch_ending_signals();

// Called when the pass is about to begin: makes the file the new text goes
// to and sends the output hook there. Answers false when it cannot be made,
// or when the run may not write its output (see lock_run_files); every file
// is then as it was.
bool make_new_file();

// Ends the output. With ok set it commits the new text and answers 1 when
// it is on stable storage; a new text that is byte for byte what the output
// file holds leaves that file untouched. Otherwise, or when the commit fails
// before the new text takes the old one's place, the rewrite is undone
// (answer 0). The ending signals are held while a regular file is written
// and committed, and take effect after that; never while the last text waits
// for a pipe, a terminal or a device.
int finish_output(int ok);

// Undoes the output, if it was opened and has not ended yet, as a failed run
// does. Before the output is opened there is nothing to undo: nothing is
// written, flushed or closed.
void abandon_output();
