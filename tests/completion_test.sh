#!/usr/bin/env bash
# What bash completes on cdrconf's command line, through bash-completion.
#
#   bash tests/completion_test.sh [FILE]
#
# With FILE, that completion script is loaded; without, the one that
# bash-completion finds for the command cdrconf where it looks for it
# (/usr/share/bash-completion/completions, and the share/ directories of
# XDG_DATA_DIRS), as it does when cdrconf is typed.
set -uo pipefail
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || {
	echo "FAIL: no $bash_completion (Debian's package bash-completion)" >&2
	exit 1
}
# shellcheck source=/dev/null
. "$bash_completion"
if [ $# -gt 0 ]; then
	# shellcheck source=/dev/null
	. "$1"
else
	__load_completion cdrconf
fi
function=$(complete -p cdrconf 2>/dev/null | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || {
	echo "FAIL: no completion for cdrconf was loaded" >&2
	exit 1
}

# A directory to complete file names in.
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
mkdir "$files/sub"
touch "$files/wd93.conf" "$files/adp78.conf"
cd "$files" || exit 1

failed=0
# expect LINE WORDS: completing at the end of LINE offers WORDS (sorted,
# blank-separated; "" for nothing).
expect() {
	local line=$1 want=$2 got
	COMP_LINE=$line
	COMP_POINT=${#line}
	read -ra COMP_WORDS <<< "$line"
	[[ $line == *' ' ]] && COMP_WORDS+=('')
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMPREPLY=()
	"$function" cdrconf "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
	if [ "$got" != "$want" ]; then
		echo "FAIL: '$line<Tab>' offers '$got', not '$want'" >&2
		failed=1
	fi
}

expect 'cdrconf -f ' 'adp78 wd93'
expect 'cdrconf -f w' 'wd93'
expect 'cdrconf -c 0 -t 4 -f ' 'adp78 wd93'
expect 'cdrconf ' '-c -f -i -o -t'
expect 'cdrconf -c 0 -' '-c -f -i -o -t'
expect 'cdrconf -c ' ''
expect 'cdrconf -f wd93 -t ' ''
expect 'cdrconf -i ' 'adp78.conf sub wd93.conf'
expect 'cdrconf -f wd93 -o w' 'wd93.conf'
expect 'cdrconf -c0 -i a' 'adp78.conf'
expect 'cdrconf wd93.conf -f ' ''
expect 'cdrconf -- -f ' ''
[ "$failed" = 0 ] && echo "completion: cdrconf -f offers adp78 and wd93, -i and -o files"
exit "$failed"
