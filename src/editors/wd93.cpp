// The wd93 editor: copies a wd93 configuration token by token and rewrites
// wd93mintimeout, wd93_syncenable and wd93_enable_disconnect.
#include "editors/common.h"
#include "editors/editors.h"
#include "io/hooks.h"
#include "scanner/scanner.h"

namespace {

constexpr int32_t wd93_min_timeout = 40;

// Rewrites the current token, an element of wd93_syncenable: clears bit
// target (its low five bits) in the element of the recorder's bus. Answers 0
// when the token is not a number this list takes.
int put_sync_element(bool recorders_bus, int32_t target)
{
	int32_t value;
	if (!read_element(&value))
		return 0;
	if (recorders_bus) {
		uint32_t bit = uint32_t{1}
			       << (static_cast<uint32_t>(target) & 31u);
		value = static_cast<int32_t>(static_cast<uint32_t>(value) &
					     ~bit);
	}
	write_element(value);
	return 1;
}

// Rewrites the current token, an element of wd93_enable_disconnect, which
// takes decimal numbers only: the element of the recorder's bus becomes
// new_value.
int put_disconnect_element(bool recorders_bus, int32_t new_value)
{
	int32_t value;
	if (cur_token != TK_DECNUM || !read_element(&value))
		return 0;
	write_decimal(recorders_bus ? new_value : value);
	return 1;
}

// The walk that both list steps share: copies everything up to the first
// "{", then rewrites the list behind it element by element with
// put_element(recorders_bus, arg). A "," before the closing "}" is allowed;
// the end of input right after a "," ends the list.
int edit_wd93_list(int32_t bus, int32_t arg,
		   int (*put_element)(bool recorders_bus, int32_t arg))
{
	copy_to_list();
	for (int64_t index = 0;; ++index) {
		if (!put_element(index == bus, arg))
			return 0;
		next_token();
		// Checked before it is written, unlike adp78: the partial
		// text of a failed wd93 list has always ended at its last
		// good element, and stays so.
		if (cur_token == TK_COMMA) {
			my_output(yytext);
			next_token();
		} else if (cur_token != TK_RBRACE) {
			return 0;
		}
		if (cur_token == TK_RBRACE || cur_token == TK_END) {
			my_output(yytext);
			return 1;
		}
	}
}

// Each step starts with its keyword as the current token.
int edit_wd93mintimeout(int32_t value)
{
	my_output(yytext);
	if (next_token() != TK_EQUAL)
		return 0;
	my_output(yytext);
	if (next_token() != TK_DECNUM)
		return 0;
	write_decimal(value);
	return 1;
}

int edit_wd93_syncenable(int32_t bus, int32_t target)
{
	return edit_wd93_list(bus, target, put_sync_element);
}

int edit_wd93_enable_disconnect(int32_t bus)
{
	return edit_wd93_list(bus, 0, put_disconnect_element);
}

} // namespace

int edit_wd93(int32_t bus, int32_t target)
{
	while (next_token() != TK_END) {
		int ok = 1;
		switch (cur_token) {
		case TK_WD93MINTIMEOUT:
			ok = edit_wd93mintimeout(wd93_min_timeout);
			break;
		case TK_WD93_SYNCENABLE:
			ok = edit_wd93_syncenable(bus, target);
			break;
		case TK_WD93_ENABLE_DISCONNECT:
			ok = edit_wd93_enable_disconnect(bus);
			break;
		default:
			my_output(yytext);
			break;
		}
		if (!ok)
			return 0;
	}
	return 1;
}
