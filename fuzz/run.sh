#!/usr/bin/env bash
# Builds the fuzz targets, replays the corpus through each, then fuzzes each
# for the given number of seconds (default 60). New inputs go to a scratch
# folder; a finding fails the run and is left as fuzz-*.crash in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --preset fuzz > /dev/null
cmake --build --preset fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for target in scanner passes; do
	bin=build-fuzz/fuzz_$target
	corpus=fuzz/corpus/$target
	echo "fuzz_$target: replaying $(ls "$corpus" | wc -l) inputs"
	"$bin" -runs=0 "$corpus" 2>"$scratch/replay.log" ||
		{ cat "$scratch/replay.log"; exit 1; }
	echo "fuzz_$target: fuzzing for $seconds s"
	mkdir -p "$scratch/$target"
	"$bin" -max_total_time="$seconds" -timeout=5 -max_len=8192 \
		-dict=fuzz/cdrconf.dict -artifact_prefix="build-fuzz/fuzz-$target-" \
		-print_final_stats=1 "$scratch/$target" "$corpus" 2>"$scratch/fuzz.log" ||
		{ tail -n 40 "$scratch/fuzz.log"; exit 1; }
	grep -E '^stat::number_of_executed_units' "$scratch/fuzz.log"
done
echo "fuzz: 2 passed, 0 failed"
