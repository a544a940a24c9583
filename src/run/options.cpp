// The command line: its options and their number arguments.
#include "run/run.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char *kind_name(int kind)
{
	// Any kind other than KIND_ADP78, KIND_ASK included, is named "wd93".
	return kind == KIND_ADP78 ? "adp78" : "wd93";
}

int read_number(const char *text, int32_t *value)
{
	char *end;
	// Base 0 takes the 0x and leading-0 prefixes; text after the number is ignored, so "12abc"
	// gives 12.
	long long v = std::strtoll(text, &end, 0);
	if (end == text)
		return 0;
	// An overflowing "5000000000" becomes 2147483647.
	if (v > INT32_MAX)
		v = INT32_MAX;
	else if (v < INT32_MIN)
		v = INT32_MIN;
	*value = static_cast<int32_t>(v);
	return 1;
}

int get_options(int argc, char **argv, run_settings *settings)
{
	*settings = {-1, -1, KIND_ASK, "", ""};
	// "+": stop at the first word that is not an option, never permute.
	int c;
	// Every letter takes an argument, and a repeated option keeps its last value.
	while ((c = getopt(argc, argv, "+c:t:i:o:f:")) != -1) {
		switch (c) {
		case 'c':
			if (!read_number(optarg, &settings->bus))
				return 0;
			break;
		case 't':
			if (!read_number(optarg, &settings->target))
				return 0;
			break;
		case 'i':
			settings->input_path = optarg;
			break;
		case 'o':
			settings->output_path = optarg;
			break;
		case 'f':
			if (std::strcmp(optarg, "wd93") == 0)
				settings->kind = KIND_WD93;
			else if (std::strcmp(optarg, "adp78") == 0)
				settings->kind = KIND_ADP78;
			else
				return 0;
			break;
		default:
			// getopt answers '?' for an unknown letter or a missing argument.
			return 0;
		}
	}
	return 1;
}
