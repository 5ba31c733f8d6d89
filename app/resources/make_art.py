#!/usr/bin/env python3
"""Writes the program's artwork as SVG files: banner, home page, splash picture, activity
indicator, button glyphs and navigation icons. Run it again after changing a picture:
    python3 app/resources/make_art.py
Everything is drawn here from simple shapes; the Persian texts use the program's UI font."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")
FONT = "Tahoma, 'Noto Sans Arabic UI', 'Noto Sans Arabic', sans-serif"

def write(rel, body, w, h):
    path = os.path.join(OUT, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n{body}\n</svg>\n')

# A telephone handset, 100 units wide, drawn around (0,0).
HANDSET = ('<path d="M-46,-18 C-50,-40 -30,-52 -14,-44 L-6,-26 C-4,-20 -8,-14 -14,-12 '
           'C-12,0 -4,10 8,16 C12,10 18,8 24,10 L42,18 C50,34 38,54 16,50 '
           'C-18,42 -42,14 -46,-18 Z"/>')

def waves(x, y, n, colour, scale=1.0):
    out = []
    for i in range(n):
        r = (18 + 14 * i) * scale
        out.append(f'<path d="M{x + r * 0.7:.1f},{y - r * 0.7:.1f} A{r:.1f},{r:.1f} 0 0 1 {x + r * 0.7:.1f},{y + r * 0.7:.1f}" '
                   f'fill="none" stroke="{colour}" stroke-width="{4 * scale:.1f}" stroke-linecap="round" opacity="{1 - i * 0.22:.2f}"/>')
    return "\n".join(out)

def person(x, y, s, colour):
    return (f'<g fill="{colour}"><circle cx="{x}" cy="{y - 14 * s}" r="{9 * s}"/>'
            f'<path d="M{x - 16 * s},{y + 16 * s} C{x - 16 * s},{y - 2 * s} {x + 16 * s},{y - 2 * s} {x + 16 * s},{y + 16 * s} Z"/></g>')

def banner():
    body = f'''<defs><linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="#0b1e3a"/><stop offset="0.55" stop-color="#1d3557"/><stop offset="1" stop-color="#2a7f8f"/></linearGradient></defs>
<rect width="700" height="79" fill="url(#g)"/>
<path d="M0,70 C150,50 300,78 460,58 C560,46 640,60 700,52 L700,79 L0,79 Z" fill="#f1c453" opacity="0.18"/>
<g transform="translate(640,34) scale(0.42)" fill="#f1c453">{HANDSET}</g>
{waves(662, 30, 3, "#f1c453", 0.55)}
<text x="600" y="36" font-family="{FONT}" font-size="21" font-weight="bold" fill="#ffffff" text-anchor="end" direction="rtl">سيستم هوشمند اطلاع رساني تلفني</text>
<text x="600" y="62" font-family="{FONT}" font-size="13" fill="#cfe8ee" text-anchor="end" direction="rtl">تماس خودکار با گروه ها و پخش پيام صوتي</text>'''
    write("banner.svg", body, 700, 79)

def home():
    people = "\n".join(person(470 + (i % 4) * 46, 300 + (i // 4) * 58, 1.0, c)
                       for i, c in enumerate(["#2a7f8f", "#e76f51", "#f4a261", "#264653", "#e9c46a", "#2a9d8f", "#8ab17d", "#e76f51"]))
    body = f'''<defs><linearGradient id="bg" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f8fbff"/><stop offset="1" stop-color="#dbe9f3"/></linearGradient></defs>
<rect width="690" height="470" fill="url(#bg)"/>
<circle cx="120" cy="330" r="220" fill="#1d3557" opacity="0.06"/>
<circle cx="640" cy="40" r="140" fill="#2a7f8f" opacity="0.08"/>
<text x="345" y="92" font-family="{FONT}" font-size="54" font-weight="bold" fill="#1d3557" text-anchor="middle">Rovanix</text>
<text x="345" y="140" font-family="{FONT}" font-size="24" fill="#2a7f8f" text-anchor="middle" direction="rtl">سيستم هوشمند تلفني براي اطلاع رساني گروهي</text>
<rect x="70" y="200" width="220" height="190" rx="22" fill="#1d3557"/>
<g transform="translate(170,296) scale(1.3)" fill="#f1c453">{HANDSET}</g>
{waves(222, 282, 3, "#f1c453", 1.0)}
<path d="M300,296 L420,296" stroke="#2a7f8f" stroke-width="5" stroke-dasharray="10 8" stroke-linecap="round"/>
{people}
<text x="345" y="440" font-family="{FONT}" font-size="17" fill="#264653" text-anchor="middle" direction="rtl">پيام آغازين  ◂  کليد 1 براي شنيدن پيام اصلي  ◂  کليد 2 براي رد پيام</text>'''
    write("home.svg", body, 690, 470)

def splash():
    body = f'''<defs><linearGradient id="s" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#0b1e3a"/><stop offset="1" stop-color="#2a7f8f"/></linearGradient></defs>
<rect width="412" height="315" fill="url(#s)"/>
<rect x="6" y="6" width="400" height="303" fill="none" stroke="#f1c453" stroke-width="2" rx="8"/>
<g transform="translate(150,118) scale(0.95)" fill="#f1c453">{HANDSET}</g>
{waves(186, 108, 3, "#f1c453", 0.9)}
<text x="206" y="228" font-family="{FONT}" font-size="40" font-weight="bold" fill="#ffffff" text-anchor="middle">Rovanix  5.0</text>
<text x="206" y="266" font-family="{FONT}" font-size="17" fill="#cfe8ee" text-anchor="middle" direction="rtl">در حال آماده سازي برنامه ...</text>'''
    write("splash.svg", body, 412, 315)

def indicator():
    write("indicator-off.svg", '<circle cx="10" cy="10" r="7" fill="#3a4a5e" stroke="#8aa0b8" stroke-width="1.5"/>', 20, 20)
    write("indicator-on.svg", '<circle cx="10" cy="10" r="9" fill="#2fbf3f" stroke="#166b1f" stroke-width="1"/>'
          '<circle cx="8" cy="8" r="4" fill="#eaffd0" opacity="0.8"/>', 20, 20)

GLYPHS = {
    "record": '<circle cx="12" cy="12" r="7" fill="#d62828"/>',
    "stop": '<rect x="6" y="6" width="12" height="12" rx="1.5" fill="#333d4a"/>',
    "play": '<path d="M8,5 L19,12 L8,19 Z" fill="#2a9d3f"/>',
    # typed text that becomes speech: a text bubble with its lines, and sound waves
    "speak": '<path d="M2,4 H15 C16,4 16,5 16,5 V13 C16,14 15,14 15,14 H7 L3,18 V14 H3 C2,14 2,13 2,13 Z" fill="#2a7f8f"/>'
             '<path d="M5,7.5 H13 M5,10.5 H10" stroke="#fff" stroke-width="1.6" stroke-linecap="round"/>'
             '<path d="M18.5,7 A5,5 0 0 1 18.5,15 M20.5,4.5 A8.5,8.5 0 0 1 20.5,17.5" fill="none" stroke="#e76f51" stroke-width="1.6" stroke-linecap="round"/>',
    "line": f'<g transform="translate(12,12) scale(0.2)" fill="#1d3557">{HANDSET}</g>',
    "settings": '<g fill="#445"><circle cx="12" cy="12" r="5.5" fill="none" stroke="#445" stroke-width="3"/>'
                + "".join(f'<rect x="10.5" y="1.5" width="3" height="5" transform="rotate({a} 12 12)"/>' for a in range(0, 360, 45)) + '</g>',
    "help": f'<circle cx="12" cy="12" r="10" fill="#2a7f8f"/><text x="12" y="17" font-family="{FONT}" font-size="15" font-weight="bold" fill="#fff" text-anchor="middle">?</text>',
    "about": f'<circle cx="12" cy="12" r="10" fill="#f1c453"/><text x="12" y="17" font-family="serif" font-size="15" font-weight="bold" fill="#1d3557" text-anchor="middle">i</text>',
    "clear": '<path d="M6,6 L18,18 M18,6 L6,18" stroke="#c0392b" stroke-width="3" stroke-linecap="round"/>',
    "save": '<path d="M4,4 H17 L20,7 V20 H4 Z" fill="#1d3557"/><rect x="7" y="4" width="9" height="6" fill="#dbe9f3"/><rect x="7" y="13" width="10" height="6" fill="#fff"/>',
    "open": '<path d="M3,7 H9 L11,9 H21 V19 H3 Z" fill="#f4a261"/><path d="M3,11 H21 L19,19 H3 Z" fill="#e9c46a"/>',
    "run": f'<g transform="translate(12,12) scale(0.2)" fill="#2a9d3f">{HANDSET}</g>',
    "group": person(9, 14, 0.5, "#2a7f8f") + person(16, 15, 0.45, "#e76f51"),
    "database": '<ellipse cx="12" cy="6" rx="8" ry="3" fill="#264653"/><path d="M4,6 V18 C4,22 20,22 20,18 V6 C20,10 4,10 4,6 Z" fill="#2a9d8f"/>',
    "backup": '<ellipse cx="12" cy="6" rx="8" ry="3" fill="#264653"/><path d="M4,6 V18 C4,22 20,22 20,18 V6 C20,10 4,10 4,6 Z" fill="#2a9d8f"/><path d="M12,9 V17 M8.5,13.5 L12,17 L15.5,13.5" stroke="#fff" stroke-width="2" fill="none"/>',
    "lock": '<rect x="5" y="10" width="14" height="10" rx="2" fill="#b08900"/><path d="M8,10 V7 A4,4 0 0 1 16,7 V10" stroke="#b08900" stroke-width="2.5" fill="none"/>',
    "web": '<circle cx="12" cy="12" r="9" fill="none" stroke="#1d6fb8" stroke-width="2"/><ellipse cx="12" cy="12" rx="4" ry="9" fill="none" stroke="#1d6fb8" stroke-width="1.5"/><path d="M3,12 H21 M5,7 H19 M5,17 H19" stroke="#1d6fb8" stroke-width="1.2"/>',
    "hardware": '<rect x="3" y="7" width="18" height="11" rx="2" fill="#445"/><circle cx="8" cy="12.5" r="1.6" fill="#7f7"/><circle cx="13" cy="12.5" r="1.6" fill="#fd5"/><path d="M17,7 L20,3" stroke="#445" stroke-width="2"/>',
    "folder": '<path d="M3,6 H9 L11,8 H21 V19 H3 Z" fill="#e9c46a"/>',
    "book": '<path d="M4,4 H11 C12,4 12,5 12,6 V20 C12,19 11,18 10,18 H4 Z" fill="#2a7f8f"/><path d="M20,4 H13 C12,4 12,5 12,6 V20 C12,19 13,18 14,18 H20 Z" fill="#3aa0b0"/>',
    "edit": '<path d="M4,20 L5,15 L16,4 L20,8 L9,19 Z" fill="#e76f51"/><path d="M4,20 L5,15 L9,19 Z" fill="#264653"/>',
    "tick": '<path d="M4,13 L10,19 L20,6" stroke="#2a9d3f" stroke-width="3.5" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
    "post": '<path d="M5,12 L10,17 L19,7" stroke="#1d3557" stroke-width="3" fill="none" stroke-linecap="round"/>',
    "delete": '<path d="M5,11 H19" stroke="#c0392b" stroke-width="3.5" stroke-linecap="round"/>',
}

# Navigation icons by their fixed image index.
TREE = {3: "run", 24: "run", 14: "settings", 11: "help", 4: "group", 19: "group", 0: "edit",
        17: "database", 7: "backup", 5: "folder", 26: "hardware", 23: "lock", 18: "book",
        10: "about", 22: "web", 12: "book"}

def icons():
    for name, g in GLYPHS.items():
        write(f"buttons/{name}.svg", g, 24, 24)
    for index, name in TREE.items():
        write(f"tree/{index}.svg", GLYPHS[name], 24, 24)

if __name__ == "__main__":
    banner(); home(); splash(); indicator(); icons()
