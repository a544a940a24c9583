// A table row for an editor pass over one input text, and the check that
// runs it.
#pragma once

#include "support/string_hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

struct edit_case {
	int32_t bus;
	int32_t target;
	std::string input;
	std::string output;    // everything written, also after a failure
	int result;	       // what the pass answers
	std::string rest = ""; // after a failure: what is left unread
};

inline std::ostream &operator<<(std::ostream &os, const edit_case &c)
{
	return os << "bus " << c.bus << ", target " << c.target << ": \""
		  << c.input << "\"";
}

// Runs pass over the case's input through string hooks and checks what it
// answers, what it wrote and, after a failure, what it left unread.
inline void check_edit(const edit_case &c, int (*pass)(int32_t, int32_t))
{
	string_hooks::install(c.input);
	EXPECT_EQ(pass(c.bus, c.target), c.result);
	EXPECT_EQ(string_hooks::output, c.output);
	if (c.result == 0) {
		EXPECT_EQ(string_hooks::unread(), c.rest);
	}
}
