#!/usr/bin/env python3
"""Checks what the package carries besides the programs.

  check_docs.py SOURCE_DIR GUIDE_DIR PACKAGE_DIR

- every page of docs/fa/*.md is rendered to GUIDE_DIR/fa/*.html, in Persian, right to left;
- every picture a page shows exists, in the sources and in the rendered guide;
- every link between pages leads to a page that exists, and to an anchor on it;
- no page loads anything from the network;
- the desktop entry and the AppStream data validate, the manual pages format without warnings.
Prints every fault, exits 1 when there was one.
"""
import gzip
import html.parser
import pathlib
import re
import subprocess
import sys
import urllib.parse

src, guide, package = (pathlib.Path(a) for a in sys.argv[1:4])
faults = []


def fault(text):
    faults.append(text)
    print("FAULT:", text)


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.ids, self.links, self.pictures, self.remote, self.root = set(), [], [], [], {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "html":
            self.root = a
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "a" and "href" in a:
            self.links.append(a["href"])
        for key in ("src", "href"):
            value = a.get(key, "")
            if tag != "a" and value and re.match(r"^(https?:)?//", value):
                self.remote.append(value)
        if tag == "img":
            self.pictures.append(a.get("src", ""))


def parse(path):
    p = Page()
    p.feed(path.read_text(encoding="utf-8"))
    return p


sources = sorted((src / "docs" / "fa").glob("*.md"))
if not sources:
    fault("docs/fa holds no pages")
if not (src / "docs" / "fa" / "index.md").exists():
    fault("docs/fa/index.md, the guide's first page, is missing")

# Pictures named in the Markdown sources resolve from docs/fa, as they do on the repository.
for md in sources:
    for target in re.findall(r"!\[[^\]]*\]\(([^)\s]+)", md.read_text(encoding="utf-8")):
        if not (md.parent / target).resolve().is_file():
            fault(f"{md.name}: picture {target} does not exist")

pages = {}
for md in sources:
    out = guide / "fa" / (md.stem + ".html")
    if not out.is_file():
        fault(f"{md.name} is not rendered to {out}")
        continue
    pages[out.resolve()] = parse(out)

for path, page in pages.items():
    name = path.name
    if page.root.get("lang") != "fa" or page.root.get("dir") != "rtl":
        fault(f"{name}: not marked as Persian, right to left ({page.root})")
    if page.remote:
        fault(f"{name}: loads from the network: {page.remote}")
    for src_ in page.pictures:
        if not (path.parent / urllib.parse.unquote(src_)).resolve().is_file():
            fault(f"{name}: picture {src_} does not exist")
    for href in page.links:
        if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", href):
            continue  # an outside address
        target, _, anchor = href.partition("#")
        target_path = (path.parent / urllib.parse.unquote(target)).resolve() if target else path
        if not target_path.is_file():
            fault(f"{name}: link {href} leads nowhere")
            continue
        if target_path.suffix == ".md":
            fault(f"{name}: link {href} leads to a Markdown source")
        if anchor:
            ids = pages[target_path].ids if target_path in pages else parse(target_path).ids
            if urllib.parse.unquote(anchor) not in ids:
                fault(f"{name}: link {href} names an anchor that {target_path.name} lacks")

for desktop in (src / "packaging").glob("*.desktop"):
    r = subprocess.run(["desktop-file-validate", str(desktop)], capture_output=True, text=True)
    if r.returncode != 0 or r.stdout.strip():
        fault(f"{desktop.name}: {r.stdout}{r.stderr}")
for metainfo in package.glob("*.metainfo.xml"):
    r = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain", str(metainfo)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        fault(f"{metainfo.name}: {r.stdout}{r.stderr}")
manpages = sorted((package / "man").glob("*.1.gz"))
if not manpages:
    fault("no manual pages were made")
for man in manpages:
    text = gzip.decompress(man.read_bytes())
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=text, capture_output=True)
    if r.returncode != 0 or r.stderr.strip():
        fault(f"{man.name}: {r.stderr.decode(errors='replace')}")

print(f"{len(pages)} guide pages, {len(manpages)} manual pages checked; {len(faults)} faults")
sys.exit(1 if faults else 0)
