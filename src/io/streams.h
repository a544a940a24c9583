// Buffered character I/O on file descriptors: the six implementations of the
// stream hooks, the pushback in front of the input, and the one output
// buffer. What the descriptors are and what becomes of them is the business
// of the code that hands them over.
#pragma once

#include <cstddef>

// The hook implementations. The standard-stream and the named-file version of
// each share one buffer: they differ only in the descriptor behind it, which
// read_from and write_to choose.
int stdin_input();
void stdin_unput(int c);
void stdout_output(const char *s);
int file_input();
void file_unput(int c);
void file_output(const char *s);

// Reads the input from descriptor fd and installs the input hooks: the named
// file's when named is set, the standard input's otherwise.
void read_from(int fd, bool named);
// Sends the output to descriptor fd, from its current offset, and installs
// the output hook of the named file or of the standard output. What the
// buffer holds is dropped: call it before anything is written.
void write_to(int fd, bool named);

// Reading the input failed: a read error, or a 0 byte in the text, which ends
// the input for the scanner although the file goes on. Either way the text
// read is not the whole.
bool input_failed();
// Writes out what the output buffer holds. Answers false when this or any
// earlier write failed; what follows a failed write is dropped.
bool flush_output();

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the run opens lands there, and remembers which were closed:
// reading a closed standard input then fails, and so does writing to a
// closed standard output; a message for a closed standard error is dropped.
// Answers false when /dev/null cannot be opened.
bool open_standard_descriptors();

// Writes n bytes to descriptor fd, going on after short writes and signals.
// Answers false when a write fails.
bool write_all(int fd, const char *p, size_t n);

// Puts the buffers, the pushback and the hooks back to their start.
void streams_reset();
