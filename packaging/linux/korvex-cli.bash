# bash completion of korvex-cli: its options as its --help names them, the ports of its
# port list (korvex-cli --list-ports, the first field of each line: an adapter of another
# USB identity may still be named) after --port, files after --file.
_korvex_cli() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --port)
            local ports
            ports=$("$1" --list-ports 2>/dev/null | cut -f1)
            COMPREPLY=($(compgen -W "$ports" -- "$cur"))
            return
            ;;
        --file)
            _filedir
            return
            ;;
        --max-repeats)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        local options
        options=$("$1" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]+' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
} &&
    complete -F _korvex_cli korvex-cli
