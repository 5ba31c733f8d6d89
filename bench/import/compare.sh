#!/usr/bin/env bash
# Members from CSV and from XLSX into a new group with rovanix-import, and the same CSV
# into a new table with the sqlite3 shell's .import and into a member table, in the same
# run, for each number of rows in SIZES (100 000 and 1 000 000 unless told). Prints wall
# time, CPU time and peak memory (maximum resident set) of each, the median of RUNS runs.
#   bench/import/compare.sh BUILD_DIR     (a Release build gives the figures that count)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
tool=$build/app/rovanix-import
delivered=$build/app/Rvx.dll
[[ -x $tool && -f $delivered ]] || { echo "build rovanix-import and rvx_database in $build first" >&2; exit 2; }
sizes=${SIZES:-100000 1000000}
work=${WORK:-/tmp/rvx-bench-import}
mkdir -p "$work"
export ASAN_OPTIONS=detect_leaks=0

for rows in $sizes; do
# Fewer runs of the large files: each takes seconds.
runs=${RUNS:-$(( rows > 100000 ? 3 : 5 ))}

# The files: a caption row, then name, number (some with a lost zero, some with Persian
# digits), birthday (Persian), last instalment.
/usr/bin/python3 - "$work" "$rows" <<'PY'
import os, sys
work, rows = sys.argv[1], int(sys.argv[2])
fa = str.maketrans("0123456789", "۰۱۲۳۴۵۶۷۸۹")
data = []
for i in range(rows):
    num = "0912%07d" % i
    if i % 10 == 1: num = num[1:]
    if i % 10 == 2: num = num.translate(fa)
    data.append(("عضو %d" % i, num, "1403/%02d/%02d" % (i % 12 + 1, i % 28 + 1), "14041229"))
with open(os.path.join(work, "members.csv"), "w", encoding="utf-8", newline="") as f:
    f.write("نام,شماره تلفن,تاريخ تولد,آخرين قسط\r\n")
    for r in data: f.write(",".join(r) + "\r\n")
import openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("اعضا")
ws.append(["نام", "شماره تلفن", "تاريخ تولد", "آخرين قسط"])
for r in data: ws.append([r[0], int(r[1]) if r[1].isascii() else r[1], r[2], int(r[3])])
wb.save(os.path.join(work, "members.xlsx"))
PY
ls -l "$work"/members.csv "$work"/members.xlsx

# "seconds cpu-seconds kilobytes" of one command: wall time, user and system time (which
# the load of other programs on the machine changes less), peak memory.
measure() { /usr/bin/time -f "%e %U %S %M" "$@" 2>&1 >/dev/null | tail -1 | awk '{print $1, $2 + $3, $4}'; }

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

report() {
  local label=$1; shift
  local times=() cpus=() mems=()
  for ((i = 0; i < runs; i++)); do
    "$@" >/dev/null  # prepares a fresh target
    read -r t c m < <(measure "${cmd[@]}")
    times+=("$t"); cpus+=("$c"); mems+=("$m")
  done
  printf "%-28s %8.2f s wall %8.2f s cpu %8d kB peak\n" "$label" "$(printf '%s\n' "${times[@]}" | median)" \
    "$(printf '%s\n' "${cpus[@]}" | median)" "$(printf '%s\n' "${mems[@]}" | median)"
}

fresh_program() { rm -rf "$work/prog"; mkdir -p "$work/prog"; cp "$delivered" "$work/prog/Rvx.dll"; }
fresh_shell() { rm -f "$work/shell.db"; }

echo "== $rows rows, median of $runs runs; load average: $(cut -d" " -f1-3 /proc/loadavg)"
cmd=(sqlite3 "$work/shell.db" ".import --csv $work/members.csv members")
report "sqlite3 .import (CSV)" fresh_shell
# The same rows into a member table as the program makes it (its sixteen date-filter
# indexes included), in one transaction: the shell doing the import's own database work.
member_table="create table \"1\"(id int,name varchar(40),family varchar(50),shsh varchar(15),cod varchar(15),num varchar(15) not null,tart varchar(5),tarezd varchar(5),targ varchar(5),tar1 varchar(5),tar2 varchar(5),tar3 varchar(5),tar4 varchar(5),tar5 varchar(5),tar6 varchar(5),tar7 varchar(5),tar8 varchar(5),tar9 varchar(5),tar10 varchar(5),tar11 varchar(5),tar12 varchar(5),tare int);"
for c in tart tarezd targ; do member_table+="create index \"1_$c\" on \"1\"($c);"; done
for i in $(seq 1 12); do member_table+="create index \"1_tar$i\" on \"1\"(tar$i,tare);"; done
member_table+='create index "1_nextid" on "1"((id+1));'
cmd=(sqlite3 "$work/shell.db" "pragma journal_mode=wal" "pragma synchronous=full" "$member_table"
     ".import --csv $work/members.csv rows"
     "begin; insert into \"1\"(id,name,num,tart,tarezd,targ,tar1,tar2,tar3,tar4,tar5,tar6,tar7,tar8,tar9,tar10,tar11,tar12,tare) select rowid,\"نام\",\"شماره تلفن\",\"تاريخ تولد\",'/','/','/','/','/','/','/','/','/','/','/','/','/','/',\"آخرين قسط\" from rows; commit;")
report "sqlite3 into a member table" fresh_shell
cmd=("$tool" --program-dir "$work/prog" --group "بار" --create "$work/members.csv")
report "rovanix-import CSV" fresh_program
cmd=("$tool" --program-dir "$work/prog" --group "بار" --create "$work/members.xlsx")
report "rovanix-import XLSX" fresh_program
fresh_program
"$tool" --program-dir "$work/prog" --group "بار" --create --restore-leading-zero "$work/members.xlsx"
done
