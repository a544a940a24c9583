// The driver file editors: one pass per file kind that copies every token to
// the output and rewrites the initialisers that decide how the recorder is
// driven. Every routine answers 1 for success and 0 for failure; after a 0
// nothing more is read or written, and only the run reports it.
#pragma once

#include <cstdint>

// Kind of the token read last. A routine that calls another has already read
// the callee's first token (kind here, text in yytext, not yet written).
extern int cur_token;

// The wd93 pass: wd93mintimeout becomes 40; in wd93_syncenable the bit of the
// target id is cleared in the bus's element; in wd93_enable_disconnect the
// bus's element becomes 0. Answers 1 at the end of input.
int edit_wd93(int32_t bus, int32_t target);
// Each step starts with its keyword as the current token.
int edit_wd93mintimeout(int32_t value);
int edit_wd93_syncenable(int32_t bus, int32_t target);
int edit_wd93_enable_disconnect(int32_t bus);

// The new option value of the recorder's element in adp_device_options.
inline constexpr int32_t adp_recorder_option = 34;

// The adp78 pass: in adp_device_options, 16 option values per bus, bus after
// bus, the element of the bus and target id becomes value. Answers 1 at the
// end of input.
int edit_adp78(int32_t bus, int32_t target, int32_t value);
// Starts with the keyword as the current token; handles the list after it.
int edit_adp_device_options(int32_t bus, int32_t target, int32_t value);
// Starts with the row's first element as the current token; handles 16
// elements with a "," between each two, and reads nothing behind the 16th.
int edit_adp_row(int bus_row, int32_t target, int32_t value);

// What both editors share.
//
// Reads the next token into cur_token and answers its kind.
int next_token();
// Writes the keyword in yytext and everything behind it up to and including
// the first "{" (or up to the end of input), then reads the list's first
// token into cur_token and answers its kind.
int copy_to_list();

// The numeric element rule.
//
// Reads the value of the current token (TK_HEXNUM: the hexadecimal digits
// after "0x"; TK_DECNUM: decimal, or octal with a leading 0). Answers 0 for
// any other kind, for a value that does not fit in 32 bits, and for an octal
// text that holds an 8 or a 9.
int read_element(int32_t *value);
// Writes value in the kind of the current token: "0x%2.2x" for TK_HEXNUM and
// "%2.2i" for TK_DECNUM, except 8 and 9, written as "8" and "9" so that the
// text reads back as the same value.
void write_element(int32_t value);
// Writes value as plain decimal ("%i").
void write_decimal(int32_t value);
