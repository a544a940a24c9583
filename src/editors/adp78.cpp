// The adp78 editor: copies an adp78 configuration token by token and puts the
// recorder's option value into adp_device_options, which holds 16 values per
// bus (one per target id), bus after bus. Rows are counted, not delimited.
#include "editors/editors.h"
#include "run/hooks.h"
#include "scanner/scanner.h"

constexpr int row_length = 16;

int edit_adp_row(int bus_row, int32_t target, int32_t value)
{
	for (int i = 0;; ++i) {
		int32_t old_value;
		if (!read_element(&old_value))
			return 0;
		write_element(bus_row && i == target ? value : old_value);
		if (i == row_length - 1)
			return 1;
		next_token();
		my_output(yytext);
		if (cur_token != TK_COMMA)
			return 0;
		next_token();
	}
}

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
