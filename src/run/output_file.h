// The output file's life: opening it, holding the new text aside when the
// output is also the input, writing it back, cutting the file at the end of
// the new text, and undoing a failed rewrite, also when a signal ends the
// run.
//
// The promise: after any run, each file is as it was or holds the complete
// new text, except a named output file (not the input too) of a failed
// rewrite, which is removed, or emptied where it cannot be removed.
#pragma once

#include <string>

// Opens the output (empty path: standard output), which must exist and be
// readable and writable, and sends the output hook there; ends the run with
// the open-failure message otherwise. input_fd is the input's descriptor:
// when it names the same regular file, the output is rewritten in place, and
// the new text is held aside until the run has succeeded. A named regular
// output, and a file rewritten in place, is locked (flock) until the run
// ends, so that two runs on one file take turns.
void open_output(const std::string &path, int input_fd);

// Called when the pass is about to begin: makes the temporary copy for a
// rewrite in place (in $TMPDIR, by default /tmp), and from now on lets
// SIGHUP, SIGINT, SIGQUIT and SIGTERM end the run as a failed rewrite does
// before the process ends by that signal. Answers false when the copy cannot
// be made; the file is then as it was.
bool start_output();

// Ends the output, with those signals held. With ok set it writes out what
// is still held, writes a rewrite in place back over its file, cuts a named
// regular file at the end of the new text and closes it, and answers 1 when
// all of that succeeded. Otherwise, or when any of it failed, the rewrite is
// undone (answer 0).
int finish_output(int ok);

// Standard output is a file that the run reads or rewrites: a message must
// not go there.
bool standard_output_is_run_file();
