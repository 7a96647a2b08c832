#compdef korvex-cli
# zsh completion of korvex-cli, from the same list as the bash completion: its options as
# its --help names them, the ports of its port list (korvex-cli --list-ports, the first
# field of each line) after --port, files after --file.
local program=${(Q)words[1]}
local -a found
case ${words[CURRENT-1]} in
    --port)
        found=(${(f)"$($program --list-ports 2>/dev/null | cut -f1)"})
        compadd -a found
        return
        ;;
    --file)
        _files
        return
        ;;
    --max-repeats)
        _message 'number of repeats'
        return
        ;;
esac
if [[ $PREFIX == -* ]]; then
    found=(${(f)"$($program --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]+' | sort -u)"})
    compadd -a found
fi
