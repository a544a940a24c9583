// Writes deterministic, realistic driver configuration text of a given size
// to standard output: about half of the bytes in block comments, #define
// lines and declarations, and the lists of the kind.
//
//   gen_config wd93|adp78 BYTES
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A fixed starting seed makes the output deterministic: the same kind and size always give the
// same bytes.
uint32_t state = 12345;

uint32_t next(uint32_t n)
{
	state = state * 1103515245u + 12345u;
	// Each call advances the linear congruential state, drops its low 8 bits and reduces the rest
	// modulo n, so the result lies in 0 to n-1; n must not be 0.
	return (state >> 8) % n;
}

const char *words[] = {"the",	 "bus",	  "target",  "id",	 "device",
		       "option", "sync",  "timeout", "reset",	 "adapter",
		       "scsi",	 "value", "per",     "of",	 "is",
		       "set",	 "when",  "driver",  "recorder", "cd"};

std::string comment()
{
	std::string s = "/*";
	int lines = 1 + static_cast<int>(next(4));
	for (int l = 0; l < lines; ++l) {
		s += lines > 1 ? "\n *" : "";
		int n = 6 + static_cast<int>(next(8));
		for (int i = 0; i < n; ++i)
			s += std::string(" ") + words[next(20)];
	}
	return s + (lines > 1 ? "\n */\n" : " */\n");
}

std::string name()
{
	return std::string(words[next(20)]) + "_" + words[next(20)];
}

std::string number()
{
	char buf[16];
	// Half of the values are hexadecimal from 0x0 to 0xff, the other half decimal from 0 to 99.
	if (next(2))
		std::snprintf(buf, sizeof buf, "0x%x", next(256));
	else
		std::snprintf(buf, sizeof buf, "%u", next(100));
	return buf;
}

std::string declarations()
{
	std::string s;
	switch (next(3)) {
	case 0:
		s += "#define " + name() + "\t" + number() + "\n";
		break;
	case 1:
		s += "int " + name() + " = " + number() + ";\n";
		break;
	default:
		s += "static int " + name() + "[2] = { " + number() + ", " +
		     number() + " };\n";
		break;
	}
	return s;
}

std::string wd93_block()
{
	std::string s = comment() + declarations() + declarations();
	// Both lists are drawn on every call, even when the chosen declaration uses neither, so each
	// block consumes the generator the same way.
	int n = 1 + static_cast<int>(next(4));
	std::string list;
	for (int i = 0; i < n; ++i)
		list += (i ? ", " : "") + number();
	std::string dec;
	for (int i = 0; i < n; ++i)
		dec += (i ? ", " : "") + std::to_string(next(2));
	switch (next(3)) {
	case 0:
		s += "int wd93mintimeout = " + std::to_string(next(60)) + ";\n";
		break;
	case 1:
		s += "unsigned int wd93_syncenable[" + std::to_string(n) +
		     "] = { " + list + " };\n";
		break;
	default:
		s += "int wd93_enable_disconnect[" + std::to_string(n) +
		     "] = { " + dec + " };\n";
		break;
	}
	return s + "\n";
}

std::string adp78_block()
{
	std::string s = comment() + declarations();
	int rows = 1 + static_cast<int>(next(4));
	int per_line = 4 << next(3); // 4, 8 or 16
	// The array length is 16 values per row, one row per bus.
	s += "unsigned char adp_device_options[" + std::to_string(16 * rows) +
	     "] = {\n";
	for (int r = 0; r < rows; ++r) {
		s += "\t/* bus " + std::to_string(r) + ", targets 0 to 15 */";
		for (int i = 0; i < 16; ++i) {
			s += i % per_line == 0 ? "\n\t" : " ";
			s += number();
			// Every element takes a "," except the 16th of the last row.
			if (r < rows - 1 || i < 15)
				s += ",";
		}
		s += "\n";
	}
	return s + "};\n\n";
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3 || (std::strcmp(argv[1], "wd93") != 0 &&
			  std::strcmp(argv[1], "adp78") != 0)) {
		std::fprintf(stderr, "usage: gen_config wd93|adp78 BYTES\n");
		return 2;
	}
	const bool wd93 = std::strcmp(argv[1], "wd93") == 0;
	// A size that does not parse reads as 0, and nothing is written.
	const long long size = std::atoll(argv[2]);
	long long written = 0;
	while (written < size) {
		std::string block = wd93 ? wd93_block() : adp78_block();
		// A block that would overrun becomes blanks plus a newline filling exactly what remains:
		// for size 100, 90 written and a 30-byte block, 9 blanks and "\n" are written.
		if (written + static_cast<long long>(block.size()) > size)
			block = std::string(
					static_cast<size_t>(size - written - 1),
					' ') +
				"\n";
		std::fwrite(block.data(), 1, block.size(), stdout);
		written += static_cast<long long>(block.size());
	}
	return 0;
}
