#!/usr/bin/env python3
"""Checks that the Persian guide names every window, button and option of the programs.

  check_guide_names.py SOURCE_DIR [PROGRAM ...]

docs/fa/controls.txt, kept beside the guide, lists each window and control of the forms
(app/forms/*.ui): its form file, its object name, the guide page that explains it and,
where the control shows no text of its own (an icon with a tool tip, a box filled at run
time), the words that page uses for it. Faults:
- a window (a form's top widget) or a button, tick box or choice of a form that the list
  lacks, or a listed one that no longer exists;
- a page that does not hold the control's text (or the listed words);
- an option that a PROGRAM's --help prints and no page of the guide names.
Prints every fault, exits 1 when there was one.
"""
import os
import pathlib
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

src = pathlib.Path(sys.argv[1])
programs = sys.argv[2:]
guide = src / "docs" / "fa"
faults = []

CONTROLS = {"QPushButton", "QToolButton", "QCheckBox", "QRadioButton", "QCommandLinkButton"}


def fault(text):
    faults.append(text)
    print("FAULT:", text)


def squeeze(text):
    return re.sub(r"\s+", " ", text or "").strip()


def prop(widget, name):
    for p in widget.findall("property"):
        if p.get("name") == name:
            s = p.find("string")
            return s.text if s is not None else None
    return None


# Every window and control of the forms, with the text it shows.
found = {}
for ui in sorted((src / "app" / "forms").glob("*.ui")):
    top = ET.parse(ui).getroot().find("widget")
    found[(ui.name, top.get("name"))] = squeeze(prop(top, "windowTitle"))
    for w in top.iter("widget"):
        if w.get("class") in CONTROLS:
            text = squeeze(prop(w, "text"))
            found[(ui.name, w.get("name"))] = "" if text in ("", "...") else text

pages = {p.name: squeeze(p.read_text(encoding="utf-8")) for p in guide.glob("*.md")}

listed = {}
for number, line in enumerate((guide / "controls.txt").read_text(encoding="utf-8").splitlines(), 1):
    if not line.strip() or line.startswith("#"):
        continue
    fields = line.split("\t")
    if len(fields) < 3:
        fault(f"controls.txt:{number}: needs FORM<TAB>OBJECT<TAB>PAGE[<TAB>WORDS]")
        continue
    form, name, page = fields[:3]
    words = squeeze(fields[3]) if len(fields) > 3 else ""
    key = (form, name)
    if key in listed:
        fault(f"controls.txt:{number}: {form} {name} is listed twice")
    listed[key] = (page, words)
    if key not in found:
        fault(f"controls.txt:{number}: {form} has no {name}")
        continue
    if page == "-":
        if not words:
            fault(f"controls.txt:{number}: say why the operator never sees {form} {name}")
        continue
    if page not in pages:
        fault(f"controls.txt:{number}: no guide page {page}")
        continue
    wanted = words or found[key]
    if not wanted:
        fault(f"controls.txt:{number}: {form} {name} shows no text: give the words {page} uses for it")
    elif wanted not in pages[page]:
        fault(f"{page} never names {form} {name} («{wanted}»)")

for key in sorted(found.keys() - listed.keys()):
    fault(f"the guide's controls.txt lacks {key[0]} {key[1]} («{found[key]}»)")

# The options as --help prints them in English.
english = {k: v for k, v in os.environ.items() if k not in ("LC_ALL", "LC_MESSAGES", "LANGUAGE")}
english["LANG"] = "C.UTF-8"
for program in programs:
    r = subprocess.run([program, "--help"], capture_output=True, text=True, env=english)
    if r.returncode != 0:
        fault(f"{program} --help failed: {r.stderr}")
        continue
    everything = " ".join(pages.values())
    for option in sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", r.stdout))):
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", everything):
            fault(f"no page of the guide names {pathlib.Path(program).name} {option}")

print(f"{len(found)} windows and controls, {len(programs)} programs checked; {len(faults)} faults")
sys.exit(1 if faults else 0)
