// String-backed stream hooks for tests: the input is a string, the output is
// collected in a string, and every hook call is recorded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace string_hooks {

extern std::string input;	  // the whole input text
extern size_t pos;		  // next character of input to read
extern std::vector<int> pushback; // given back and not yet read again
extern std::string output;	  // everything written through my_output
extern int reads;		  // calls of my_input
extern std::vector<int> unputs;	  // every value given back, in call order
extern size_t pending_max;	  // most characters waiting to be read again

// Resets the scanner, cur_token and the record, and installs the hooks over
// text.
void install(std::string_view text);
// What has not been read yet: characters given back, then the rest.
std::string unread();

} // namespace string_hooks
