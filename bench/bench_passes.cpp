// Both editor passes over in-memory text, through the string hooks that keep
// no record: the scanner and editors alone, without file I/O. Reports bytes
// per second.
#include "editors/editors.h"
#include "support/files.h"
#include "support/string_hooks.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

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
	string_hooks::output.reserve(text.size() * 2);
	const bool wd93 = kind[0] == 'w';
	for (auto _ : state) {
		string_hooks::install_unrecorded(text);
		int ok = wd93 ? edit_wd93(0, 4)
			      : edit_adp78(1, 2, adp_recorder_option);
		if (!ok)
			state.SkipWithError("the pass failed");
		benchmark::DoNotOptimize(string_hooks::output.data());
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
