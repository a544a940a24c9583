// String-backed stream hooks for the tests, the fuzz targets and the
// benchmark: the input is a string, the output is collected in a string.
// install also records every hook call, for the tests to check;
// install_unrecorded records nothing, so that the benchmark measures the
// passes and not the record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace string_hooks {

extern std::string output; // everything written through my_output
// The record, kept by the hooks that install puts in place:
extern int reads;		// calls of my_input
extern std::vector<int> unputs; // every value given back, in call order
extern size_t pending_max;	// most characters waiting to be read again

// Resets the scanner, the editors and the record, and installs the hooks
// over a copy of text.
void install(std::string_view text);
// The same with hooks that keep no record (it stays empty), over text where
// it is: it must outlive the pass. A copy of megabytes on every pass would
// be measured with it.
void install_unrecorded(std::string_view text);
// What has not been read yet: characters given back, then the rest.
std::string unread();

} // namespace string_hooks
