// Replays inputs through a fuzz target where there is no libFuzzer (the g++
// build): every file of the directories given, in name order, goes to the
// target's LLVMFuzzerTestOneInput once. A broken invariant aborts the target,
// and the replay with it. A directory that cannot be read or holds no file
// fails the replay, so that a moved corpus is not taken for a passing one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The regular files of dir in name order; empty when it cannot be read.
std::vector<std::filesystem::path> files_of(const char *dir)
{
	std::vector<std::filesystem::path> files;
	std::error_code ec;
	for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
		if (entry.is_regular_file())
			files.push_back(entry.path());
	std::sort(files.begin(), files.end());
	return files;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s directory...\n", argv[0]);
		return 2;
	}
	for (int i = 1; i < argc; ++i) {
		const std::vector<std::filesystem::path> files =
			files_of(argv[i]);
		if (files.empty()) {
			std::fprintf(stderr, "%s: no inputs in %s\n", argv[0],
				     argv[i]);
			return 1;
		}
		for (const std::filesystem::path &file : files) {
			std::ifstream in(file, std::ios::binary);
			if (!in) {
				std::fprintf(stderr, "%s: cannot read %s\n",
					     argv[0], file.c_str());
				return 1;
			}
			const std::string data(
				(std::istreambuf_iterator<char>(in)),
				std::istreambuf_iterator<char>());
			LLVMFuzzerTestOneInput(
				reinterpret_cast<const uint8_t *>(data.data()),
				data.size());
		}
		std::printf("%s: %zu inputs of %s replayed\n", argv[0],
			    files.size(), argv[i]);
	}
	return 0;
}
