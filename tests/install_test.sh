#!/usr/bin/env bash
# The tool as it is installed and as Debian builds it on this machine, one
# function per check: reprotest builds the package twice, and the package is
# checked against the source. The package is built from the last commit (git
# archive HEAD), never from the work tree, so that build directories and
# uncommitted files cannot leak into it: commit before trusting what this
# says about the package. How the archive would take it (a clean chroot,
# piuparts, autopkgtest in a testbed of its own, lintian, hardening-check)
# is tests/archive_test.sh's.
#
#   bash tests/install_test.sh BUILD_DIR SOURCE_DIR
#
# Needs cmake, git, dpkg-dev, debhelper, lintian, reprotest, faketime,
# bash-completion, ansible-core and the package's Build-Depends;
# tests/check.sh installs them.
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected=$src/tests/data/examples/wd93.expected
example=(-c 0 -t 4 -f wd93 -i wd93.conf)

fail() {
	echo "FAIL: $*" >&2
	exit 1
}

# cmake --install --strip into a temporary prefix: the binary without symbols
# or debug information, the manual page, the licence, every example, the
# user's part of the README, and the bash completion where bash-completion
# finds it for that prefix; the installed binary rewrites the installed
# example as it should.
check_install() {
	local prefix=$work/prefix doc
	cmake --install "$build" --prefix "$prefix" --strip > /dev/null
	doc=$prefix/share/doc/cdrconf
	test -x "$prefix/bin/cdrconf" || fail "no bin/cdrconf"
	test -f "$prefix/share/man/man1/cdrconf.1" || fail "no manual page"
	cmp "$src/LICENSE" "$doc/copyright"
	diff -r "$src/examples" "$doc/examples" > /dev/null ||
		fail "the installed examples are not those of examples/"
	if readelf -S "$prefix/bin/cdrconf" | grep -Eq '\.symtab|\.debug_info'; then
		fail "cmake --install --strip left symbols in bin/cdrconf"
	fi
	(cd "$doc/examples" &&
		"$prefix/bin/cdrconf" "${example[@]}") | cmp - "$expected" ||
		fail "the installed tool rewrites the installed example wrongly"
	check_user_readme "$doc/README.md"
	XDG_DATA_DIRS=$prefix/share bash "$src/tests/completion_test.sh" > /dev/null ||
		fail "bash-completion does not find the installed completion, or it is wrong"
	echo "install: stripped binary, manual page, licence, examples, README, bash completion"
}

# The README a user gets: how to use the tool, not how to build or test it.
check_user_readme() {
	local readme=$1 section
	test -f "$readme" || fail "no $readme"
	for section in '## Usage' '## Exit status' '## Examples'; do
		grep -qx "$section" "$readme" || fail "$readme has no $section"
	done
	for section in '## Run every test' '## The source, bottom up'; do
		if grep -qx "$section" "$readme"; then
			fail "$readme has $section, which is for developers"
		fi
	done
}

# The source tree of HEAD in DIR/cdrconf, as a fresh clone would have it.
export_source() {
	local dir=$1
	mkdir -p "$dir"
	git -C "$src" archive --format=tar --prefix=cdrconf/ HEAD | tar -x -C "$dir" ||
		fail "the source is not a git checkout: $src"
}

# in_clean_env DIR COMMAND...: runs COMMAND in DIR/cdrconf, its output to
# DIR/build.log. Nothing of the caller's make or build environment reaches it, and SOURCE_DATE_EPOCH comes
# from debian/changelog as in any Debian build.
in_clean_env() {
	local dir=$1
	shift
	(cd "$dir/cdrconf" &&
		env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u SOURCE_DATE_EPOCH \
			-u DEB_BUILD_OPTIONS -u DEB_BUILD_PROFILES \
			-u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS "$@" > "$dir/build.log" 2>&1)
}

# dpkg-buildpackage -us -uc in DIR/cdrconf, with any further arguments.
build_package() {
	local dir=$1
	shift
	in_clean_env "$dir" dpkg-buildpackage -us -uc "$@" || {
		tail -n 40 "$dir/build.log" >&2
		fail "dpkg-buildpackage failed in $dir (log above)"
	}
}

# The version and date of the last commit's debian/changelog; the package
# checked below is the first of reprotest's two builds.
git -C "$src" show HEAD:debian/changelog > "$work/changelog"
version=$(dpkg-parsechangelog -l "$work/changelog" -SVersion)
arch=$(dpkg --print-architecture)
deb=$work/reprotest-out/control/cdrconf_${version}_$arch.deb
ansible_deb=$work/reprotest-out/control/cdrconf-ansible_${version}_all.deb

# One version everywhere: CMake's project, debian/changelog (and so the
# package) and the manual page's footer.
check_versions() {
	local cmake_version deb_version
	cmake_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
	deb_version=$(dpkg-deb -f "$deb" Version)
	[ -n "$cmake_version" ] || fail "no project version in $build/CMakeCache.txt"
	[ "$cmake_version" = "$deb_version" ] ||
		fail "CMake says $cmake_version, debian/changelog $deb_version"
	grep -qx "\.Os cdrconf $cmake_version" "$src/man/cdrconf.1" ||
		fail "the manual page's .Os does not name cdrconf $cmake_version"
	echo "versions: $cmake_version in CMake, debian/changelog and the manual page"
}

# One home page: debian/control's Homepage, debian/copyright's Source and the
# link under BUGS in the manual page.
check_homepage() {
	local homepage
	homepage=$(sed -n 's/^Homepage: //p' "$src/debian/control")
	[ -n "$homepage" ] || fail "debian/control has no Homepage"
	grep -qxF "Source: $homepage" "$src/debian/copyright" ||
		fail "debian/copyright's Source is not $homepage"
	grep -qxF ".Lk $homepage ," "$src/man/cdrconf.1" ||
		fail "the manual page's BUGS does not link $homepage"
	echo "home page: $homepage in debian/control, debian/copyright and the manual page"
}

# debian/changelog's date becomes SOURCE_DATE_EPOCH, to which the package's
# file times are clamped: a date after the commit would let the build time
# through into the .deb.
check_changelog_date() {
	local changelog commit
	changelog=$(dpkg-parsechangelog -l "$work/changelog" -STimestamp)
	commit=$(git -C "$src" log -1 --format=%ct HEAD)
	[ "$changelog" -le "$commit" ] ||
		fail "debian/changelog is dated after the last commit"
	echo "changelog date: not after the last commit"
}

# The .deb holds the tool, its manual page, copyright, changelog and examples;
# the packaged tool rewrites the packaged example as it should.
check_package_contents() {
	local root=$work/root
	dpkg-deb -c "$deb" | awk '{print $NF}' > "$work/contents"
	for path in ./usr/bin/cdrconf ./usr/share/man/man1/cdrconf.1.gz \
		./usr/share/doc/cdrconf/copyright ./usr/share/doc/cdrconf/changelog.gz \
		./usr/share/doc/cdrconf/examples/wd93.conf \
		./usr/share/doc/cdrconf/examples/adp78.conf \
		./usr/share/bash-completion/completions/cdrconf; do
		grep -qxF "$path" "$work/contents" || fail "the package has no $path"
	done
	dpkg-deb -x "$deb" "$root"
	gzip -t "$root/usr/share/man/man1/cdrconf.1.gz"
	# dh_compress compresses it from 4 KiB on.
	if [ -f "$root/usr/share/doc/cdrconf/README.md.gz" ]; then
		gzip -dc "$root/usr/share/doc/cdrconf/README.md.gz" > "$work/README.md"
	else
		cp "$root/usr/share/doc/cdrconf/README.md" "$work/README.md" ||
			fail "the package has no README.md"
	fi
	check_user_readme "$work/README.md"
	(cd "$root/usr/share/doc/cdrconf/examples" &&
		"$root/usr/bin/cdrconf" "${example[@]}") | cmp - "$expected" ||
		fail "the packaged tool rewrites the packaged example wrongly"
	echo "package contents: tool, manual page, copyright, changelog, README, examples, bash completion"
}

# The collection's package: the collection where ansible-core finds it, the
# module of this source, a dependency on ansible-core (or ansible) and no
# recommendation; ansible-doc renders the packaged module.
check_ansible_package() {
	local root=$work/ansible-root
	local collection=usr/share/ansible/collections/ansible_collections/cdrconf/cdrconf
	dpkg-deb -c "$ansible_deb" | awk '{print $NF}' > "$work/ansible-contents"
	for path in "./$collection/galaxy.yml" "./$collection/meta/runtime.yml" \
		"./$collection/plugins/modules/cdrconf.py" ./usr/share/doc/cdrconf-ansible/README.md \
		./usr/share/doc/cdrconf-ansible/copyright ./usr/share/doc/cdrconf-ansible/changelog.gz; do
		grep -qxF "$path" "$work/ansible-contents" || fail "cdrconf-ansible has no $path"
	done
	[ "$(dpkg-deb -f "$ansible_deb" Architecture)" = all ] ||
		fail "cdrconf-ansible is not Architecture: all"
	[ "$(dpkg-deb -f "$ansible_deb" Depends)" = "ansible-core | ansible" ] ||
		fail "cdrconf-ansible depends on $(dpkg-deb -f "$ansible_deb" Depends)"
	[ -z "$(dpkg-deb -f "$ansible_deb" Recommends)" ] ||
		fail "cdrconf-ansible recommends $(dpkg-deb -f "$ansible_deb" Recommends)"
	dpkg-deb -x "$ansible_deb" "$root"
	cmp "$src/ansible/plugins/modules/cdrconf.py" "$root/$collection/plugins/modules/cdrconf.py" ||
		fail "cdrconf-ansible's module is not the module of ansible/"
	ANSIBLE_COLLECTIONS_PATH=$root/usr/share/ansible/collections ANSIBLE_HOME=$work/ansible-home \
		ansible-doc cdrconf.cdrconf.cdrconf > "$work/ansible-doc" 2>&1 ||
		fail "ansible-doc cannot render the packaged module: $(cat "$work/ansible-doc")"
	grep -qF "($root/$collection/plugins/modules/cdrconf.py)" "$work/ansible-doc" ||
		fail "ansible-doc did not read the packaged module: $(head -n 3 "$work/ansible-doc")"
	echo "cdrconf-ansible: the collection, Depends: ansible-core | ansible, ansible-doc renders it"
}

# Debian's build links the C++ runtime dynamically, and the package depends
# on it, so that its security fixes reach the tool.
check_dynamic_runtime() {
	readelf -d "$work/root/usr/bin/cdrconf" | grep -q 'NEEDED.*\[libstdc++\.so' ||
		fail "the packaged tool does not load libstdc++"
	dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' ||
		fail "the package does not depend on libstdc++6"
	echo "C++ runtime: linked dynamically, and a dependency"
}



# The README's first command in a fresh tree, then the source package: the
# build directory it made stays out of the package (debian/source/options),
# and lintian finds nothing in the source package.
check_source_after_first_command() {
	local dir=$work/first-command
	export_source "$dir"
	(cd "$dir/cdrconf" && cmake --preset default > /dev/null &&
		cmake --build --preset tool > /dev/null &&
		build/cdrconf -c 0 -t 4 -f wd93 -i examples/wd93.conf) |
		cmp - "$expected" || fail "the README's first command does not work"
	build_package "$dir" -S
	if tar -tf "$dir/cdrconf_$version.tar.xz" | grep -E '^cdrconf/(build|obj-)'; then
		fail "a build directory went into the source package"
	fi
	(cd "$dir" && lintian --pedantic --display-info --fail-on error,warning,pedantic \
		"cdrconf_$version.dsc") \
		2> >(grep -vx 'running with root privileges is not recommended!' >&2) ||
		fail "lintian found tags in the source package made after the first command"
	echo "source package after the first command: no build directory, no lintian tag"
}



# reprotest on the commit: a build with its tests, then one under the
# variations another machine may bring (environment, build path, home, CPU
# count, locale, exec path, time through faketime, umask, time zone, ASLR);
# both pass their tests, and their .deb files are the same. Both build under
# eatmydata, as packagers often build: the tests must stand the preloads
# that the build inherits, eatmydata's and faketime's. The first build's
# packages are kept for the checks below.
check_reprotest() {
	local dir=$work/reprotest
	export_source "$dir"
	in_clean_env "$dir" reprotest --vary=-fileordering,-user_group,-domain_host,-kernel \
		--store-dir="$work/reprotest-out" \
		-c 'eatmydata dpkg-buildpackage -us -uc -b' . '../*.deb' -- null || {
		tail -n 60 "$dir/build.log" >&2
		fail "reprotest failed (log above)"
	}
	grep -qx 'Reproduction successful' "$dir/build.log" || {
		tail -n 60 "$dir/build.log" >&2
		fail "reprotest did not report the .deb files identical"
	}
	echo "reprotest: .deb files identical under its variations, tests run"
}

echo "package of commit $(git -C "$src" rev-parse --short HEAD)"
check_install
check_homepage
check_changelog_date
check_source_after_first_command
check_reprotest
check_versions
check_package_contents
check_ansible_package
check_dynamic_runtime
