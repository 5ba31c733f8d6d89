#!/bin/sh
# Usage: see_window.sh PROGRAM FOLDER [WINDOW-NAME]
# Starts PROGRAM in FOLDER on the current X display and waits up to 60 s for a visible window
# of it: one with WINDOW-NAME when given, else one of its process. Prints the window's name
# and exits 0 when one is seen; 1 when none is (or the program ended first); 2 when the
# program cannot be started.
set -u
program=$1
folder=$2
name=${3:-}
cd "$folder" || exit 2
[ -x "$program" ] || exit 2
ASAN_OPTIONS=detect_leaks=0 "$program" >/dev/null 2>&1 &
pid=$!
window=
tries=0
while [ -z "$window" ] && [ "$tries" -lt 120 ] && kill -0 "$pid" 2>/dev/null; do
  if [ -n "$name" ]; then
    window=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n 1)
  else
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  fi
  [ -n "$window" ] || sleep 0.5
  tries=$((tries + 1))
done
if [ -n "$window" ]; then
  xdotool getwindowname "$window"
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ -n "$window" ]
