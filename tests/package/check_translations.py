#!/usr/bin/env python3
"""Checks that every text the command-line programs say has its Persian translation.

  check_translations.py SOURCE_DIR LUPDATE

Runs Qt's lupdate over the programs' sources into a copy of tools/translations/*.ts: a
text of the sources without a translation there (new or changed in the code), or a
translation whose text the sources no longer hold, is a fault.
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

src, lupdate = pathlib.Path(sys.argv[1]), sys.argv[2]
SOURCES = ["tools/rovanix-run", "tools/rovanix-import", "tools/common", "app/speech"]
faults = []
for ts in sorted((src / "tools" / "translations").glob("*.ts")):
    with tempfile.TemporaryDirectory() as tmp:
        copy = pathlib.Path(tmp) / ts.name
        shutil.copy(ts, copy)
        r = subprocess.run([lupdate, "-silent", "-locations", "none", *[str(src / s) for s in SOURCES], "-ts", str(copy)],
                           capture_output=True, text=True)
        if r.returncode != 0:
            faults.append(f"lupdate failed: {r.stderr}")
            continue
        updated = copy.read_text(encoding="utf-8")
    for kind in ("unfinished", "vanished", "obsolete"):
        for source in re.findall(r"<source>(.*?)</source>\s*<translation type=\"" + kind, updated, re.S):
            faults.append(f"{ts.name}: {kind}: {source}")
for f in faults:
    print("FAULT:", f)
print(f"{len(faults)} faults")
sys.exit(1 if faults else 0)
