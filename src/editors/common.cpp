// What both editors share: the current token, reading the next one, the copy
// up to a list, and the numeric element rule (how a list element's text is
// read and how its value is written back in the kind it was read in).
#include "editors/editors.h"
#include "scanner/scanner.h"

#include <charconv>
#include <cstring>

int cur_token;

int next_token()
{
	cur_token = yylex();
	return cur_token;
}

int copy_to_list()
{
	my_output(yytext);
	while (next_token() != TK_LBRACE && cur_token != TK_END)
		my_output(yytext);
	my_output(yytext);
	return next_token();
}

namespace {

// Reads digits of the given base from text into *value; answers 0 when a
// character is no digit of that base or the value exceeds limit.
int read_digits(const char *text, int base, uint32_t limit, uint32_t *value)
{
	uint64_t v = 0;
	for (const char *p = text; *p != '\0'; ++p) {
		int d;
		if (*p >= '0' && *p <= '9')
			d = *p - '0';
		else if (*p >= 'a' && *p <= 'f')
			d = *p - 'a' + 10;
		else
			return 0;
		if (d >= base)
			return 0;
		v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
		if (v > limit)
			return 0;
	}
	*value = static_cast<uint32_t>(v);
	return 1;
}

// Writes the digits of v in base, at least two of them, behind prefix.
void write_padded(const char *prefix, uint32_t v, int base)
{
	char buf[16];
	size_t n = std::strlen(prefix);
	std::memcpy(buf, prefix, n);
	char digits[12];
	auto r = std::to_chars(digits, digits + sizeof digits, v, base);
	size_t len = static_cast<size_t>(r.ptr - digits);
	if (len < 2)
		buf[n++] = '0';
	std::memcpy(buf + n, digits, len);
	buf[n + len] = '\0';
	my_output(buf);
}

} // namespace

int read_element(int32_t *value)
{
	uint32_t v;
	switch (cur_token) {
	case TK_HEXNUM: // the scanner guarantees "0x" and at least one digit
		if (!read_digits(yytext + 2, 16, UINT32_MAX, &v))
			return 0;
		break;
	case TK_DECNUM:
		if (yytext[0] == '0') {
			if (!read_digits(yytext + 1, 8, INT32_MAX, &v))
				return 0;
		} else if (!read_digits(yytext, 10, INT32_MAX, &v)) {
			return 0;
		}
		break;
	default:
		return 0;
	}
	*value = static_cast<int32_t>(v);
	return 1;
}

void write_element(int32_t value)
{
	if (cur_token == TK_HEXNUM) {
		write_padded("0x", static_cast<uint32_t>(value), 16);
	} else if (value == 8 || value == 9) {
		write_decimal(value);
	} else if (value < 0) {
		write_padded("-", 0u - static_cast<uint32_t>(value), 10);
	} else {
		write_padded("", static_cast<uint32_t>(value), 10);
	}
}

void write_decimal(int32_t value)
{
	char buf[16];
	auto r = std::to_chars(buf, buf + sizeof buf - 1, value);
	*r.ptr = '\0';
	my_output(buf);
}
