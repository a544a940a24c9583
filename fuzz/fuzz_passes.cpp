// Fuzzes both editor passes. The first byte chooses the kind (bit 0) and the
// bus (-1 to 6), the second the target id (-4 to 35); the rest is the text.
//   - Text in which no keyword of the kind occurs comes out unchanged, and
//     the pass succeeds.
//   - A successful pass is a fixed point: its output, rewritten again with
//     the same bus and target id, comes out the same and succeeds.
//   - The hooks never hold more than 20 characters given back.
#include "editors/editors.h"
#include "fuzz_common.h"
#include "scanner/scanner.h"

#include <cstddef>
#include <cstdint>

namespace {

struct pass_result {
	int ok;
	bool too_long;
	std::string output;
};

pass_result run_pass(int kind, int32_t bus, int32_t target,
		     const std::string &text)
{
	string_hooks::install(text);
	int ok = kind == 0 ? edit_wd93(bus, target)
			   : edit_adp78(bus, target, adp_recorder_option);
	FUZZ_CHECK(string_hooks::pending_max <= 20);
	return {ok, yytoolong, string_hooks::output};
}

bool holds_keyword(int kind, const std::string &text)
{
	if (kind != 0)
		return text.find("adp_device_options") != std::string::npos;
	return text.find("wd93mintimeout") != std::string::npos ||
	       text.find("wd93_syncenable") != std::string::npos ||
	       text.find("wd93_enable_disconnect") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const int kind = data[0] & 1;
	const int32_t bus = (data[0] >> 1) % 8 - 1;
	const int32_t target = data[1] % 40 - 4;
	const std::string text(reinterpret_cast<const char *>(data) + 2,
			       size - 2);

	pass_result first = run_pass(kind, bus, target, text);
	const std::string read = up_to_zero(text);
	if (first.too_long) {
		FUZZ_CHECK(read.compare(0, first.output.size(), first.output) ==
				   0 ||
			   holds_keyword(kind, read));
		return 0;
	}
	if (!holds_keyword(kind, read)) {
		FUZZ_CHECK(first.ok == 1);
		FUZZ_CHECK(first.output == read);
	}
	if (first.ok) {
		pass_result second = run_pass(kind, bus, target, first.output);
		FUZZ_CHECK(second.ok == 1);
		FUZZ_CHECK(!second.too_long);
		FUZZ_CHECK(second.output == first.output);
	}
	return 0;
}
