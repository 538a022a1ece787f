# Helpers for the end-to-end tests: the real binary in a private tmux server at 80x24.
# Source it from a test script that takes the binary's path as its first argument:
#   source "$(dirname "$0")/lib.sh" "$@"
# Each script gets its own temporary folder, tmux sockets and ports, so scripts run in parallel.
# A missing tool (tmux, socat, gophernicus, python3) skips the script with status 77, except under
# CI=true, where it fails.

set -Eeuo pipefail
trap 'sk_log "failed at line $LINENO: $BASH_COMMAND"' ERR

# Widths are counted in characters, so the shell works in UTF-8.
export LC_ALL=C.UTF-8

SK_BIN=${1:?usage: $0 path-to-skerrivane}
SK_BIN=$(realpath "$SK_BIN")
SK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SK_TMP=$(mktemp -d "${TMPDIR:-/tmp}/sk-e2e.XXXXXX")
SK_SESSIONS=0   # tmux servers started so far; the last one is the current session
SK_SOCKET=""    # the current session's tmux socket name
SK_DIR=""       # the current session's folder: home/, config/, status, pid
SK_HOME=""
SK_PIDS=()      # background servers to stop at exit
export TMUX_TMPDIR=$SK_TMP  # keeps the tmux sockets inside the folder removed at exit
unset TMUX

sk_log() { printf '%s: %s\n' "$(basename "$0" .sh)" "$*" >&2; }

sk_fail() {
  sk_log "FAIL: $*"
  exit 1
}

sk_cleanup() {
  local i pid
  for ((i = 1; i <= SK_SESSIONS; i++)); do
    tmux -L "sk$$-$i" kill-server 2>/dev/null || true
  done
  for pid in "${SK_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$SK_TMP"
}
trap sk_cleanup EXIT
# The EXIT trap runs on these signals only when they are trapped (ctest's time-out sends one).
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Anything started here ends by itself after this many seconds, should the script be killed
# without its EXIT trap running.
SK_LIFETIME=300

# sk_require TOOL...: skips the script (fails under CI) when a tool is not installed.
sk_require() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null 2>&1 && continue
    [[ ${CI:-} == true ]] && sk_fail "$t is not installed"
    sk_log "SKIP: $t is not installed"
    exit 77
  done
}

# sk_free_port: prints a TCP port on 127.0.0.1 that the kernel just handed out and released.
sk_free_port() {
  python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])'
}

# sk_stub_start SCRIPT [ARGS...]: runs the python SCRIPT, a gopher server built on
# stub_server.py, for as long as the test lives, and sets STUB_PORT once it listens.
sk_stub_start() {
  local script=$1 port_file i
  shift
  port_file=$(mktemp -u "$SK_TMP/stub.XXXXXX")
  PYTHONPATH="$SK_ROOT/tests/e2e" timeout "$SK_LIFETIME" python3 "$script" "$port_file" "$@" \
    </dev/null >/dev/null 2>&1 &
  SK_PIDS+=("$!")
  for ((i = 0; i < 50; i++)); do [[ -s $port_file ]] && break; sleep 0.1; done
  [[ -s $port_file ]] || sk_fail "the server $(basename "$script") did not start"
  STUB_PORT=$(cat "$port_file")
}

# sk_port_open PORT: whether something accepts connections on 127.0.0.1:PORT.
sk_port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# sk_await_port PORT WHAT LOG: waits up to 5 s for a server on 127.0.0.1:PORT, and fails naming
# WHAT with the server's LOG when none comes.
sk_await_port() {
  local i
  for ((i = 0; i < 50; i++)); do
    sk_port_open "$1" && return 0
    sleep 0.1
  done
  sk_fail "$2 did not start: $(cat "$3")"
}

# sk_gopher_start DIR: serves DIR with gophernicus on 127.0.0.1 and exports GOPHER_PORT.
# gophernicus writes its -h host into the menu links, so it is the address the browser dials.
sk_gopher_start() {
  sk_require socat python3
  local gophernicus=/usr/sbin/gophernicus
  [[ -x $gophernicus ]] || sk_require gophernicus
  local root try port pid i
  root=$(realpath "$1")
  for try in 1 2 3 4 5; do
    port=$(sk_free_port)
    timeout "$SK_LIFETIME" socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,backlog=64" \
      "EXEC:$gophernicus -h 127.0.0.1 -p $port -r $root -nr -ns -nv -nf -nh -nl -nd -no -nm -nH,nofork" \
      </dev/null >/dev/null 2>>"$SK_TMP/socat.log" &
    pid=$!
    # Another process may take the port between the look-up and the bind: socat then exits.
    for ((i = 0; i < 50; i++)); do
      if ! kill -0 "$pid" 2>/dev/null; then break; fi
      if sk_port_open "$port"; then
        SK_PIDS+=("$pid")
        export GOPHER_PORT=$port
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sk_log "gophernicus did not start on port $port (attempt $try)"
  done
  sk_fail "could not start gophernicus: $(tail -n 3 "$SK_TMP/socat.log" 2>/dev/null)"
}

# sk_gemini_cert NAME: a fresh self-signed certificate for localhost in $SK_TMP/NAME.{crt,key}.
sk_gemini_cert() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$SK_TMP/$1.key" -out "$SK_TMP/$1.crt" 2>/dev/null
}

# sk_gemini_start NAME DOCS [HOST]: molly-brown with certificate NAME serving DOCS to requests for
# HOST (localhost unless given); sets GEMINI_PORT.
# molly-brown listens on every interface, so it runs in a network namespace of its own and its
# port is bridged to 127.0.0.1 through a UNIX socket.
sk_gemini_start() {
  sk_require molly-brown socat openssl unshare ip
  local name=$1 docs=$2 host=${3:-localhost} dir="$SK_TMP/molly-$1" port pid i
  mkdir -p "$dir"
  port=$(sk_free_port)
  cat >"$dir/molly.conf" <<EOF
Port = $port
Hostname = "$host"
CertPath = "$SK_TMP/$name.crt"
KeyPath = "$SK_TMP/$name.key"
DocBase = "$docs"
AccessLog = "$dir/access.log"
ErrorLog = "$dir/error.log"
CGIPaths = [ "$docs/cgi-bin" ]
EOF
  timeout "$SK_LIFETIME" unshare --net sh -c 'ip link set lo up
    socat "UNIX-LISTEN:$1,fork,unlink-early,mode=600" "TCP:127.0.0.1:$2" &
    exec molly-brown -c "$3"' sh "$dir/gem.sock" "$port" "$dir/molly.conf" \
    </dev/null >"$dir/out.log" 2>&1 &
  SK_PIDS+=("$!")
  for ((i = 0; i < 50; i++)); do
    [[ -S $dir/gem.sock ]] && break
    sleep 0.1
  done
  timeout "$SK_LIFETIME" socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork,backlog=64" \
    "UNIX-CONNECT:$dir/gem.sock" </dev/null >/dev/null 2>>"$dir/out.log" &
  pid=$!
  SK_PIDS+=("$pid")
  for ((i = 0; i < 50; i++)); do
    if sk_port_open "$port"; then
      GEMINI_PORT=$port
      return 0
    fi
    sleep 0.1
  done
  sk_fail "molly-brown did not start: $(tail -n 3 "$dir/out.log")"
}

# sk_watchdog COMMAND...: runs COMMAND after SK_LIFETIME seconds unless the script ends first.
sk_watchdog() {
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$SK_LIFETIME" &
    sleeper=$!
    wait "$sleeper"
    "$@"
  ) </dev/null >/dev/null 2>&1 &
  SK_PIDS+=("$!")
}

# sk_start [ARGS...]: runs the binary with ARGS in a fresh tmux server (80x24, TERM=xterm-256color)
# with HOME and XDG_CONFIG_HOME in a fresh folder. SK_SETTINGS, when set, holds "key=value" lines
# written to the configuration file's SETTINGS section before start; SK_ULIMIT, when set, the
# arguments of a ulimit the binary runs under ("-v 100000"). Stops the previous session.
sk_start() {
  sk_new_session
  if [[ -n ${SK_SETTINGS:-} ]]; then
    printf '[SETTINGS]\n%s\n' "$SK_SETTINGS" >"$SK_DIR/config/.skerrivane.ini"
  fi
  # The wrapper records the binary's pid and exit status, then keeps the pane open so the state
  # the binary left the terminal in (alternate screen, cursor) can still be looked at. Its trap
  # only lets it outlive a Ctrl-C; the binary gets the default disposition back on exec.
  cat >"$SK_DIR/wrap.sh" <<'EOF'
trap : INT
dir=$1
shift
limits=$SK_ULIMIT
unset SK_ULIMIT
bash -c 'echo $$ >"$0/pid"; [[ -z $1 ]] || ulimit $1 || exit 99; shift; exec "$@"' "$dir" "$limits" "$@"
echo $? >"$dir/status.tmp"
mv "$dir/status.tmp" "$dir/status"
exec sleep 120
EOF
  # With several arguments tmux runs the command directly, without a shell to quote for.
  tmux -u -L "$SK_SOCKET" -f /dev/null new-session -d -x 80 -y 24 \
    env -i "PATH=$PATH" TERM=xterm-256color LANG=C.UTF-8 "HOME=$SK_HOME" \
    "XDG_CONFIG_HOME=$SK_DIR/config" "SK_ULIMIT=${SK_ULIMIT:-}" \
    bash "$SK_DIR/wrap.sh" "$SK_DIR" "$SK_BIN" "$@"
  sk_watchdog tmux -L "$SK_SOCKET" kill-server
}

# sk_new_session: stops the previous session and names the next one: its tmux socket SK_SOCKET
# (stopped at exit) and its folder SK_DIR with home/ (SK_HOME) and config/ in it. sk_start starts
# the binary there; a test may start a tmux server on SK_SOCKET itself.
sk_new_session() {
  sk_require tmux
  if ((SK_SESSIONS > 0)); then tmux -L "$SK_SOCKET" kill-server 2>/dev/null || true; fi
  SK_SESSIONS=$((SK_SESSIONS + 1))
  SK_SOCKET="sk$$-$SK_SESSIONS"
  SK_DIR="$SK_TMP/s$SK_SESSIONS"
  SK_HOME="$SK_DIR/home"
  mkdir -p "$SK_HOME" "$SK_DIR/config"
}

# sk_keys KEY...: tmux key names (q, Enter, C-c, Escape, ...).
sk_keys() { tmux -L "$SK_SOCKET" send-keys "$@"; }

# sk_type TEXT: TEXT typed literally, one character after the other.
sk_type() { tmux -L "$SK_SOCKET" send-keys -l -- "$1"; }

# sk_command TEXT: opens the command line, types TEXT and sends it, waiting for each step.
sk_command() {
  sk_keys :
  sk_wait_row 23 '^: '
  sk_type "$1"
  sk_wait_row 23 "^: $(printf '%s' "$1" | sed 's/[][\\.*^$(){}+?|]/\\&/g')"
  sk_keys Enter
}

# sk_screen: the visible screen, trailing blanks removed.
sk_screen() { tmux -L "$SK_SOCKET" capture-pane -p; }

# sk_row N: row N (counted from 1) at its full width of 80 columns.
sk_row() {
  local line
  line=$(tmux -L "$SK_SOCKET" capture-pane -p -N -S "$(($1 - 1))" -E "$(($1 - 1))")
  sk_pad "$line"
  echo
}

# sk_pad TEXT: TEXT padded with spaces to 80 characters.
sk_pad() {
  local n=$((80 - ${#1}))
  printf '%s' "$1"
  ((n <= 0)) || printf '%*s' "$n" ''
}

sk_show_screen() {
  sk_log "screen was:"
  sk_screen | sed 's/^/  |/' >&2
}

# sk_wait TEXT [SECS]: waits until TEXT is on the screen (default 5 seconds), else fails.
sk_wait() {
  local text=$1 tries=$((${2:-5} * 10))
  while ((tries-- > 0)); do
    if sk_screen | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  sk_show_screen
  sk_fail "timed out waiting for: $text"
}

# sk_wait_gone TEXT [SECS]: waits until TEXT is no longer on the screen.
sk_wait_gone() {
  local text=$1 tries=$((${2:-5} * 10))
  while ((tries-- > 0)); do
    if ! sk_screen | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  sk_show_screen
  sk_fail "timed out waiting for this to go: $text"
}

# sk_wait_row N PATTERN [SECS]: waits until row N (full width) matches the extended regex PATTERN.
sk_wait_row() {
  local row=$1 pattern=$2 tries=$((${3:-5} * 10))
  while ((tries-- > 0)); do
    if sk_row "$row" | grep -qE -- "$pattern"; then return 0; fi
    sleep 0.1
  done
  sk_show_screen
  sk_fail "timed out waiting for row $row to match: $pattern (it is: $(sk_row "$row"))"
}

# sk_expect_row N TEXT: row N must be exactly TEXT padded to 80 columns.
sk_expect_row() {
  local got want
  got=$(sk_row "$1")
  want=$(sk_pad "$2")
  [[ $got == "$want" ]] || { sk_show_screen; sk_fail "row $1 is [$got], want [$want]"; }
}

# sk_exit_status [SECS]: prints the binary's exit status once it has ended (default 5 seconds).
sk_exit_status() {
  local tries=$((${1:-5} * 10))
  while ((tries-- > 0)); do
    if [[ -f $SK_DIR/status ]]; then
      cat "$SK_DIR/status"
      return 0
    fi
    sleep 0.1
  done
  sk_show_screen
  sk_fail "the program did not end"
}

# sk_expect_status WANT [SECS]: the binary must end with status WANT.
sk_expect_status() {
  local got
  got=$(sk_exit_status "${2:-5}")
  [[ $got == "$1" ]] || { sk_show_screen; sk_fail "exit status $got, want $1"; }
}

# sk_pid: the running binary's process id.
sk_pid() {
  local tries=50
  while ((tries-- > 0)); do
    if [[ -s $SK_DIR/pid ]]; then
      cat "$SK_DIR/pid"
      return 0
    fi
    sleep 0.1
  done
  sk_fail "the program did not start"
}

# sk_alternate_on: 1 while the pane shows the alternate screen, else 0.
sk_alternate_on() { tmux -L "$SK_SOCKET" display-message -p '#{alternate_on}'; }

# sk_cursor_flag: 1 while the cursor is visible, else 0.
sk_cursor_flag() { tmux -L "$SK_SOCKET" display-message -p '#{cursor_flag}'; }

# sk_expect_eq WHAT GOT WANT: fails with WHAT when GOT differs from WANT.
sk_expect_eq() {
  [[ $2 == "$3" ]] || sk_fail "$1: got [$2], want [$3]"
}

# sk_start_shell: an interactive shell (job control on, prompt "$ ") in a fresh tmux server at
# 80x24, with the same environment sk_start gives the binary; the test types the commands. Stops
# the previous session.
sk_start_shell() {
  sk_new_session
  tmux -u -L "$SK_SOCKET" -f /dev/null new-session -d -x 80 -y 24 \
    env -i "PATH=$PATH" TERM=xterm-256color LANG=C.UTF-8 "HOME=$SK_HOME" \
    "XDG_CONFIG_HOME=$SK_DIR/config" 'PS1=$ ' bash --norc --noprofile -i
  sk_watchdog tmux -L "$SK_SOCKET" kill-server
  sk_wait_row 1 '^\$'
}

# sk_expect_cursor WANT: waits up to 2 s for the cursor to stand at WANT, a column ("5") or a
# column and row ("5,22"), both counted from 0; fails showing the screen otherwise.
sk_expect_cursor() {
  local format='#{cursor_x}' got tries=20
  [[ $1 == *,* ]] && format='#{cursor_x},#{cursor_y}'
  while ((tries-- > 0)); do
    got=$(tmux -L "$SK_SOCKET" display-message -p "$format")
    [[ $got == "$1" ]] && return 0
    sleep 0.1
  done
  sk_show_screen
  sk_fail "cursor at $got, want $1"
}
