#!/usr/bin/env bash
# Builds cdrconf and runs every test: the release build (with the manual page,
# install and package checks), a second build under AddressSanitizer and
# UndefinedBehaviorSanitizer, a quick run of the benchmark, and a bounded run
# of the fuzzers over their corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the checks need, from Debian's packages, where it is missing.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v mandoc >/dev/null || need+=(mandoc)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
[ -x /usr/bin/time ] || need+=(time)
command -v mkfs.ext2 >/dev/null && command -v chattr >/dev/null || need+=(e2fsprogs)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
	need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake --workflow --preset default
cmake --workflow --preset sanitize
bash bench/run.sh --quick
bash fuzz/run.sh "${FUZZ_SECONDS:-60}"
