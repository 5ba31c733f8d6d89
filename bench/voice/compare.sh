#!/usr/bin/env bash
# CPU time per minute of audio: DOReroz (bench_voice_play) and aplay playing the same wave
# file to the same ALSA device ("null"), each measured once with the shell's own timer
# (user + system of the whole process, in milliseconds), and their ratio. Our ALSA streams
# keep to real time even on the null PCM, which has no clock of its own; aplay pushes the
# file into it as fast as it can, so its wall time is near zero.
#   bench/voice/compare.sh [BUILD_DIR]       (configured with -DRVX_BUILD_BENCH=ON)
# SECONDS_OF_AUDIO (default 60), RATE (8000), CHANNELS (1), BITS (16), PCM (null).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [[ -z $build ]]; then
  dir=$here                                      # run from the build tree
  [[ -x $dir/bench_voice_play ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
else
  dir=$build/bench/voice
fi
bin=$dir/bench_voice_play
secs=${SECONDS_OF_AUDIO:-60}
rate=${RATE:-8000}
channels=${CHANNELS:-1}
bits=${BITS:-16}
pcm=${PCM:-null}

work=$(mktemp -d /tmp/rvx-bench-voice.XXXXXX)
trap 'rm -rf "$work"' EXIT
wav=$work/message.wav
sox -n -r "$rate" -b "$bits" -c "$channels" -e signed-integer "$wav" synth "$secs" sine 440 vol 0.5 2>/dev/null \
  || sox -n -r "$rate" -b "$bits" -c "$channels" "$wav" synth "$secs" sine 440 vol 0.5

# "user system elapsed" in seconds.
measure() {
  local TIMEFORMAT="%3U %3S %3R"
  { time "$@" >/dev/null 2>"$work/err"; } 2>"$work/time" || { cat "$work/err" >&2; return 1; }
  cat "$work/time"
}

echo "== ${secs} s of ${rate} Hz, ${bits}-bit, ${channels}-channel sound to ALSA PCM \"$pcm\""
read -r du ds de < <(ASAN_OPTIONS=detect_leaks=0 measure "$bin" "$wav" "$pcm")
read -r au as ae < <(measure aplay -q -D "$pcm" "$wav")
awk -v secs="$secs" -v du="$du" -v ds="$ds" -v de="$de" -v au="$au" -v as="$as" -v ae="$ae" 'BEGIN {
  d = (du + ds) * 60 / secs; a = (au + as) * 60 / secs
  printf "%-10s %8s %8s %9s %16s\n", "player", "user s", "sys s", "wall s", "CPU s per minute"
  printf "%-10s %8.3f %8.3f %9.3f %16.3f\n", "DOReroz", du, ds, de, d
  printf "%-10s %8.3f %8.3f %9.3f %16.3f\n", "aplay", au, as, ae, a
  if (a > 0) printf "ratio DOReroz / aplay: %.2f\n", d / a
  else printf "ratio DOReroz / aplay: aplay used no measurable CPU time\n"
}'

echo
echo "== the component's own work per minute of audio (virtual device, no pacing)"
ASAN_OPTIONS=detect_leaks=0 "$dir/bench_voice" --benchmark_repetitions=1 2>/dev/null | grep -E "^(BM_|Benchmark|-)"
