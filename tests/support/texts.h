// Configuration texts that more than one test file runs through the tool,
// and the builders of wd93_enable_disconnect lists.
#pragma once

#include <cstddef>
#include <string>

// The texts are defined here (inline), so that a test file may build its own
// texts from them at namespace scope: they are made first.

// A wd93 text whose pass succeeds, and what the pass makes of it.
inline const std::string good = "int wd93mintimeout = 20; /* ok */\n";
inline const std::string good_out = "int wd93mintimeout = 40; /* ok */\n";
// A wd93 text whose pass fails: the time-out must be a decimal number.
inline const std::string bad = "int wd93mintimeout = 0x14;\n";
// A line that passes, then a name one character longer than the scanner
// takes (2048): the run stops with the length message behind "a = 1;\n".
inline const std::string overlong = "a = 1;\n" + std::string(2048, 'z') + ";\n";

// An adp78 list of one-digit elements, about bytes long: its rewrite is a
// third longer.
std::string growing_adp78(size_t bytes);
// count lines of wd93 text, each of them rewritten (0x2 becomes 0x02).
std::string wd93_lines(int count);

// The text of a wd93_enable_disconnect list of a 1 for each of count buses,
// and the same with the element of bus (if not -1) cleared to 0.
std::string bus_list(int count);
std::string bus_cleared(int count, int bus);
