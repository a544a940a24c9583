// Hostile input. Every byte value at every position of a list, through both
// passes: no crash, no undefined behaviour (under the sanitizer build), at
// most 20 characters given back, a 0 byte ends the input there, and a success
// is a fixed point: rewriting its output again changes nothing. And inputs far
// larger than any buffer, through the built binary, in flat memory.
#include "editors/editors.h"
#include "scanner/scanner.h"
#include "support/run_binary.h"
#include "support/string_hooks.h"
#include "support/texts.h"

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

// Inputs far larger than any buffer: they pass in bounded memory, and come
// out as they should.

TEST(HostileInput, PassesHugeInputsInFlatMemory)
{
	const std::vector<std::string> wd93 = {"-c", "0",  "-t",
					       "0",  "-f", "wd93"};
	run_options measured;
	measured.measure_memory = true;
	const run_result small = run_cdrconf(wd93, good, measured);
	ASSERT_EQ(small.status, 0);
	ASSERT_GT(small.max_rss_kib, 0);

	const std::string comment =
		"x /*" + std::string(100 << 20, 'c') + "*/\n";
	run_result r = run_cdrconf(wd93, comment, measured);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out == comment) << "the comment came out changed";
	EXPECT_LT(r.max_rss_kib, small.max_rss_kib + 8192);

	const std::string blanks = "{" + std::string(100 << 20, ' ') + "}\t\n";
	r = run_cdrconf(wd93, blanks, measured);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out == blanks) << "the blanks came out changed";
	EXPECT_LT(r.max_rss_kib, small.max_rss_kib + 8192);

	const std::string open =
		"x /* never closed" + std::string(10 << 20, '*');
	r = run_cdrconf(wd93, open);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out == open);

	std::string lists, expected;
	for (int i = 0; i < 1000000; ++i) {
		lists += "wd93_enable_disconnect[] = {1, 010};\n";
		expected += "wd93_enable_disconnect[] = {0, 8};\n";
	}
	r = run_cdrconf(wd93, lists, measured);
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(r.out == expected) << "a million lists came out wrong";
	EXPECT_LT(r.max_rss_kib, small.max_rss_kib + 8192);
}

} // namespace
