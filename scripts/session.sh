# Sourced by scripts/demo and scripts/try: the steps of a session by hand,
# each announced, and an X server that outlives the terminal's Ctrl-C.
# shellcheck shell=bash

say() { printf '%s: %s\n' "${session_name:-cmmarm}" "$*" >&2 || true; }

# Whoever reads a session's output may go first (`| head`, or a `| tee`
# that the same Ctrl-C ended): a write to the closed pipe then fails, and
# what is said goes nowhere, instead of ending the session before its
# clean-up. The programs the session starts inherit that.
session_outlives_its_reader() { trap '' PIPE; }

# The start of a session's clean-up: a second Ctrl-C does not cut it short,
# neither here nor in the programs it runs (they inherit the ignored signal).
cleanup_begins() { trap '' INT TERM; trap - EXIT; }

# Ends a child of the session: asked to, then, if it has not gone within
# 5 s, killed.
end_child() {  # pid
  kill "$1" 2>/dev/null || true
  ended_child "$1" && return 0
  kill -KILL "$1" 2>/dev/null || true
  ended_child "$1" || true
}

# Whether a child ends within 5 s. It is waited for only while it is there
# to reap: bash, whose wait for it a trapped signal cut short, may have
# reaped it already and would then wait in vain in the trap while another
# child (the X server) lives.
ended_child() {  # pid
  local state
  for _ in $(seq 50); do
    state=$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null || echo gone)
    case $state in
      gone) return 0 ;;
      Z) wait "$1" 2>/dev/null || true; return 0 ;;
    esac
    sleep 0.1
  done
  return 1
}

# setup and build, quiet unless they fail. CMMARM_PREBUILT=1 takes the
# build as it is (the tests run the sessions on the build they test).
build_quietly() {  # root build
  local root=$1 build=$2 log
  if [ "${CMMARM_PREBUILT:-}" = 1 ]; then
    say "using the build in $build"
    return 0
  fi
  say "checking the packages it needs"
  "$root/scripts/setup"
  mkdir -p "$build"
  log="$build/build.log"
  if [ -x "$build/win32/host/cmmhost.exe" ]; then
    say "building what changed"
  else
    say "building the driver, armsim and the host (a fresh build takes a minute or two)"
  fi
  if ! "$root/scripts/build" >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    say "the build failed; its whole output is in $log"
    return 1
  fi
}

# A private X server for Wine's windows, in a session of its own: the
# terminal's Ctrl-C must not take it down under Wine, which would then
# report a broken X connection. Only holders of its cookie may connect (the
# server takes the cookies of every entry in its file; the entry for the
# display it picked is added once known). Sets DISPLAY, XAUTHORITY, x_pid.
x_pid="" x_auth=""
start_x() {
  local ready cookie number
  ready=$(mktemp) x_auth=$(mktemp) cookie=$(mcookie)
  xauth -q -f "$x_auth" add :0 . "$cookie"
  setsid Xvfb -displayfd 3 -auth "$x_auth" -screen 0 1024x768x24 -nolisten tcp \
    3>"$ready" >/dev/null 2>&1 &
  x_pid=$!
  for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.1; done
  number=$(cat "$ready"); rm -f "$ready"
  if [ -z "$number" ]; then
    say "the X server (Xvfb) did not start"
    return 1
  fi
  xauth -q -f "$x_auth" add ":$number" . "$cookie"
  export DISPLAY=":$number" XAUTHORITY="$x_auth"
}

stop_x() {
  [ -z "$x_pid" ] || end_child "$x_pid"
  [ -z "$x_auth" ] || rm -f "$x_auth"
  x_pid="" x_auth=""
}
