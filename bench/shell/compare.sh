#!/usr/bin/env bash
# Time from process start to the main window painted (offscreen platform), Rovanix beside a
# bare Qt window, alternating runs. Usage: bench/shell/compare.sh BUILD-DIR [RUNS]
# (build with -DRVX_BUILD_BENCH=ON, preferably Release without sanitizers).
set -euo pipefail
build=${1:?build dir}
runs=${2:-15}
export QT_QPA_PLATFORM=offscreen RVX_TELEPHONY_CONFIG=/nonexistent/telephony.ini
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi
ours=() peer=()
measure() { RVX_BENCH_T0=$(date +%s%N) "$@" | awk '/shown_ms/ {print $2}'; }
for _ in $(seq "$runs"); do
  ours+=("$(measure "$build/bench/shell/shell_startup")")
  peer+=("$(measure "$build/bench/shell/bare_window")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
m_ours=$(median "${ours[@]}")
m_peer=$(median "${peer[@]}")
echo "runs: $runs (medians, ms from process start to the window painted)"
echo "Rovanix main window: $m_ours"
echo "bare Qt window:      $m_peer"
awk -v a="$m_ours" -v b="$m_peer" 'BEGIN {printf "ratio: %.2f\n", a / b}'
