// String-backed stream hooks for tests.
#include "support/string_hooks.h"

#include "editors/editors.h"
#include "io/hooks.h"
#include "scanner/scanner.h"

#include <algorithm>

namespace string_hooks {

std::string input;
size_t pos;
std::vector<int> pushback;
std::string output;
int reads;
std::vector<int> unputs;
size_t pending_max;

namespace {

int string_input()
{
	++reads;
	if (!pushback.empty()) {
		int c = pushback.back();
		pushback.pop_back();
		return c;
	}
	if (pos >= input.size())
		return 0;
	return static_cast<unsigned char>(input[pos++]);
}

void string_unput(int c)
{
	unputs.push_back(c);
	pushback.push_back(c);
	pending_max = std::max(pending_max, pushback.size());
}

void string_output(const char *s)
{
	output += s;
}

} // namespace

void install(std::string_view text)
{
	scanner_reset();
	editors_reset();
	input.assign(text);
	pos = 0;
	pushback.clear();
	output.clear();
	reads = 0;
	unputs.clear();
	pending_max = 0;
	my_input = string_input;
	my_unput = string_unput;
	my_output = string_output;
}

std::string unread()
{
	std::string s;
	for (auto it = pushback.rbegin(); it != pushback.rend(); ++it)
		s += static_cast<char>(*it);
	return s + input.substr(std::min(pos, input.size()));
}

} // namespace string_hooks
