// A table row for an editor pass over one input text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct edit_case {
	int32_t bus;
	int32_t target;
	std::string input;
	std::string output; // everything written, also after a failure
	int result;	    // what the pass answers
	std::string rest;   // after a failure: what is left unread
};

inline std::ostream &operator<<(std::ostream &os, const edit_case &c)
{
	return os << "bus " << c.bus << ", target " << c.target << ": \""
		  << c.input << "\"";
}
