// Run control as main sees it: the command line, the terminal questions,
// the messages and fatal. The stream hooks are in io/hooks.h, their buffers
// in io/streams.h, and the output file's life in output/output.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// The file kinds. The file-kind question's answers 1 and 2 choose KIND_WD93
// and KIND_ADP78.
enum file_kind : int { KIND_WD93 = 0, KIND_ADP78 = 1, KIND_ASK = 2 };

// Every message of the run, as printf formats with one argument each. The
// manual page lists every one of them under DIAGNOSTICS.
//
// The usage line's brackets are odd ("<input_file]", "]i") and stay so: it
// is the line the tool has always printed, and scripts may match it.
inline constexpr char usage_format[] =
	"%s [-c <scsi_bus>] [-t <target_id>] [-i <input_file] "
	"[-o <output_file]i [-f adp78 | wd93]\n";
inline constexpr char open_input_format[] = "Cannot open \"%s\" for input\n";
inline constexpr char open_output_format[] = "Cannot open \"%s\" for output\n";
inline constexpr char update_format[] = "Cannot update %s file\n";
// A name or number of YYLMAX characters or more.
inline constexpr char too_long_format[] = "Input string too long, limit %d\n";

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

// What the command line and the questions settle for the run.
struct run_settings {
	int32_t bus;		// SCSI bus of the recorder; -1: not given
	int32_t target;		// SCSI target id of the recorder; -1: not given
	int kind;		// KIND_WD93, KIND_ADP78, or KIND_ASK
	std::string input_path; // empty: standard input
	std::string output_path; // empty: standard output
};

// Reads the command line into settings. Answers 1 when it is valid, 0 at the
// first invalid option or argument. A bus or target id left out is -1, the
// kind KIND_ASK, a path left out (or empty) stands for the standard stream.
// Reading stops at the first word that is not an option.
int get_options(int argc, char **argv, run_settings *settings);
// Reads an integer as "%i" does: leading white space, a sign, 0x for
// hexadecimal, a leading 0 for octal; stops at the first character that does
// not fit. Answers 0 when no number is converted. A value beyond 32 bits is
// taken as the nearest 32-bit one.
int read_number(const char *text, int32_t *value);

// Asks question on the terminal /dev/tty and answers the number typed. Ends
// the run with status 1, and no message, when there is no terminal or it
// reports end of input before an answer line begins.
int ask_number(const char *question);

// The one way a run ends in failure: undoes the output (see output/output.h),
// writes message to descriptor fd in one piece (nothing when it is empty) and
// ends the process with status 1.
[[noreturn]] void fatal_to(int fd, const std::string &message);
// fatal_to on standard error.
[[noreturn]] void fatal(const std::string &message);
