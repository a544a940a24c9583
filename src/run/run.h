// Run control: the command line, the stream hooks through which all
// configuration text is read and written, the terminal questions, and what
// becomes of the output at the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The file kinds, in the order of the file-kind question's answers less one.
enum file_kind : int { KIND_WD93 = 0, KIND_ADP78 = 1, KIND_ASK = 2 };

// The run's messages, as printf formats with one argument each. The manual
// page lists every one of them under DIAGNOSTICS.
inline constexpr char usage_format[] =
	"%s [-c <scsi_bus>] [-t <target_id>] [-i <input_file] "
	"[-o <output_file]i [-f adp78 | wd93]\n";
inline constexpr char open_input_format[] = "Cannot open \"%s\" for input\n";
inline constexpr char open_output_format[] = "Cannot open \"%s\" for output\n";
inline constexpr char update_format[] = "Cannot update %s file\n";

// Composes a message in full, whatever its length: format is one of the
// formats above, arg a string or an int.
template <typename T> std::string format_message(const char *format, T arg)
{
	int n = std::snprintf(nullptr, 0, format, arg);
	std::string s(static_cast<size_t>(n < 0 ? 0 : n), '\0');
	std::snprintf(s.data(), s.size() + 1, format, arg);
	return s;
}

// The name of a file kind as the messages and the -f option spell it.
const char *kind_name(int kind);

// The stream hooks. main sets each once, before the file-kind question and the
// pass; nothing changes them afterwards.
//   my_input   the next input character, 1 to 255, or 0 at end of input, on a
//              read error, and for a 0 byte; 0 again on every later call.
//              Characters given back come first, the one given back last first.
//   my_unput   gives back a value (0 to 255) that my_input answered.
//   my_output  writes a NUL-terminated string unchanged, adding nothing.
extern int (*my_input)();
extern void (*my_unput)(int c);
extern void (*my_output)(const char *s);

// The hook implementations: standard streams and named files.
int stdin_input();
void stdin_unput(int c);
void stdout_output(const char *s);
int file_input();
void file_unput(int c);
void file_output(const char *s);

// How many characters the pushback holds: the most that one match of the
// scanner examines. The scanner gives back at most 20 in a row.
inline constexpr int pushback_capacity = 2048;
// Characters given back and not yet read again.
extern int pushback_depth;
// Set when reading the input failed. The hooks answer 0 as at end of input;
// the run then fails instead of taking the text read so far for the whole.
extern bool input_failed;

// Reads the command line. Answers 1 when it is valid, 0 at the first invalid
// option or argument. A bus or target id left out is -1, the kind KIND_ASK,
// a path left out (or empty) stands for the standard stream. Reading stops at
// the first word that is not an option.
int get_options(int argc, char **argv, int32_t *bus, int32_t *target, int *kind,
		std::string *input_path, std::string *output_path);
// Reads an integer as "%i" does: leading white space, a sign, 0x for
// hexadecimal, a leading 0 for octal; stops at the first character that does
// not fit. Answers 0 when no number is converted. A value beyond 32 bits is
// taken as the nearest 32-bit one.
int read_number(const char *text, int32_t *value);

// Asks question on the terminal /dev/tty and answers the number typed. Ends
// the process with status 1, and no message, when there is no terminal or it
// reports end of input before an answer line begins.
int ask_number(const char *question);

// Writes message to standard error in one piece and ends the run with status
// 1. Text already written to standard output is flushed first.
[[noreturn]] void fatal(const std::string &message);

// Opens the input (empty path: standard input) and installs its hooks; ends
// the run with the open-failure message when it cannot be read.
void open_input(const std::string &path);
// Opens the output (empty path: standard output), which must exist and be
// readable and writable, and installs its hook; ends the run with the
// open-failure message otherwise. When the output is the same file as the
// input, the new text is held aside until the run succeeds.
void open_output(const std::string &path);
// Closes the input.
void close_input();
// Ends the output. With ok set it writes out what is still held, cuts a named
// regular file at the end of the new text and closes it, and answers 1 when
// all of that succeeded. Otherwise, or when any of it failed, the output is
// undone (answer 0): a named regular file is removed; a file that is also the
// input is left as it was; text already on standard output stays there.
int finish_output(int ok);
// Writes what standard output holds, when the run's output is standard output.
void flush_standard_output();
// Writes text to standard output unbuffered, after what it already holds.
void write_standard_output(const std::string &text);

// Writes n bytes to descriptor fd, going on after short writes and signals.
// Answers false when a write fails.
bool write_all(int fd, const char *p, size_t n);

// Puts the hooks' streams and the pushback back to their start.
void hooks_reset();
