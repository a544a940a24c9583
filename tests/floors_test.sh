#!/usr/bin/env bash
# The floors of src/ include one way, from the top down: run, output, then
# editors, scanner and io at the bottom. A file may include headers of its
# own floor and of the floors its floor stands on, never of one above.
set -euo pipefail
src=${1:-$(dirname "$0")/../src}
# Each floor, and the floors it may include besides its own.
declare -A below=(
	[io]=""
	[scanner]="io"
	[editors]="scanner io"
	[output]="io"
	[run]="output editors scanner io"
)
bad=0
for floor in "${!below[@]}"; do
	allowed=" $floor ${below[$floor]} "
	while IFS=: read -r file _ include; do
		to=${include#*\"}
		to=${to%%/*}
		if [[ $allowed != *" $to "* ]]; then
			echo "$file includes $to, a floor it does not stand on: $include"
			bad=1
		fi
	done < <(grep -Hn '^#include "' "$src/$floor"/*.{h,cpp} 2>/dev/null || true)
done
exit $bad
