// The input hooks over a named file and over standard input: characters given
// back come first, the last one given back first; a 0 byte reads as 0 and
// ends the input; after the end every read answers 0; a read cut short by a
// signal goes on. The output hooks write every string whole.
#include "io/hooks.h"
#include "io/streams.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class InputHooks : public ::testing::TestWithParam<bool> {
      protected:
	void SetUp() override
	{
		streams_reset();
		dir = make_temp_dir();
		saved_stdin = dup(0);
	}
	void TearDown() override
	{
		if (fd > 0)
			close(fd);
		dup2(saved_stdin, 0);
		close(saved_stdin);
		streams_reset();
		remove_tree(dir);
	}
	// Installs the hooks of the source under test over descriptor from:
	// the named file's, or standard input's with from moved to 0.
	void read_over(int from)
	{
		if (GetParam()) {
			fd = from;
			read_from(fd, true);
		} else {
			dup2(from, 0);
			close(from);
			read_from(0, false);
		}
	}
	void open_over(const std::string &text)
	{
		const std::string path = dir + "/in";
		write_file(path, text);
		read_over(open(path.c_str(), O_RDONLY));
	}
	std::string read(int n)
	{
		std::string s;
		for (int i = 0; i < n; ++i)
			s += static_cast<char>(my_input());
		return s;
	}
	std::string dir;
	int saved_stdin = -1;
	int fd = -1;
};

TEST_P(InputHooks, GiveBackLastInFirstOut)
{
	open_over("abcdef");
	EXPECT_EQ(read(4), "abcd");
	for (int c : {'d', 'c', 'b', 'a'})
		my_unput(c);
	EXPECT_EQ(read(6), "abcdef");
	EXPECT_EQ(read(3), std::string(3, '\0'));
	my_unput(0);
	my_unput('z');
	EXPECT_EQ(read(3), std::string("z\0\0", 3));
	EXPECT_FALSE(input_failed());
}

// A 0 byte reads as 0, as the end does, and ends the input there; the
// reading has failed, as what stands behind it is never read.
TEST_P(InputHooks, EndAtAZeroByte)
{
	open_over(std::string("a\0\xff", 3));
	EXPECT_EQ(my_input(), 'a');
	EXPECT_EQ(my_input(), 0);
	EXPECT_EQ(my_input(), 0);
	EXPECT_TRUE(input_failed());
}

TEST_P(InputHooks, ReadAcrossBlocks)
{
	std::string text;
	for (int i = 0; i < 200000; ++i)
		text += static_cast<char>('a' + i % 26);
	open_over(text);
	std::string got = read(70000);
	my_unput(static_cast<unsigned char>(got.back()));
	got.pop_back();
	got += read(static_cast<int>(text.size()) - 69999);
	EXPECT_TRUE(got == text);
	EXPECT_EQ(my_input(), 0);
}

// Reads and gives back in turn, by a script of counts: n > 0 reads n
// characters, n < 0 gives back the last -n read, the last one read first;
// then reads the rest. The text must come out whole and in order, wherever
// the characters given back stand: at a block's end before the next block is
// read, across a block boundary, all that the hooks hold, or given back while
// others still wait.
TEST_P(InputHooks, GiveBackAnywhere)
{
	const std::vector<std::vector<int>> scripts = {
		{65536, -20, 20, 1},
		{65537, -unput_capacity, unput_capacity},
		{unput_capacity, -unput_capacity, 1, -1},
		{100, -10, 4, -30, 7, -5},
		{131072, -unput_capacity, 1, -1, unput_capacity - 3},
		{199990, 10, -5},
	};
	std::string text;
	for (int i = 0; i < 200000; ++i)
		text += static_cast<char>(1 + i * 7 % 255);
	for (const auto &script : scripts) {
		SCOPED_TRACE(::testing::PrintToString(script));
		streams_reset();
		open_over(text);
		std::string got;
		for (int n : script) {
			if (n > 0) {
				got += read(n);
				continue;
			}
			for (int i = 0; i < -n; ++i) {
				my_unput(
					static_cast<unsigned char>(got.back()));
				got.pop_back();
			}
		}
		got += read(static_cast<int>(text.size() - got.size()));
		EXPECT_TRUE(got == text);
		EXPECT_EQ(my_input(), 0);
		close(fd);
		fd = -1;
	}
}

using InputHooksDeathTest = InputHooks;

// The hooks hold as many characters given back as one match of the scanner
// may examine; one more is a fault of the caller and stops the run.
TEST_P(InputHooksDeathTest, GivingBackMoreThanHeldAborts)
{
	open_over(std::string(3000, 'a'));
	EXPECT_EQ(read(3000), std::string(3000, 'a'));
	for (int i = 0; i < unput_capacity; ++i)
		my_unput('b');
	EXPECT_EXIT(my_unput('c'), ::testing::KilledBySignal(SIGABRT), "");
	EXPECT_EQ(read(unput_capacity + 1),
		  std::string(unput_capacity, 'b') + '\0');
}

std::atomic<int> interruptions;

void count_interruption(int)
{
	++interruptions;
}

// Whether thread tid is inside the read system call now.
bool blocked_in_read(pid_t tid)
{
	const std::string syscall = read_file("/proc/self/task/" +
					      std::to_string(tid) + "/syscall");
	return syscall.rfind(std::to_string(SYS_read) + " ", 0) == 0;
}

// A signal handler installed without SA_RESTART cuts a blocked read short
// with EINTR; the read is made again, and the character comes.
TEST_P(InputHooks, GoOnReadingAfterASignal)
{
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	struct sigaction sa = {}, old;
	sa.sa_handler = count_interruption;
	ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
	interruptions = 0;
	read_over(pipe_fds[0]);
	const pid_t reader = static_cast<pid_t>(syscall(SYS_gettid));
	const pthread_t reader_thread = pthread_self();
	std::thread writer([&] {
		while (!blocked_in_read(reader))
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
		pthread_kill(reader_thread, SIGUSR1);
		while (interruptions == 0)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
		(void)!write(pipe_fds[1], "x", 1);
		close(pipe_fds[1]);
	});
	EXPECT_EQ(my_input(), 'x');
	writer.join();
	EXPECT_EQ(interruptions, 1);
	EXPECT_FALSE(input_failed());
	sigaction(SIGUSR1, &old, nullptr);
}

// The hooks hold as many values given back in a row as their contract
// promises, and answer them last first before the input goes on.
TEST_P(InputHooks, HoldAllTheGiveBacksTheyPromise)
{
	open_over("abc");
	EXPECT_EQ(my_input(), 'a');
	std::string given;
	for (int i = 0; i < unput_capacity; ++i) {
		given.insert(given.begin(), static_cast<char>(i % 256));
		my_unput(i % 256);
	}
	EXPECT_TRUE(read(unput_capacity) == given);
	EXPECT_EQ(read(3), std::string("bc\0", 3));
	EXPECT_FALSE(input_failed());
}

// Both output hooks (the named file's and standard output's, here over one
// file) write each string unchanged, whatever its length and wherever it
// falls in the output's blocks: strings of 0 to 40 characters in turn meet
// every offset near a block's end, and one string is longer than a block.
class OutputHooks : public ::testing::TestWithParam<bool> {};

TEST_P(OutputHooks, WriteEveryStringWhole)
{
	streams_reset();
	const std::string dir = make_temp_dir();
	const std::string path = dir + "/out";
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0);
	write_to(fd, GetParam());
	std::string expected;
	int next = 0;
	auto put = [&](int length) {
		std::string s;
		for (int i = 0; i < length; ++i, ++next)
			s += static_cast<char>(1 + next * 7 % 255);
		my_output(s.c_str());
		expected += s;
	};
	for (int k = 0; k < 12000; ++k) {
		put(k % 41);
		if (k == 5000)
			put(70000);
	}
	EXPECT_TRUE(flush_output());
	close(fd);
	EXPECT_TRUE(read_file(path) == expected);
	streams_reset();
	remove_tree(dir);
}

// Whether thread tid is inside the write system call now.
bool blocked_in_write(pid_t tid)
{
	const std::string syscall = read_file("/proc/self/task/" +
					      std::to_string(tid) + "/syscall");
	return syscall.rfind(std::to_string(SYS_write) + " ", 0) == 0;
}

// The twin of the input's signal test: a write blocked on a full pipe and
// cut short by a signal (a handler without SA_RESTART) before it wrote
// anything fails with EINTR; it is made again, and the text arrives whole.
TEST_P(OutputHooks, GoOnWritingAfterASignal)
{
	streams_reset();
	int pipe_fds[2];
	ASSERT_EQ(pipe(pipe_fds), 0);
	ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK), 0);
	const std::string block(4096, 'f');
	std::string expected;
	for (size_t n : {block.size(), size_t{1}})
		for (ssize_t w; (w = write(pipe_fds[1], block.data(), n)) > 0;)
			expected.append(block, 0, static_cast<size_t>(w));
	ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, 0), 0);
	struct sigaction sa = {}, old;
	sa.sa_handler = count_interruption;
	ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
	interruptions = 0;
	write_to(pipe_fds[1], GetParam());
	my_output("the text");
	expected += "the text";
	const pid_t writer = static_cast<pid_t>(syscall(SYS_gettid));
	const pthread_t writer_thread = pthread_self();
	std::string got;
	std::thread reader([&] {
		for (int i = 0; i < 5000 && !blocked_in_write(writer); ++i)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
		pthread_kill(writer_thread, SIGUSR1);
		while (interruptions == 0)
			std::this_thread::sleep_for(
				std::chrono::milliseconds(1));
		char buf[65536];
		for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;)
			got.append(buf, static_cast<size_t>(n));
	});
	EXPECT_TRUE(flush_output());
	close(pipe_fds[1]);
	reader.join();
	close(pipe_fds[0]);
	EXPECT_EQ(interruptions, 1);
	EXPECT_TRUE(got == expected)
		<< got.size() << " of " << expected.size() << " bytes";
	sigaction(SIGUSR1, &old, nullptr);
	streams_reset();
}

INSTANTIATE_TEST_SUITE_P(FileAndStandardOutput, OutputHooks,
			 ::testing::Values(true, false));

INSTANTIATE_TEST_SUITE_P(FileAndStandardInput, InputHooks,
			 ::testing::Values(true, false));
INSTANTIATE_TEST_SUITE_P(FileAndStandardInput, InputHooksDeathTest,
			 ::testing::Values(true, false));

} // namespace
