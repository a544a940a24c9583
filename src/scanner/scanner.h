// The scanner: turns configuration text into tokens for the editors and copies
// blanks and comments to the output by itself.
#pragma once

#include "io/hooks.h"

// Token kinds that yylex answers. The order is fixed: the codes are part of the
// interface between the scanner and the editors. The scanner's table
// token_of_rule and the tests' kind names follow this order.
enum token_kind : int {
	TK_END = 0,		   // end of input; yytext is empty
	TK_LBRACE = 1,		   // "{"
	TK_RBRACE = 2,		   // "}"
	TK_COMMA = 3,		   // ","
	TK_HEXNUM = 4,		   // "0x" and lower-case hexadecimal digits
	TK_DECNUM = 5,		   // one or more decimal digits
	TK_IDENT = 6,		   // a letter, then letters and underscores
	TK_ADP_DEVICE_OPTIONS = 7, // adp_device_options
	TK_WD93MINTIMEOUT = 8,	   // wd93mintimeout
	TK_WD93_SYNCENABLE = 9,	   // wd93_syncenable
	TK_WD93_ENABLE_DISCONNECT = 10, // wd93_enable_disconnect
	TK_EQUAL = 11,			// "="
	TK_OTHER = 12,			// any other single character
};

// The most characters one match examines, its lookahead included. All of them
// may be given back, so the hooks must hold as many.
inline constexpr int YYLMAX = 2048;
static_assert(YYLMAX <= unput_capacity);

// Text of the token answered last, NUL-terminated, at most YYLMAX - 1 long.
// The next call of yylex overwrites it.
extern char yytext[YYLMAX];
// Length of the text of the last match; not changed at end of input.
extern int yyleng;
// Set when a match read its YYLMAX + 1st character. yylex then answers TK_END
// on every call and reads nothing more; the run reports the length message.
extern bool yytoolong;

// The scanner reads through my_input and my_unput and writes blanks and
// comments through my_output (io/hooks.h). It gives back at most unput_most
// characters in a row: the first 21 characters of wd93_enable_disconnect
// followed by anything but "t".

// Answers the next token's kind and leaves its text in yytext, after writing
// the blanks and comments before it through my_output. Once it has answered
// TK_END it answers TK_END again on every call.
int yylex();
// Finds the longest match at the current input position and answers the
// number of the winning rule (1 to 14), or 0 at end of input.
int yylook();
// Copies a comment whose "/*" is in yytext, up to and including its "*/".
// At end of input (or a 0 byte) it gives the 0 back and returns.
void skipcommnts();
// The end-of-input hook of yylex: there is never more input to go on with.
int yywrap();

// Puts the scanner's globals back to their start (empty yytext, no overflow).
void scanner_reset();
