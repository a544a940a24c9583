// Configuration texts for the tests.
#include "support/texts.h"

std::string bus_list(int count)
{
	std::string s = "wd93_enable_disconnect[] = {";
	for (int i = 0; i < count; ++i)
		s += i == 0 ? "1" : ",1";
	return s + "};\n";
}

std::string bus_cleared(int count, int bus)
{
	std::string s = bus_list(count);
	if (bus >= 0)
		s[s.find('{') + 1 + 2 * static_cast<size_t>(bus)] = '0';
	return s;
}
