#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, checks the systemd user units, moves the
# prefix elsewhere, and checks that the installed programs run from there without help (their
# runtime path is relative), that the manual pages are installed, and that the examples build
# against the moved package: the notifier's test drives its window, the console example talks
# to the installed engine.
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
fi
# korvane.pc names the prefix installed to with a clean libdir; Qt5Network only for static links.
installed_libdir=$(ls -d "$work"/installed/lib*/ | head -n1)
installed_libdir=${installed_libdir%/}
pc() { PKG_CONFIG_PATH=$installed_libdir/pkgconfig pkg-config "$@" korvane; }
[ "$(pc --variable=libdir)" = "$installed_libdir" ] || fail "korvane.pc: libdir is $(pc --variable=libdir)"
pc --print-requires-private | grep -qx Qt5Network || fail "korvane.pc: Qt5Network is not in Requires.private"
pc --print-requires | grep -qx Qt5Network && fail "korvane.pc: Qt5Network is a public requirement"
mv "$work/installed" "$work/moved"
prefix=$work/moved
libdir=$(ls -d "$prefix"/lib*/ | head -n1)

# While the major version is 0, the package accepts a request for its own minor version only.
version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$libdir"/cmake/Korvane/KorvaneConfigVersion.cmake)
IFS=. read -r major minor _ <<<"$version"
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
