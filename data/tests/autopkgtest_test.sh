#!/usr/bin/env bash
# The package's own tests (debian/tests) run as autopkgtest runs them, on the
# package that package_build.sh made, unpacked: each test that
# debian/tests/control names, with its dependencies installed, from the top
# of the source tree, AUTOPKGTEST_TMP a fresh folder, the package's programs
# first on PATH, failing on a status other than 0 or any output on standard
# error. Then each test runs on a broken copy of the package and must fail.
#   autopkgtest_test.sh SOURCE_DIR VERSION WORK_DIR
. "$(dirname "$0")/lib.sh"
source=$1 version=$2 work=$3
need dpkg-deb dpkg-query

arch=$(dpkg --print-architecture)
deb=$work/papermoons_${version}_${arch}.deb
[ -f "$deb" ] || { fail "no $deb"; finish; }
dpkg-deb -x "$deb" "$scratch/package"

# The stanzas of the control file, one a line: TESTS|DEPENDS|RESTRICTIONS,
# continuation lines joined; a field this runner does not know fails.
control=$source/debian/tests/control
stanzas=$(awk '
    function flush() { if (tests != "" || depends != "" || restrictions != "") print tests "|" depends "|" restrictions
                       tests = depends = restrictions = "" }
    /^[ \t]*$/ { flush(); field = ""; next }
    /^[ \t]/ { value = $0; sub(/^[ \t]+/, " ", value)
               if (field == "tests") tests = tests value; else if (field == "depends") depends = depends value
               else if (field == "restrictions") restrictions = restrictions value; next }
    { name = tolower($0); sub(/:.*/, "", name); value = $0; sub(/^[^:]*:[ \t]*/, "", value); field = name
      if (name == "tests") tests = value; else if (name == "depends") depends = value
      else if (name == "restrictions") restrictions = value; else { print "unknown field " $0 > "/dev/stderr"; exit 1 } }
    END { flush() }' "$control") || { fail "debian/tests/control has a field this runner does not know"; finish; }
[ -n "$stanzas" ] || { fail "debian/tests/control names no test"; finish; }

# Runs test $2 on the unpacked package $1 as autopkgtest would; its output
# goes to $scratch/$2.out and .err.
run_test() {
    local root=$1 name=$2 tmp
    tmp=$(mktemp -d -p "$scratch")
    (cd "$source" && PATH="$root/usr/games:$PATH" AUTOPKGTEST_TMP=$tmp \
        timeout 300 "$source/debian/tests/$name" </dev/null >"$scratch/$name.out" 2>"$scratch/$name.err")
}

tested=()
while IFS='|' read -r tests depends restrictions; do
    for restriction in ${restrictions//,/ }; do
        case $restriction in
        allow-stderr) ;;
        *) fail "restriction $restriction: the tests must run as any user, on any machine" ;;
        esac
    done
    # Each dependency but the package itself (@) is installed here.
    for dependency in ${depends//,/ }; do
        [ "$dependency" = @ ] && continue
        dpkg-query -W -f='${Status}' "$dependency" 2>/dev/null | grep -q 'install ok installed' ||
            fail "the tests' dependency $dependency is not installed (./build.sh test installs it)"
    done
    for name in $tests; do
        [ -x "$source/debian/tests/$name" ] || { fail "debian/tests/$name is not an executable"; continue; }
        status=0
        run_test "$scratch/package" "$name" || status=$?
        [ "$status" = 0 ] || fail "test $name: status $status: $(cat "$scratch/$name.err")"
        if [[ " $restrictions " != *allow-stderr* ]] && [ -s "$scratch/$name.err" ]; then
            fail "test $name wrote on standard error: $(cat "$scratch/$name.err")"
        fi
        tested+=("$name")
    done
done <<<"$stanzas"
[ "${tested[*]}" = "capture player" ] || fail "debian/tests/control runs '${tested[*]}', not 'capture player'"

# Broken packages: the program replaced by a wrapper that breaks it in one
# way | the test that must fail on it.
# program | test | what the wrapper does
while IFS='|' read -r program name body; do
    broken=$scratch/broken
    rm -rf "$broken"
    cp -a "$scratch/package" "$broken"
    games=$broken/usr/games
    mv "$games/$program" "$games/$program.real"
    printf '#!/bin/bash\nreal=%q\n%s\n' "$games/$program.real" "$body" >"$games/$program"
    chmod +x "$games/$program"
    status=0
    run_test "$broken" "$name" || status=$?
    [ "$status" != 0 ] || fail "test $name passes with a broken $program: $body"
done <<'BROKEN'
papermoons-capture|capture|"$real" "$@" || exit; for last; do :; done; [[ $last != *.rgb ]] || truncate -s -192000 "$last"
papermoons-capture|capture|[[ ${*: -1} != *.mkv ]] || set -- -s 640x400 "$@"; exec "$real" "$@"
papermoons-capture|capture|[[ ${*: -1} != - ]] || set -- -ss 34.3 "$@"; exec "$real" "$@"
papermoons|player|exec sleep 20
papermoons|player|"$real" "$@" & trap 'kill -KILL $!; exit 0' TERM; wait
BROKEN
finish
