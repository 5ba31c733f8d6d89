#!/bin/sh
# Usage: operate_setup.sh SETUP HOME
# Runs the setup program SETUP on the current X display for a user whose home is HOME, as an
# operator at the keyboard would: next, tick the terms, next, install into the proposed
# folder, and finish (without restart) once the shortcuts are made. Exits 0 when the setup
# ended by itself after finish, 1 otherwise.
set -u
setup=$1
home=$2
export HOME="$home" ASAN_OPTIONS=detect_leaks=0
unset XDG_CONFIG_HOME XDG_DATA_HOME
"$setup" >/dev/null 2>&1 &
pid=$!

# Polls (every 0.2 s, up to 60 s) until the command in $1 succeeds; fails when the setup ended.
wait_until() {
  tries=0
  until eval "$1"; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$tries" -lt 300 ] || return 1
    sleep 0.2
    tries=$((tries + 1))
  done
}
give_up() {
  echo "operate_setup: $1" >&2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 1
}

window=
wait_until 'window=$(xdotool search --onlyvisible --name "^Radavi Veror\$" 2>/dev/null | head -n 1); [ -n "$window" ]' ||
  give_up "no wizard window"
# Welcome: next (focused). Terms: tick the box (focused), Tab to next, next. Folder: next.
xdotool key --window "$window" space space Tab space space
# The shortcuts are written two seconds after the copy, when the finish page comes.
wait_until '[ -e "$home/.local/share/applications/Rovanix.desktop" ]' || give_up "no shortcut made"
xdotool key --window "$window" space
wait_until '! kill -0 "$pid" 2>/dev/null' || true
if kill -0 "$pid" 2>/dev/null; then
  give_up "the setup did not end after finish"
fi
wait "$pid"
