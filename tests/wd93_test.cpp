// The wd93 pass: the three rewrites, the notation of rewritten lists, and for
// each failure exactly what has been written and what is left unread.
#include "editors/editors.h"
#include "support/edit_case.h"

namespace {

// The fixture adds no state of its own. It exists so that one parameterised test can be
// instantiated three times, and googletest prefixes each run's name with Examples, Notation or
// Failures, so a failing row can be found.
class Wd93Pass : public ::testing::TestWithParam<edit_case> {};

// Each edit_case row runs as a separate test, so one failing row does not hide the others. In
// every success row the fifth value is 1; in every failure row it is 0 and a sixth string gives
// the input left unread. Rows whose input ends before the construct is finished expect a single
// '\0' as that rest.
TEST_P(Wd93Pass, WritesAndAnswers)
{
	// The test holds no assertions itself: check_edit receives the whole case together with
	// edit_wd93, so new coverage is a new row, not new code. The rows show the second number
	// wrapping: 33 clears bit 1 (0xff becomes 0xfd), while 31 and -1 both clear the top bit of
	// 0xffffffff. An index of 5 or -1 changes no value.
	check_edit(GetParam(), edit_wd93);
}

// As these rows show, the first number picks the list index whose wd93_enable_disconnect entry
// becomes 0. The second picks a bit cleared in the wd93_syncenable entry at that same index; for
// example, index 1 and bit 4 turn 0xff into 0xef. A list following a plain wd93_enable_disconnect
// declaration is treated as that list. Every wd93mintimeout assignment becomes 40, including
// repeats and a long leading-zero literal split by a comment and newline. A name inside a block
// comment is left alone, yet one inside a string literal is still rewritten, and
// adp_device_options is untouched.
INSTANTIATE_TEST_SUITE_P(
	Examples, Wd93Pass,
	::testing::Values(
		edit_case{0, 4, "int wd93_enable_disconnect[] = { 1, 1 };\n",
			  "int wd93_enable_disconnect[] = { 0, 1 };\n", 1},
		edit_case{1, 4,
			  "int wd93mintimeout = 20;\n"
			  "int wd93_syncenable[] = { 0xff, 0xff, 0x3 };\n"
			  "int wd93_enable_disconnect[] = { 1, 1, 1 };\n",
			  "int wd93mintimeout = 40;\n"
			  "int wd93_syncenable[] = { 0xff, 0xef, 0x03 };\n"
			  "int wd93_enable_disconnect[] = { 1, 0, 1 };\n",
			  1},
		edit_case{0, 0, "", "", 1},
		edit_case{0, 0, "#define X 0x5 /* 007 */\nint a[] = {1,2};\n",
			  "#define X 0x5 /* 007 */\nint a[] = {1,2};\n", 1},
		edit_case{0, 0, "/* wd93_enable_disconnect[] = {1} */ x",
			  "/* wd93_enable_disconnect[] = {1} */ x", 1},
		edit_case{0, 0, "s = \"wd93_enable_disconnect\" {1};",
			  "s = \"wd93_enable_disconnect\" {0};", 1},
		edit_case{0, 0, "wd93mintimeout = 1; wd93mintimeout = 2;",
			  "wd93mintimeout = 40; wd93mintimeout = 40;", 1},
		edit_case{0, 0, "wd93_syncenable_x[] = {0x1};",
			  "wd93_syncenable_x[] = {0x00};", 1},
		edit_case{1, 0,
			  "int wd93_enable_disconnect;\nint b[] = { 5, 6 };",
			  "int wd93_enable_disconnect;\nint b[] = { 5, 0 };",
			  1},
		edit_case{0, 0,
			  "wd93mintimeout /* t */ = \n 0000123456789012345;",
			  "wd93mintimeout /* t */ = \n 40;", 1},
		edit_case{0, 0, "adp_device_options[] = {1};",
			  "adp_device_options[] = {1};", 1}));

// Every element is rewritten in its list's notation, changed or not.
INSTANTIATE_TEST_SUITE_P(
	Notation, Wd93Pass,
	::testing::Values(
		edit_case{5, 0,
			  "wd93_syncenable[] = {0x3, 0x0005, 7, 0x1ff, 300}",
			  "wd93_syncenable[] = {0x03, 0x05, 07, 0x1ff, 300}",
			  1},
		edit_case{-1, 0, "wd93_enable_disconnect[] = {007, 010, 300}",
			  "wd93_enable_disconnect[] = {7, 8, 300}", 1},
		edit_case{-1, 0, "wd93_syncenable[] = {8, 9, 010, 011, 10, 0}",
			  "wd93_syncenable[] = {8, 9, 8, 9, 10, 00}", 1},
		edit_case{0, 33, "wd93_syncenable[] = {0xff}",
			  "wd93_syncenable[] = {0xfd}", 1},
		edit_case{0, 31, "wd93_syncenable[] = {0xffffffff}",
			  "wd93_syncenable[] = {0x7fffffff}", 1},
		edit_case{0, -1, "wd93_syncenable[] = {0xffffffff}",
			  "wd93_syncenable[] = {0x7fffffff}", 1},
		edit_case{0, 3, "wd93_syncenable[] = {0x0, 15}",
			  "wd93_syncenable[] = {0x00, 15}", 1},
		edit_case{1, 3, "wd93_syncenable[] = {0x0, 15}",
			  "wd93_syncenable[] = {0x00, 07}", 1},
		edit_case{0, 0,
			  "wd93_syncenable[] = {2147483647, 017777777777}",
			  "wd93_syncenable[] = {2147483646, 2147483647}", 1},
		edit_case{1, 0, "wd93_enable_disconnect[] = { 1, 1, }",
			  "wd93_enable_disconnect[] = { 1, 0, }", 1},
		edit_case{0, 0,
			  "wd93_enable_disconnect[] = { 1 /* a */ ,\n\t2 }",
			  "wd93_enable_disconnect[] = { 0 /* a */ ,\n\t2 }", 1},
		edit_case{0, 0, "wd93_enable_disconnect[] = {1, 1, /* x */\n",
			  "wd93_enable_disconnect[] = {0, 1, /* x */\n", 1}));

// A failure writes nothing of the offending token and reads nothing behind it.
INSTANTIATE_TEST_SUITE_P(
	Failures, Wd93Pass,
	::testing::Values(
		edit_case{0, 0, "a wd93mintimeout_old = 5;", "a wd93mintimeout",
			  0, "old = 5;"},
		edit_case{0, 0, "int wd93mintimeout;", "int wd93mintimeout", 0,
			  ""},
		edit_case{0, 0, "wd93mintimeout = 0x14;",
			  "wd93mintimeout = ", 0, ";"},
		edit_case{0, 0, "wd93mintimeout = x;", "wd93mintimeout = ", 0,
			  ";"},
		edit_case{0, 0, "wd93_syncenable[] = { };",
			  "wd93_syncenable[] = { ", 0, ";"},
		edit_case{0, 0, "wd93_syncenable[] = { -1 };",
			  "wd93_syncenable[] = { ", 0, "1 };"},
		edit_case{0, 0, "wd93_enable_disconnect[] = { 1, x };",
			  "wd93_enable_disconnect[] = { 0, ", 0, " };"},
		edit_case{0, 0, "wd93_enable_disconnect[] = { {1} };",
			  "wd93_enable_disconnect[] = { ", 0, "1} };"},
		edit_case{0, 0, "wd93_enable_disconnect[] = { 1 2 };",
			  "wd93_enable_disconnect[] = { 0 ", 0, " };"},
		edit_case{0, 0, "wd93_enable_disconnect[] = { 1, 0x1 };",
			  "wd93_enable_disconnect[] = { 0, ", 0, " };"},
		edit_case{0, 0, "wd93_syncenable[] = { 0xFF };",
			  "wd93_syncenable[] = { 00", 0, " };"},
		edit_case{0, 0, "wd93_enable_disconnect[] = { 0xFF };",
			  "wd93_enable_disconnect[] = { 0", 0, " };"},
		edit_case{5, 0, "wd93_syncenable[] = { 1, 0x100000000 };",
			  "wd93_syncenable[] = { 01, ", 0, " };"},
		edit_case{0, 0, "wd93_enable_disconnect[] = { 2147483648 };",
			  "wd93_enable_disconnect[] = { ", 0, " };"},
		edit_case{0, 0, "wd93_syncenable[] = { 020000000000 };",
			  "wd93_syncenable[] = { ", 0, " };"},
		edit_case{5, 0, "wd93_syncenable[] = { 1, 08 };",
			  "wd93_syncenable[] = { 01, ", 0, " };"},
		edit_case{0, 0, "wd93_enable_disconnect[] = { 019 };",
			  "wd93_enable_disconnect[] = { ", 0, " };"},
		edit_case{0, 0, "x wd93_syncenable", "x wd93_syncenable", 0,
			  std::string(1, '\0')},
		edit_case{0, 0, "x wd93mintimeout", "x wd93mintimeout", 0,
			  std::string(1, '\0')},
		edit_case{0, 0, "int wd93_syncenable; /* c */",
			  "int wd93_syncenable; /* c */", 0,
			  std::string(1, '\0')},
		edit_case{0, 0, "wd93_syncenable[] = {\n",
			  "wd93_syncenable[] = {\n", 0, std::string(1, '\0')},
		edit_case{0, 0, "wd93_syncenable[] = { 1 ",
			  "wd93_syncenable[] = { 00 ", 0,
			  std::string(1, '\0')}));

} // namespace
