#!/usr/bin/env python3
"""Checks that the manual pages describe exactly the options the programs' --help prints.

  check_man_options.py PACKAGE_DIR SOURCE_DIR PROGRAM...

The OPTIONS part of each PROGRAM's page (PACKAGE_DIR/man/NAME.1.gz) is made from the table
--help prints; this renders the page as the man command does and compares the options of
the two both ways. The table is apart from the parser, so every option the parser
(SOURCE_DIR/tools/NAME/options.cpp) takes must be in --help too. Prints every fault, exits
1 when there was one.
"""
import gzip
import os
import pathlib
import re
import subprocess
import sys

package = pathlib.Path(sys.argv[1])
source = pathlib.Path(sys.argv[2])
faults = []
OPTION = r"(?<![\w-])--[a-z][a-z-]*"


def fault(text):
    faults.append(text)
    print("FAULT:", text)


english = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
english["LANG"] = "C.UTF-8"
for program in sys.argv[3:]:
    name = pathlib.Path(program).name
    r = subprocess.run([program, "--help"], capture_output=True, text=True, env=english)
    if r.returncode != 0:
        fault(f"{name} --help failed: {r.stderr}")
        continue
    helped = set(re.findall(OPTION, r.stdout))
    parser = source / "tools" / name / "options.cpp"
    if not parser.is_file():
        fault(f"no parser {parser}")
        continue
    for o in sorted(set(re.findall(r'u"(--[a-z][a-z-]*)"', parser.read_text(encoding="utf-8"))) - helped):
        fault(f"{name} takes {o}, which --help does not list")
    page = package / "man" / f"{name}.1.gz"
    if not page.is_file():
        fault(f"no manual page {page}")
        continue
    rendered = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou"], input=gzip.decompress(page.read_bytes()),
                              capture_output=True).stdout.decode("ascii", errors="replace")
    options = rendered.split("OPTIONS", 1)[-1]
    options = re.split(r"\n[A-Z][A-Z ]+\n", options, maxsplit=1)[0]
    described = set(re.findall(OPTION, options))
    for o in sorted(helped - described):
        fault(f"man {name} lacks {o}, which --help lists")
    for o in sorted(described - helped):
        fault(f"man {name} describes {o}, which --help does not list")
    print(f"{name}: {len(helped)} options")

sys.exit(1 if faults else 0)
