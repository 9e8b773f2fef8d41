#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, checks the systemd user units, moves the
# prefix elsewhere, and checks that the installed programs run from there without help (their
# runtime path is relative), that the libraries, manual pages, documents and completions are
# installed, that applications build against the moved package with CMake (both components)
# and pkg-config, and that the examples do: the notifier's test drives its window, the console
# example talks to the installed engine.
# Arguments: <build dir> <source dir> <extra compiler flags>
set -euo pipefail
build=$1
source=$2
flags=${3:-}
# Short, so that the socket paths below it fit in a sockaddr_un (108 bytes).
work=$(mktemp -d /tmp/korvane-examples.XXXXXX)
engine_pid=
cleanup() {
    [ -n "$engine_pid" ] && kill "$engine_pid" 2>/dev/null && wait "$engine_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "run-examples: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/installed" >/dev/null
units=$work/installed/lib/systemd/user
[ -f "$units/zelengined.socket" ] && [ -f "$units/zelengined.service" ] || fail "the systemd user units are not installed"
grep -qx "ExecStart=$work/installed/bin/zelengined" "$units/zelengined.service" \
    || fail "zelengined.service does not start the installed engine: $(grep ExecStart "$units/zelengined.service")"
if command -v systemd-analyze >/dev/null; then
    mkdir -m 700 "$work/runtime"
    XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --man=no --user \
        "$units/zelengined.socket" "$units/zelengined.service" || fail "systemd-analyze refuses the units"
    # The sandbox, as systemd rates it (10 is none at all).
    exposure=$(XDG_RUNTIME_DIR=$work/runtime systemd-analyze security --offline=true --user \
        "$units/zelengined.service" 2>/dev/null | sed -n 's/.*Overall exposure level for zelengined.service: \([0-9.]*\).*/\1/p')
    [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e < 4) }' \
        || fail "zelengined.service is exposed at ${exposure:-an unknown level} (want below 4)"
fi
# Qt5Network only for static links.
libdir=$(ls -d "$work"/installed/lib*/ | head -n1)
libdir=${libdir%/}
pc() { PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "$@"; }
pc --print-requires-private korvane | grep -qx Qt5Network || fail "korvane.pc: Qt5Network is not in Requires.private"
pc --print-requires korvane | grep -qx Qt5Network && fail "korvane.pc: Qt5Network is a public requirement"
mv "$work/installed" "$work/moved"
prefix=$work/moved
libdir=$(ls -d "$prefix"/lib*/ | head -n1)
libdir=${libdir%/}

# The .pc files follow the prefix.
for package in korvane korvane-localengine; do
    for variable in libdir includedir; do
        value=$(pc --variable=$variable $package)
        want=$libdir
        [ $variable = includedir ] && want=$prefix/include
        [ -d "$value" ] && [ "$(realpath "$value")" = "$(realpath "$want")" ] \
            || fail "$package.pc: $variable is $value after the move, not $want"
    done
done

# While the major version is 0, the minor version is part of the SONAME: 0.2 is another library.
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$libdir"/cmake/Korvane/KorvaneConfigVersion.cmake)
IFS=. read -r major minor _ <<<"$version"
soversion=$major
[ "$major" = 0 ] && soversion=$major.$minor
for library in korvane korvanelocalengine; do
    soname=$(readelf -d "$libdir/lib$library.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "lib$library.so.$soversion" ] || fail "lib$library.so: SONAME $soname, want lib$library.so.$soversion"
    [ -e "$libdir/$soname" ] || fail "$soname is not installed"
done

for document in LICENSE CHANGELOG.md; do
    cmp -s "$source/$document" "$prefix/share/doc/korvane/$document" || fail "share/doc/korvane/$document is not installed"
done

# Both components with CMake, both .pc files with pkg-config; an unknown component is named.
cmake -S "$source/tests/cmake" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer" >/dev/null
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 -fPIC $flags "$source/tests/cmake/localengine.cpp" -o "$work/consumer/localengine-consumer-pc" \
    $(pc --cflags --libs korvane korvane-localengine) -Wl,-rpath,"$libdir"
mkdir "$work/consumer-tmp"
for consumer in consumer localengine-consumer localengine-consumer-pc; do
    TMPDIR=$work/consumer-tmp LD_LIBRARY_PATH=$libdir "$work/consumer/$consumer" >/dev/null \
        || fail "$consumer, built against the moved prefix, failed"
done
mkdir "$work/component"
printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(ComponentCheck LANGUAGES CXX)' \
    'find_package(Korvane REQUIRED COMPONENTS LocalEngine Bogus)' >"$work/component/CMakeLists.txt"
if output=$(cmake -S "$work/component" -B "$work/component/build" -DCMAKE_PREFIX_PATH="$prefix" 2>&1); then
    fail "find_package accepts an unknown component"
fi
grep -q 'no component "Bogus"' <<<"$output" || fail "an unknown component is not named: $output"

# While the major version is 0, the package accepts a request for its own minor version only.
if [ "$major" = 0 ]; then
    mkdir "$work/version"
    printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(VersionCheck LANGUAGES CXX)' \
        'find_package(Korvane ${WANTED} REQUIRED)' >"$work/version/CMakeLists.txt"
    accepts() {
        rm -rf "$work/version/build"
        cmake -S "$work/version" -B "$work/version/build" -DCMAKE_PREFIX_PATH="$prefix" -DWANTED="$1" >/dev/null 2>&1
    }
    accepts "0.$minor" || fail "the package refuses version 0.$minor"
    for other in "0.$((minor + 1))" "1.0" ${minor:+$([ "$minor" -gt 0 ] && echo "0.$((minor - 1))")}; do
        accepts "$other" && fail "the package $version accepts a request for $other"
    done
fi
unset LD_LIBRARY_PATH

for program in zelengined korvane; do
    "$prefix/bin/$program" --version >/dev/null || fail "$program does not run from the moved prefix"
    loaded=$(ldd "$prefix/bin/$program" | awk '/libkorvane/ { print $3 }')
    [ -n "$loaded" ] && [ "$(dirname "$(realpath "$loaded")")" = "$(realpath "$libdir")" ] \
        || fail "$program does not load its library from the moved prefix: $loaded"
done
# The completions offer each program's options, as its --help lists them.
for program in zelengined korvane; do
    script=$prefix/share/bash-completion/completions/$program
    [ -f "$script" ] || fail "the bash completion of $program is not installed"
    helps=("$program --help")
    if [ "$program" = korvane ]; then
        # Each command's own options beside the global ones.
        while read -r command; do
            helps+=("$program $command --help")
        done < <("$prefix/bin/korvane" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z-]*\( [a-z-]*\)\?\)  .*/\1/p')
    fi
    for help in "${helps[@]}"; do
        read -ra words <<<"${help% --help}"
        # What the completion offers after the words for a word that starts with "--".
        offered=$(bash -c 'source "$1"; shift; COMP_WORDS=("$@" --); COMP_CWORD=$#
            $(complete -p "$1" | awk "{ print \$3 }"); printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "${words[@]}" | sort -u)
        # shellcheck disable=SC2086
        listed=$("$prefix/bin/"$help | grep -oE '^ +(-[a-z], )?--[a-z-]+' | sed 's/.*--/--/' | sort -u)
        missing=$(comm -13 <(printf '%s\n' "$offered") <(printf '%s\n' "$listed"))
        [ -z "$missing" ] || fail "completion of \"${words[*]}\" lacks: $(echo $missing)"
        extra=$(comm -23 <(printf '%s\n' "$offered") <(printf '%s\n' "$listed"))
        [ -z "$extra" ] || fail "completion of \"${words[*]}\" offers what --help does not list: $(echo $extra)"
    done
done

for page in man1/korvane.1 man1/zelengined.1; do
    [ -f "$prefix/share/man/$page" ] || fail "$page is not installed"
    if command -v groff >/dev/null; then
        warnings=$(groff -man -ww -z "$prefix/share/man/$page" 2>&1)
        [ -z "$warnings" ] || fail "$page: $warnings"
    fi
done

cmake -S "$source/examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null
mkdir "$work/tmp"
export TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
# Under the sanitizers: Qt's offscreen platform plugin never frees its screen. Full stacks let the
# suppression name the plugin instead of hiding every QObject.
if [ -n "${ASAN_OPTIONS:-}" ]; then
    export ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0
fi
QT_QPA_PLATFORM=offscreen ctest --test-dir "$work/build" --output-on-failure >/dev/null \
    || QT_QPA_PLATFORM=offscreen ctest --test-dir "$work/build" --output-on-failure

# The console example against the installed engine, with its default locations.
"$prefix/bin/zelengined" --add-application com.example.console >"$work/console.cert"
"$prefix/bin/zelengined" 2>"$work/engine.log" &
engine_pid=$!
for _ in $(seq 100); do
    grep -q serving "$work/engine.log" && break
    sleep 0.1
done
grep -q serving "$work/engine.log" || fail "the engine did not start: $(cat "$work/engine.log")"
output=$("$work/build/console/korvane-console-example" com.example.console "$work/console.cert") \
    || fail "the console example failed: $output"
grep -q "^receipt for" <<<"$output" || fail "no receipt in: $output"
