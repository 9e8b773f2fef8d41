#!/usr/bin/env bash
# The demo scenario: two applications on a private engine, driven with the korvane command.
#   tools/demo.sh [build dir]
# Starts zelengined in a temporary directory of its own (its socket, registry and state live
# there, so it never meets another engine), plays the scenario, prints a transcript, and exits
# 0 only when every step arrived as expected. Everything is removed on exit.
set -euo pipefail

BUILD_DIR=$(cd "${1:-build}" && pwd)
KORVANE=$BUILD_DIR/tools/korvane
ZELENGINED=$BUILD_DIR/localengine/zelengined
for program in "$KORVANE" "$ZELENGINED"; do
    [ -x "$program" ] || { echo "demo: $program is missing; build first" >&2; exit 1; }
done

umask 077 # certificates and the registry are for this user only
WORK=$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo.XXXXXX")
# Both the engine and every korvane find the engine's socket in TMPDIR.
export TMPDIR=$WORK
ENGINE_PID=
LISTENER_PID=

cleanup() {
    local status=$?
    [ -n "$LISTENER_PID" ] && kill "$LISTENER_PID" 2>/dev/null && wait "$LISTENER_PID" 2>/dev/null
    if [ -n "$ENGINE_PID" ]; then
        kill -TERM "$ENGINE_PID" 2>/dev/null || true
        wait "$ENGINE_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

STEP=0
step() {
    STEP=$((STEP + 1))
    printf '\n[%d] %s\n' "$STEP" "$*"
}

fail() {
    printf '\nFAILED at step %d: %s\n' "$STEP" "$*"
    for log in "$WORK"/*.log; do
        [ -s "$log" ] && { printf -- '--- %s\n' "$(basename "$log")"; cat "$log"; }
    done
    exit 1
}

# The arguments as a shell would need them typed.
quoted() {
    local word out=()
    for word in "$@"; do
        if [[ $word =~ ^[-A-Za-z0-9_./=:,]+$ ]]; then out+=("$word"); else out+=("'$word'"); fi
    done
    printf '%s' "${out[*]}"
}

# korvane as application $1 (alice or bob); its output is shown indented.
as() {
    local who=$1
    shift
    printf '  %s$ korvane %s\n' "$who" "$(quoted "$@")"
    local output status=0
    output=$("$KORVANE" --certificate-file "$WORK/$who.cert" --timeout 5 "$@" 2>&1) || status=$?
    [ -n "$output" ] && printf '%s\n' "$output" | sed "s/^/  $who> /"
    return $status
}

# Starts bob's listener in the background with the given options and waits until it listens.
LISTENER_LOG=
SHOWN=0
start_listener() {
    LISTENER_LOG=$WORK/bob-listener-$STEP.log
    SHOWN=0
    printf '  bob$ korvane listen %s &\n' "$(quoted "$@")"
    "$KORVANE" --certificate-file "$WORK/bob.cert" --timeout 5 listen "$@" >"$LISTENER_LOG" 2>&1 &
    LISTENER_PID=$!
    wait_for_listener 'listening' || fail "bob's listener did not start"
}

# Prints the listener's lines not shown yet.
show_listener() {
    local total
    total=$(wc -l <"$LISTENER_LOG")
    if [ "$total" -gt "$SHOWN" ]; then
        tail -n +"$((SHOWN + 1))" "$LISTENER_LOG" | head -n "$((total - SHOWN))" | sed 's/^/  bob> /'
        SHOWN=$total
    fi
}

# Waits up to five seconds for a line of the listener that matches $1.
wait_for_listener() {
    for _ in $(seq 50); do
        if grep -q -- "$1" "$LISTENER_LOG"; then
            show_listener
            return 0
        fi
        sleep 0.1
    done
    show_listener
    return 1
}

stop_listener() {
    kill -TERM "$LISTENER_PID"
    local status=0
    wait "$LISTENER_PID" || status=$?
    LISTENER_PID=
    show_listener
    return $status
}

echo "Korvane demo: two applications on a private engine"
echo "  working directory $WORK"

step "The engine registers two applications and starts"
"$ZELENGINED" --registry "$WORK/registry.json" --add-application com.demo.alice >"$WORK/alice.cert" \
    || fail "could not register com.demo.alice"
"$ZELENGINED" --registry "$WORK/registry.json" --add-application com.demo.bob >"$WORK/bob.cert" \
    || fail "could not register com.demo.bob"
echo "  registered com.demo.alice and com.demo.bob (certificates kept in files, never on a command line)"
"$ZELENGINED" --registry "$WORK/registry.json" --state-dir "$WORK/state" 2>"$WORK/engine.log" &
ENGINE_PID=$!
for _ in $(seq 50); do
    [ -S "$WORK/ZEL_IPC_APP" ] && break
    sleep 0.1
done
[ -S "$WORK/ZEL_IPC_APP" ] || fail "zelengined did not start"
echo "  zelengined serves $WORK/ZEL_IPC_APP"
as alice account || fail "alice could not read her account"

step "Bob listens"
start_listener --count 1 --duration 10

step "Alice sends Bob a message and asks for a receipt"
as alice send com.demo.bob "Hello Bob, please confirm." --title "Greeting" --receipt \
    || fail "the message or its receipt did not arrive"
wait "$LISTENER_PID" || fail "bob's listener did not get the message"
LISTENER_PID=
show_listener
grep -q "Hello Bob, please confirm." "$LISTENER_LOG" || fail "bob got something else"

step "Alice creates a channel; Bob subscribes and listens"
as alice channel create /demo/news --title "Demo news" || fail "the channel was not created"
start_listener --subscribe /demo/news --duration 30
grep -q "subscribed to /demo/news" "$LISTENER_LOG" || fail "bob did not subscribe"

step "Alice publishes; Bob receives it"
as alice channel publish /demo/news "The demo works." --title "News" || fail "the publication was refused"
wait_for_listener "The demo works." || fail "bob did not receive the channel message"

step "Alice sends a message with a maximum delay and cancels it before it goes out"
as alice send com.demo.bob "This one never arrives." --max-delay 60 --cancel-after 0.5 \
    || fail "the delayed message was not cancelled"

step "Alice deletes the channel; Bob is told"
as alice channel delete /demo/news || fail "the channel was not deleted"
wait_for_listener "channel /demo/news deleted" || fail "bob was not told of the deletion"
stop_listener || fail "bob's listener did not end cleanly"
if grep -q "This one never arrives." "$LISTENER_LOG"; then
    fail "the cancelled message reached bob"
fi
echo "  (the engine reported the message removed before it went out; bob never got it)"

printf '\nAll %d steps arrived as expected.\n' "$STEP"
