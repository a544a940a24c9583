// The whole run, through the built binary: the command line, exit statuses and
// messages, and what becomes of the output file on success and on failure.
#include "support/run_binary.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const std::string usage = std::string(cdrconf_path()) +
			  " [-c <scsi_bus>] [-t <target_id>] [-i <input_file] "
			  "[-o <output_file]i [-f adp78 | wd93]\n";

// 17 buses: the element of the bus given becomes 0.
const std::string buses = bus_list(17);

std::string cleared(int bus)
{
	return bus_cleared(17, bus);
}

struct cli_case {
	std::vector<std::string> args;
	int status;
	std::string out;
	std::string err;
	std::string in = buses; // standard input
};

std::ostream &operator<<(std::ostream &os, const cli_case &c)
{
	for (const std::string &a : c.args)
		os << "'" << a << "' ";
	return os;
}

class CommandLine : public ::testing::TestWithParam<cli_case> {};

TEST_P(CommandLine, EndsWithThisStatusAndOutput)
{
	const cli_case &c = GetParam();
	run_result r = run_cdrconf(c.args, c.in);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(r.err, c.err);
}

const std::string getopt_prefix = std::string(cdrconf_path()) + ": ";

INSTANTIATE_TEST_SUITE_P(
	Cli, CommandLine,
	::testing::Values(
		cli_case{{"-c", "3", "-t", "0", "-f", "wd93"},
			 0,
			 cleared(3),
			 ""},
		cli_case{{"-c3", "-t0", "-fwd93"}, 0, cleared(3), ""},
		// numbers are read as "%i" reads them
		cli_case{{"-c", "0x10", "-t", "0", "-f", "wd93"},
			 0,
			 cleared(16),
			 ""},
		cli_case{{"-c", "010", "-t", "0", "-f", "wd93"},
			 0,
			 cleared(8),
			 ""},
		cli_case{{"-c", "08", "-t", "0", "-f", "wd93"},
			 0,
			 cleared(0),
			 ""},
		cli_case{{"-c", "12abc", "-t", "0", "-f", "wd93"},
			 0,
			 cleared(12),
			 ""},
		cli_case{{"-c", " +5", "-t", "0", "-f", "wd93"},
			 0,
			 cleared(5),
			 ""},
		cli_case{{"-c", "4294967296", "-t", "0", "-f", "wd93"},
			 0,
			 buses,
			 ""},
		cli_case{{"-c", "1", "-c", "2", "-t", "0", "-f", "wd93"},
			 0,
			 cleared(2),
			 ""},
		cli_case{{"-c", "abc", "-t", "0", "-f", "wd93"}, 1, "", usage},
		cli_case{{"-c", "", "-t", "0", "-f", "wd93"}, 1, "", usage},
		cli_case{{"-c", "0", "-t", "-", "-f", "wd93"}, 1, "", usage},
		// -f takes the two exact words
		cli_case{{"-c", "0", "-t", "0", "-f", "adp78"}, 0, buses, ""},
		cli_case{{"-c", "0", "-t", "0", "-f", "WD93"}, 1, "", usage},
		cli_case{{"-c", "0", "-t", "0", "-f", "wd93x"}, 1, "", usage},
		cli_case{{"-c", "0", "-t", "0", "-f", "adp78", "-f", "wd93"},
			 0,
			 cleared(0),
			 ""},
		// empty paths stand for the standard streams
		cli_case{{"-c", "1", "-t", "0", "-f", "wd93", "-i", "", "-o",
			  ""},
			 0,
			 cleared(1),
			 ""},
		cli_case{{"-c", "1", "-t", "0", "-f", "wd93", "--", "-c", "2"},
			 0,
			 cleared(1),
			 ""},
		cli_case{{"-x", "-c", "0"},
			 1,
			 "",
			 getopt_prefix + "invalid option -- 'x'\n" + usage},
		cli_case{{"-c", "0", "-t"},
			 1,
			 "",
			 getopt_prefix +
				 "option requires an argument -- 't'\n" +
				 usage},
		// reading stops at the first word that is not an option: the
		// target id behind it is not seen and is asked for; there is no
		// terminal
		cli_case{{"-c", "0", "-f", "wd93", "stray", "-t", "5"},
			 1,
			 "",
			 ""},
		cli_case{{"stray", "-c", "0", "-t", "5", "-f", "wd93"},
			 1,
			 "",
			 ""},
		// -1 is a value not given; -2 is a value, of no bus and no
		// target id
		cli_case{{"-c", "-2", "-t", "0", "-f", "wd93"}, 0, buses, ""},
		cli_case{{"-c", "0", "-t", "-2", "-f", "wd93"},
			 0,
			 cleared(0),
			 ""},
		// a target id past 32 bits is the nearest 32-bit value, and
		// its low five bits count: INT32_MIN clears bit 0, INT32_MAX
		// bit 31
		cli_case{.args = {"-c", "0", "-t", "-9999999999", "-f", "wd93"},
			 .status = 0,
			 .out = "wd93_syncenable[] = {0xfffffffe, 0xff};\n",
			 .err = "",
			 .in = "wd93_syncenable[] = {0xffffffff, 0xff};\n"},
		cli_case{.args = {"-c", "0", "-t", "9999999999", "-f", "wd93"},
			 .status = 0,
			 .out = "wd93_syncenable[] = {0x7fffffff, 0xff};\n",
			 .err = "",
			 .in = "wd93_syncenable[] = {0xffffffff, 0xff};\n"},
		// one past either end of 32 bits is that end, not the other
		cli_case{.args = {"-c", "0", "-t", "2147483648", "-f", "wd93"},
			 .status = 0,
			 .out = "wd93_syncenable[] = {0x7fffffff, 0xff};\n",
			 .err = "",
			 .in = "wd93_syncenable[] = {0xffffffff, 0xff};\n"},
		cli_case{.args = {"-c", "0", "-t", "-2147483649", "-f", "wd93"},
			 .status = 0,
			 .out = "wd93_syncenable[] = {0xfffffffe, 0xff};\n",
			 .err = "",
			 .in = "wd93_syncenable[] = {0xffffffff, 0xff};\n"},
		cli_case{{"-c", "-1", "-t", "0", "-f", "wd93"}, 1, "", ""},
		cli_case{{"-c", "0", "-t", "-1", "-f", "wd93"}, 1, "", ""},
		cli_case{{"-c", "0", "-t", "0"}, 1, "", ""}));

TEST(Cli, CopiesEveryByteAndPercentSignsThroughBothInputs)
{
	std::string text = "%s %d %n wd93_enable_disconnecx wd93_syncenabl\n";
	for (int c = 1; c < 256; ++c)
		text += static_cast<char>(c);
	const std::string dir = make_temp_dir();
	write_file(dir + "/in", text);
	for (const char *kind : {"wd93", "adp78"}) {
		SCOPED_TRACE(kind);
		run_result r =
			run_cdrconf({"-c", "0", "-t", "0", "-f", kind}, text);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, text);
		r = run_cdrconf(
			{"-c", "0", "-t", "0", "-f", kind, "-i", dir + "/in"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, text);
	}
	remove_tree(dir);
}

// Each file in tests/data named KIND-busB-targetT.in is rewritten into the
// file beside it with the ending .expected.
TEST(Cli, RewritesTheGoldenFiles)
{
	int count = 0;
	for (const auto &entry :
	     std::filesystem::directory_iterator(CDRCONF_TEST_DATA)) {
		const std::string path = entry.path().string();
		if (entry.path().extension() != ".in")
			continue;
		const std::string name = entry.path().stem().string();
		char kind[16];
		int bus, target;
		ASSERT_EQ(std::sscanf(name.c_str(),
				      "%15[a-z0-9]-bus%d-target%d", kind, &bus,
				      &target),
			  3)
			<< name;
		SCOPED_TRACE(name);
		const std::string expected = read_file(
			path.substr(0, path.size() - 3) + ".expected");
		run_result r = run_cdrconf({"-c", std::to_string(bus), "-t",
					    std::to_string(target), "-f", kind,
					    "-i", path});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, expected);
		++count;
	}
	EXPECT_GE(count, 2);
}

// The examples, run as the README shows them.
TEST(Cli, RewritesTheExamples)
{
	const std::string examples = CDRCONF_EXAMPLES;
	const std::string expected =
		std::string(CDRCONF_TEST_DATA) + "/examples";
	run_result r = run_cdrconf({"-c", "0", "-t", "4", "-f", "wd93", "-i",
				    examples + "/wd93.conf"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, read_file(expected + "/wd93.expected"));
	r = run_cdrconf({"-c", "1", "-t", "2", "-f", "adp78", "-i",
			 examples + "/adp78.conf"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, read_file(expected + "/adp78.expected"));
}

class Files : public ::testing::Test {
      protected:
	void SetUp() override { dir = make_temp_dir(); }
	void TearDown() override { remove_tree(dir); }
	std::string dir;
	const std::vector<std::string> wd93 = {"-c", "0",  "-t",
					       "0",  "-f", "wd93"};

	std::vector<std::string> with(std::vector<std::string> more) const
	{
		std::vector<std::string> args = wd93;
		args.insert(args.end(), more.begin(), more.end());
		return args;
	}

	// Rewrites text in place every way there is, and checks that the file
	// then holds expected.
	void rewrite_in_place(const std::string &text,
			      const std::string &expected)
	{
		const std::string f = dir + "/conf";
		mkdir((dir + "/sub").c_str(), 0700);
		write_file(f, text);
		unlink((dir + "/hard").c_str());
		ASSERT_EQ(link(f.c_str(), (dir + "/hard").c_str()), 0);
		const std::vector<std::vector<std::string>> ways = {
			{"-i", f, "-o", f},
			{"-i", dir + "/sub/../conf", "-o", f},
			{"-i", f, "-o", dir + "/hard"},
			{"-o", f},
		};
		for (const auto &way : ways) {
			SCOPED_TRACE(way[1]);
			write_file(f, text);
			run_options from_file;
			from_file.stdin_path = f;
			run_result r = run_cdrconf(with(way), "", from_file);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.err, "");
			EXPECT_TRUE(read_file(f) == expected);
		}
		write_file(f, text);
		run_options append;
		append.stdout_path = f;
		append.stdout_append = true;
		run_result r = run_cdrconf(with({"-i", f}), "", append);
		EXPECT_EQ(r.status, 0);
		EXPECT_TRUE(read_file(f) == text + expected);
	}
};

TEST_F(Files, WritesOverAnExistingOutputAndCutsItAtTheNewEnd)
{
	write_file(dir + "/in", good);
	write_file(dir + "/out", std::string(1000, 'x'));
	run_result r =
		run_cdrconf(with({"-i", dir + "/in", "-o", dir + "/out"}));
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(read_file(dir + "/out"), good_out);
}

TEST_F(Files, ReportsFilesThatCannotBeOpened)
{
	write_file(dir + "/in", good);
	const std::string missing = dir + "/missing";
	run_result r = run_cdrconf(with({"-i", missing}));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Cannot open \"" + missing + "\" for input\n");
	r = run_cdrconf(with({"-i", dir}));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Cannot open \"" + dir + "\" for input\n");
	r = run_cdrconf(with({"-i", dir + "/in", "-o", missing}));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "Cannot open \"" + missing + "\" for output\n");
	EXPECT_FALSE(file_exists(missing)) << "the output file was created";
	const std::string long_path = dir + "/" + std::string(200, 'p') + "/" +
				      std::string(200, 'q') + "/" +
				      std::string(200, 'r') + "/missing";
	r = run_cdrconf(with({"-i", long_path}));
	EXPECT_EQ(r.err, "Cannot open \"" + long_path + "\" for input\n");
}

// A run that fails before its output is opened (a usage error, no terminal
// to ask on, a file that cannot be opened) writes its message to standard
// error and nothing anywhere else: no write, no flush, on no other
// descriptor, standard input included. strace lists every such call.
TEST_F(Files, WritesOnlyItsMessageWhenItFailsBeforeItsOutputIsOpened)
{
	write_file(dir + "/in", good);
	const std::string missing = dir + "/missing", log = dir + "/calls";
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{
		     {"-x"},
		     {"-c", "0", "-t", "0", "-f", "bogus"},
		     {"-f", "wd93"}, // no terminal to ask the numbers on
		     with({"-i", missing}),
		     with({"-i", dir + "/in", "-o", missing})}) {
		SCOPED_TRACE(args.front() + " ... " + args.back());
		run_options traced;
		traced.env = {"ASAN_OPTIONS=detect_leaks=0"}; // none traced
		traced.wrapper = {"strace",
				  "-f",
				  "-qq",
				  "-o",
				  log,
				  "-e",
				  "trace=write,writev,pwrite64,pwritev,"
				  "pwritev2,fsync,fdatasync,syncfs,"
				  "sync_file_range,ftruncate"};
		const run_result r = run_cdrconf(args, good, traced);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		const std::string calls = read_file(log);
		if (!r.err.empty()) { // the trace shows the message
			EXPECT_NE(calls.find("write(2, "), std::string::npos);
		}
		const std::regex call(R"((?:^|\n)(?:\d+ +)?(\w+)\((\d+),)");
		for (std::sregex_iterator c(calls.begin(), calls.end(), call);
		     c != std::sregex_iterator(); ++c) {
			EXPECT_EQ((*c)[2], "2") << c->str();
		}
	}
}

// A device or a FIFO named as output is written to, never cut or removed.
TEST_F(Files, NeverRemovesADeviceOrAFifo)
{
	write_file(dir + "/good", good);
	write_file(dir + "/bad", bad);
	ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
	std::vector<std::string> outputs = {dir + "/fifo"};
	// A null device of the test's own, so that a fault cannot remove the
	// machine's. Where making one is refused (no root, a user namespace),
	// the test ends in a skip after the FIFO.
	std::string no_device;
	if (mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
		outputs.push_back(dir + "/null");
	else
		no_device = std::strerror(errno);
	for (const std::string &out : outputs) {
		SCOPED_TRACE(out);
		run_result r =
			run_cdrconf(with({"-i", dir + "/bad", "-o", out}));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.err, "Cannot update wd93 file\n");
		EXPECT_TRUE(file_exists(out));
		r = run_cdrconf(with({"-i", dir + "/good", "-o", out}));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_TRUE(file_exists(out));
	}
	if (outputs.size() > 1) { // the null device as input and output
		const std::string null = outputs.back();
		run_result r = run_cdrconf(with({"-i", null, "-o", null}));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out + r.err, "");
		EXPECT_TRUE(file_exists(null));
	}
	if (!no_device.empty()) {
		GTEST_SKIP()
			<< "no device of its own, mknod refused: " << no_device;
	}
}

// The output is the input: through the same path, another path to it, a
// hard link, or standard input and output redirected to it; the new text
// longer than the old, and shorter.
TEST_F(Files, RewritesAFileInPlace)
{
	struct in_place_case {
		std::string line, new_line;
	};
	for (const in_place_case &c :
	     {in_place_case{"wd93_syncenable[] = {0x1, 0x2};",
			    "wd93_syncenable[] = {0x00, 0x02};"},
	      in_place_case{"wd93_syncenable[] = {0x0001, 0x0002};",
			    "wd93_syncenable[] = {0x00, 0x02};"}}) {
		SCOPED_TRACE(c.line);
		std::string text, expected;
		for (int i = 0; i < 20000; ++i) { // longer than any buffer
			const std::string tail =
				" /* " + std::to_string(i) + " */\n";
			text += c.line + tail;
			expected += c.new_line + tail;
		}
		rewrite_in_place(text, expected);
	}
}

} // namespace
