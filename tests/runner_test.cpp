// The runner of the program tests, under what a build may inherit: another
// binary named by $CDRCONF_BINARY, variables of the same names as a run's,
// preloaded libraries (others', and faketime's and eatmydata's, which a run
// does not get), and a run that never stops writing. The runs here are shell
// commands put before cdrconf's words.
#include "support/run_binary.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// The variables a test sets in its own environment, put back after it.
class Runner : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = make_temp_dir();
		struct rlimit no_core = {0, 0}; // a run killed by SIGXFSZ
		setrlimit(RLIMIT_CORE, &no_core);
		for (const char *name : names)
			if (const char *value = std::getenv(name))
				saved[name] = value;
	}
	void TearDown() override
	{
		for (const char *name : names) {
			if (saved.count(name))
				setenv(name, saved[name].c_str(), 1);
			else
				unsetenv(name);
		}
		remove_tree(dir);
	}

	static constexpr const char *names[] = {"CDRCONF_BINARY", "TMPDIR",
						"LD_PRELOAD"};
	std::map<std::string, std::string> saved;
	std::string dir;
};

// The lines of text that set the variable name (NAME=...).
std::vector<std::string> lines_of(const std::string &text,
				  const std::string &name)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		if (line.rfind(name + "=", 0) == 0)
			lines.push_back(line);
	return lines;
}

// A shell command as the run, its words before cdrconf's (which it ignores).
run_options shell_run(const std::string &command)
{
	run_options options;
	options.wrapper = {"sh", "-c", command, "sh"};
	return options;
}

TEST_F(Runner, RunsTheBinaryThatCdrconfBinaryNames)
{
	setenv("CDRCONF_BINARY", "/bin/echo", 1);
	const run_result r = run_cdrconf({"-c", "1", "-f", "wd93"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, "-c 1 -f wd93\n");
	EXPECT_STREQ(cdrconf_path(), "/bin/echo");
}

// One row: a variable inherited (or not), one given to the run (or not), and
// the one line of the run's environment that sets it ("": none).
struct variable_case {
	std::string name;
	std::optional<std::string> inherited;
	std::optional<std::string> given;
	std::string seen;
};

TEST_F(Runner, GivesARunOneOfEachVariableItsOwnPreloadFirst)
{
	// At a path with no blank, which the runner would link from elsewhere.
	const std::string shim = dir + "/shim.so";
	std::filesystem::copy_file(CDRCONF_SIGNAL_SHIM, shim);
	const variable_case cases[] = {
		{.name = "TMPDIR",
		 .inherited = "/inherited",
		 .given = "/given",
		 .seen = "TMPDIR=/given"},
		{.name = "TMPDIR",
		 .inherited = "/inherited",
		 .given = std::nullopt,
		 .seen = "TMPDIR=/inherited"},
		{.name = "TMPDIR",
		 .inherited = std::nullopt,
		 .given = "",
		 .seen = "TMPDIR="},
		{.name = "LD_PRELOAD",
		 .inherited = "libm.so.6",
		 .given = shim,
		 .seen = "LD_PRELOAD=" + shim + " libm.so.6"},
		{.name = "LD_PRELOAD",
		 .inherited = "libm.so.6:libdl.so.2",
		 .given = shim,
		 .seen = "LD_PRELOAD=" + shim + " libm.so.6 libdl.so.2"},
		{.name = "LD_PRELOAD",
		 .inherited = "libeatmydata.so libm.so.6",
		 .given = shim,
		 .seen = "LD_PRELOAD=" + shim + " libm.so.6"},
		{.name = "LD_PRELOAD",
		 .inherited = "/usr/lib/libeatmydata.so",
		 .given = std::nullopt,
		 .seen = ""},
		{.name = "LD_PRELOAD",
		 .inherited = "",
		 .given = shim,
		 .seen = "LD_PRELOAD=" + shim},
		{.name = "LD_PRELOAD",
		 .inherited = "/usr/$LIB/faketime/libfaketime.so.1:libm.so.6",
		 .given = std::nullopt,
		 .seen = "LD_PRELOAD=libm.so.6"},
		{.name = "LD_PRELOAD",
		 .inherited = "libm.so.6",
		 .given = std::nullopt,
		 .seen = "LD_PRELOAD=libm.so.6"},
	};
	for (const variable_case &c : cases) {
		SCOPED_TRACE(c.name + " inherited " +
			     c.inherited.value_or("(none)") + ", given " +
			     c.given.value_or("(none)"));
		if (c.inherited)
			setenv(c.name.c_str(), c.inherited->c_str(), 1);
		else
			unsetenv(c.name.c_str());
		run_options options = shell_run("exec env");
		if (c.given)
			options.env = {c.name + "=" + *c.given};
		const run_result r = run_cdrconf({}, "", options);
		EXPECT_EQ(r.status, 0);
		std::vector<std::string> seen;
		if (!c.seen.empty())
			seen.push_back(c.seen);
		EXPECT_EQ(lines_of(r.out, c.name), seen);
	}
}

// The run's preload and the inherited one are both loaded, also where the
// run's library is at a path that LD_PRELOAD would cut in two.
TEST_F(Runner, LoadsItsPreloadBesideTheInheritedOne)
{
	const std::string built = CDRCONF_SIGNAL_SHIM;
	for (const char *sub : {"", "/with blank", "/with:colon"}) {
		std::string shim = built;
		if (*sub != '\0') {
			ASSERT_EQ(mkdir((dir + sub).c_str(), 0755), 0);
			shim = dir + sub + "/shim.so";
			std::filesystem::copy_file(built, shim);
		}
		SCOPED_TRACE(shim);
		setenv("LD_PRELOAD", "libm.so.6", 1);
		run_options options = shell_run("exec cat /proc/self/maps");
		options.env = {"LD_PRELOAD=" + shim};
		const run_result r = run_cdrconf({}, "", options);
		EXPECT_EQ(r.status, 0);
		EXPECT_NE(r.out.find(shim), std::string::npos)
			<< "the run's preload is not loaded";
		EXPECT_NE(r.out.find("/libm.so.6"), std::string::npos)
			<< "the inherited preload is not loaded";
		EXPECT_EQ(r.err, "");
	}
}

// A run that writes past the file-size limit ends there, and its test fails:
// the runner reports it and keeps the head of the capture only. (The run
// stops at 300 MiB by itself, should the limit not hold.)
TEST_F(Runner, FailsARunThatWritesPastTheLimit)
{
	static_assert(run_file_size_limit < 300 << 20);
	std::string head;
	for (int i = 0; i < 512; ++i)
		head += "y\n";
	for (const bool to_err : {false, true}) {
		const std::string command = "yes | head -c 300M" +
					    std::string(to_err ? " >&2" : "");
		SCOPED_TRACE(command);
		::testing::TestPartResultArray failures;
		run_result r{};
		{
			::testing::ScopedFakeTestPartResultReporter reporter(
				::testing::ScopedFakeTestPartResultReporter::
					INTERCEPT_ONLY_CURRENT_THREAD,
				&failures);
			r = run_cdrconf({}, "", shell_run(command));
		}
		ASSERT_EQ(failures.size(), 1);
		EXPECT_NE(std::string(failures.GetTestPartResult(0).message())
				  .find("the limit of a run"),
			  std::string::npos);
		EXPECT_EQ(r.status, 128 + SIGXFSZ);
		EXPECT_EQ(to_err ? r.err : r.out, head);
	}
}

} // namespace
