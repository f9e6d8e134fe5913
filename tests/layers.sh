#!/usr/bin/env bash
# Checks that every library of the project needs only itself and the layers
# below it: each symbol a library leaves undefined must be defined in that
# library or in one it links, directly or through others, unless no library of
# the project defines it (the C and C++ runtimes, SDL, libpng). The platform
# functions of video/platform.h (i_*) are the one exception: the video layer
# calls them and each program brings them with its platform.
#
#   layers.sh NAME=ARCHIVE[:BELOW,BELOW...] ...
#
# names each library, its static archive and the libraries it links directly.
set -euo pipefail

declare -A archive below
names=()
for arg in "$@"; do
    name=${arg%%=*}
    rest=${arg#*=}
    archive[$name]=${rest%%:*}
    below[$name]=
    [[ $rest == *:* ]] && below[$name]=${rest#*:}
    names+=("$name")
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Symbols each archive defines and those it leaves undefined (mangled names,
# one a line; an archive's own members may define what another member needs).
for name in "${names[@]}"; do
    nm --defined-only --extern-only "${archive[$name]}" | awk 'NF == 3 { print $3 }' | sort -u >"$work/$name.defined"
    nm --undefined-only "${archive[$name]}" | awk 'NF == 2 { print $2 }' | sort -u |
        comm -23 - "$work/$name.defined" >"$work/$name.undefined"
done
for name in "${names[@]}"; do
    sed "s/\$/ $name/" "$work/$name.defined"
done | sort -k1,1 >"$work/owners"

# The libraries a library may use: itself and everything it links, transitively.
reachable() {
    local todo=("$1") seen=" $1 " next
    while [ ${#todo[@]} -gt 0 ]; do
        next=${todo[0]}
        todo=("${todo[@]:1}")
        local IFS=,
        for b in ${below[$next]}; do
            [[ $seen == *" $b "* ]] && continue
            seen+="$b "
            todo+=("$b")
        done
    done
    echo "$seen"
}

status=0
for name in "${names[@]}"; do
    allowed=$(reachable "$name")
    # Each undefined symbol with the libraries of the project that define it
    # (an inline function or template may be defined in several).
    while read -r symbol owners; do
        ok=0
        for owner in $owners; do
            [[ $allowed == *" $owner "* ]] && ok=1
        done
        [ $ok -eq 1 ] && continue
        demangled=$(c++filt "$symbol")
        [[ $demangled == i_* ]] && continue
        echo "$name needs $demangled from $owners, which is not below it" >&2
        status=1
    done < <(join "$work/$name.undefined" "$work/owners" | awk '
        $1 != last { if (last != "") print line; last = $1; line = $0; next }
        { line = line " " $2 }
        END { if (last != "") print line }')
done
if [ $status -eq 0 ]; then
    echo "${#names[@]} libraries: every symbol they need comes from their own layer or below"
fi
exit $status
