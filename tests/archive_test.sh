#!/usr/bin/env bash
# The package of the last commit through the gates of Debian's archive, on a
# machine of its own: built by sbuild in a clean bookworm chroot (unshare
# mode, no root outside it) with its tests, installed, removed and purged by
# piuparts, tested as installed by autopkgtest in a fresh testbed (unshare
# backend), linted by lintian (pedantic), its programs checked by
# hardening-check. What the package holds is tests/install_test.sh's to
# check. Every binary package in the .changes goes through piuparts and
# autopkgtest. The first failing step fails the script and is named.
#
#   bash tests/archive_test.sh [SOURCE_DIR]
#
# Needs root and Debian's archive through the machine's apt sources: it
# installs what it needs where missing, gives root a range of subordinate ids
# (first in /etc/subuid and /etc/subgid) where it has none, and keeps the
# bookworm tarball it makes with mmdebstrap in $CDRCONF_ARCHIVE_CACHE
# (/var/cache/cdrconf-archive), reused while it is there: remove it to start
# from the archive as it is now. With CDRCONF_ARCHIVE_KEEP set to a new
# directory, the packages and logs are kept there.
set -euo pipefail
src=$(realpath "${1:-$(dirname "$0")/..}")
suite=bookworm
cache=${CDRCONF_ARCHIVE_CACHE:-/var/cache/cdrconf-archive}
tarball=$cache/$suite-buildd.tar.gz
if [ -n "${CDRCONF_ARCHIVE_KEEP:-}" ]; then
	mkdir "$CDRCONF_ARCHIVE_KEEP"
	work=$(realpath "$CDRCONF_ARCHIVE_KEEP")
else
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
fi
arch=$(dpkg --print-architecture)
step=
started=

fail() {
	echo "FAIL: $step: $*" >&2
	exit 1
}

# begin NAME: the step that runs now, named in a failure and timed.
begin() {
	finish
	step=$1
	started=$(date +%s)
}

finish() {
	[ -n "$step" ] || return 0
	echo "$step: $(($(date +%s) - started)) s"
}

# show_log FILE: the end of a log, before a failure.
show_log() {
	tail -n "${2:-60}" "$1" >&2
}

begin "install the tools"
need=()
for tool in mmdebstrap sbuild piuparts autopkgtest lintian git; do
	command -v "$tool" >/dev/null || need+=("$tool")
done
command -v newuidmap >/dev/null || need+=(uidmap)
command -v hardening-check >/dev/null || need+=(devscripts)
command -v dpkg-source >/dev/null || need+=(dpkg-dev)
command -v dh >/dev/null || need+=(debhelper) # the source package's clean
command -v objdump >/dev/null || need+=(binutils)
if [ ${#need[@]} -gt 0 ]; then
	export DEBIAN_FRONTEND=noninteractive
	{ apt-get update -qq && apt-get install -y -qq "${need[@]}"; } > "$work/apt.log" 2>&1 || {
		show_log "$work/apt.log"
		fail "apt-get install ${need[*]}"
	}
fi

# Root's subordinate ids, for sbuild's and autopkgtest's user namespaces: a
# range past every other one where root has none, and root's line first,
# since unshare --map-auto takes the first range it finds.
subordinate_ids() {
	local file=$1 line start
	line=$(grep -m1 '^root:' "$file" 2>/dev/null || true)
	if [ -z "$line" ]; then
		start=$(awk -F: '$2 + $3 > max { max = $2 + $3 } END { print max > 100000 ? max : 100000 }' \
			"$file" 2>/dev/null || echo 100000)
		line="root:$start:65536"
	fi
	if [ "$(head -n1 "$file" 2>/dev/null)" != "$line" ]; then
		{ echo "$line"; grep -v '^root:' "$file" 2>/dev/null || true; } > "$file.new"
		chmod 644 "$file.new"
		mv "$file.new" "$file"
	fi
}
begin "subordinate ids for root"
subordinate_ids /etc/subuid
subordinate_ids /etc/subgid

# The machine's own apt sources, and the settings it reaches them with.
apt_sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
	[ -f "$f" ] && grep -q '^[^#[:space:]]' "$f" && apt_sources+=("$f")
done
[ ${#apt_sources[@]} -gt 0 ] || {
	step="apt sources"
	fail "the machine has no apt sources"
}
apt_options() {
	local option value
	for option in Acquire::Check-Valid-Until Acquire::Check-Date \
		Acquire::http::Proxy Acquire::https::Proxy; do
		value=$(apt-config dump "$option" | sed -n "s|^$option \"\(.*\)\";\$|\1|p")
		[ -n "$value" ] && printf '%s "%s";\n' "$option" "$value"
	done
	return 0
}

begin "the $suite tarball"
mkdir -p "$cache"
(
	flock 9
	if [ ! -s "$tarball" ]; then
		apt_options > "$work/apt.conf"
		mmdebstrap --variant=buildd --format=tar --aptopt="$work/apt.conf" \
			"$suite" "$cache/new.tar.gz" "${apt_sources[@]}" \
			> "$work/mmdebstrap.log" 2>&1 || {
			show_log "$work/mmdebstrap.log"
			rm -f "$cache/new.tar.gz"
			exit 1
		}
		mv "$cache/new.tar.gz" "$tarball"
	fi
) 9> "$cache/lock" || fail "mmdebstrap $suite"

# The source package of the last commit, as a fresh clone would have it.
begin "source package"
mkdir -p "$work/source" "$work/out"
git -C "$src" archive --format=tar --prefix=cdrconf/ HEAD | tar -x -C "$work/source" ||
	fail "the source is not a git checkout: $src"
version=$(dpkg-parsechangelog -l "$work/source/cdrconf/debian/changelog" -SVersion)
distribution=$(dpkg-parsechangelog -l "$work/source/cdrconf/debian/changelog" -SDistribution)
(cd "$work/source" && dpkg-source -b cdrconf) > "$work/dpkg-source.log" 2>&1 || {
	show_log "$work/dpkg-source.log"
	fail "dpkg-source -b"
}
dsc=$work/source/cdrconf_$version.dsc

# sbuild in unshare mode: the build dependencies installed into the chroot
# from the archive, the package built as a build daemon builds it, the arch
# and the all packages, with the unit and program tests (dh_auto_test), for
# the distribution that debian/changelog names.
begin "sbuild"
(cd "$work/out" && sbuild --chroot-mode=unshare --chroot="$tarball" -d "$distribution" \
	--arch-any --arch-all --jobs=2 --no-run-lintian --no-run-piuparts \
	--no-run-autopkgtest "$dsc") > "$work/sbuild.log" 2>&1 || {
	show_log "$work/sbuild.log" 80
	fail "sbuild did not build the package (log above)"
}
changes=$work/out/cdrconf_${version}_$arch.changes
test -f "$changes" || fail "sbuild made no $changes"
build_log=$work/out/cdrconf_${version}_$arch.build
grep -aEq '^100% tests passed, 0 tests failed out of [1-9]' "$build_log" ||
	fail "dh_auto_test ran no test, or not all passed"
# The tests that the chroot could not run, named, and why (debian/rules
# prints the reasons).
skipped=$(grep -aE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$build_log" |
	sed -E 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/  \1/' || true)
reasons=$(grep -a -A1 ': Skipped$' "$build_log" | grep -av -e ': Skipped$' -e '^--$' |
	sort | uniq -c || true)
mapfile -t debs < <(dcmd --deb "$changes")
[ ${#debs[@]} -gt 0 ] || fail "no .deb in $changes"
echo "built: $(cd "$work/out" && dcmd --deb "$(basename "$changes")" | xargs)"
[ -z "$skipped" ] || printf 'skipped in the chroot:\n%s\nbecause (tests):\n%s\n' "$skipped" "$reasons"

# piuparts: every binary package installed together into the system of the
# tarball (essential, apt and build-essential), removed and purged, nothing
# left behind; the tarball's own apt sources kept. There is no earlier version in the
# archive to upgrade from.
begin "piuparts"
piuparts -d "$suite" -b "$tarball" --keep-sources-list --no-upgrade-test \
	"${debs[@]}" > "$work/piuparts.log" 2>&1 || {
	show_log "$work/piuparts.log"
	fail "piuparts failed (log above)"
}
grep -Eq '^([0-9hms.]+ )?INFO: PASS: All tests\.$' "$work/piuparts.log" || {
	show_log "$work/piuparts.log"
	fail "piuparts did not report PASS"
}

# autopkgtest in a testbed of its own made from the tarball (the unshare
# backend): the binary packages and each test's Depends installed from the
# archive (-U: the tarball holds no package lists), as Debian's CI does. A
# test may skip only for a restriction that the testbed cannot meet (a
# machine of its own, say); every other test passes.
begin "autopkgtest"
status=0
autopkgtest -U -o "$work/autopkgtest" "${debs[@]}" "$dsc" -- unshare --release "$suite" \
	--arch "$arch" --tarball "$tarball" > /dev/null 2>&1 || status=$?
# One line a test: NAME RESULT [why]. 2: some test was skipped.
summary=$work/autopkgtest/summary
if { [ "$status" -ne 0 ] && [ "$status" -ne 2 ]; } || [ ! -s "$summary" ] ||
	grep -Ev '^[^ ]+ +(PASS$|SKIP Test restriction .* requires testbed capability)' "$summary" > /dev/null; then
	show_log "$work/autopkgtest/log" 80
	fail "autopkgtest failed (status $status, log above)"
fi
sort -u "$summary" | sed 's/^/  /'

# lintian, pedantic, on the source package and everything the build made:
# no error, warning or pedantic tag (overrides, if any, carry their reason
# in debian/). lintian complains on standard error when run as root, as CI
# is: only that line is dropped.
begin "lintian"
lintian --pedantic --display-info --fail-on error,warning,pedantic "$dsc" "$changes" \
	> "$work/lintian.log" 2> >(grep -vx 'running with root privileges is not recommended!' >&2) || {
	cat "$work/lintian.log" >&2
	fail "lintian found tags"
}
cat "$work/lintian.log"

# hardening-check on every program and library of the packages, as they are
# installed: nothing to report but the control-flow protection, which no
# program built on Debian 12 shows (its C runtime's start files carry no
# CET property, so the linker drops the program's own); that the tool's own
# code has it is checked apart: main begins with endbr64.
begin "hardening-check"
root=$work/root
for deb in "${debs[@]}"; do
	dpkg-deb -x "$deb" "$root"
done
mapfile -t elves < <(find "$root" -path "$root/usr/lib/debug" -prune -o -type f -print |
	while read -r f; do
		[ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && echo "$f"
	done)
[ ${#elves[@]} -gt 0 ] || fail "no program in the packages"
hardening-check --quiet --nocfprotection "${elves[@]}" > "$work/hardening.log" 2>&1 || {
	cat "$work/hardening.log" >&2
	fail "hardening-check found a program without a protection"
}
[ ! -s "$work/hardening.log" ] || {
	cat "$work/hardening.log" >&2
	fail "hardening-check reported on a program"
}
cfi="not checked on $arch"
if [ "$arch" = amd64 ]; then
	cfi="in the tool's code"
	tool=$root/usr/bin/cdrconf
	entry=$(readelf -h "$tool" | awk '/Entry point address/ { print $4 }')
	# _start hands main to __libc_start_main in %rdi.
	main=$(objdump -d --start-address="$entry" --stop-address=$((entry + 64)) "$tool" |
		sed -n 's/.*lea .*(%rip),%rdi *# *\([0-9a-f]*\).*/\1/p' | head -n1)
	[ -n "$main" ] || fail "main not found from the entry point of $tool"
	objdump -d --start-address=0x"$main" --stop-address=$((0x$main + 4)) "$tool" |
		grep -q endbr64 || fail "the tool's code has no control-flow protection (main begins without endbr64)"
fi
echo "hardening-check: ${#elves[@]} program(s), every protection; control flow $cfi"
finish
echo "the archive's gates: sbuild, piuparts, autopkgtest, lintian, hardening-check passed"
