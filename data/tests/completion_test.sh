#!/usr/bin/env bash
# Tab completion for papermoons-capture, sourced into a bash as the shell's
# completion loader would, completing against the installed program.
#   completion_test.sh BUILD_DIR
. "$(dirname "$0")/lib.sh"
build=$1
loader=/usr/share/bash-completion/bash_completion
[ -f "$loader" ] || { echo "FAIL: bash-completion is not installed (./build.sh test installs it)" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
export PATH=$prefix/bin:$PATH
mkdir "$scratch/work"
touch "$scratch/work/show.mp4" "$scratch/work/shots.txt"
cd "$scratch/work"

# Prints the completions, one a line, for the words of a command line whose
# last word is the one being completed.
complete_words() {
    bash --norc -c '
        . "$1"
        . "$2"
        shift 2
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"
        COMP_POINT=${#COMP_LINE}
        complete -p papermoons-capture >/dev/null || exit 3
        _papermoons_capture papermoons-capture "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"
    ' complete "$loader" "$prefix/share/bash-completion/completions/papermoons-capture" papermoons-capture "$@" |
        LC_ALL=C sort
}

# Line typed after "papermoons-capture " | completions that must be offered | that must not.
while IFS='|' read -r typed want unwanted; do
    read -ra words <<<"$typed"
    [[ $typed == *' ' ]] && words+=("")
    got=$(complete_words "${words[@]}")
    for w in $want; do
        grep -qxF -- "$w" <<<"$got" || fail "'$typed<TAB>' does not offer $w (offers: $(echo $got))"
    done
    for w in $unwanted; do
        grep -qxF -- "$w" <<<"$got" && fail "'$typed<TAB>' offers $w"
    done
done <<'CASES'
--sc|--scale|--size --start show.mp4
-r |70 29.97 30000/1001 25|--rate show.mp4
--rate 29|29.97|70 25
-s |1600x1200 960x800 3200x2400 640x400 320x200|640x480 960x720 1280x960 1920x1440 2880x2160 show.mp4 --size
--size 3|3200x2400 320x200|1600x1200 960x800
--size 9|960x800|960x720
--size 1600x1200 --no-|--no-aspect|--size
--start |  |show.mp4 --end
sh|show.mp4 shots.txt|--scale
--quiet sh|show.mp4|--quiet
-y -r 25 -ss 10 s|show.mp4 shots.txt|25
--rate = 29|29.97|70 =
--size =|1600x1200|show.mp4
CASES

# Every size offered is exact: a whole multiple of 320 wide and of 200 high.
sizes=$(complete_words -s "")
[ -n "$sizes" ] || fail "'-s <TAB>' offers no sizes"
for size in $sizes; do
    [[ $size =~ ^([0-9]+)x([0-9]+)$ ]] && ((BASH_REMATCH[1] % 320 == 0 && BASH_REMATCH[2] % 200 == 0)) ||
        fail "'-s <TAB>' offers $size, which is not a whole multiple of 320x200"
done

# Every long option the installed program's --help lists is offered.
got=$(complete_words --)
options=$(help_long_options "$prefix/bin/papermoons-capture")
[ -n "$options" ] || fail "no long options found in --help"
for option in $options; do
    grep -qxF -- "$option" <<<"$got" || fail "'--<TAB>' does not offer $option"
done
finish
