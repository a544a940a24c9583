// The output file's life: opening it, holding the new text aside when the
// output is also the input, writing it back, cutting the file at the end of
// the new text, and undoing a failed rewrite.
#pragma once

#include <string>

// Opens the output (empty path: standard output), which must exist and be
// readable and writable, and sends the output hook there; ends the run with
// the open-failure message otherwise. input_fd is the input's descriptor:
// when it names the same file, the new text is held aside until the run has
// succeeded.
void open_output(const std::string &path, int input_fd);

// Ends the output. With ok set it writes out what is still held, cuts a
// named regular file at the end of the new text and closes it, and answers
// 1 when all of that succeeded. Otherwise, or when any of it failed, the
// output is undone (answer 0): a named regular file is removed; a file that
// is also the input is left as it was; text already on standard output stays
// there.
int finish_output(int ok);

// Puts the output file's state back to its start.
void output_file_reset();
