// The adp78 pass: which element of adp_device_options becomes the new value,
// the notation of the list, and for each failure exactly what has been
// written and what is left unread.
#include "editors/editors.h"
#include "support/edit_case.h"

namespace {

// A list of count decimal 1s, eight to a line, and what it becomes when
// element changed (-1: none) takes the new value.
edit_case list_case(int32_t bus, int32_t target, int count, int changed)
{
	std::string in = "adp_device_options[] = {";
	std::string out = in;
	for (int i = 0; i < count; ++i) {
		const char *sep = i == 0 ? "" : i % 8 == 0 ? ",\n" : ", ";
		in += sep + std::string("1");
		out += sep + std::string(i == changed ? "34" : "01");
	}
	return {bus, target, in + "};\n", out + "};\n", 1};
}

class Adp78Pass : public ::testing::TestWithParam<edit_case> {};

int adp78_pass(int32_t bus, int32_t target)
{
	return edit_adp78(bus, target, adp_recorder_option);
}

TEST_P(Adp78Pass, WritesAndAnswers)
{
	check_edit(GetParam(), adp78_pass);
}

// Row r of the list belongs to bus r, element t of a row to target id t.
INSTANTIATE_TEST_SUITE_P(
	Rows, Adp78Pass,
	::testing::Values(list_case(0, 0, 32, 0), list_case(1, 15, 32, 31),
			  list_case(0, 16, 32, -1), list_case(-1, 2, 32, -1),
			  list_case(0, -2, 32, -1), list_case(2, 0, 32, -1),
			  list_case(2, 5, 48, 37), list_case(7, 3, 128, 115)));

const std::string row16 =
	"1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16";
const std::string row16_out =
	"01, 02, 03, 04, 05, 06, 07, 8, 9, 10, 11, 12, 13, 14, 15, 16";

INSTANTIATE_TEST_SUITE_P(
	Text, Adp78Pass,
	::testing::Values(
		edit_case{0, 0, "", "", 1},
		edit_case{0, 0, "int x[4] = { 1, 0x2 }; /* 007 */\n",
			  "int x[4] = { 1, 0x2 }; /* 007 */\n", 1},
		edit_case{0, 0, "/* adp_device_options = { x */ y",
			  "/* adp_device_options = { x */ y", 1},
		// a 17-element line simply begins the next row
		edit_case{
			1, 0,
			"adp_device_options[] = {" + row16 + ", 7,\n" +
				"1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};",
			"adp_device_options[] = {" + row16_out + ", 34,\n" +
				"01, 01, 01, 01, 01, 01, 01, 01, 01, 01, 01, "
				"01, 01, 01, 01};",
			1},
		edit_case{
			0, 3,
			"\"adp_device_options\" 32 = {0x1, /* bus 0 */ 0x2, "
			"0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb, 0xc, "
			"0xd, 0xe, 0xf, 0x10};",
			"\"adp_device_options\" 32 = {0x01, /* bus 0 */ 0x02, "
			"0x03, 0x22, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, "
			"0x0c, 0x0d, 0x0e, 0x0f, 0x10};",
			1},
		// each occurrence counts its rows from 0
		edit_case{0, 0,
			  "adp_device_options = {" + row16 +
				  "};\nadp_device_options = {" + row16 + "};",
			  "adp_device_options = {34" + row16_out.substr(2) +
				  "};\nadp_device_options = {34" +
				  row16_out.substr(2) + "};",
			  1},
		// the end of input right after a complete row ends the list
		edit_case{-1, 0, "adp_device_options = {" + row16 + "\n",
			  "adp_device_options = {" + row16_out + "\n", 1},
		// untouched elements keep their kind, in normalised notation
		edit_case{
			-1, 0,
			"adp_device_options = {0xffffffff, 0x0, 2147483647, "
			"017777777777, 010, 011, 0, 00, 0x8, 0x9, 1, 1, 1, 1, "
			"1, 0x00000001}",
			"adp_device_options = {0xffffffff, 0x00, 2147483647, "
			"2147483647, 8, 9, 00, 00, 0x08, 0x09, 01, 01, 01, 01, "
			"01, 0x01}",
			1},
		edit_case{-1, 0,
			  "adp_device_options = {" + row16 + ",\n" + row16 +
				  "}",
			  "adp_device_options = {" + row16_out + ",\n" +
				  row16_out + "}",
			  1}));

const std::string head = "adp_device_options[] = { ";

INSTANTIATE_TEST_SUITE_P(
	Failures, Adp78Pass,
	::testing::Values(
		// where an element is due: the token is not written
		edit_case{0, 0, head + "{1};", head, 0, "1};"},
		edit_case{0, 0, head + "};", head, 0, ";"},
		edit_case{-1, 0, head + row16 + ", };", head + row16_out + ", ",
			  0, ";"},
		edit_case{0, 0, head + "x };", head, 0, " };"},
		edit_case{0, 0, head + "-1 };", head, 0, "1 };"},
		edit_case{0, 0, head, head, 0, std::string(1, '\0')},
		edit_case{0, 0, "adp_device_options; x;",
			  "adp_device_options; x;", 0, std::string(1, '\0')},
		edit_case{0, 0, "x adp_device_options", "x adp_device_options",
			  0, std::string(1, '\0')},
		// after elements 0 to 14: the token is written
		edit_case{-1, 0, head + "1, 2, 3 };", head + "01, 02, 03 }", 0,
			  ";"},
		edit_case{-1, 0, head + "1 2, 3 };", head + "01 2", 0,
			  ", 3 };"},
		edit_case{-1, 0, head + "0xFF };", head + "00xFF", 0, " };"},
		edit_case{-1, 0, head + "1, 2", head + "01, 02", 0,
			  std::string(1, '\0')},
		// after the 16th element: anything but ",", "}" or the end
		edit_case{-1, 0, head + row16 + "; x", head + row16_out + ";",
			  0, " x"},
		// element texts that are no 32-bit number
		edit_case{-1, 0, head + "1, 0x100000000, 3", head + "01, ", 0,
			  ", 3"},
		edit_case{-1, 0, head + "2147483648, 3", head, 0, ", 3"},
		edit_case{-1, 0, head + "08, 3", head, 0, ", 3"}));

} // namespace
