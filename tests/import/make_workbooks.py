#!/usr/bin/python3
"""Writes the workbooks of the import tests with real spreadsheet writers.

usage: make_workbooks.py OUT_DIR

members.xlsx and members.ods hold the same two sheets: "اعضا" (a caption row, then members
whose numbers are stored as numbers or as text with Persian digits, dates as date cells,
as Persian text and as serial numbers, a bad row, a duplicate and an empty row) and "دوم".
openpyxl writes text as inline strings; shared.xlsx is a minimal package whose text is in
a table of shared strings (with rich-text runs and a phonetic hint), as other writers make.
"""
import datetime
import os
import sys
import zipfile

out = sys.argv[1]

CAPTIONS = ["نام", "شماره تلفن", "تاريخ تولد", "آخرين قسط"]
ROWS = [
    ["علي", 9121234567, datetime.date(2024, 10, 6), "1403/07/15"],
    ["مريم", "۰۹۱۲ ۷۶۵ ۴۳۲۱", "1403/01/31", 45571],
    None,  # an empty row
    ["رضا", "شماره ندارد", None, None],
    ["تکراري", 9121234567, None, None],
]
SECOND = [["02188776655"]]


def write_xlsx(path):
    import openpyxl
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "اعضا"
    ws.append(CAPTIONS)
    for r in ROWS:
        ws.append(r if r else [])
    ws["C2"].number_format = "yyyy-mm-dd"
    ws2 = wb.create_sheet("دوم")
    for r in SECOND:
        ws2.append(r)
    wb.save(path)


def write_ods(path):
    from odf.opendocument import OpenDocumentSpreadsheet
    from odf.table import Table, TableRow, TableCell
    from odf.text import P

    def cell(v):
        if v is None:
            return TableCell()
        if isinstance(v, datetime.date):
            c = TableCell(valuetype="date", datevalue=v.isoformat())
            c.addElement(P(text=v.isoformat()))
        elif isinstance(v, int):
            c = TableCell(valuetype="float", value=v)
            c.addElement(P(text=str(v)))
        else:
            c = TableCell(valuetype="string")
            c.addElement(P(text=v))
        return c

    def table(name, rows):
        t = Table(name=name)
        for r in rows:
            tr = TableRow() if r else TableRow(numberrowsrepeated=3)
            for v in (r or [None]):
                tr.addElement(cell(v))
            # Spreadsheet programs pad every row with empty cells to the sheet's width.
            tr.addElement(TableCell(numbercolumnsrepeated=1020))
            t.addElement(tr)
        t.addElement(TableRow(numberrowsrepeated=1048000))
        return t

    doc = OpenDocumentSpreadsheet()
    doc.spreadsheet.addElement(table("اعضا", [CAPTIONS] + ROWS))
    doc.spreadsheet.addElement(table("دوم", SECOND))
    doc.save(path)


def write_shared_xlsx(path):
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts = {
        "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                       f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<?xml version="1.0"?><workbook {ns} xmlns:r="{rel}"><sheets>'
                           f'<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                                      f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="/xl/worksheets/sheet1.xml"/>'
                                      f'<Relationship Id="rId2" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/></Relationships>',
        "xl/sharedStrings.xml": f'<?xml version="1.0"?><sst {ns} count="2" uniqueCount="2">'
                                '<si><t>0912 111 2233</t></si>'
                                '<si><r><t>سه</t></r><r><t xml:space="preserve"> شنبه</t></r><rPh sb="0" eb="1"><t>x</t></rPh></si></sst>',
        "xl/worksheets/sheet1.xml": f'<?xml version="1.0"?><worksheet {ns}><sheetData>'
                                    '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v>1</v></c></row>'
                                    '<row r="4"><c r="B4"><v>9.121234567E9</v></c></row>'
                                    '</sheetData></worksheet>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


os.makedirs(out, exist_ok=True)
write_xlsx(os.path.join(out, "members.xlsx"))
write_ods(os.path.join(out, "members.ods"))
write_shared_xlsx(os.path.join(out, "shared.xlsx"))
