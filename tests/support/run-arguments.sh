#!/usr/bin/env bash
# ./run refuses what a command does not take, before it installs or builds anything, and lets
# through what it takes. The tools ./run would call next are stand-ins that end with 99, so a
# case let through shows as 99 instead of a build. Argument: <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/run-arguments.XXXXXX")
trap 'rm -rf "$work"' EXIT
for tool in dpkg-query apt-get sudo cmake ctest; do
    printf '#!/bin/sh\nexit 99\n' >"$work/$tool"
    chmod +x "$work/$tool"
done
failed=0
# <expected status> <arguments...>
expect() {
    local want=$1 status=0
    shift
    PATH=$work:$PATH KORVANE_BUILD_DIR=$work/build "$source/run" "$@" >"$work/out" 2>&1 || status=$?
    if [ "$status" != "$want" ]; then
        echo "./run $*: status $status, want $want: $(head -n2 "$work/out")" >&2
        failed=1
    elif [ "$want" = 2 ] && ! grep -q "^  ./run test" "$work/out"; then
        echo "./run $*: no usage with the refusal" >&2
        failed=1
    fi
}
expect 2 test --help
expect 2 test extra
expect 2 demo --bogus
expect 2 demo --xmpp extra
expect 2 docs --bogus
expect 2 help extra
expect 2 bogus
expect 0 help
expect 0 --help
expect 99 test
expect 99 demo
expect 99 demo --xmpp
expect 99 bench --rows anything
exit $failed
