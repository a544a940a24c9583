// The terminal questions, through the built binary on a pseudo-terminal that
// is its controlling terminal: the test reads the questions on the master
// side and types the answers.
#include "support/run_binary.h"
#include "support/texts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const std::string bus_question = "SCSI Bus of CD Recorder: ";
const std::string id_question = "SCSI ID of CD Recorder: ";
const std::string kind_question = "Do you want to modify file wd93 (type 1), "
				  "file adp78 (type 2) or quit (type 0): ";

// One run of cdrconf with a terminal. Standard input is the file "in" of a
// fresh directory, or the terminal too; standard output and error go to
// "out" and "err" there.
class Terminal : public ::testing::Test {
      protected:
	void SetUp() override
	{
		dir = make_temp_dir();
		write_file(dir + "/in", "");
	}
	void TearDown() override
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		if (master >= 0)
			close(master);
		if (slave >= 0)
			close(slave);
		remove_tree(dir);
	}

	void start(const std::vector<std::string> &args)
	{
		ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr),
			  0);
		struct termios t;
		ASSERT_EQ(tcgetattr(slave, &t), 0);
		t.c_lflag &= ~static_cast<tcflag_t>(
			ECHO); // only what cdrconf writes
		ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
		const std::string in = dir + "/in", out = dir + "/out",
				  err = dir + "/err";
		pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			close(master);
			setsid();
			ioctl(slave, TIOCSCTTY, 0);
			int fd0 = stdin_terminal ? dup(slave)
						 : open(in.c_str(), O_RDONLY);
			int fd1 = open(out.c_str(),
				       O_WRONLY | O_CREAT | O_TRUNC, 0644);
			int fd2 = open(err.c_str(),
				       O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(fd0, 0);
			dup2(fd1, 1);
			dup2(fd2, 2);
			close(slave);
			exec_cdrconf(args);
			_exit(127);
		}
	}

	// Reads what is on the terminal now, waiting at most ms for it.
	void drain(int ms)
	{
		struct pollfd p = {master, POLLIN, 0};
		while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
			char buf[4096];
			ssize_t n = read(master, buf, sizeof buf);
			if (n <= 0)
				return;
			screen.append(buf, static_cast<size_t>(n));
			ms = 0;
		}
	}

	// Reads the terminal until it shows text count times in all, or 10
	// seconds pass. Answers whether it did.
	bool wait_for(const std::string &text, int count = 1)
	{
		auto deadline = std::chrono::steady_clock::now() +
				std::chrono::seconds(10);
		while (occurrences(text) < count) {
			if (std::chrono::steady_clock::now() > deadline)
				return false;
			drain(20);
		}
		return true;
	}

	int occurrences(const std::string &text) const
	{
		int n = 0;
		for (size_t at = screen.find(text); at != std::string::npos;
		     at = screen.find(text, at + 1))
			++n;
		return n;
	}

	void type(const std::string &text)
	{
		ASSERT_EQ(write(master, text.data(), text.size()),
			  static_cast<ssize_t>(text.size()));
	}

	// Waits for the program to end and answers its exit status, reading
	// what it still writes to the terminal.
	int status()
	{
		auto deadline = std::chrono::steady_clock::now() +
				std::chrono::seconds(10);
		int st = 0;
		while (waitpid(pid, &st, WNOHANG) == 0) {
			if (std::chrono::steady_clock::now() > deadline)
				return -1;
			drain(20);
		}
		drain(0);
		pid = -1;
		return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	}

	std::string out() const { return read_file(dir + "/out"); }
	std::string err() const { return read_file(dir + "/err"); }

	std::string dir;
	bool stdin_terminal = false; // standard input is the terminal
	std::string screen;
	pid_t pid = -1;
	int master = -1;
	int slave = -1; // held open here too, so that the master never hangs up
};

// 32 buses: the element of the bus answered becomes 0.
std::string buses()
{
	return bus_list(32);
}

std::string cleared(int bus)
{
	return bus_cleared(32, bus);
}

TEST_F(Terminal, AsksBothNumbersBeforeOpeningAnyFile)
{
	const std::string missing = dir + "/missing";
	start({"-f", "wd93", "-i", missing});
	ASSERT_TRUE(wait_for(bus_question));
	EXPECT_EQ(screen, bus_question);
	type("0\n");
	ASSERT_TRUE(wait_for(id_question));
	type("4\n");
	EXPECT_EQ(status(), 1);
	EXPECT_EQ(screen, bus_question + id_question);
	EXPECT_EQ(err(), "Cannot open \"" + missing + "\" for input\n");
	EXPECT_EQ(out(), "");
}

struct answer_case {
	std::string typed; // the answer line to the bus question
	int bus;	   // the bus it gives; -1 changes no element
	int asked;	   // how often the bus question is on the terminal
};

class BusAnswer : public Terminal,
		  public ::testing::WithParamInterface<answer_case> {};

TEST_P(BusAnswer, GivesThisBus)
{
	const answer_case &c = GetParam();
	write_file(dir + "/in", buses());
	start({"-t", "0", "-f", "wd93"});
	ASSERT_TRUE(wait_for(bus_question));
	type(c.typed);
	ASSERT_TRUE(wait_for(bus_question, c.asked)) << screen;
	if (c.asked > 1) // the last one asked is answered with 31
		type("31\n");
	EXPECT_EQ(status(), 0);
	EXPECT_EQ(occurrences(bus_question), c.asked);
	EXPECT_EQ(screen.size(),
		  bus_question.size() * static_cast<size_t>(c.asked))
		<< screen;
	EXPECT_EQ(out(), cleared(c.bus));
	EXPECT_EQ(err(), "");
}

INSTANTIATE_TEST_SUITE_P(
	Questions, BusAnswer,
	::testing::Values(
		answer_case{"12abc\n", 12, 1}, answer_case{"0x1f\n", 31, 1},
		answer_case{"010\n", 8, 1}, answer_case{"08\n", 0, 1},
		answer_case{"  +3\n", 3, 1},
		answer_case{"-1\n", -1,
			    1}, // taken as it stands, not asked again
		// a terminal's end of input after some characters: the first
		// ^D hands them over, the second reports the end
		answer_case{"7\x04\x04", 7, 1}, answer_case{"\n", 31, 2},
		answer_case{"   \n", 31, 2}, answer_case{"abc\n", 31, 2},
		answer_case{"\n \nx1\n", 31, 4},
		// a byte of 0x80 or above is no digit, and no end of input
		answer_case{"\x80\n", 31, 2}, answer_case{"\xff\n", 31, 2},
		// 254 characters with the newline: read whole, nothing left
		answer_case{"9" + std::string(253, 'x') + "\n", 9, 1},
		// behind the 255th character nothing is read for this question
		answer_case{"5" + std::string(299, 'x') + "\n", 5, 1},
		// 300 letters: the 45 behind the dropped 255th are a second
		// line
		answer_case{std::string(300, 'a') + "\n", 31, 3},
		// the 255th character, a digit, is dropped; the newline behind
		// it is an empty line
		answer_case{std::string(254, ' ') + "7\n", 31, 3}));

TEST_F(Terminal, AsksForWhatMinusOneLeavesOpen)
{
	write_file(dir + "/in", buses());
	start({"-c", "-1", "-t", "-1", "-f", "wd93"});
	ASSERT_TRUE(wait_for(bus_question));
	type("2\n");
	ASSERT_TRUE(wait_for(id_question));
	type("0\n");
	EXPECT_EQ(status(), 0);
	EXPECT_EQ(out(), cleared(2));
}

TEST_F(Terminal, AsksForTheFileKindOnlyAfterOpeningTheFiles)
{
	const std::string missing = dir + "/missing";
	start({"-c", "0", "-t", "0", "-i", missing});
	EXPECT_EQ(status(), 1);
	EXPECT_EQ(screen, "");
	EXPECT_EQ(err(), "Cannot open \"" + missing + "\" for input\n");
}

struct kind_case {
	std::string typed; // the answer to the file-kind question
	std::string in;
	std::string out;
};

class KindAnswer : public Terminal,
		   public ::testing::WithParamInterface<kind_case> {};

TEST_P(KindAnswer, RunsThePassOfTheKindAnswered)
{
	const kind_case &c = GetParam();
	write_file(dir + "/in", c.in);
	start({"-c", "0", "-t", "1"});
	ASSERT_TRUE(wait_for(kind_question));
	type(c.typed);
	EXPECT_EQ(status(), 0);
	EXPECT_EQ(out(), c.out);
}

INSTANTIATE_TEST_SUITE_P(
	Questions, KindAnswer,
	::testing::Values(
		kind_case{"1\n", buses(), cleared(0)},
		kind_case{"2\n",
			  "adp_device_options = {0x1, 2, 3, 4, 5, 6, 7, 8, 9, "
			  "10, 11, 12, 13, 14, 15, 16};\n",
			  "adp_device_options = {0x01, 34, 03, 04, 05, 06, 07, "
			  "8, 9, 10, 11, 12, 13, 14, 15, 16};\n"}));

// The output file's path is given to another file during the pass, which
// then fails: only the file that was opened may be removed, the one now at
// the path stays. (Given at the file-kind question, before the run has its
// locks, the path leads the run to the other file: see
// HoldsNoLockWhileItAsks.)
TEST_F(Terminal, RemovesOnlyTheOutputFileItOpened)
{
	// The input is a FIFO, so that the pass waits for more; this text
	// fails at its end, behind the "=".
	const std::string fifo = dir + "/fifo", text = "int wd93mintimeout = ";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	write_file(dir + "/out", "old\n");
	start({"-c", "0", "-t", "0", "-i", fifo, "-o", dir + "/out"});
	const int feed = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
	ASSERT_TRUE(wait_for(kind_question));
	type("1\n");
	EXPECT_EQ(write(feed, text.data(), text.size()),
		  static_cast<ssize_t>(text.size()));
	// The pass has read it all and waits for more.
	int unread = 1;
	while (ioctl(feed, FIONREAD, &unread) == 0 && unread > 0)
		usleep(1000);
	EXPECT_TRUE(wait_in_call(started_run{pid, "", {}}, SYS_read));
	write_file(dir + "/other", "another file\n");
	EXPECT_EQ(rename((dir + "/other").c_str(), (dir + "/out").c_str()), 0);
	close(feed);
	EXPECT_EQ(status(), 1);
	EXPECT_EQ(err(), "Cannot update wd93 file\n");
	EXPECT_EQ(read_file(dir + "/out"), "another file\n");
}

// The directory of the output is swapped for a link to another one while the
// kind question waits: the new text still goes where the opened file is.
TEST_F(Terminal, CommitsInTheDirectoryOfTheFileItOpened)
{
	const std::string precious = "another directory's file\n";
	write_file(dir + "/in", good);
	mkdir((dir + "/proj").c_str(), 0755);
	mkdir((dir + "/elsewhere").c_str(), 0755);
	write_file(dir + "/proj/out", "old\n");
	write_file(dir + "/elsewhere/out", precious);
	start({"-c", "0", "-t", "0", "-i", dir + "/in", "-o",
	       dir + "/proj/out"});
	ASSERT_TRUE(wait_for(kind_question));
	ASSERT_EQ(rename((dir + "/proj").c_str(), (dir + "/moved").c_str()), 0);
	ASSERT_EQ(symlink("elsewhere", (dir + "/proj").c_str()), 0);
	type("1\n");
	EXPECT_EQ(status(), 0);
	EXPECT_EQ(read_file(dir + "/elsewhere/out"), precious);
	EXPECT_EQ(read_file(dir + "/moved/out"), good_out);
}

// A run waiting at the file-kind question holds no lock on its file: a run
// that reads the file and one that rewrites it both end meanwhile, and the
// run asked then rewrites what the other one left.
TEST_F(Terminal, HoldsNoLockWhileItAsks)
{
	const std::string f = dir + "/f", copy = dir + "/copy";
	write_file(f, buses());
	write_file(copy, "old\n");
	start({"-c", "0", "-t", "0", "-i", f, "-o", f});
	ASSERT_TRUE(wait_for(kind_question));
	run_options limited;
	limited.wrapper = {"timeout", "10"}; // a run that waits fails
	const run_result reader = run_cdrconf(
		{"-c", "0", "-t", "0", "-f", "wd93", "-i", f, "-o", copy}, "",
		limited);
	EXPECT_EQ(reader.status, 0);
	EXPECT_EQ(read_file(copy), cleared(0));
	const run_result writer = run_cdrconf(
		{"-c", "5", "-t", "0", "-f", "wd93", "-i", f, "-o", f}, "",
		limited);
	EXPECT_EQ(writer.status, 0);
	EXPECT_EQ(read_file(f), cleared(5));
	type("1\n");
	EXPECT_EQ(status(), 0);
	std::string both = cleared(5);
	both[both.find('{') + 1] = '0'; // bus 0's element too
	EXPECT_EQ(read_file(f), both);
	EXPECT_EQ(out() + err(), "");
}

class KindRefused : public Terminal,
		    public ::testing::WithParamInterface<std::string> {};

TEST_P(KindRefused, EndsTheRunLeavingTheOutputAsItWas)
{
	write_file(dir + "/in", buses());
	write_file(dir + "/old", "keep me\n");
	start({"-c", "0", "-t", "0", "-o", dir + "/old"});
	ASSERT_TRUE(wait_for(kind_question));
	type(GetParam());
	EXPECT_EQ(status(), 1);
	EXPECT_EQ(err(), "");
	EXPECT_EQ(out(), "");
	EXPECT_EQ(read_file(dir + "/old"), "keep me\n");
	EXPECT_EQ(screen, kind_question);
}

INSTANTIATE_TEST_SUITE_P(Questions, KindRefused,
			 ::testing::Values("0\n", "7\n", "-1\n", "\x04"));

class SignalAtAQuestion : public Terminal,
			  public ::testing::WithParamInterface<int> {};

// Before the pass a signal ends the run by that signal, every file as it was.
TEST_P(SignalAtAQuestion, EndsTheRunLeavingTheFilesAsTheyWere)
{
	struct rlimit no_core = {0, 0}; // SIGQUIT dumps no core here
	setrlimit(RLIMIT_CORE, &no_core);
	write_file(dir + "/in", buses());
	write_file(dir + "/old", "keep me\n");
	start({"-c", "0", "-t", "0", "-i", dir + "/in", "-o", dir + "/old"});
	ASSERT_TRUE(wait_for(kind_question));
	kill(pid, GetParam());
	EXPECT_EQ(status(), 128 + GetParam());
	EXPECT_EQ(read_file(dir + "/old"), "keep me\n");
	EXPECT_EQ(read_file(dir + "/in"), buses());
	EXPECT_EQ(out() + err(), "");
}

INSTANTIATE_TEST_SUITE_P(Questions, SignalAtAQuestion,
			 ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM));

// -o without -i: the run reads its input from the terminal, where nothing
// comes, and Ctrl-C typed there ends it. The file named by -o was never
// written, and stays as it was.
TEST_F(Terminal, LeavesTheOutputAsItWasWhenCtrlCEndsTheInput)
{
	write_file(dir + "/conf", buses());
	stdin_terminal = true;
	start({"-c", "0", "-t", "4", "-f", "wd93", "-o", dir + "/conf"});
	EXPECT_TRUE(wait_in_call(started_run{pid, "", {}}, SYS_read));
	type("\x03");
	EXPECT_EQ(status(), 128 + SIGINT);
	EXPECT_TRUE(file_exists(dir + "/conf")) << "the output was removed";
	EXPECT_EQ(read_file(dir + "/conf"), buses());
	EXPECT_EQ(out() + err(), "");
}

TEST_F(Terminal, EndsTheRunAtEndOfInputOnANumberQuestion)
{
	start({"-f", "wd93"});
	ASSERT_TRUE(wait_for(bus_question));
	type("\x04");
	EXPECT_EQ(status(), 1);
	EXPECT_EQ(screen, bus_question);
	EXPECT_EQ(err(), "");
	EXPECT_EQ(out(), "");
}

TEST(NoTerminal, EndsTheRunWithNothingWritten)
{
	const std::string dir = make_temp_dir();
	write_file(dir + "/old", "keep me\n");
	for (auto args : std::vector<std::vector<std::string>>{
		     {"-f", "wd93"},
		     {"-c", "0", "-f", "wd93"},
		     {"-c", "0", "-t", "0", "-o", dir + "/old"}}) {
		run_result r = run_cdrconf(args, buses()); // in a new session
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, "");
	}
	EXPECT_EQ(read_file(dir + "/old"), "keep me\n");
	remove_tree(dir);
}

} // namespace
