// Run control as main sees it: the command line, the terminal questions,
// the messages and fatal. The stream hooks are in hooks.h, their buffers in
// streams.h, and the output file's life in output_file.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The file kinds. The file-kind question's answers 1 and 2 choose KIND_WD93
// and KIND_ADP78.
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
// 1.
[[noreturn]] void fatal(const std::string &message);
