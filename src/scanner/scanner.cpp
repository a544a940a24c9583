// The matcher and token reader: a hand-written automaton over the rule table,
// reading one character per my_input call and giving back what it read beyond
// the match through my_unput.
#include "scanner/scanner.h"

#include <array>
#include <cstring>
#include <string_view>

char yytext[YYLMAX];
int yyleng;
bool yytoolong;

namespace {

// Rule numbers that yylook answers, in priority order. The tables
// wd93_keywords and token_of_rule below follow this order.
enum rule : int {
	RULE_END = 0,
	RULE_ADP_DEVICE_OPTIONS = 1,
	RULE_WD93MINTIMEOUT = 2,  // the three wd93 keywords in the order of
	RULE_WD93_SYNCENABLE = 3, // wd93_keywords
	RULE_WD93_ENABLE_DISCONNECT = 4,
	RULE_IDENT = 5,
	RULE_HEXNUM = 6,
	RULE_DECNUM = 7,
	RULE_LBRACE = 8,
	RULE_RBRACE = 9,
	RULE_EQUAL = 10,
	RULE_COMMA = 11,
	RULE_COMMENT = 12,
	RULE_BLANK = 13,
	RULE_OTHER = 14,
	RULE_COUNT
};

// The token kind that each rule answers, in the order of enum rule. A
// comment or a blank is written out by yylex and answers no token.
constexpr int no_token = -1;
constexpr std::array<int, RULE_COUNT> token_of_rule = {
	TK_END,			   // RULE_END
	TK_ADP_DEVICE_OPTIONS,	   // RULE_ADP_DEVICE_OPTIONS
	TK_WD93MINTIMEOUT,	   // RULE_WD93MINTIMEOUT
	TK_WD93_SYNCENABLE,	   // RULE_WD93_SYNCENABLE
	TK_WD93_ENABLE_DISCONNECT, // RULE_WD93_ENABLE_DISCONNECT
	TK_IDENT,		   // RULE_IDENT
	TK_HEXNUM,		   // RULE_HEXNUM
	TK_DECNUM,		   // RULE_DECNUM
	TK_LBRACE,		   // RULE_LBRACE
	TK_RBRACE,		   // RULE_RBRACE
	TK_EQUAL,		   // RULE_EQUAL
	TK_COMMA,		   // RULE_COMMA
	no_token,		   // RULE_COMMENT
	no_token,		   // RULE_BLANK
	TK_OTHER,		   // RULE_OTHER
};
static_assert(token_of_rule[RULE_END] == TK_END &&
	      token_of_rule[RULE_WD93_ENABLE_DISCONNECT] ==
		      TK_WD93_ENABLE_DISCONNECT &&
	      token_of_rule[RULE_BLANK] == no_token &&
	      token_of_rule[RULE_OTHER] == TK_OTHER);

// Character classes of the unbounded rules.
enum : unsigned char {
	IDENT_TAIL = 1, // letters and "_": what continues an identifier
	DIGIT = 2,	// 0 to 9
	HEX_DIGIT = 4,	// 0 to 9, a to f
	LETTER = 8,	// what begins an identifier
};

constexpr std::array<unsigned char, 256> make_classes()
{
	std::array<unsigned char, 256> cls{};
	for (int c = 'a'; c <= 'z'; ++c)
		cls[c] = IDENT_TAIL | LETTER;
	for (int c = 'A'; c <= 'Z'; ++c)
		cls[c] = IDENT_TAIL | LETTER;
	cls['_'] = IDENT_TAIL;
	for (int c = '0'; c <= '9'; ++c)
		cls[c] = DIGIT | HEX_DIGIT;
	for (int c = 'a'; c <= 'f'; ++c)
		cls[c] |= HEX_DIGIT;
	return cls;
}

constexpr std::array<unsigned char, 256> char_class = make_classes();

// What the first character of a match begins: the cases of yylook's switch,
// one table look-up away.
enum : unsigned char {
	FIRST_OTHER, // any other single character
	FIRST_END,   // the 0 of the end of input (or of a 0 byte)
	FIRST_LBRACE,
	FIRST_RBRACE,
	FIRST_EQUAL,
	FIRST_COMMA,
	FIRST_BLANK, // blank, tab, newline
	FIRST_SLASH, // a comment, or a slash of its own
	FIRST_ZERO,  // a decimal or a hexadecimal number
	FIRST_DIGIT, // 1 to 9: a decimal number
	FIRST_LETTER,
};

constexpr std::array<unsigned char, 256> make_first_classes()
{
	std::array<unsigned char, 256> first{};
	first[0] = FIRST_END;
	first['{'] = FIRST_LBRACE;
	first['}'] = FIRST_RBRACE;
	first['='] = FIRST_EQUAL;
	first[','] = FIRST_COMMA;
	first[' '] = first['\t'] = first['\n'] = FIRST_BLANK;
	first['/'] = FIRST_SLASH;
	first['0'] = FIRST_ZERO;
	for (int c = '1'; c <= '9'; ++c)
		first[c] = FIRST_DIGIT;
	for (int c = 0; c < 256; ++c)
		if (char_class[c] & LETTER)
			first[c] = FIRST_LETTER;
	return first;
}

constexpr std::array<unsigned char, 256> first_class = make_first_classes();

// The keywords that hold digits, so that no identifier covers them, in the
// order of their rules (RULE_WD93MINTIMEOUT + index) and rising in length:
// match_wd93_keyword takes the first keyword that the text begins, so a
// shorter one must come first. Each starts with "wd", the longest identifier
// its beginning can be.
constexpr std::array<std::string_view, 3> wd93_keywords = {
	"wd93mintimeout", "wd93_syncenable", "wd93_enable_disconnect"};
static_assert(RULE_WD93MINTIMEOUT + wd93_keywords.size() - 1 ==
	      RULE_WD93_ENABLE_DISCONNECT);
static_assert(wd93_keywords[0].size() < wd93_keywords[1].size() &&
	      wd93_keywords[1].size() < wd93_keywords[2].size());
// The most given back: all but the last character of the longest keyword,
// less "wd", and the character read behind them.
static_assert(wd93_keywords[2].size() - 1 - 2 + 1 == unput_most);
constexpr std::string_view adp_keyword = "adp_device_options";

// Ends a match of n characters (those in yytext) won by rule r.
int accept(int n, int r)
{
	yytext[n] = '\0';
	yyleng = n;
	return r;
}

// The match has read its YYLMAX + 1st character: the scan ends for good.
int too_long()
{
	yytoolong = true;
	yytext[0] = '\0';
	return RULE_END;
}

// Reads on while the characters belong to class cls, behind the n characters
// already in yytext. Answers the new length, with the first character that
// does not belong in *lookahead, not yet given back; or -1 when the match grew
// too long.
int read_run(int n, unsigned char cls, int *lookahead)
{
	for (;;) {
		int c = my_input();
		if (n == YYLMAX) // c is the YYLMAX + 1st character read
			return -1;
		if (!(char_class[c] & cls)) {
			*lookahead = c;
			return n;
		}
		yytext[n++] = static_cast<char>(c);
	}
}

// Gives back the characters yytext[from..n), the last one read first.
void unread_text(int from, int n)
{
	while (n > from)
		my_unput(static_cast<unsigned char>(yytext[--n]));
}

// yytext holds "wd9", read behind the identifier "wd". Reads on as long as
// the text is the beginning of a wd93 keyword. A complete keyword is answered
// with no lookahead; otherwise everything behind "wd" goes back (at most 20
// characters) and "wd" is the identifier.
int match_wd93_keyword()
{
	size_t n = 3;
	size_t k = 0; // the first keyword that the text so far begins
	for (;;) {
		if (n == wd93_keywords[k].size())
			return accept(static_cast<int>(n),
				      RULE_WD93MINTIMEOUT +
					      static_cast<int>(k));
		int c = my_input();
		// Most characters go on with the same keyword; otherwise a
		// later one may go on, where its next character matches and
		// then the text so far.
		if (wd93_keywords[k][n] != c) {
			do
				++k;
			while (k < wd93_keywords.size() &&
			       !(wd93_keywords[k][n] == c &&
				 std::memcmp(wd93_keywords[k].data(), yytext,
					     n) == 0));
			if (k == wd93_keywords.size()) {
				my_unput(c);
				unread_text(2, static_cast<int>(n));
				return accept(2, RULE_IDENT);
			}
		}
		yytext[n++] = static_cast<char>(c);
	}
}

int match_identifier()
{
	int c;
	int n = read_run(1, IDENT_TAIL, &c);
	if (n < 0)
		return too_long();
	if (n == 2 && yytext[0] == 'w' && yytext[1] == 'd' && c == '9') {
		yytext[2] = '9';
		return match_wd93_keyword();
	}
	my_unput(c);
	if (std::string_view(yytext, static_cast<size_t>(n)) == adp_keyword)
		return accept(n, RULE_ADP_DEVICE_OPTIONS);
	return accept(n, RULE_IDENT);
}

// Digits behind the n characters in yytext, answered as rule r.
int match_digits(int n, unsigned char cls, int r)
{
	int c;
	n = read_run(n, cls, &c);
	if (n < 0)
		return too_long();
	my_unput(c);
	return accept(n, r);
}

// yytext holds "0": a decimal number, or "0x" and hexadecimal digits.
int match_zero()
{
	int c = my_input();
	if (char_class[c] & DIGIT) {
		yytext[1] = static_cast<char>(c);
		return match_digits(2, DIGIT, RULE_DECNUM);
	}
	if (c != 'x') {
		my_unput(c);
		return accept(1, RULE_DECNUM);
	}
	int d = my_input();
	if (!(char_class[d] & HEX_DIGIT)) {
		my_unput(d);
		my_unput('x');
		return accept(1, RULE_DECNUM);
	}
	yytext[1] = 'x';
	yytext[2] = static_cast<char>(d);
	return match_digits(3, HEX_DIGIT, RULE_HEXNUM);
}

// yytext holds "/": a comment's opening, or a slash of its own.
int match_slash()
{
	int c = my_input();
	if (c == '*') {
		yytext[1] = '*';
		return accept(2, RULE_COMMENT);
	}
	my_unput(c);
	return accept(1, RULE_OTHER);
}

} // namespace

int yylook()
{
	if (yytoolong) {
		yytext[0] = '\0';
		return RULE_END;
	}
	int c = my_input();
	yytext[0] = static_cast<char>(c);
	switch (first_class[c]) {
	case FIRST_END: // the 0 goes back for the next call to see
		my_unput(0);
		yytext[0] = '\0';
		return RULE_END;
	case FIRST_LBRACE:
		return accept(1, RULE_LBRACE);
	case FIRST_RBRACE:
		return accept(1, RULE_RBRACE);
	case FIRST_EQUAL:
		return accept(1, RULE_EQUAL);
	case FIRST_COMMA:
		return accept(1, RULE_COMMA);
	case FIRST_BLANK:
		return accept(1, RULE_BLANK);
	case FIRST_SLASH:
		return match_slash();
	case FIRST_ZERO:
		return match_zero();
	case FIRST_DIGIT:
		return match_digits(1, DIGIT, RULE_DECNUM);
	case FIRST_LETTER:
		return match_identifier();
	default:
		return accept(1, RULE_OTHER);
	}
}

int yywrap()
{
	return 1;
}

// Comments are most of a configuration: they go out in pieces of up to
// comment_piece characters rather than a character at a time.
constexpr size_t comment_piece = 255;

// Writes the n characters of a comment piece at text, which has room for a
// NUL behind them.
static void write_comment_piece(char *text, size_t n)
{
	text[n] = '\0';
	my_output(text);
}

// Out of line: the loop keeps the piece's length and the input hook in
// registers (the hooks stay as they are during a pass), and yylex, which
// loops over every token, stays small. Its branches go one way for nearly
// every character: a test that splits common characters (blanks from
// letters, say) costs more in mispredictions than it saves.
[[gnu::noinline]] void skipcommnts()
{
	int (*const input)() = my_input;
	char text[comment_piece + 1];
	text[0] = '/';
	text[1] = '*';
	size_t n = 2;
	int c = input();
	for (;;) {
		// End of input, or a 0 byte: either ends the input here too.
		if (c == 0) {
			write_comment_piece(text, n);
			my_unput(0);
			return;
		}
		if (n == comment_piece) {
			write_comment_piece(text, n);
			n = 0;
		}
		text[n++] = static_cast<char>(c);
		if (c != '*') {
			c = input();
			continue;
		}
		int d = input();
		if (d == '/') {
			if (n == comment_piece) {
				write_comment_piece(text, n);
				n = 0;
			}
			text[n++] = '/';
			write_comment_piece(text, n);
			return;
		}
		my_unput(d); // read again as the next character of the comment
		c = input();
	}
}

int yylex()
{
	for (;;) {
		const int r = yylook();
		if (r == RULE_COMMENT) {
			skipcommnts();
		} else if (r == RULE_BLANK) {
			my_output(yytext);
		} else {
			if (r == RULE_END)
				yywrap();
			return token_of_rule[static_cast<size_t>(r)];
		}
	}
}

void scanner_reset()
{
	yytext[0] = '\0';
	yyleng = 0;
	yytoolong = false;
}
