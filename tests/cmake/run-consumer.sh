#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds the consumers (the library, and
# the engine in-process) against it twice: with the CMake package and with pkg-config. Arguments: <build dir> <source dir> <extra flags>
set -euo pipefail
build=$1
source=$2
flags=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# No engine runs in this directory, so the consumer sees an unreachable engine.
export TMPDIR="$work"
libdir=$(ls -d "$work"/prefix/lib*/ | head -n1)

cmake -S "$source/tests/cmake" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer"
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/localengine-consumer"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 -fPIC $flags "$source/tests/cmake/main.cpp" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs korvane)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 -fPIC $flags "$source/tests/cmake/localengine.cpp" -o "$work/localengine-consumer-pc" \
    $(pkg-config --cflags --libs korvane korvane-localengine)
LD_LIBRARY_PATH="$libdir" "$work/localengine-consumer-pc"
