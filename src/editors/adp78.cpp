// The adp78 editor: copies an adp78 configuration token by token and puts the
// recorder's option value into adp_device_options, which holds 16 values per
// bus (one per target id), bus after bus. Rows are counted, not delimited.
#include "editors/common.h"
#include "editors/editors.h"
#include "io/hooks.h"
#include "scanner/scanner.h"

namespace {

constexpr int row_length = 16;

// Starts with the row's first element as the current token; rewrites 16
// elements with a "," between each two, the recorder's target id taking value
// in the row of the recorder's bus, and reads nothing behind the 16th.
int edit_adp_row(bool recorders_bus, int32_t target, int32_t value)
{
	for (int i = 0;; ++i) {
		int32_t old_value;
		if (!read_element(&old_value))
			return 0;
		write_element(recorders_bus && i == target ? value : old_value);
		if (i == row_length - 1)
			return 1;
		// Written before it is checked, here and between rows, unlike
		// wd93: the partial text of a failed adp78 list has always
		// shown the token that broke it, and stays so.
		next_token();
		my_output(yytext);
		if (cur_token != TK_COMMA)
			return 0;
		next_token();
	}
}

// Starts with the keyword as the current token; handles the list after it,
// row r belonging to bus r.
int edit_adp_device_options(int32_t bus, int32_t target, int32_t value)
{
	copy_to_list();
	for (int64_t row = 0;; ++row) {
		if (!edit_adp_row(row == bus, target, value))
			return 0;
		next_token();
		my_output(yytext);
		if (cur_token == TK_RBRACE || cur_token == TK_END)
			return 1;
		if (cur_token != TK_COMMA)
			return 0;
		next_token();
	}
}

} // namespace

int edit_adp78(int32_t bus, int32_t target, int32_t value)
{
	while (next_token() != TK_END) {
		if (cur_token != TK_ADP_DEVICE_OPTIONS)
			my_output(yytext);
		else if (!edit_adp_device_options(bus, target, value))
			return 0;
	}
	return 1;
}
