#!/usr/bin/env bash
# The Debian package from end to end, as root on a Debian 12 machine:
#   build it (scripts/package), lintian (errors fail; every warning must be explained in
#   docs/package.md), dpkg -i, rovanix-run --help and the desktop entry's Exec line under
#   Xvfb as a new user with an empty home (window shown, database made in that user's data
#   folder, "Last Report.txt" there after SIGTERM), nothing written under /usr, dpkg --purge,
#   nothing left under /usr.
# Usage: package_test.sh SOURCE_DIR WORK_DIR   (WORK_DIR keeps the package's build tree;
# RVX_PACKAGE_BUILD_DIR names another, e.g. an existing Release tree)
# Exit 77 (skipped) when not root. Whatever happens, the machine is left as it was found:
# the package purged, the test user and its home removed, our own processes ended.
set -euo pipefail
src=$(realpath "$1")
work=$(realpath -m "$2")
user=rvxpkgtest
pkg=rovanix

[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (dpkg -i and a test user)"; exit 77; }

tmp=$(mktemp -d /tmp/rvx-package.XXXXXX)
pids=()
installed_by_us=0
# The test user exists only for this test: anything still running as that user was started
# by it (or by an earlier run of it).
remove_test_user() {
  id "$user" >/dev/null 2>&1 || return 0
  for p in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
  userdel --remove "$user" 2>/dev/null || true
}
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do
      case "$(ps -o stat= -p "$p" 2>/dev/null)" in ''|Z*) break ;; esac  # gone, or ended and unreaped
      sleep 0.1
    done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  if [ "$installed_by_us" = 1 ] && dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q installed; then
    dpkg_locked --purge "$pkg" >/dev/null 2>&1 || true
  fi
  remove_test_user
  rm -rf "$tmp"
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() { echo "FAIL: $*" >&2; exit 1; }
# dpkg, waiting while another package manager holds its lock (CI starts with scripts/setup).
dpkg_locked() {
  local out rc
  for _ in $(seq 300); do
    rc=0
    out=$(dpkg "$@" 2>&1) || rc=$?
    if [ $rc -ne 0 ] && grep -q "dpkg frontend lock\|dpkg status database is locked" <<<"$out"; then
      sleep 2
      continue
    fi
    printf '%s\n' "$out"
    return $rc
  done
  echo "$out"
  return 1
}
step() { echo "== $*"; }

# A run killed before its clean-up left its user behind: that run's package goes too.
if id "$user" >/dev/null 2>&1; then
  step "removing what an interrupted earlier run left"
  dpkg_locked --purge "$pkg" >/dev/null 2>&1 || true
  remove_test_user
fi
if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q installed; then
  fail "$pkg is already installed on this machine; remove it first (the test installs and purges its own)"
fi

step "building the package"
mkdir -p "$work"
RVX_PACKAGE_BUILD_DIR="${RVX_PACKAGE_BUILD_DIR:-$work/build}" "$src/scripts/package" "$tmp/out"
deb=$(ls "$tmp"/out/${pkg}_*_amd64.deb)
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "lintian"
lintian --fail-on error --display-level ">=warning" --tag-display-limit 0 "$deb" | tee "$tmp/lintian.txt" || \
  fail "lintian found errors"
# Every warning is either mended or explained in one line of docs/package.md.
while read -r tag; do
  grep -q -- "\`$tag\`" "$src/docs/package.md" || fail "lintian warning $tag is not explained in docs/package.md"
done < <(sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' "$tmp/lintian.txt" | sort -u)

step "dpkg -i"
dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|; s| ->.*||' > "$tmp/files.txt"
installed_by_us=1
dpkg_locked -i "$deb" || fail "dpkg -i failed (are the dependencies installed? scripts/setup installs them)"
touch "$tmp/installed.stamp"
for f in /usr/bin/rovanix /usr/bin/rovanix-run /usr/bin/rovanix-linetest \
         /usr/share/applications/ir.rovanix.Rovanix.desktop /usr/share/metainfo/ir.rovanix.Rovanix.metainfo.xml \
         /usr/share/rovanix/initial/Rvx.dll /usr/share/doc/rovanix/fa/index.html \
         /usr/share/icons/hicolor/48x48/apps/ir.rovanix.Rovanix.png /usr/share/man/man1/rovanix.1.gz; do
  [ -e "$f" ] || fail "$f is not installed"
done
desktop-file-validate /usr/share/applications/ir.rovanix.Rovanix.desktop || fail "the desktop entry is not valid"

step "a new user with an empty home"
mkdir -p "$tmp/skel"
useradd --create-home --skel "$tmp/skel" --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
[ -z "$(ls -A "$home")" ] || fail "the test user's home is not empty"
uid=$(id -u "$user")
# As that user, with a clean environment. Used as a plain command (not a function), so that
# a program started with & is our child itself and $! is its process id: setpriv and env exec.
as_user=(setpriv --reuid="$user" --regid="$user" --init-groups --reset-env --
         env -i HOME="$home" USER="$user" LOGNAME="$user" PATH=/usr/bin:/bin LANG=C.UTF-8)

step "rovanix-run --help"
"${as_user[@]}" rovanix-run --help > "$tmp/help.txt" || fail "rovanix-run --help failed"
grep -q -- "--program-dir" "$tmp/help.txt" || fail "rovanix-run --help printed no usage"
[ ! -e "$home/.local" ] || fail "rovanix-run --help made files in the home folder"

step "the desktop entry's Exec line under Xvfb"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/ir.rovanix.Rovanix.desktop | head -n 1 | sed 's/ *%[fFuUdDnNickvm]//g')
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
# The X socket folder belongs to root; an X server run by the user must not be the one making it.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
exec 3<> "$tmp/display"
"${as_user[@]}" Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
display=""
for _ in $(seq 100); do
  display=$(head -n 1 "$tmp/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || fail "Xvfb did not start: $(cat "$tmp/xvfb.log")"
"${as_user[@]}" DISPLAY=":$display" sh -c "exec $exec_line" >"$tmp/rovanix.log" 2>&1 &
program=$!
pids+=($program)
data="$home/.local/share/Rovanix"
shown=0
for _ in $(seq 600); do
  kill -0 "$program" 2>/dev/null || fail "rovanix ended at start: $(cat "$tmp/rovanix.log")"
  if "${as_user[@]}" DISPLAY=":$display" xdotool search --onlyvisible --name '^Rovanix  5\.0$' >/dev/null 2>&1; then
    shown=1
    break
  fi
  sleep 0.1
done
[ "$shown" = 1 ] || fail "the main window did not show within 60 s: $(cat "$tmp/rovanix.log")"
[ -f "$data/Rvx.dll" ] || fail "no database in $data"
[ "$(stat -c %U "$data/Rvx.dll")" = "$user" ] || fail "the database is not the user's own"
[ "$(stat -c %a "$data")" = 700 ] || fail "the data folder is not private to the user"
sqlite3 "$data/Rvx.dll" 'select count(*) from sqlite_master' >/dev/null || fail "the database is not readable"
for m in First.wav Orginal.wav; do [ -f "$data/$m" ] || fail "demo message $m not copied to $data"; done

step "SIGTERM saves Last Report.txt in the user's folder"
kill -TERM "$program"
for _ in $(seq 300); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$program" 2>/dev/null || fail "rovanix did not end within 30 s of SIGTERM"
wait "$program" 2>/dev/null || true
[ -f "$data/Last Report.txt" ] || fail "no Last Report.txt in $data: $(cat "$tmp/rovanix.log")"

step "nothing written under /usr"
dpkg --verify "$pkg" || fail "installed files changed"
changed=$(find /usr/share/rovanix /usr/share/doc/rovanix -newer "$tmp/installed.stamp" 2>/dev/null || true)
[ -z "$changed" ] || fail "written under /usr: $changed"

step "dpkg --purge"
dpkg_locked --purge "$pkg" || fail "dpkg --purge failed"
installed_by_us=0
left=$(while read -r f; do [ -z "$f" ] || [ -d "$f" ] || [ ! -e "$f" ] || echo "$f"; done < "$tmp/files.txt")
[ -z "$left" ] || fail "left after purge: $left"
left=$(find /usr -xdev -iname '*rovanix*' 2>/dev/null || true)
[ -z "$left" ] || fail "left under /usr after purge: $left"
echo "PASS"
