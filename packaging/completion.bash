# bash completion of the Zelvo programs (zelvo, nexlo-server, nexlo, zelvo-sign), installed under
# each program's name. Commands and options come from the program's own --help, so they never
# fall behind it: the words after the program's name in its usage lines are its commands, every
# "--name" in the text is an option.
_zelvo_complete() {
    local cur prev words cword
    _init_completion || return
    local program="${words[0]}" help commands
    help=$(LC_ALL=C "$program" --help 2>/dev/null)
    commands=$(sed -n 's/^ *\(Usage\|or\): *[^ ][^ ]* \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\2/p' <<<"$help" | sort -u)
    if [ -n "$commands" ] && [ "$cword" -eq 1 ]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
        return
    fi
    case "$prev" in
        --data | --program | --catalogue)
            _filedir -d
            return
            ;;
    esac
    if [[ "$cur" == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(grep -o -- '--[a-z0-9][a-z0-9-]*' <<<"$help" | sort -u)" -- "$cur")
        return
    fi
    _filedir
}
complete -F _zelvo_complete zelvo nexlo-server nexlo zelvo-sign
