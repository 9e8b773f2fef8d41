#!/usr/bin/env bash
# Builds a fuzz target with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) in its own build directory and runs it for a bounded time from its
# checked-in corpus. Exits non-zero on a crash.
#   fuzz/run-fuzz.sh [fuzz_framedecoder|fuzz_xmppstanzas]  (default fuzz_framedecoder,
#   whose corpus is fuzz/corpus; fuzz_xmppstanzas reads fuzz/corpus-xmpp)
#   KORVANE_FUZZ_SECONDS  how long to fuzz (default 60)
#   KORVANE_FUZZ_BUILD_DIR  build directory (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(clang libclang-rt-14-dev cmake qtbase5-dev)
missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

TARGET=${1:-fuzz_framedecoder}
case "$TARGET" in
    fuzz_framedecoder) CORPUS=fuzz/corpus ;;
    fuzz_xmppstanzas) CORPUS=fuzz/corpus-xmpp ;;
    *) echo "unknown fuzz target: $TARGET" >&2; exit 2 ;;
esac
BUILD_DIR=${KORVANE_FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_TO_RUN=${KORVANE_FUZZ_SECONDS:-60}
JOBS=$(nproc 2>/dev/null || echo 2)
[ "$JOBS" -gt 8 ] && JOBS=8

cmake -S . -B "$BUILD_DIR" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_FUZZ=ON -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_TESTS=OFF \
    -DKORVANE_WERROR="$([ "${KORVANE_WERROR:-0}" = 1 ] && echo ON || echo OFF)" >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS" --target "$TARGET"

# New inputs go to a scratch directory; the checked-in corpus stays as it is.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$BUILD_DIR/fuzz/$TARGET" -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 \
    -artifact_prefix="$work/" "$work" "$CORPUS"
