#!/usr/bin/env bash
# Measures cdrconf on generated configuration text, all figures from this one
# run, for two builds: the default preset's (build/, static C++ runtime) and
# one with the flags of the Debian package (build-bench-debian/: the flags of
# dpkg-buildflags as debian/rules sets it up, the dynamic C++ runtime). For
# each kind of text: throughput side by side with cat, a plain read/write
# copy (dd bs=64K) and a flex -Cf rewriter of the same token
# language that does the same rewrite (bench/flex_rewrite.l) on 64 MiB files;
# instructions per input byte (callgrind, whole process) on 4 MiB files; peak
# resident memory at 1, 64 and 256 MiB; a 4 KiB file against cat; then the
# passes alone over in-memory text (Google Benchmark); last, the Ansible
# module's cost per host beside ansible.builtin.replace on a fleet of local
# hosts (bench/ansible_fleet.sh, with the Debian flags' build). Times are
# reported, never checked: a slow or busy machine gives other figures, not a
# failure.
#
#   bash bench/run.sh           the full measurement (several minutes)
#   bash bench/run.sh --quick   small files and few runs, 10 hosts: a smoke test
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = --quick ] && quick=1

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v valgrind >/dev/null || need+=(valgrind)
command -v flex >/dev/null || need+=(flex)
command -v cc >/dev/null || need+=(gcc)
command -v dpkg-buildflags >/dev/null || need+=(dpkg-dev)
[ -x /usr/bin/time ] || need+=(time)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v ansible-playbook >/dev/null || need+=(ansible-core)
if [ ${#need[@]} -gt 0 ]; then
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The default build, as the README's first command makes it.
cmake --preset default > /dev/null
cmake --build build --target cdrconf gen_config bench_passes -j2 > /dev/null
# The Debian package's build: its flags come from dpkg-buildflags as
# debian/rules sets it up (DEB_BUILD_MAINT_OPTIONS, DEB_CXXFLAGS_MAINT_APPEND),
# with CPPFLAGS added to the compiler's flags as debhelper does for CMake.
debian_flags() { # dpkg-buildflags --get $1, under debian/rules
	printf 'print:\n\t@dpkg-buildflags --get %s\n' "$1" |
		make -s --no-print-directory -f debian/rules -f - print
}
deb_cxxflags="$(debian_flags CXXFLAGS) $(debian_flags CPPFLAGS)"
deb_ldflags=$(debian_flags LDFLAGS)
DEB_BUILD_MAINT_OPTIONS=$(sed -n 's/^export DEB_BUILD_MAINT_OPTIONS = //p' debian/rules)
[ -n "$DEB_BUILD_MAINT_OPTIONS" ] || {
	echo "debian/rules sets no DEB_BUILD_MAINT_OPTIONS" >&2
	exit 1
}
CXXFLAGS=$deb_cxxflags LDFLAGS=$deb_ldflags \
	cmake -S . -B build-bench-debian -DCMAKE_BUILD_TYPE=None \
	-DCDRCONF_HARDENING=OFF -DCDRCONF_STATIC_RUNTIME=OFF -DBUILD_TESTING=OFF \
	-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > /dev/null
cmake --build build-bench-debian --target cdrconf -j2 > /dev/null
# The flex rewriter, with the same flags.
flex -Cf -o "$work/flex_rewrite.c" bench/flex_rewrite.l
# shellcheck disable=SC2086 # the flags are words
cc $deb_cxxflags -o "$work/flex_rewrite" "$work/flex_rewrite.c" $deb_ldflags

tool=build/cdrconf
deb=build-bench-debian/cdrconf
flex_tool=$work/flex_rewrite
echo "default build: $tool (preset default); Debian's flags: $deb ($DEB_BUILD_MAINT_OPTIONS: $deb_cxxflags $deb_ldflags)"

MiB=$((1024 * 1024))
# Each time is the median of rounds times runs (small_runs for the 4 KiB file).
if [ $quick = 1 ]; then
	big=$((1 * MiB)) calls=$((256 * 1024)) huge=$((4 * MiB)) rounds=2 small_runs=5
else
	big=$((64 * MiB)) calls=$((4 * MiB)) huge=$((256 * MiB)) rounds=15 small_runs=30
fi

args_for() { # the command line for kind $1 and file $2
	if [ "$1" = wd93 ]; then echo "-c 0 -t 4 -f wd93 -i $2"; else echo "-c 1 -t 2 -f adp78 -i $2"; fi
}

flex_args_for() { # the flex rewriter's command line for kind $1 and file $2
	if [ "$1" = wd93 ]; then echo "wd93 0 4 $2"; else echo "adp78 1 2 $2"; fi
}

# The median time, in seconds, of each command, over $1 rounds of $2 runs
# (after $3 to warm up) of every command in turn: a machine that is slowed
# for a while by other work then slows every command alike, and the ratios
# hold better than with all runs of one command after all of another.
medians() {
	local rounds=$1 runs=$2 warmup=$3 r
	shift 3
	for ((r = 0; r < rounds; r++)); do
		hyperfine -N --warmup "$warmup" --runs "$runs" \
			--export-json "$work/round$r.json" "$@" > /dev/null 2>&1
	done
	python3 -c '
import json, statistics, sys
rounds = [json.load(open(f))["results"] for f in sys.argv[1:]]
print(*(statistics.median(t for r in rounds for t in r[i]["times"])
	for i in range(len(rounds[0]))))' "$work"/round*.json
	rm -f "$work"/round*.json
}

per_byte() { # instructions per byte of program $2... on file of size $1 (callgrind)
	local size=$1
	shift
	valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" > /dev/null 2> "$work/cg.log"
	sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg.log" |
		awk -v s="$size" '{ printf "%.1f", $1 / s }'
}

for kind in wd93 adp78; do
	echo "== $kind"
	for size in 4096 $MiB $calls $big $huge; do
		[ -f "$work/$kind.$size" ] || build/gen_config $kind $size > "$work/$kind.$size"
	done
	# The yardstick must do the very rewrite it is compared with.
	f=$work/$kind.$calls
	$tool $(args_for $kind "$f") > "$work/out.tool"
	$flex_tool $(flex_args_for $kind "$f") > "$work/out.flex"
	cmp -s "$work/out.tool" "$work/out.flex" || {
		echo "the flex rewriter's output differs from cdrconf's on $kind text" >&2
		exit 1
	}

	f=$work/$kind.$big
	read -r t_tool t_deb t_flex t_cat t_dd < <(medians $rounds 1 1 \
		"$tool $(args_for $kind "$f")" "$deb $(args_for $kind "$f")" \
		"$flex_tool $(flex_args_for $kind "$f")" "cat $f" \
		"dd if=$f of=/dev/stdout bs=64K status=none")
	awk -v s=$big -v a=$t_tool -v b=$t_deb -v f=$t_flex -v c=$t_cat -v d=$t_dd 'BEGIN {
		m = s / 1e6
		printf "throughput on %d MiB: default %.0f MB/s, Debian flags %.0f MB/s, flex -Cf %.0f MB/s, cat %.0f MB/s, dd %.0f MB/s\n",
			s / 1048576, m / a, m / b, m / f, m / c, m / d
		printf "  against flex -Cf: default %.2fx, Debian flags %.2fx its throughput\n", f / a, f / b
		printf "  time against cat / dd: default %.1fx / %.1fx, Debian flags %.1fx / %.1fx\n", a / c, a / d, b / c, b / d }'

	f=$work/$kind.$calls
	printf 'instructions per byte on %d KiB: default %s, Debian flags %s, flex -Cf %s\n' $((calls / 1024)) \
		"$(per_byte $calls $tool $(args_for $kind "$f"))" \
		"$(per_byte $calls $deb $(args_for $kind "$f"))" \
		"$(per_byte $calls $flex_tool $(flex_args_for $kind "$f"))"

	for build in default Debian; do
		b=$tool
		[ $build = Debian ] && b=$deb
		printf 'peak resident memory, %s:' "$build$([ $build = Debian ] && echo ' flags')"
		for size in $(printf '%s\n' $MiB $big $huge | sort -nu); do
			/usr/bin/time -f %M -o "$work/rss" $b $(args_for $kind "$work/$kind.$size") > /dev/null
			printf ' %d MiB: %d KiB;' $((size / MiB)) "$(cat "$work/rss")"
		done
		echo
	done

	f=$work/$kind.4096
	read -r t_tool t_deb t_cat < <(medians $rounds $small_runs 5 \
		"$tool $(args_for $kind "$f")" "$deb $(args_for $kind "$f")" "cat $f")
	awk -v a=$t_tool -v b=$t_deb -v c=$t_cat 'BEGIN {
		printf "4 KiB file: default %.0f us, Debian flags %.0f us, cat %.0f us: %.2fx and %.2fx cat\n",
			a * 1e6, b * 1e6, c * 1e6, a / c, b / c }'
done

echo "== passes over in-memory text (default build)"
build/bench_passes --benchmark_min_time=$([ $quick = 1 ] && echo 0.01 || echo 1) 2>/dev/null |
	grep -E '^BM_'

echo "== the Ansible module against ansible.builtin.replace (Debian flags' build)"
if [ $quick = 1 ]; then
	bash bench/ansible_fleet.sh "$deb" 10 1
else
	bash bench/ansible_fleet.sh "$deb" 50 3
fi
