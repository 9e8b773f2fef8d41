#!/usr/bin/env bash
# The demo scenario: two applications on a private engine, driven with the korvane command.
#   tools/demo.sh [build dir] [--xmpp]
# Starts zelengined in a temporary directory of its own (its socket, registry and state live
# there, so it never meets another engine), plays the scenario, prints a transcript, and exits
# 0 only when every step arrived as expected. Everything is removed on exit.
# With --xmpp: a throw-away XMPP server (tests/support/xmpp-server.sh) with two accounts, one
# zelengined in XMPP mode for each (channels on the server's publish-subscribe service), and the
# two applications on different accounts.
set -euo pipefail

MODE=local
ARGS=()
for arg in "$@"; do
    case $arg in
        --xmpp) MODE=xmpp ;;
        *) ARGS+=("$arg") ;;
    esac
done
BUILD_DIR=$(cd "${ARGS[0]:-build}" && pwd)
XMPP_SERVER=$(cd "$(dirname "$0")/.." && pwd)/tests/support/xmpp-server.sh
KORVANE=$BUILD_DIR/tools/korvane
ZELENGINED=$BUILD_DIR/localengine/zelengined
for program in "$KORVANE" "$ZELENGINED"; do
    [ -x "$program" ] || { echo "demo: $program is missing; build first" >&2; exit 1; }
done

umask 077 # certificates and the registry are for this user only
WORK=$(mktemp -d "${TMPDIR:-/tmp}/korvane-demo.XXXXXX")
# Both the engine and every korvane find the engine's socket in TMPDIR: a runtime directory or an
# engine named by the caller would lead them to the user's own engine, and no engine is started
# on demand.
export TMPDIR=$WORK
unset XDG_RUNTIME_DIR KORVANE_ENGINE
export KORVANE_NO_AUTOSTART=1
ENGINE_PID=
ENGINE_B_PID=
LISTENER_PID=
# In XMPP mode each application finds its own account's engine through its own TMPDIR.
declare -A TMP_OF=()

cleanup() {
    local status=$?
    [ -n "$LISTENER_PID" ] && kill "$LISTENER_PID" 2>/dev/null && wait "$LISTENER_PID" 2>/dev/null
    for pid in "$ENGINE_PID" "$ENGINE_B_PID"; do
        [ -n "$pid" ] || continue
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -d "$WORK/xmpp" ] && "$XMPP_SERVER" stop "$WORK/xmpp"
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
    output=$(TMPDIR=${TMP_OF[$who]:-$TMPDIR} "$KORVANE" --certificate-file "$WORK/$who.cert" --timeout 5 "$@" 2>&1) \
        || status=$?
    [ -n "$output" ] && printf '%s\n' "$output" | sed "s/^/  $who> /"
    return $status
}

# Starts the listener of $LISTENER (bob unless set) in the background with the given options and
# waits until it listens.
LISTENER=bob
LISTENER_LOG=
SHOWN=0
start_listener() {
    LISTENER_LOG=$WORK/$LISTENER-listener-$STEP.log
    SHOWN=0
    printf '  %s$ korvane listen %s &\n' "$LISTENER" "$(quoted "$@")"
    TMPDIR=${TMP_OF[$LISTENER]:-$TMPDIR} "$KORVANE" --certificate-file "$WORK/$LISTENER.cert" --timeout 5 \
        listen "$@" >"$LISTENER_LOG" 2>&1 &
    LISTENER_PID=$!
    wait_for_listener 'listening' || fail "bob's listener did not start"
}

# Prints the listener's lines not shown yet.
show_listener() {
    local total
    total=$(wc -l <"$LISTENER_LOG")
    if [ "$total" -gt "$SHOWN" ]; then
        tail -n +"$((SHOWN + 1))" "$LISTENER_LOG" | head -n "$((total - SHOWN))" | sed "s/^/  $LISTENER> /"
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

# Starts zelengined in XMPP mode for application $1 (alice or bob) as account $1@localhost, in a
# directory of its own; prints its pid.
start_xmpp_engine() {
    local who=$1 dir=$WORK/$1
    TMPDIR=$dir "$ZELENGINED" --registry "$dir/registry.json" --state-dir "$dir/state" \
        --xmpp-jid "$who@localhost" --xmpp-password-file "$WORK/xmpp/$who.password" \
        --xmpp-server "127.0.0.1:$XMPP_PORT" --xmpp-ca "$WORK/xmpp/cert.pem" --xmpp-pubsub pubsub.localhost \
        >/dev/null 2>"$WORK/engine-$who.log" &
    echo $!
}

wait_for_engine() {
    for _ in $(seq 50); do
        [ -S "$WORK/$1/ZEL_IPC_APP" ] && return 0
        sleep 0.1
    done
    return 1
}

# $1 sends $3 to $2's application on the other account with a receipt request while $2 listens.
exchange() {
    local from=$1 to=$2 text=$3
    LISTENER=$to
    start_listener --count 1 --duration 10
    as "$from" send "com.demo.$to" "$text" --jid "$to@localhost/engine" --title "From $from" --receipt \
        || fail "the message or its receipt did not arrive"
    wait "$LISTENER_PID" || fail "$to's listener did not get the message"
    LISTENER_PID=
    show_listener
    grep -q "$text" "$LISTENER_LOG" || fail "$to got something else"
}

xmpp_demo() {
    echo "Korvane demo: two applications on two accounts of an XMPP server"
    echo "  working directory $WORK"

    step "A throw-away XMPP server with the accounts alice@localhost and bob@localhost"
    mkdir -p "$WORK/xmpp" "$WORK/alice" "$WORK/bob"
    local who accounts=()
    for who in alice bob; do
        # Passwords live in files of this user only, never on a command line.
        openssl rand -hex 16 >"$WORK/xmpp/$who.password"
        accounts+=("$who:$(cat "$WORK/xmpp/$who.password")")
    done
    XMPP_PORT=$("$XMPP_SERVER" start "$WORK/xmpp" --owner $$ "${accounts[@]}") || fail "the XMPP server did not start"
    echo "  prosody serves 127.0.0.1:$XMPP_PORT"

    step "Each account gets its own engine in XMPP mode and one application"
    for who in alice bob; do
        TMP_OF[$who]=$WORK/$who
        TMPDIR=$WORK/$who "$ZELENGINED" --registry "$WORK/$who/registry.json" --add-application "com.demo.$who" \
            >"$WORK/$who.cert" || fail "could not register com.demo.$who"
    done
    ENGINE_PID=$(start_xmpp_engine alice)
    ENGINE_B_PID=$(start_xmpp_engine bob)
    wait_for_engine alice && wait_for_engine bob || fail "the engines did not start"
    echo "  zelengined --xmpp-jid alice@localhost ... serves $WORK/alice/ZEL_IPC_APP"
    echo "  zelengined --xmpp-jid bob@localhost ... serves $WORK/bob/ZEL_IPC_APP"
    # The account an application sees is the full JID the server bound, once the link is up.
    local bound=0
    for _ in $(seq 50); do
        if TMPDIR=$WORK/alice "$KORVANE" --certificate-file "$WORK/alice.cert" --timeout 5 account 2>/dev/null \
            | grep -q "alice@localhost/engine"; then
            bound=1
            break
        fi
        sleep 0.1
    done
    [ "$bound" = 1 ] || fail "alice's engine did not come online"
    as alice account || fail "alice could not read her account"
    as bob account || fail "bob could not read his account"

    step "Bob listens; Alice sends to Bob's application on the other account and asks for a receipt"
    exchange alice bob "Hello Bob, across the server."

    step "Alice listens; Bob answers with a receipt"
    exchange bob alice "Hello Alice, got it."

    step "Alice creates a channel on the server's publish-subscribe service; Bob, on the other account, subscribes"
    as alice channel create /demo/news --title "Demo news" || fail "the channel was not created"
    LISTENER=bob
    start_listener --subscribe /demo/news --duration 30
    grep -q "subscribed to /demo/news" "$LISTENER_LOG" || fail "bob did not subscribe"

    step "Alice publishes; Bob receives it through the server"
    as alice channel publish /demo/news "The channel crosses accounts." --title "News" \
        || fail "the publication was refused"
    wait_for_listener "The channel crosses accounts." || fail "bob did not receive the channel message"

    step "Alice deletes the channel; Bob is told"
    as alice channel delete /demo/news || fail "the channel was not deleted"
    wait_for_listener "channel /demo/news deleted" || fail "bob was not told of the deletion"
    stop_listener || fail "bob's listener did not end cleanly"

    step "The server goes away; Alice's message waits in her engine and arrives when it is back"
    "$XMPP_SERVER" stop "$WORK/xmpp"
    echo "  (the XMPP server stopped)"
    sleep 0.3
    as alice send com.demo.bob "Sent while the server was down." --jid bob@localhost/engine \
        || fail "alice's engine did not accept the message"
    "$XMPP_SERVER" start "$WORK/xmpp" --owner $$ >/dev/null || fail "the XMPP server did not come back"
    echo "  (the XMPP server is back on 127.0.0.1:$XMPP_PORT; the engines reconnect by themselves)"
    LISTENER=bob
    start_listener --count 1 --duration 15
    wait "$LISTENER_PID" || fail "bob did not get the message sent while the server was down"
    LISTENER_PID=
    show_listener
    grep -q "Sent while the server was down." "$LISTENER_LOG" || fail "bob got something else"

    step "A message to an account the server does not know is refused as such"
    local status=0
    as alice send com.demo.bob "Anyone there?" --jid nobody@localhost/engine --receipt || status=$?
    [ "$status" = 5 ] || fail "the refusal was not reported as a failed request (exit status $status)"
    echo "  (exit status 5: the server refused the destination, the engine said it is unknown)"

    printf '\nAll %d steps arrived as expected.\n' "$STEP"
}

[ "$MODE" = xmpp ] && { xmpp_demo; exit; }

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
