// What the steps of the output file's life share: the run's output state,
// the few helpers every step uses, and each step's calls that another step
// makes. Nothing outside src/output includes it.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>

// Where the new text goes while the pass writes it.
enum destination {
	STRAIGHT,    // the output's own descriptor
	REPLACEMENT, // a new file beside the old one, renamed over it
	HELD_ASIDE,  // a copy in $TMPDIR, written over the old file
};

// The output, from its opening to its end. Filled in before the pass and
// read by the signal handler, which may run at any moment of it.
struct output_file {
	bool named = false;    // -o gave a path; otherwise standard output
	bool regular = false;  // a regular file
	bool block_device = false; // a block device: flushed at the end
	bool had_name = false; // it had a name when it was opened
	bool in_place = false; // the input too
	int fd = 1;	       // the named file's descriptor, or 1
	int read_fd = 1;       // where the old text can be read: fd, or the
			       // input when standard output (perhaps
			       // write-only) is the input
	off_t start = 0;       // standard output's offset before the pass
			       // read a byte: where a write over it begins
	dev_t dev = 0;	       // fd's file, checked before it is removed
	ino_t ino = 0;	       // with dev
	std::string base;      // its name in its directory, links followed
	int dir_fd = -1;       // that directory, as it was when the file was
			       // opened: it holds base, or -1
	bool moved = false;    // no directory found, and the path no longer
			       // leads to the file: moved aside or replaced
			       // since its opening, to be opened again
	bool dir_readable = false;   // dir_fd can be flushed (not O_PATH)
	bool input_replaced = false; // standard input was the output, which
				     // another run replaced meanwhile
	bool shared_by_caller = false; // the caller holds only a shared lock
				       // on a file the run writes: the run
				       // may not write it
	destination dest = STRAIGHT; // where the new text goes
	int new_fd = -1;	     // the file that holds the new text, or -1
	char new_name[48] = {};	     // its name in dir_fd while it has one
	bool started = false;	     // the pass has begun: a failure undoes
	bool written_over = false;   // the old file's bytes were overwritten
	bool committed = false;	     // the new text took the old one's place
	int own_lock_fd[2] = {-1, -1}; // standard input's or output's file
				       // opened again to be locked here, or -1
	// Nothing to undo: the output is not open (not yet, or closed to be
	// opened again), or it has ended. A signal then undoes nothing.
	volatile sig_atomic_t settled = 1;
};

extern output_file out_file; // the run's one output

// Shared helpers.

// fd's file is on stable storage; a flush that the filesystem cannot do
// (EINVAL) has nothing to flush.
bool flushed(int fd);
// The size of fd's file, or -1.
off_t file_size(int fd);
// The output's directory holds the file that was opened under name. Safe
// in a signal handler.
bool names_old_file(const char *name);
// The output's directory still holds the file that was opened, under its
// name. Safe in a signal handler.
bool still_there();

// Opening and locking (open_lock.cpp).

// Closes the descriptions that standard input's and output's files were
// opened again on to be locked, which lets go of those locks.
void unlock_std_files();

// The new file (new_file.cpp).

// A new file can take the old one's place (see new_file.cpp).
bool can_replace();
// The output's directory is append-only or immutable (chattr): no name in it
// can be removed or replaced.
bool directory_keeps_names();
// Gives an unnamed new file a name in the output's directory.
bool name_new_file();

// The old file's attributes (attributes.cpp).

// Gives the new file the old one's owner, group, mode and extended
// attributes; false when the run may not or the filesystem cannot.
bool give_old_attributes();
// Gives the new, still empty file the old one's inode flags; false when they
// cannot be given.
bool carry_inode_flags();

// Writing over the old file (write_over.cpp).

// The output file, from offset at, holds exactly the size bytes of file
// from, and nothing behind them.
bool holds_already(int from, off_t size, off_t at);
// Writes the new text in file from over the old file and flushes it.
bool write_over_old_file(int from);

// Signals and undoing (signals.cpp).

// Undoes a failed rewrite, as far as it is not committed. Safe in a signal
// handler.
void undo_output();
// Holds the ending signals until release_ending_signals(before), where
// before is what this answered: one that comes meanwhile takes effect then.
// Only around work on regular files, which cannot wait for ever.
sigset_t hold_ending_signals();
void release_ending_signals(const sigset_t &before);
