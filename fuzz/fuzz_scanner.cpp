// Fuzzes the scanner alone: a pass that writes every token's text unchanged
// must reproduce its input exactly (up to the first 0 byte, or as a prefix
// when a match grew too long), and the hooks never hold more than 20
// characters given back.
#include "fuzz_common.h"
#include "scanner/scanner.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	string_hooks::install(text);
	int kind;
	while ((kind = yylex()) != TK_END) {
		FUZZ_CHECK(kind > TK_END && kind <= TK_OTHER);
		FUZZ_CHECK(yytext[0] != '\0');
		my_output(yytext);
	}
	FUZZ_CHECK(yytext[0] == '\0');
	FUZZ_CHECK(yylex() == TK_END);
	const std::string expected = up_to_zero(text);
	if (yytoolong)
		FUZZ_CHECK(expected.compare(0, string_hooks::output.size(),
					    string_hooks::output) == 0);
	else
		FUZZ_CHECK(string_hooks::output == expected);
	FUZZ_CHECK(string_hooks::pending_max <= 20);
	return 0;
}
