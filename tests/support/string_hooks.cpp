// String-backed stream hooks, with a record of their calls or without.
#include "support/string_hooks.h"

#include "editors/editors.h"
#include "io/hooks.h"
#include "scanner/scanner.h"

#include <algorithm>
#include <cstdlib>

namespace string_hooks {

std::string output;
int reads;
std::vector<int> unputs;
size_t pending_max;

namespace {

std::string input;			  // install's copy of the text
const unsigned char *next;		  // its next character to read
const unsigned char *end;		  // its end
unsigned char given_back[unput_capacity]; // not yet read again, last on top
int depth;				  // how many given_back holds

int plain_input()
{
	if (depth > 0)
		return given_back[--depth];
	return next < end ? *next++ : 0;
}

// More given back than the contract holds stops the run, as the streams do.
void plain_unput(int c)
{
	if (depth == unput_capacity)
		std::abort();
	given_back[depth++] = static_cast<unsigned char>(c);
}

int recorded_input()
{
	++reads;
	return plain_input();
}

void recorded_unput(int c)
{
	unputs.push_back(c);
	plain_unput(c);
	pending_max = std::max(pending_max, static_cast<size_t>(depth));
}

void string_output(const char *s)
{
	output += s;
}

// Puts the scanner, the editors and the record back to their start, and the
// input at the first character of text.
void reset(std::string_view text)
{
	scanner_reset();
	editors_reset();
	next = reinterpret_cast<const unsigned char *>(text.data());
	end = next + text.size();
	depth = 0;
	output.clear();
	reads = 0;
	unputs.clear();
	pending_max = 0;
}

} // namespace

void install(std::string_view text)
{
	input.assign(text);
	reset(input);
	my_input = recorded_input;
	my_unput = recorded_unput;
	my_output = string_output;
}

void install_unrecorded(std::string_view text)
{
	reset(text);
	my_input = plain_input;
	my_unput = plain_unput;
	my_output = string_output;
}

std::string unread()
{
	std::string s;
	for (int i = depth; i > 0; --i)
		s += static_cast<char>(given_back[i - 1]);
	return s + std::string(next, end);
}

} // namespace string_hooks
