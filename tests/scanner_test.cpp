// The scanner: the token language, what is given back after each match, the
// length limit, and the byte-exact copying of blanks and comments.
#include "scanner/scanner.h"
#include "support/string_hooks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// The names of the token kinds, in the order of enum token_kind.
const char *kind_names[] = {"END",	  "LBRACE",	"RBRACE",     "COMMA",
			    "HEXNUM",	  "DECNUM",	"IDENT",      "ADP",
			    "MINTIMEOUT", "SYNCENABLE", "DISCONNECT", "EQUAL",
			    "OTHER"};
static_assert(std::size(kind_names) == TK_OTHER + 1);

// The tokens of text up to TK_END, as "KIND text" separated by ", "; checks
// that TK_END comes with an empty text and comes again on the next call.
std::string tokens_of(const std::string &text)
{
	string_hooks::install(text);
	std::string s;
	for (int kind; (kind = yylex()) != TK_END;) {
		if (!s.empty())
			s += ", ";
		s += std::string(kind_names[kind]) + " " + yytext;
	}
	EXPECT_STREQ(yytext, "");
	EXPECT_EQ(yylex(), TK_END);
	EXPECT_STREQ(yytext, "");
	return s;
}

struct token_case {
	std::string input;
	std::string tokens;
};

class TokenTable : public ::testing::TestWithParam<token_case> {};

TEST_P(TokenTable, AnswersTheseTokens)
{
	EXPECT_EQ(tokens_of(GetParam().input), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
	Scanner, TokenTable,
	::testing::Values(
		token_case{"", ""},
		token_case{"adp_device_options", "ADP adp_device_options"},
		token_case{"adp_device_optionsX", "IDENT adp_device_optionsX"},
		token_case{"adp_device_options_", "IDENT adp_device_options_"},
		token_case{"adp_device_options2",
			   "ADP adp_device_options, DECNUM 2"},
		token_case{"ADP_device_options", "IDENT ADP_device_options"},
		token_case{"wd93mintimeout", "MINTIMEOUT wd93mintimeout"},
		token_case{"wd93_syncenable", "SYNCENABLE wd93_syncenable"},
		token_case{"wd93_enable_disconnect",
			   "DISCONNECT wd93_enable_disconnect"},
		token_case{"wd93_syncenable_x",
			   "SYNCENABLE wd93_syncenable, OTHER _, IDENT x"},
		token_case{"wd93mintimeout2",
			   "MINTIMEOUT wd93mintimeout, DECNUM 2"},
		token_case{"xwd93mintimeout",
			   "IDENT xwd, DECNUM 93, IDENT mintimeout"},
		token_case{"1wd93_syncenable",
			   "DECNUM 1, SYNCENABLE wd93_syncenable"},
		token_case{"_wd93_syncenable",
			   "OTHER _, SYNCENABLE wd93_syncenable"},
		token_case{"wd93_enable_disconnecx",
			   "IDENT wd, DECNUM 93, OTHER _, IDENT "
			   "enable_disconnecx"},
		token_case{"wd9", "IDENT wd, DECNUM 9"},
		token_case{"wd93_s", "IDENT wd, DECNUM 93, OTHER _, IDENT s"},
		token_case{"wd", "IDENT wd"},
		token_case{"wdab9", "IDENT wdab, DECNUM 9"},
		token_case{"0xab", "HEXNUM 0xab"},
		token_case{"0xaB", "HEXNUM 0xa, IDENT B"},
		token_case{"0xAB", "DECNUM 0, IDENT xAB"},
		token_case{"0X1F", "DECNUM 0, IDENT X, DECNUM 1, IDENT F"},
		token_case{"0x", "DECNUM 0, IDENT x"},
		token_case{"0123", "DECNUM 0123"},
		token_case{"0a", "DECNUM 0, IDENT a"},
		token_case{"00x1", "DECNUM 00, IDENT x, DECNUM 1"},
		token_case{"x2", "IDENT x, DECNUM 2"},
		token_case{"a  b", "IDENT a, IDENT b"},
		token_case{"{}=,;",
			   "LBRACE {, RBRACE }, EQUAL =, COMMA ,, OTHER ;"},
		token_case{"\r\n", "OTHER \r"},
		token_case{"\f\v\x80\xff",
			   "OTHER \f, OTHER \v, OTHER \x80, OTHER \xff"},
		token_case{"//", "OTHER /, OTHER /"},
		token_case{"*/", "OTHER *, OTHER /"},
		token_case{"/", "OTHER /"},
		token_case{"/***/ /*a*b*/ /**/x", "IDENT x"},
		token_case{"/* wd93mintimeout */", ""},
		token_case{std::string("abc\0def", 7), "IDENT abc"},
		// a later keyword goes on only where the text so far is its
		// beginning too, not on its next character alone
		token_case{"wd93msyncenable",
			   "IDENT wd, DECNUM 93, IDENT msyncenable"}));

// Blanks and comments are written by the scanner, in their places; a caller
// that writes every token's text gets the input back.
std::string copy_through(const std::string &text)
{
	string_hooks::install(text);
	while (yylex() != TK_END)
		my_output(yytext);
	return string_hooks::output;
}

TEST(Scanner, CopiesEveryByteFromOneTo255Unchanged)
{
	std::string text;
	for (int c = 1; c < 256; ++c)
		text += static_cast<char>(c);
	text += text + "/* \x01\xff\t */ \t\n";
	EXPECT_EQ(copy_through(text), text);
}

TEST(Scanner, CopiesCommentsAndBlanksFarLongerThanTheLimit)
{
	std::string text = "a" + std::string(10 * YYLMAX, ' ') + "/*" +
			   std::string(10 * YYLMAX, 'x') + "**/\tb\n";
	EXPECT_EQ(copy_through(text), text);
	EXPECT_FALSE(yytoolong);
}

// Comments go out in pieces: comments of every length up to a few pieces,
// with stars, slashes and blanks all through them, so that a star, the star
// before the closing slash and the slash itself each meet a piece's end.
TEST(Scanner, CopiesCommentsOfEveryLength)
{
	const std::string fill = "ab* c**\t/x*";
	std::string text;
	for (size_t n = 0; n < 800; ++n) {
		text += "/*";
		for (size_t i = 0; i < n; ++i)
			text += fill[i % fill.size()];
		text += "*/\n";
	}
	EXPECT_EQ(copy_through(text), text);
}

TEST(Scanner, StopsReadingAtAZeroByte)
{
	string_hooks::install(std::string("a /* b \0 c */ d", 15));
	EXPECT_EQ(yylex(), TK_IDENT);
	EXPECT_EQ(yylex(), TK_END);
	EXPECT_EQ(string_hooks::output, " /* b ");
	EXPECT_EQ(string_hooks::unread(), std::string("\0 c */ d", 8));
}

TEST(Scanner, EndsAnUnterminatedCommentAtTheEndOfInput)
{
	EXPECT_EQ(copy_through("x /* open *"), "x /* open *");
	EXPECT_EQ(yylex(), TK_END);
}

// What the matcher reads and gives back for one match.
struct lookahead_case {
	std::string input;
	int reads;		 // my_input calls for the first token
	std::vector<int> unputs; // given back, in call order
};

class Lookahead : public ::testing::TestWithParam<lookahead_case> {};

TEST_P(Lookahead, ReadsAndGivesBackExactly)
{
	const lookahead_case &c = GetParam();
	string_hooks::install(c.input);
	yylex();
	EXPECT_EQ(string_hooks::reads, c.reads);
	EXPECT_EQ(string_hooks::unputs, c.unputs);
}

std::vector<int> chars(const std::string &s)
{
	return {s.begin(), s.end()};
}

INSTANTIATE_TEST_SUITE_P(
	Scanner, Lookahead,
	::testing::Values(
		// complete matches that nothing can extend: no lookahead
		lookahead_case{"{x", 1, {}}, lookahead_case{"}x", 1, {}},
		lookahead_case{"=x", 1, {}}, lookahead_case{",x", 1, {}},
		lookahead_case{";x", 1, {}},
		lookahead_case{"wd93mintimeout_", 14, {}},
		lookahead_case{"wd93_syncenable_", 15, {}},
		lookahead_case{"wd93_enable_disconnect_", 22, {}},
		// one character read beyond the match and given back
		lookahead_case{"abc d", 4, {' '}},
		lookahead_case{"adp_device_options;", 19, {';'}},
		lookahead_case{"123;", 4, {';'}},
		lookahead_case{"0x1f;", 5, {';'}},
		lookahead_case{"/x", 2, {'x'}}, lookahead_case{"abc", 4, {0}},
		// "0x" with no digit behind it: two back, the last read first
		lookahead_case{"0xg", 3, {'g', 'x'}},
		// a broken-off wd93 keyword goes back to "wd"
		lookahead_case{"wd93_x", 6, chars("x_39")},
		lookahead_case{"wd93_enable_disconnecx", 22,
			       chars("xcennocsid_elbane_39")}));

TEST(Scanner, NeverHoldsMoreThanTwentyCharactersGivenBack)
{
	copy_through("wd93_enable_disconnecx wd93_enable_disconnec");
	EXPECT_EQ(string_hooks::pending_max, 20u);
}

TEST(Scanner, CopiesABlankAfterAMatchWithoutLookahead)
{
	string_hooks::install("{ \t\nx");
	EXPECT_EQ(yylex(), TK_LBRACE);
	EXPECT_EQ(string_hooks::output, "");
	EXPECT_EQ(yylex(), TK_IDENT);
	EXPECT_EQ(string_hooks::output, " \t\n");
}

// Tokens at the length limit: answered up to YYLMAX - 1 characters, and the
// scan stops for good at YYLMAX, also with nothing behind the token.
struct limit_case {
	std::string token;
	std::string behind;
	bool too_long;
};

class LengthLimit : public ::testing::TestWithParam<limit_case> {};

TEST_P(LengthLimit, AnswersOrStops)
{
	const limit_case &c = GetParam();
	string_hooks::install(c.token + c.behind);
	int kind = yylex();
	EXPECT_EQ(yytoolong, c.too_long);
	if (c.too_long) {
		EXPECT_EQ(kind, TK_END);
		EXPECT_STREQ(yytext, "");
		EXPECT_EQ(string_hooks::reads, YYLMAX + 1);
		int reads = string_hooks::reads;
		EXPECT_EQ(yylex(), TK_END);
		EXPECT_EQ(string_hooks::reads, reads)
			<< "read on after the stop";
	} else {
		EXPECT_NE(kind, TK_END);
		EXPECT_EQ(yytext, c.token);
		EXPECT_EQ(yyleng, YYLMAX - 1);
	}
}

const std::string ident_2047(YYLMAX - 1, 'a');
const std::string ident_2048(YYLMAX, 'a');

INSTANTIATE_TEST_SUITE_P(
	Scanner, LengthLimit,
	::testing::Values(
		limit_case{ident_2047, " ", false},
		limit_case{ident_2047, "", false},
		limit_case{ident_2048, " ", true},
		limit_case{ident_2048, "", true},
		limit_case{std::string(YYLMAX - 1, '7'), ",", false},
		limit_case{std::string(YYLMAX, '7'), ",", true},
		limit_case{"0x" + std::string(YYLMAX - 3, 'f'), "", false},
		limit_case{"0x" + std::string(YYLMAX - 2, 'f'), "", true},
		limit_case{std::string(100000, 'z'), "", true}));

} // namespace
