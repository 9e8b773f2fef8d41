#!/usr/bin/env bash
# A throw-away XMPP server (Debian's prosody or ejabberd) for the tests, the demo and the benchmark.
#   xmpp-server.sh start DIR [--server prosody|ejabberd] [--domain DOMAIN] [--port PORT]
#                  [--owner PID] [--rate-limit none|default|BYTES] [USER:PASSWORD ...]
#       makes DIR (config, data, a self-signed certificate), registers the accounts and starts the
#       server on 127.0.0.1; prints the c2s port. The server is --server, else the one of an
#       earlier start in DIR, else $KORVANE_XMPP_SERVER, else prosody. Without --port a free port
#       is picked, or the one of an earlier start in DIR, so that a restart keeps its address.
#       With --owner the server stops by itself once process PID is gone (a test that crashed
#       leaves nothing). --rate-limit caps what each client connection may send: default is the
#       server's Debian default (prosody's limits module at 10 kB/s, ejabberd's "normal" shaper
#       at 3,000 B/s with a 20,000 byte burst), BYTES that many bytes per second with the same
#       burst rule; none turns limits off. Without it a restart keeps the earlier start's choice
#       (at first none).
#   xmpp-server.sh register DIR USER PASSWORD    adds an account (the server may run)
#   xmpp-server.sh stop DIR                      stops the server; DIR stays
# Files in DIR: cert.pem (the CA file for clients), key.pem, the server's config and data, its
# log (prosody.log or ejabberd.log), pid, port, domain, server. Either server offers STARTTLS and
# requires it, stream management, and a publish-subscribe service at pubsub.DOMAIN (items
# stamped with their publisher) on which every account may create nodes; prosody has a second
# one, plainpubsub.DOMAIN, that does not stamp items. ejabberd's Erlang distribution listens on
# 127.0.0.1 only, on a port of its own (no epmd), with a cookie kept in DIR.
set -euo pipefail

die() {
    echo "xmpp-server.sh: $*" >&2
    exit 1
}

# The c2s rate limit of DIR in bytes per second, empty for none.
rate_limit() {
    local dir=$1 limit
    limit=$(cat "$dir/ratelimit" 2>/dev/null || echo none)
    case $limit in
        none) ;;
        default) [ "$(cat "$dir/server")" = ejabberd ] && echo 3000 || echo 10000 ;;
        *) echo "$limit" ;;
    esac
}

write_config() {
    local dir=$1 domain=$2 port=$3 limit limits="{}" limits_module=""
    limit=$(rate_limit "$dir")
    if [ -n "$limit" ]; then
        limits="{ c2s = { rate = '${limit}b/s' } }"
        limits_module=", 'limits'"
    fi
    # Lua strings in single quotes: the temporary directory's path holds no quote.
    cat >"$dir/prosody.cfg.lua" <<EOF
-- Written by xmpp-server.sh; every run writes it again.
run_as_root = true
pidfile = '$dir/pid'
data_path = '$dir/data'
plugin_paths = { '$dir/plugins' }
log = { { levels = { min = 'info' }, to = 'file', filename = '$dir/prosody.log' } }
interfaces = { '127.0.0.1' }
c2s_ports = { $port }
-- Without this every small stanza waits for the peer's delayed acknowledgement (~40 ms).
network_settings = { nagle = false }
modules_enabled = { 'roster', 'saslauth', 'tls', 'disco', 'ping', 'smacks', 'posix'$limits_module }
modules_disabled = { 's2s', 's2s_auth_certs' }
authentication = 'internal_hashed'
storage = 'internal'
c2s_require_encryption = true
allow_registration = false
limits = $limits
certificates = '$dir/certs'
VirtualHost '$domain'
    ssl = { key = '$dir/key.pem', certificate = '$dir/cert.pem' }
Component 'pubsub.$domain' 'pubsub'
    expose_publisher = true
    modules_enabled = { 'pubsub_anyone_creates' }
    ssl = { key = '$dir/key.pem', certificate = '$dir/cert.pem' }
-- A service that does not stamp items with their publisher, as prosody's default is.
Component 'plainpubsub.$domain' 'pubsub'
    modules_enabled = { 'pubsub_anyone_creates' }
    ssl = { key = '$dir/key.pem', certificate = '$dir/cert.pem' }
EOF
}

# Prosody lets only its admins create nodes on a pubsub component; the test server lets every
# account of its host do so.
write_plugins() {
    local dir=$1
    mkdir -p "$dir/plugins" "$dir/certs"
    cat >"$dir/plugins/mod_pubsub_anyone_creates.lua" <<'EOF'
-- A copy of the service's capabilities in which an actor without affiliation may create nodes
-- (such an actor is "member" by default while the default access model is open, else "none").
local service = module:depends("pubsub").get_service();
local capabilities = {};
for affiliation, allowed in pairs(service.config.capabilities) do
    local copy = {};
    for action, value in pairs(allowed) do copy[action] = value; end
    capabilities[affiliation] = copy;
end
capabilities.none.create = true;
capabilities.member.create = true;
service.config.capabilities = capabilities;
EOF
}

make_certificate() {
    local dir=$1 domain=$2
    [ -s "$dir/cert.pem" ] && [ -s "$dir/key.pem" ] && return 0
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" -subj "/CN=$domain" \
        -addext "subjectAltName=DNS:$domain,DNS:pubsub.$domain,IP:127.0.0.1" \
        -addext "basicConstraints=critical,CA:TRUE" 2>/dev/null \
        || die "openssl could not make a certificate"
    chmod 600 "$dir/key.pem"
}

# Waits until the server NAME, process CHILD, logs READY (a grep pattern) in DIR/NAME.log, within
# SECONDS; returns 0 then, with DIR/pid written, or 2 when it logged TAKEN: its port was taken
# meanwhile. Dies when it exits or does not start in time.
await_start() {
    local dir=$1 name=$2 child=$3 seconds=$4 ready=$5 taken=$6
    for _ in $(seq $((seconds * 50))); do
        if grep -q "$taken" "$dir/$name.log" "$dir/$name.stdout" 2>/dev/null; then
            kill -KILL "$child" 2>/dev/null || true
            wait "$child" 2>/dev/null || true
            return 2
        fi
        if ! kill -0 "$child" 2>/dev/null; then
            tail -n 20 "$dir/$name.stdout" "$dir/$name.log" >&2 || true
            die "$name exited while starting"
        fi
        if grep -q "$ready" "$dir/$name.log" 2>/dev/null; then
            echo "$child" >"$dir/pid"
            return 0
        fi
        sleep 0.02
    done
    kill -KILL "$child" 2>/dev/null || true
    die "$name did not start within $seconds s (see $dir/$name.log)"
}

ejabberd_write_config() {
    local dir=$1 domain=$2 port=$3 limit shaper=none
    limit=$(rate_limit "$dir")
    [ -n "$limit" ] && shaper=c2s_shaper
    cat >"$dir/ejabberd.yml" <<EOF
# Written by xmpp-server.sh; every run writes it again.
hosts: ["$domain"]
loglevel: info
log_rotate_count: 0
certfiles: ["$dir/server.pem"]
listen:
  - port: $port
    ip: "127.0.0.1"
    module: ejabberd_c2s
    starttls_required: true
    # As prosody's default, which the engine sizes its stanzas to.
    max_stanza_size: 262144
    shaper: $shaper
access_rules:
  local:
    allow: all
  c2s:
    allow: all
  pubsub_createnode:
    allow: all
shaper:
  normal:
    rate: ${limit:-3000}
    burst_size: 20000
shaper_rules:
  c2s_shaper: normal
auth_method: internal
default_db: mnesia
modules:
  mod_disco: {}
  mod_ping: {}
  mod_roster: {}
  mod_offline: {}
  mod_stream_mgmt:
    resend_on_timeout: if_offline
  mod_pubsub:
    host: "pubsub.$domain"
    access_createnode: pubsub_createnode
    plugins: ["flat"]
    default_node_config:
      itemreply: publisher
EOF
}

# Runs erl with ejabberd's environment, as ejabberdctl would but as the calling user, with the
# node's distribution on 127.0.0.1 at the port in DIR/distport and no epmd.
ejabberd_erl() {
    local dir=$1
    shift
    HOME=$dir ERL_EPMD_ADDRESS=127.0.0.1 ERL_LIBS=/usr/lib/x86_64-linux-gnu \
        EJABBERD_CONFIG_PATH=$dir/ejabberd.yml EJABBERD_LOG_PATH=$dir/ejabberd.log \
        ERL_CRASH_DUMP=$dir/erl_crash.dump ERL_MAX_PORTS=32000 ERL_MAX_ETS_TABLES=1400 \
        exec erl -setcookie "$(cat "$dir/cookie")" -start_epmd false -erl_epmd_port "$(cat "$dir/distport")" "$@"
}

# Registers USER:PASSWORD ... on the running ejabberd of DIR.
ejabberd_register() {
    local dir=$1 domain list="" account
    shift
    domain=$(cat "$dir/domain")
    for account in "$@"; do
        list+="{<<\"${account%%:*}\">>, <<\"${account#*:}\">>},"
    done
    [ -n "$list" ] || return 0
    (ejabberd_erl "$dir" -name "ctl$$@127.0.0.1" -dist_listen false -hidden -noinput -eval "
        R = [rpc:call('ejabberd@127.0.0.1', ejabberd_auth, try_register, [U, <<\"$domain\">>, P])
             || {U, P} <- [${list%,}]],
        halt(case lists:all(fun(X) -> X == ok end, R) of true -> 0; false -> io:format(\"~p~n\", [R]), 1 end).") \
        >/dev/null 2>&1 || die "could not register $* on ejabberd"
}

# Starts ejabberd on $port; returns 0 once it accepts connections, 2 when a port was taken.
ejabberd_launch() {
    local dir=$1 domain=$2 port=$3
    ejabberd_write_config "$dir" "$domain" "$port"
    free_port >"$dir/distport"
    : >"$dir/ejabberd.log"
    rm -f "$dir/pid"
    setsid "$0" __run-ejabberd "$dir" >>"$dir/ejabberd.stdout" 2>&1 </dev/null &
    await_start "$dir" ejabberd "$!" 15 "Start accepting TCP connections at 127.0.0.1:$port " "eaddrinuse"
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

free_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 40000))
        port_in_use "$port" || { echo "$port"; return 0; }
    done
    die "found no free port"
}

register() {
    local dir=$1 user=$2 password=$3
    local domain
    domain=$(cat "$dir/domain")
    if [ "$(cat "$dir/server")" = ejabberd ]; then
        # ejabberd registers on its running node; a stopped one takes the account at its start.
        if running "$dir"; then
            ejabberd_register "$dir" "$user:$password"
        else
            echo "$user:$password" >>"$dir/accounts"
        fi
        return 0
    fi
    prosodyctl --config "$dir/prosody.cfg.lua" register "$user" "$domain" "$password" >/dev/null 2>&1 \
        || die "could not register $user@$domain"
}

running() {
    local dir=$1
    [ -s "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null
}

stop() {
    local dir=$1
    [ -s "$dir/pid" ] || return 0
    local pid
    pid=$(cat "$dir/pid")
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$dir/pid"
}

watch_owner() {
    local dir=$1 owner=$2 pid
    pid=$(cat "$dir/pid")
    setsid bash -c 'while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done
                    kill -TERM "$2" 2>/dev/null' watcher "$owner" "$pid" >/dev/null 2>&1 </dev/null &
}

# Starts prosody on $port; returns 0 once it listens, 2 when the port was taken meanwhile.
launch() {
    local dir=$1 domain=$2 port=$3
    write_config "$dir" "$domain" "$port"
    : >"$dir/prosody.log"
    rm -f "$dir/pid"
    # setsid: the server is no child of the caller's process group, so a test's Ctrl-C or a
    # killed test leaves it to its own stop (the tests stop it in their fixture).
    setsid prosody --config "$dir/prosody.cfg.lua" -F >>"$dir/prosody.stdout" 2>&1 </dev/null &
    await_start "$dir" prosody "$!" 4 "Activated service 'c2s' on \\[127.0.0.1\\]:$port" \
        "Activated service 'c2s' on no ports\\|Failed to open server port"
}

start() {
    local dir=$1
    shift
    local domain="" port="" owner="" server="" ratelimit="" accounts=()
    while [ $# -gt 0 ]; do
        case $1 in
            --server) server=$2; shift 2 ;;
            --domain) domain=$2; shift 2 ;;
            --port) port=$2; shift 2 ;;
            --owner) owner=$2; shift 2 ;;
            --rate-limit) ratelimit=$2; shift 2 ;;
            *:*) accounts+=("$1"); shift ;;
            *) die "unknown argument '$1'" ;;
        esac
    done
    mkdir -p "$dir/data"
    chmod 700 "$dir"
    dir=$(cd "$dir" && pwd)
    case $dir in *"'"*|*\\*|*'"'*) die "the directory's path must not hold quotes or backslashes" ;; esac
    running "$dir" && die "a server already runs in $dir"
    [ -z "$server" ] && server=$(cat "$dir/server" 2>/dev/null || echo "${KORVANE_XMPP_SERVER:-prosody}")
    case $server in
        prosody) command -v prosody >/dev/null || die "prosody is not installed (apt-get install prosody)" ;;
        ejabberd) [ -d /usr/lib/x86_64-linux-gnu/ejabberd-23.01 ] || ls -d /usr/lib/*/ejabberd-* >/dev/null 2>&1 \
                      || die "ejabberd is not installed (apt-get install ejabberd)" ;;
        *) die "unknown server '$server' (prosody or ejabberd)" ;;
    esac
    echo "$server" >"$dir/server"
    case ${ratelimit:-none} in
        none|default) ;;
        *[!0-9]*|0*) die "--rate-limit takes none, default or a number of bytes per second" ;;
    esac
    [ -n "$ratelimit" ] && echo "$ratelimit" >"$dir/ratelimit"
    if [ -z "$domain" ]; then
        domain=$(cat "$dir/domain" 2>/dev/null || echo localhost)
    fi
    echo "$domain" >"$dir/domain"
    make_certificate "$dir" "$domain"
    if [ "$server" = ejabberd ]; then
        cat "$dir/cert.pem" "$dir/key.pem" >"$dir/server.pem"
        chmod 600 "$dir/server.pem"
        [ -s "$dir/cookie" ] || (umask 077; od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$dir/cookie")
        for account in "${accounts[@]}"; do
            echo "$account" >>"$dir/accounts"
        done
    else
        write_plugins "$dir"
        write_config "$dir" "$domain" 0
        for account in "${accounts[@]}"; do
            register "$dir" "${account%%:*}" "${account#*:}"
        done
    fi

    [ -z "$port" ] && port=$(cat "$dir/port" 2>/dev/null || true)
    local fixed=0
    [ -n "$port" ] && fixed=1
    for _ in $(seq 20); do
        if [ "$fixed" = 0 ]; then
            port=$((20000 + RANDOM % 40000))
            port_in_use "$port" && continue
        fi
        local rc=0
        if [ "$server" = ejabberd ]; then
            ejabberd_launch "$dir" "$domain" "$port" || rc=$?
        else
            launch "$dir" "$domain" "$port" || rc=$?
        fi
        if [ "$rc" = 0 ]; then
            echo "$port" >"$dir/port"
            if [ "$server" = ejabberd ] && [ -s "$dir/accounts" ]; then
                local waiting=()
                mapfile -t waiting <"$dir/accounts"
                ejabberd_register "$dir" "${waiting[@]}"
                rm -f "$dir/accounts"
            fi
            [ -n "$owner" ] && watch_owner "$dir" "$owner"
            echo "$port"
            return 0
        fi
        [ "$fixed" = 1 ] && die "port $port is taken"
    done
    die "found no free port"
}

[ $# -ge 2 ] || { sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
command=$1
shift
case $command in
    start) start "$@" ;;
    stop) stop "$1" ;;
    register) [ $# -eq 3 ] || die "register DIR USER PASSWORD"; register "$@" ;;
    # The server process itself, started by ejabberd_launch in a session of its own.
    __run-ejabberd) ejabberd_erl "$1" -name ejabberd@127.0.0.1 -kernel inet_dist_use_interface '{127,0,0,1}' \
                        +K true +P 250000 -noinput -mnesia dir "\"$1/spool\"" -s ejabberd ;;
    *) die "unknown command '$command'" ;;
esac
