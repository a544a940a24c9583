// The input hooks over a named file and over standard input: characters given
// back come first, the last one given back first; a 0 byte reads as 0; after
// the end every read answers 0.
#include "run/run.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

class InputHooks : public ::testing::TestWithParam<bool> {
      protected:
	void SetUp() override
	{
		hooks_reset();
		dir = make_temp_dir();
		saved_stdin = dup(0);
	}
	void TearDown() override
	{
		close_input();
		dup2(saved_stdin, 0);
		close(saved_stdin);
		hooks_reset();
		remove_tree(dir);
	}
	// Installs the hooks of the source under test over text.
	void open_over(const std::string &text)
	{
		const std::string path = dir + "/in";
		write_file(path, text);
		if (GetParam()) {
			open_input(path);
		} else {
			int fd = open(path.c_str(), O_RDONLY);
			dup2(fd, 0);
			close(fd);
			open_input("");
		}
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
};

TEST_P(InputHooks, GiveBackLastInFirstOut)
{
	open_over("abcdef");
	EXPECT_EQ(my_input, GetParam() ? file_input : stdin_input);
	EXPECT_EQ(read(4), "abcd");
	for (int c : {'d', 'c', 'b', 'a'})
		my_unput(c);
	EXPECT_EQ(pushback_depth, 4);
	EXPECT_EQ(read(6), "abcdef");
	EXPECT_EQ(read(3), std::string(3, '\0'));
	my_unput(0);
	my_unput('z');
	EXPECT_EQ(read(3), std::string("z\0\0", 3));
	EXPECT_FALSE(input_failed);
}

TEST_P(InputHooks, ReadAZeroByteAsZero)
{
	open_over(std::string("a\0\xff", 3));
	EXPECT_EQ(my_input(), 'a');
	EXPECT_EQ(my_input(), 0);
	EXPECT_EQ(my_input(), 255);
	EXPECT_EQ(my_input(), 0);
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

INSTANTIATE_TEST_SUITE_P(FileAndStandardInput, InputHooks,
			 ::testing::Values(true, false));

} // namespace
