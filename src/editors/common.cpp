// What both editors share: the current token, reading the next one, the copy
// up to a list, and the numeric element rule (how a list element's text is
// read and how its value is written back in the kind it was read in).
#include "editors/common.h"
#include "editors/editors.h"
#include "io/hooks.h"
#include "scanner/scanner.h"

#include <charconv>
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

// Reads all of text as a number in base into *value; answers 0 when a
// character is no digit of that base or the value exceeds limit.
int read_digits(std::string_view text, int base, uint32_t limit,
		uint32_t *value)
{
	const char *end = text.data() + text.size();
	uint32_t v;
	auto r = std::from_chars(text.data(), end, v, base);
	if (r.ec != std::errc() || r.ptr != end || v > limit)
		return 0;
	*value = v;
	return 1;
}

} // namespace

int read_element(int32_t *value)
{
	const std::string_view text = yytext;
	uint32_t v;
	int ok;
	switch (cur_token) {
	case TK_HEXNUM: // the scanner guarantees "0x" and at least one digit
		ok = read_digits(text.substr(2), 16, UINT32_MAX, &v);
		break;
	case TK_DECNUM: // a leading 0 makes it octal
		ok = read_digits(text, text[0] == '0' ? 8 : 10, INT32_MAX, &v);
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
// "%2.2i" would. By hand over to_chars: snprintf doubles the cost of a whole
// adp78 file, which is mostly list elements.
void write_padded(const char *prefix, uint32_t v, int base)
{
	char buf[16];
	char *p = buf;
	while (*prefix != '\0')
		*p++ = *prefix++;
	if (v < static_cast<uint32_t>(base))
		*p++ = '0';
	p = std::to_chars(p, buf + sizeof buf - 1, v, base).ptr;
	*p = '\0';
	my_output(buf);
}

} // namespace

// An element's value reads from the text it was written in: a hexadecimal
// value may need all 32 bits; a decimal one is never negative.
void write_element(int32_t value)
{
	if (cur_token == TK_HEXNUM)
		write_padded("0x", static_cast<uint32_t>(value), 16);
	else if (value == 8 || value == 9) // "08" would read back as octal
		write_decimal(value);
	else
		write_padded("", static_cast<uint32_t>(value), 10);
}

void write_decimal(int32_t value)
{
	char buf[16];
	*std::to_chars(buf, buf + sizeof buf - 1, value).ptr = '\0';
	my_output(buf);
}
