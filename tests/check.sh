#!/usr/bin/env bash
# Builds cdrconf and runs every test: first the README's first command as a
# new user meets it (no GoogleTest, no Google Benchmark), then the release
# build with every test (with the manual page, the install, and the Debian
# package built twice by reprotest), the Debian package through the
# archive's gates (sbuild in a clean chroot, piuparts, autopkgtest in a
# testbed of its own, lintian, hardening-check), a second build under
# AddressSanitizer and UndefinedBehaviorSanitizer, a quick run of the
# benchmark, and a bounded run of the fuzzers over their corpus. It needs
# root: it installs what is missing, and the fault tests mount filesystems.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the checks need, from Debian's packages, where it is missing.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
command -v mandoc >/dev/null || need+=(mandoc)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-buildpackage >/dev/null || need+=(dpkg-dev)
command -v dh >/dev/null || need+=(debhelper)
dpkg-query -W -f '${Status}' build-essential 2>/dev/null | grep -q 'ok installed' ||
	need+=(build-essential)
command -v hardening-check >/dev/null || need+=(devscripts)
command -v lintian >/dev/null || need+=(lintian)
command -v git >/dev/null || need+=(git)
[ -x /usr/bin/time ] || need+=(time)
command -v mkfs.ext2 >/dev/null && command -v chattr >/dev/null || need+=(e2fsprogs)
command -v mount >/dev/null || need+=(mount)
command -v strace >/dev/null || need+=(strace)
command -v setfacl >/dev/null || need+=(acl)
command -v setfattr >/dev/null || need+=(attr)
command -v mkfs.xfs >/dev/null || need+=(xfsprogs)
command -v mkfs.btrfs >/dev/null || need+=(btrfs-progs)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/share/bash-completion/bash_completion ] || need+=(bash-completion)
command -v autopkgtest >/dev/null || need+=(autopkgtest)
command -v reprotest >/dev/null || need+=(reprotest)
command -v faketime >/dev/null || need+=(faketime)
command -v eatmydata >/dev/null || need+=(eatmydata)
# The Ansible collection's tests: ansible-core, an sshd of their own, and
# validate-modules offline.
command -v ansible-playbook >/dev/null || need+=(ansible-core)
[ -x /usr/sbin/sshd ] || need+=(openssh-server)
command -v ssh >/dev/null || need+=(openssh-client)
/usr/bin/python3 -c 'import voluptuous' 2>/dev/null || need+=(python3-voluptuous)
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
	need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
	export DEBIAN_FRONTEND=noninteractive
	apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null
fi

# The README's first command on a machine without the test libraries: it
# configures, builds the tool alone and rewrites the example.
fresh=$(mktemp -d)
trap 'rm -rf "$fresh"' EXIT
cmake --preset default -B "$fresh" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
	-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > /dev/null
cmake --build "$fresh" --target cdrconf > /dev/null
"$fresh/cdrconf" -c 0 -t 4 -f wd93 -i examples/wd93.conf |
	cmp - tests/data/examples/wd93.expected
echo "first command: the tool alone builds and rewrites the example"

cmake --workflow --preset check
bash tests/archive_test.sh
cmake --workflow --preset sanitize
bash bench/run.sh --quick
bash fuzz/run.sh "${FUZZ_SECONDS:-60}"
