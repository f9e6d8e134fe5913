# Bash completion for papermoons-capture.
# The options and which of them take a value are read from the program's own
# --help, so completion offers exactly what the installed program accepts.

# Prints "NAME PLACEHOLDER" for every option in the --help text of $1 (the
# placeholder is "-" for options without a value).
_papermoons_capture_options()
{
    "$1" --help 2>/dev/null | while IFS= read -r line; do
        # Option lines are indented and begin with a dash; the description
        # follows after a gap of two or more spaces.
        case $line in
        " "*-*) ;;
        *) continue ;;
        esac
        local column=${line#"${line%%[! ]*}"}
        [[ $column == -* ]] || continue
        column=${column%%"  "*}
        column=${column//,/ }
        column=${column//=/ }
        local names=() value=- word
        for word in $column; do
            if [[ $word == -* ]]; then
                names+=("$word")
            else
                value=$word
            fi
        done
        for word in "${names[@]}"; do
            printf '%s %s\n' "$word" "$value"
        done
    done
}

_papermoons_capture()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits --rate=29 into "--rate" "=" "29": complete it as --rate 29.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    local program=${COMP_WORDS[0]}
    COMPREPLY=()

    # The option table, read once per program path.
    if [[ ${_papermoons_capture_program-} != "$program" ]]; then
        _papermoons_capture_table=$(_papermoons_capture_options "$program")
        _papermoons_capture_program=$program
    fi

    local name value takes_value=
    while read -r name value; do
        if [[ $name == "$prev" && $value != - ]]; then
            takes_value=$value
            break
        fi
    done <<<"$_papermoons_capture_table"

    if [[ -n $takes_value ]]; then
        local values=
        case $prev in
        # The sizes at which every pixel of the show becomes a block of one
        # size: whole multiples of 320x200.
        -s | --size) values="1600x1200 960x800 3200x2400 640x400 320x200" ;;
        -r | --rate) values="70 60 50 30 29.97 30000/1001 25 24 24000/1001" ;;
        --scale) values="1 2 3 4 5 6 8 10" ;;
        esac
        [[ -n $values ]] && mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
        return 0
    fi

    if [[ $cur == -* ]]; then
        local options=
        while read -r name value; do
            [[ -n $name ]] && options+="$name "
        done <<<"$_papermoons_capture_table"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return 0
    fi

    # OUTPUT: a file name.
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}
complete -F _papermoons_capture papermoons-capture
