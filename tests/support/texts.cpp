// Configuration texts for the tests.
#include "support/texts.h"

std::string bus_list(int count)
{
	std::string s = "wd93_enable_disconnect[] = {";
	// Only the first element goes without a comma before it.
	for (int i = 0; i < count; ++i)
		s += i == 0 ? "1" : ",1";
	return s + "};\n";
}

std::string bus_cleared(int count, int bus)
{
	std::string s = bus_list(count);
	// Each element and its comma take two characters, so bus 2's element sits five past the brace:
	// {1,1,0,...
	if (bus >= 0)
		s[s.find('{') + 1 + 2 * static_cast<size_t>(bus)] = '0';
	return s;
}

std::string growing_adp78(size_t bytes)
{
	const std::string row =
		"1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1";
	std::string s = "adp_device_options[] = {\n" + row;
	// Whole rows are added until the size reaches bytes, so the text can pass it by up to one row
	// and its separator.
	while (s.size() < bytes)
		s += ",\n" + row;
	return s + "};\n";
}

std::string wd93_lines(int count)
{
	std::string s;
	for (int i = 0; i < count; ++i)
		s += "wd93_syncenable[] = {0x1f, 0x2}; /* " +
		     std::to_string(i) + " */\n";
	return s;
}
