// What the fuzz targets share: the string-backed hooks of the tests, and a
// check that stops the run with a message when an invariant breaks.
#pragma once

#include "support/string_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(cond)                                                       \
	do {                                                                   \
		if (!(cond)) {                                                 \
			std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", \
				     #cond, __FILE__, __LINE__);               \
			std::abort();                                          \
		}                                                              \
	} while (0)

// The text up to its first 0 byte: all that the scanner ever reads.
inline std::string up_to_zero(const std::string &text)
{
	return text.substr(0, text.find('\0'));
}
