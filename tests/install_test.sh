#!/usr/bin/env bash
# Installs the built tool into a temporary prefix and builds its Debian
# package; both must give a binary that rewrites the example exactly as the
# built one does, and both must carry the manual page. The package carries
# its licence and changelog, and lintian finds no error and no warning in it.
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

example=(-c 0 -t 4 -f wd93 -i "$src/examples/wd93.conf")
"$build/cdrconf" "${example[@]}" > "$work/built.out"

cmake --install "$build" --prefix "$work/prefix" > /dev/null
test -x "$work/prefix/bin/cdrconf"
test -f "$work/prefix/share/man/man1/cdrconf.1"
"$work/prefix/bin/cdrconf" "${example[@]}" > "$work/installed.out"
cmp "$work/built.out" "$work/installed.out"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" > /dev/null)
deb=$(ls "$work"/*.deb)
dpkg-deb -c "$deb" > "$work/contents"
grep -q '\./usr/bin/cdrconf$' "$work/contents"
grep -q '\./usr/share/man/man1/cdrconf\.1\.gz$' "$work/contents"
grep -q '\./usr/share/doc/cdrconf/copyright$' "$work/contents"
grep -q '\./usr/share/doc/cdrconf/changelog\.gz$' "$work/contents"
# lintian warns that it runs as root, which CI does: only its tags count.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'root privileges' >&2)
dpkg-deb -x "$deb" "$work/root"
gzip -t "$work/root/usr/share/man/man1/cdrconf.1.gz"
"$work/root/usr/bin/cdrconf" "${example[@]}" > "$work/packaged.out"
cmp "$work/built.out" "$work/packaged.out"
echo "installed and packaged: $(basename "$deb")"
