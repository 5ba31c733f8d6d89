#!/usr/bin/env python3
"""Writes the artwork of the web page window (Go, Stop and Refresh glyphs, the picture
along its bottom) and the operating guide of the help window (500 x 415, Persian), as SVG
files beside the program's other artwork. Run it again after changing one:
    python3 app/resources/make_web_art.py"""
from make_art import FONT, HANDSET, waves, write

GLYPHS = {
    "go": '<circle cx="12" cy="12" r="10" fill="#2a9d3f"/><path d="M7,12 H16 M12.5,7.5 L17,12 L12.5,16.5" '
          'stroke="#fff" stroke-width="2.6" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
    "web-stop": '<circle cx="12" cy="12" r="10" fill="#d62828"/><path d="M8,8 L16,16 M16,8 L8,16" stroke="#fff" '
                'stroke-width="2.6" stroke-linecap="round"/>',
    "refresh": '<path d="M18.5,9 A7.5,7.5 0 1 0 19.5,13.5" fill="none" stroke="#1d6fb8" stroke-width="2.6" '
               'stroke-linecap="round"/><path d="M20.5,3.5 L20,10 L13.8,8.6 Z" fill="#1d6fb8"/>',
}

def footer():
    body = f'''<defs><linearGradient id="f" x1="0" x2="1"><stop offset="0" stop-color="#2a7f8f"/><stop offset="0.5" stop-color="#1d3557"/><stop offset="1" stop-color="#0b1e3a"/></linearGradient></defs>
<rect width="792" height="48" fill="url(#f)"/>
<g transform="translate(758,22) scale(0.32)" fill="#f1c453">{HANDSET}</g>
{waves(774, 18, 2, "#f1c453", 0.45)}
<text x="732" y="22" font-family="{FONT}" font-size="15" font-weight="bold" fill="#ffffff" text-anchor="end">سيستم هوشمند اطلاع رساني تلفني</text>
<text x="732" y="40" font-family="{FONT}" font-size="11" fill="#cfe8ee" text-anchor="end">پيشنهادها و نظرات شما، آخرين نسخه برنامه و اطلاعيه هاي گروه</text>
<text x="16" y="30" font-family="{FONT}" font-size="15" font-weight="bold" fill="#f1c453">Rovanix  5.0</text>'''
    write("web-footer.svg", body, 792, 48)

# The guide: sections of a title and a few lines each, read from the right.
GUIDE = [
    ("پيام ها", [
        "پيام آغازين در ابتداي تماس پخش و تکرار مي شود؛ مخاطب با کليد 1",
        "پيام اصلي را مي شنود و با کليد 2 آن را رد مي کند.",
        "ضبط: دکمه ضبط پيام را بزنيد و صحبت کنيد، با توقف پايان دهيد و با اجرا بشنويد.",
        "انتخاب: با دکمه انتخاب فايل کنار هر پيام، يک فايل wav برگزينيد.",
    ]),
    ("نوع تماس", [
        "تماس فقط با شماره: شماره را در کادر کنار آن بنويسيد.",
        "تماس فقط با گروه: گروه را از فهرست گروه ها انتخاب کنيد.",
        "تماس با کليه گروه ها: با همه اعضاي همه گروه ها تماس گرفته مي شود.",
        "سپس «انجام عمليات» را بزنيد؛ «متوقف نمودن عمليات» تماس ها را پايان مي دهد.",
    ]),
    ("فيلتر تاريخ", [
        "با «اعمال فيلتر تاريخ» فقط با اعضايي تماس گرفته مي شود که روز و ماه",
        "تولد، ازدواج، قرارداد يا قسط آن ها با تاريخ وارد شده برابر است.",
        "ابتدا روز و سپس ماه را بنويسيد؛ نوشتن سال لازم نيست.",
    ]),
    ("مودم و تنظيمات قبل از تماس", [
        "انتخاب مودم: دکمه «انتخاب سخت افزار مورد استفاده» در همين صفحه",
        "يا «تنظيمات برنامه» ← «تغيير سخت افزار».",
        "تکرار تماس، تعداد پخش پيام و خاموش کردن سيستم: دکمه «تنظيمات قبل",
        "از تماس» يا «انجام عمليات» ← «تنظيمات قبل از تماس».",
    ]),
]
COLOURS = ["#e76f51", "#2a9d8f", "#f4a261", "#1d6fb8"]

def guide():
    out = [f'''<defs><linearGradient id="h" x1="0" x2="1"><stop offset="0" stop-color="#2a7f8f"/><stop offset="1" stop-color="#0b1e3a"/></linearGradient></defs>
<rect width="500" height="415" fill="#f8fbff"/>
<rect width="500" height="42" fill="url(#h)"/>
<text x="484" y="28" font-family="{FONT}" font-size="18" font-weight="bold" fill="#ffffff" text-anchor="end">راهنماي انجام عمليات</text>
<circle cx="26" cy="21" r="13" fill="#f1c453"/><text x="26" y="27" font-family="{FONT}" font-size="17" font-weight="bold" fill="#0b1e3a" text-anchor="middle">?</text>''']
    y = 50
    for n, ((title, lines), colour) in enumerate(zip(GUIDE, COLOURS), start=1):
        height = 27 + 15.5 * len(lines)
        out.append(f'<rect x="8" y="{y}" width="484" height="{height}" rx="6" fill="#ffffff" stroke="{colour}" stroke-width="1.2"/>')
        out.append(f'<rect x="484" y="{y}" width="8" height="{height}" rx="3" fill="{colour}"/>')
        out.append(f'<circle cx="466" cy="{y + 12}" r="9" fill="{colour}"/>'
                   f'<text x="466" y="{y + 16.5}" font-family="{FONT}" font-size="12" font-weight="bold" fill="#fff" text-anchor="middle">{n}</text>')
        out.append(f'<text x="450" y="{y + 17}" font-family="{FONT}" font-size="13" font-weight="bold" fill="{colour}" text-anchor="end">{title}</text>')
        for i, line in enumerate(lines):
            out.append(f'<text x="470" y="{y + 34 + 15.5 * i}" font-family="{FONT}" font-size="11" fill="#1d2733" text-anchor="end">{line}</text>')
        y += height + 6
    write("help.svg", "\n".join(out), 500, 415)

if __name__ == "__main__":
    for name, g in GLYPHS.items():
        write(f"buttons/{name}.svg", g, 24, 24)
    footer()
    guide()
