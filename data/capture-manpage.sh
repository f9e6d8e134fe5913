#!/bin/sh
# Writes the capture tool's manual page, gzipped, from its own --help and
# --version, so the page and the program never disagree.
#   capture-manpage.sh HELP2MAN PROGRAM VERSION INCLUDE OUT.1.gz
set -eu
help2man=$1 program=$2 version=$3 include=$4 out=$5
tmp=$out.tmp
trap 'rm -f "$tmp" "$tmp.gz"' EXIT
"$help2man" --no-info --section=1 --source="Paper Moons $version" --manual="User Commands" \
    --include="$include" --output="$tmp" "$program"
# Example command lines stay one to a line; the closing "Exit status:" note
# becomes a section of its own.
sed -i -e '/^\.SH EXAMPLES/,/^\.\(PP\|SH\)/{
/^\.IP$/a\
.nf
/^\.\(PP\|SH\)/i\
.fi
}' -e 's/^Exit status: \(.*\)/.SH "EXIT STATUS"\n\1/' "$tmp"
gzip -9n "$tmp"
mv "$tmp.gz" "$out"
