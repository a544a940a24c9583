#!/usr/bin/env bash
# Builds cdrconf and runs every test: the release build, then a second build
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build needs, from Debian's packages, where it is missing.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
if [ ${#need[@]} -gt 0 ]; then
	apt-get update -qq && apt-get install -y -qq "${need[@]}"
fi

cmake --workflow --preset default
cmake --workflow --preset sanitize
