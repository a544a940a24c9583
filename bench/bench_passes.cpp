// Both editor passes over in-memory text, with lean in-memory hooks: the
// scanner and editors alone, without file I/O. Reports bytes per second.
#include "editors/editors.h"
#include "io/hooks.h"
#include "scanner/scanner.h"
#include "support/files.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const char *in_pos;
const char *in_end;
int given_back[YYLMAX]; // the most one match can give back
int given_back_depth;
std::string out;

int memory_input()
{
	if (given_back_depth > 0)
		return given_back[--given_back_depth];
	return in_pos < in_end ? static_cast<unsigned char>(*in_pos++) : 0;
}

void memory_unput(int c)
{
	given_back[given_back_depth++] = c;
}

void memory_output(const char *s)
{
	out += s;
}

// Configuration text of the kind, made by the generator beside this file.
std::string generated(const char *kind, int bytes)
{
	const std::string command = std::string(GEN_CONFIG) + " " + kind + " " +
				    std::to_string(bytes);
	return command_output(command);
}

void run_pass(benchmark::State &state, const char *kind)
{
	const std::string text = generated(kind, 4 << 20);
	if (text.empty()) {
		state.SkipWithError("no generated text");
		return;
	}
	out.reserve(text.size() * 2);
	const bool wd93 = kind[0] == 'w';
	for (auto _ : state) {
		scanner_reset();
		in_pos = text.data();
		in_end = text.data() + text.size();
		given_back_depth = 0;
		out.clear();
		my_input = memory_input;
		my_unput = memory_unput;
		my_output = memory_output;
		int ok = wd93 ? edit_wd93(0, 4)
			      : edit_adp78(1, 2, adp_recorder_option);
		if (!ok)
			state.SkipWithError("the pass failed");
		benchmark::DoNotOptimize(out.data());
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
				static_cast<int64_t>(text.size()));
}

void BM_wd93_pass(benchmark::State &state)
{
	run_pass(state, "wd93");
}
void BM_adp78_pass(benchmark::State &state)
{
	run_pass(state, "adp78");
}

BENCHMARK(BM_wd93_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_adp78_pass)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
