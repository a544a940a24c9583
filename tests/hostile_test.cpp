// Every byte value at every position of a list, through both passes: no
// crash, no undefined behaviour (under the sanitizer build), at most 20
// characters given back, a 0 byte ends the input there, and a success is a
// fixed point: rewriting its output again changes nothing.
#include "editors/editors.h"
#include "scanner/scanner.h"
#include "support/string_hooks.h"

#include <gtest/gtest.h>

namespace {

struct pass_output {
	int ok;
	std::string text;
};

pass_output run(bool wd93, const std::string &input)
{
	string_hooks::install(input);
	int ok = wd93 ? edit_wd93(1, 3) : edit_adp78(1, 3, adp_recorder_option);
	EXPECT_LE(string_hooks::pending_max, 20u);
	return {ok, string_hooks::output};
}

void every_byte_everywhere(bool wd93, const std::string &text)
{
	for (size_t at = 0; at <= text.size(); ++at) {
		const pass_output before_zero = run(wd93, text.substr(0, at));
		for (int b = 0; b < 256; ++b) {
			std::string input = text;
			input.insert(at, 1, static_cast<char>(b));
			const pass_output first = run(wd93, input);
			SCOPED_TRACE("byte " + std::to_string(b) + " at " +
				     std::to_string(at));
			if (b == 0) {
				EXPECT_EQ(first.ok, before_zero.ok);
				EXPECT_EQ(first.text, before_zero.text);
			}
			if (first.ok) {
				const pass_output second =
					run(wd93, first.text);
				EXPECT_EQ(second.ok, 1);
				EXPECT_EQ(second.text, first.text);
			}
		}
	}
}

TEST(HostileInput, Wd93ListsTakeAnyByteAnywhere)
{
	every_byte_everywhere(true, "wd93_syncenable[] = {0x1f, 017, 9,};\n"
				    "wd93_enable_disconnect[] = {1, 1};\n"
				    "wd93mintimeout = 5;");
}

TEST(HostileInput, Adp78ListsTakeAnyByteAnywhere)
{
	std::string row =
		"0x1, 2, 03, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xf";
	every_byte_everywhere(false, "adp_device_options[32] = {" + row +
					     ",\n" + row + "};");
}

} // namespace
