# bash completion for cdrconf(1), loaded by bash-completion: the options,
# the two file kinds after -f, file names after -i and -o, and nothing after
# -c and -t, which take a number. Like the program's getopt, it reads the
# options up to the first word that is not one, or up to --; it offers
# nothing behind them, which the program would ignore.

_cdrconf()
{
	local cur prev words cword
	_init_completion || return

	local i
	for ((i = 1; i < cword; i++)); do
		case ${words[i]} in
		-[ctiof]) ((i++)) ;;
		-[ctiof]?*) ;;
		*) return ;; # --, or the first word that is no option
		esac
	done
	# The word before is an option that wants this one.
	if ((i > cword)); then
		case $prev in
		-f) COMPREPLY=($(compgen -W 'adp78 wd93' -- "$cur")) ;;
		-i | -o) _filedir ;;
		esac
		return
	fi
	COMPREPLY=($(compgen -W '-c -t -i -o -f' -- "$cur"))
} &&
	complete -F _cdrconf cdrconf
