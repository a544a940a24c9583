#!/usr/bin/env bash
# The cost per host of the Ansible module against ansible.builtin.replace:
# the same fleet of local hosts (tests/ansible/fleet.py: a driver file each,
# both kinds, various buses and target ids), rewritten by the module
# (tests/ansible/rewrite.yml) and edited by one regular expression a host
# (bench/ansible_replace.yml), each from fresh copies of the files and then
# once more on the files as they are (nothing left to change), with the same
# forks. Rounds alternate the two, and each figure is the median of the
# rounds, in seconds of wall-clock time per host. Reported, never checked.
#
#   bash bench/ansible_fleet.sh BINARY [HOSTS [ROUNDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$1 hosts=${2:-50} rounds=${3:-3} forks=8
if ! command -v ansible-playbook > /dev/null; then
	echo "fleet of $hosts hosts: skipped, ansible-playbook is missing (Debian's package ansible-core)"
	exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 tests/ansible/fleet.py make "$work/fleet" "$hosts" . "$binary"
set -a
. "$work/fleet/env"
set +a

# play NAME PLAYBOOK: runs PLAYBOOK over the fleet; prints its wall-clock
# seconds and the number of hosts it changed.
play() {
	local start end
	start=$(date +%s.%N)
	ansible-playbook -i "$work/fleet/inventory" -f "$forks" "$2" > "$work/$1.out" 2>&1 || {
		tail -n 30 "$work/$1.out" >&2
		echo "the $1 run failed" >&2
		exit 1
	}
	end=$(date +%s.%N)
	echo "$start $end $(grep -Ec '^h[0-9]+ +: ok=1 +changed=1 ' "$work/$1.out")"
}

fresh() {
	for dir in "$work"/fleet/hosts/*/; do
		cp "$dir/original" "$dir/driver.conf"
	done
}

: > "$work/times"
for ((r = 0; r < rounds; r++)); do
	for tool in module replace; do
		playbook=tests/ansible/rewrite.yml
		[ $tool = replace ] && playbook=bench/ansible_replace.yml
		fresh
		read -r start end changed < <(play "$tool-change" "$playbook")
		[ "$changed" = "$hosts" ] || {
			echo "$tool changed $changed of $hosts hosts on fresh files" >&2
			exit 1
		}
		echo "$tool change $start $end" >> "$work/times"
		read -r start end changed < <(play "$tool-again" "$playbook")
		[ "$changed" = 0 ] || {
			echo "$tool changed $changed hosts on a second run" >&2
			exit 1
		}
		echo "$tool again $start $end" >> "$work/times"
	done
done
# The module's files are what the binary writes (the last module round
# rewrote them; the replace rounds started from fresh copies since).
fresh
play module-check tests/ansible/rewrite.yml > /dev/null
for dir in "$work"/fleet/hosts/*/; do
	cmp -s "$dir/driver.conf" "$dir/expected" || {
		echo "the module's text differs from the binary's in $dir" >&2
		exit 1
	}
done

python3 - "$work/times" "$hosts" "$rounds" "$forks" <<'EOF'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    tool, run, start, end = line.split()
    times.setdefault((tool, run), []).append(float(end) - float(start))
hosts, rounds, forks = int(sys.argv[2]), sys.argv[3], sys.argv[4]
per_host = {key: statistics.median(t) / hosts for key, t in times.items()}
print(f'fleet of {hosts} local hosts, {forks} forks, median of {rounds} rounds, seconds per host:')
for run, what in (('change', 'fresh files, every host changed'),
                  ('again', 'second run, nothing to change')):
    m, r = per_host[('module', run)], per_host[('replace', run)]
    print(f'  {what}: cdrconf module {m:.3f} s, ansible.builtin.replace {r:.3f} s: {m / r:.2f}x')
EOF
