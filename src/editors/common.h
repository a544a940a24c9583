// What both editors share, and nothing outside them uses: reading the next
// token, the copy up to a list, and the numeric element rule.
#pragma once

#include <cstdint>

// Reads the next token into cur_token and answers its kind.
int next_token();
// Writes the keyword in yytext and everything behind it up to and including
// the first "{" (or up to the end of input), then reads the list's first
// token into cur_token.
void copy_to_list();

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
