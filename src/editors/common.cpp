// What both editors share: the current token, reading the next one, the copy
// up to a list, and the numeric element rule (how a list element's text is
// read and how its value is written back in the kind it was read in).
#include "editors/common.h"
#include "editors/editors.h"
#include "io/hooks.h"
#include "scanner/scanner.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

int cur_token;

void editors_reset()
{
	cur_token = TK_END;
}

int next_token()
{
	cur_token = yylex();
	return cur_token;
}

void copy_to_list()
{
	my_output(yytext);
	while (next_token() != TK_LBRACE && cur_token != TK_END)
		my_output(yytext);
	my_output(yytext);
	next_token();
}

namespace {

// The value of each character as a digit, up to base 16; no_digit for the
// rest.
constexpr unsigned char no_digit = 0xff;

constexpr std::array<unsigned char, 256> make_digit_values()
{
	std::array<unsigned char, 256> v{};
	v.fill(no_digit);
	for (int c = '0'; c <= '9'; ++c)
		v[c] = static_cast<unsigned char>(c - '0');
	for (int c = 'a'; c <= 'f'; ++c)
		v[c] = static_cast<unsigned char>(c - 'a' + 10);
	for (int c = 'A'; c <= 'F'; ++c)
		v[c] = static_cast<unsigned char>(c - 'A' + 10);
	return v;
}

constexpr std::array<unsigned char, 256> digit_value = make_digit_values();

// Reads all of the NUL-terminated text as a number in base into *value;
// answers 0 when it is empty, when a character is no digit of that base, or
// when the value exceeds limit. By hand rather than with from_chars, whose
// base is not known at compile time: an element is a few digits, and the
// call cost more than the digits.
template <unsigned base>
int read_digits(const char *text, uint32_t limit, uint32_t *value)
{
	if (*text == '\0')
		return 0;
	uint64_t v = 0; // at most limit * base + base - 1: no overflow
	for (const char *p = text; *p != '\0'; ++p) {
		const unsigned d = digit_value[static_cast<unsigned char>(*p)];
		if (d >= base)
			return 0;
		v = v * base + d;
		if (v > limit)
			return 0;
	}
	*value = static_cast<uint32_t>(v);
	return 1;
}

} // namespace

int read_element(int32_t *value)
{
	uint32_t v;
	int ok;
	switch (cur_token) {
	case TK_HEXNUM: // the scanner guarantees "0x" and at least one digit
		ok = read_digits<16>(yytext + 2, UINT32_MAX, &v);
		break;
	case TK_DECNUM: // a leading 0 makes it octal
		ok = yytext[0] == '0' ? read_digits<8>(yytext, INT32_MAX, &v)
				      : read_digits<10>(yytext, INT32_MAX, &v);
		break;
	default:
		return 0;
	}
	if (ok)
		*value = static_cast<int32_t>(v);
	return ok;
}

namespace {

// Writes v in base behind prefix, with at least two digits, as "0x%2.2x" and
// "%2.2i" would. By hand, from the last digit back, with the base known at
// compile time: snprintf doubles the cost of a whole adp78 file, which is
// mostly list elements.
template <unsigned base> void write_padded(std::string_view prefix, uint32_t v)
{
	char buf[16]; // a prefix of 2, 11 digits at most, the NUL
	char *const end = buf + sizeof buf - 1;
	char *p = end;
	*end = '\0';
	do {
		*--p = "0123456789abcdef"[v % base];
		v /= base;
	} while (v != 0);
	if (end - p < 2)
		*--p = '0';
	p -= prefix.size();
	std::memcpy(p, prefix.data(), prefix.size());
	my_output(p);
}

} // namespace

// An element's value reads from the text it was written in: a hexadecimal
// value may need all 32 bits; a decimal one is never negative.
void write_element(int32_t value)
{
	if (cur_token == TK_HEXNUM)
		write_padded<16>("0x", static_cast<uint32_t>(value));
	else if (value == 8 || value == 9) // "08" would read back as octal
		write_decimal(value);
	else
		write_padded<10>("", static_cast<uint32_t>(value));
}

void write_decimal(int32_t value)
{
	char buf[16];
	*std::to_chars(buf, buf + sizeof buf - 1, value).ptr = '\0';
	my_output(buf);
}
