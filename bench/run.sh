#!/usr/bin/env bash
# Measures cdrconf on generated configuration text, all figures from this one
# run: throughput against cat and a plain read/write copy (dd bs=64K) on
# 64 MiB files, instructions per input byte (callgrind, whole process) on
# 4 MiB files, peak resident memory at 1, 64 and 256 MiB, a 4 KiB file against
# cat, and the passes alone over in-memory text (Google Benchmark).
#
#   bash bench/run.sh           the full measurement (a few minutes)
#   bash bench/run.sh --quick   small files and few runs: a smoke test
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = --quick ] && quick=1

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v valgrind >/dev/null || need+=(valgrind)
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
if [ ${#need[@]} -gt 0 ]; then
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi

cmake --preset default > /dev/null
cmake --build build --target cdrconf gen_config bench_passes > /dev/null
tool=build/cdrconf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

MiB=$((1024 * 1024))
if [ $quick = 1 ]; then
	big=$((1 * MiB)) calls=$((256 * 1024)) huge=$((4 * MiB)) runs=2 small_runs=10
else
	big=$((64 * MiB)) calls=$((4 * MiB)) huge=$((256 * MiB)) runs=10 small_runs=300
fi

args_for() { # the command line for kind $1 and file $2
	if [ "$1" = wd93 ]; then echo "-c 0 -t 4 -f wd93 -i $2"; else echo "-c 1 -t 2 -f adp78 -i $2"; fi
}

median() { # the median time, in seconds, of command $2 in hyperfine's JSON $1
	python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(r[int(sys.argv[2])]["median"])' "$1" "$2"
}

for kind in wd93 adp78; do
	echo "== $kind"
	for size in 4096 $MiB $calls $big $huge; do
		[ -f "$work/$kind.$size" ] || build/gen_config $kind $size > "$work/$kind.$size"
	done
	f=$work/$kind.$big
	hyperfine -N --warmup 2 --runs $runs --export-json "$work/t.json" \
		"$tool $(args_for $kind "$f")" "cat $f" "dd if=$f of=/dev/stdout bs=64K status=none" > /dev/null 2>&1
	t_tool=$(median "$work/t.json" 0) t_cat=$(median "$work/t.json" 1) t_dd=$(median "$work/t.json" 2)
	awk -v s=$big -v a=$t_tool -v c=$t_cat -v d=$t_dd 'BEGIN {
		printf "throughput on %d MiB: cdrconf %.0f MB/s, cat %.0f MB/s, dd %.0f MB/s; cdrconf takes %.1fx cat, %.1fx dd\n",
			s / 1048576, s / a / 1e6, s / c / 1e6, s / d / 1e6, a / c, a / d }'

	f=$work/$kind.$calls
	valgrind --tool=callgrind --callgrind-out-file=/dev/null $tool $(args_for $kind "$f") \
		> /dev/null 2> "$work/cg.log"
	ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.log")
	awk -v i=$ir -v s=$calls 'BEGIN { printf "instructions per byte on %d KiB: %.1f\n", s / 1024, i / s }'

	printf 'peak resident memory:'
	for size in $(printf '%s\n' $MiB $big $huge | sort -nu); do
		/usr/bin/time -f %M -o "$work/rss" $tool $(args_for $kind "$work/$kind.$size") > /dev/null
		printf ' %d MiB: %d KiB;' $((size / MiB)) "$(cat "$work/rss")"
	done
	echo

	f=$work/$kind.4096
	hyperfine -N --warmup 20 --runs $small_runs --export-json "$work/s.json" \
		"$tool $(args_for $kind "$f")" "cat $f" > /dev/null 2>&1
	awk -v a=$(median "$work/s.json" 0) -v c=$(median "$work/s.json" 1) 'BEGIN {
		printf "4 KiB file: cdrconf %.0f us, cat %.0f us: %.2fx cat\n", a * 1e6, c * 1e6, a / c }'
done

echo "== passes over in-memory text"
build/bench_passes --benchmark_min_time=$([ $quick = 1 ] && echo 0.01 || echo 1) 2>/dev/null |
	grep -E '^BM_'
