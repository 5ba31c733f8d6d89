#!/usr/bin/env bash
# Runs the contacts benchmarks, then the same work in the sqlite3 shell on the same file,
# and prints both sets of figures.
#   bench/contacts/compare.sh [BUILD_DIR]   (built with -DRVX_BUILD_BENCH=ON)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-}
if [[ -z $build ]]; then
  bin=$here/bench_contacts                       # run from the build tree
  [[ -x $bin ]] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
else
  bin=$build/bench/contacts/bench_contacts
fi
export RVX_BENCH_DB=${RVX_BENCH_DB:-/tmp/rvx-bench-contacts/Rvx.dll}
export RVX_BENCH_DB_1M=${RVX_BENCH_DB_1M:-/tmp/rvx-bench-contacts/Rvx-1M.dll}
runs=${RUNS:-10}

echo "== Rovanix data layer (Google Benchmark) on $RVX_BENCH_DB"
ASAN_OPTIONS=detect_leaks=0 "$bin" --benchmark_repetitions=1

filter='(tar1=:d and (tare>=:t)) or (tar2=:d and (tare>=:t)) or (tar3=:d and (tare>=:t)) or (tar4=:d and (tare>=:t)) or (tar5=:d and (tare>=:t)) or (tar6=:d and (tare>=:t)) or (tar7=:d and (tare>=:t)) or (tar8=:d and (tare>=:t)) or (tar9=:d and (tare>=:t)) or (tar10=:d and (tare>=:t)) or (tar11=:d and (tare>=:t)) or (tar12=:d and (tare>=:t))'

# Wall time per statement, averaged over $runs runs, from the shell's own timer ("real"),
# with the shell's user+system CPU time beside it. Optional second argument: the file.
shell_time() {
  local sql=$1 db=${2:-$RVX_BENCH_DB}
  {
    echo ".parameter init"
    echo ".parameter set :d \"'12/01'\""
    echo ".parameter set :t 13891215"
    echo ".timer on"
    for ((i = 0; i < runs; i++)); do echo "$sql"; done
  } | sqlite3 "$db" 2>&1 |
    awk -v runs="$runs" '/^Run Time:/ {s += $4; c += $6 + $8; n++} !/^Run Time:/ {last = $0}
      END {printf "  %.3f ms per run (cpu %.3f ms, %d runs), result: %s\n", 1000 * s / n, 1000 * c / n, n, last}'
}

echo
echo "== sqlite3 shell $(sqlite3 --version | cut -d' ' -f1) on the same file"
echo "instalment filter, count:"
shell_time "select count(*) from \"1\" where $filter;"
echo "instalment filter, row ids in table order (what the data layer reads):"
shell_time "select count(*) from (select rowid from \"1\" where $filter order by rowid);"
for col in tart:birthday tarezd:wedding targ:contract; do
  echo "${col#*:} filter, row ids in table order:"
  shell_time "select count(*) from (select rowid from \"1\" where ${col%:*}=:d order by rowid);"
done
echo "whole table, count:"
shell_time "select count(*) from \"1\";"
echo "one million members, count:"
shell_time "select count(*) from \"1\";" "$RVX_BENCH_DB_1M"
echo "one million members, a screen of 30 rows at row 500 000 (the shell's jump):"
shell_time "select count(*) from (select * from \"1\" limit 30 offset 500000);" "$RVX_BENCH_DB_1M"
echo "add one member (next id and insert, one committed write):"
shell_time "insert into \"1\"(id,name,num,tart,tarezd,targ,tar1,tar2,tar3,tar4,tar5,tar6,tar7,tar8,tar9,tar10,tar11,tar12,tare) select max(id+1),'added','09120000000','/','/','/','/','/','/','/','/','/','/','/','/','/','/','/',88888888 from \"1\";"
sqlite3 "$RVX_BENCH_DB" "delete from \"1\" where name='added';"
