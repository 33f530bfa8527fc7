#!/usr/bin/python3
"""A statement-of-account letter made with python3-docx, and what python3-docx reads
back from a filled one.

Usage: letter.py make OUT.docx [markers|filtered|docxtemplater]
           writes the letter template; "filtered" drives its order row by a chain that
           filters and sorts the orders, "docxtemplater" writes the same letter with that
           library's tags (for the benchmark)
       letter.py read REPORT.docx
           prints "H:" + each header paragraph, "F:" + each footer paragraph, "P:" + each
           body paragraph, "N:" + each footnote paragraph and "T:" + each table row's cell
           texts joined with "|"

The template: a header naming the customer (a data set used only there) and the
account (a parameter used only there), a footer holding ${period}, a greeting, a table
with a heading row, one repeated row whose customer marker is split across three runs
with a proofing tag between them, and a total row, and a footnote (python3-docx has no
footnote API: its part, relationship and content type are written with zipfile).
"""
import sys
import zipfile

W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
FOOTNOTES_TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes"
FOOTNOTES_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"

TAGS = {
    "markers": {
        "header": "Statement for {%cust.name%}, account ${account}",
        "footer": "Period ${period}",
        "greeting": "Dear customer, these are your orders of ${period}.",
        "customer": ["{%orders.cust", "omer", " v%}"],
        "item": "{%orders.item%}",
        "amount": "{%orders.amount%}",
        "total": "{%orders.SUM(amount)%}",
        "note": "{%orders.ROWCOUNT%} orders, amounts in ${currency}.",
    },
}
# The same letter whose order row follows a filtered and sorted view of the orders.
TAGS["filtered"] = dict(
    TAGS["markers"],
    customer=["{%orders.FILTER(item LIKE 'Item%' OR amount > 100).SORTBY(amount,desc).cust", "omer", " v%}"])
TAGS.update({
    "docxtemplater": {
        "header": "Statement for {cust_name}, account {account}",
        "footer": "Period {period}",
        "greeting": "Dear customer, these are your orders of {period}.",
        "customer": ["{#rows}{cust", "omer", "}"],
        "item": "{item}",
        "amount": "{amount}{/rows}",
        "total": "{total}",
        "note": "{count} orders, amounts in {currency}.",
    },
})


def make(path, style):
    import docx
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    t = TAGS[style]
    d = docx.Document()
    section = d.sections[0]
    section.header.paragraphs[0].text = t["header"]
    section.footer.paragraphs[0].text = t["footer"]
    d.add_paragraph("Statement of account")
    p = d.add_paragraph(t["greeting"])
    # The footnote reference at the end of the greeting.
    ref = OxmlElement("w:r")
    ref_props = OxmlElement("w:rPr")
    ref_style = OxmlElement("w:vertAlign")
    ref_style.set(qn("w:val"), "superscript")
    ref_props.append(ref_style)
    ref.append(ref_props)
    note_ref = OxmlElement("w:footnoteReference")
    note_ref.set(qn("w:id"), "1")
    ref.append(note_ref)
    p._p.append(ref)

    table = d.add_table(rows=3, cols=3)
    for cell, text in zip(table.rows[0].cells, ["Customer", "Item", "Amount"]):
        cell.text = text
    row = table.rows[1].cells
    para = row[0].paragraphs[0]
    runs = [para.add_run(piece) for piece in t["customer"]]
    runs[1].bold = True
    proof = OxmlElement("w:proofErr")
    proof.set(qn("w:type"), "spellStart")
    runs[0]._r.addnext(proof)
    row[1].text = t["item"]
    row[2].text = t["amount"]
    total = table.rows[2].cells
    total[0].text = "Total"
    total[2].text = t["total"]
    d.add_paragraph("Kind regards")
    d.save(path)
    add_footnote(path, t["note"])


def add_footnote(path, text):
    with zipfile.ZipFile(path) as z:
        entries = [(i, z.read(i.filename)) for i in z.infolist()]
    notes = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<w:footnotes xmlns:w="%s">'
        '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
        '<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p>'
        "</w:footnote>"
        '<w:footnote w:id="1"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> %s</w:t></w:r></w:p>'
        "</w:footnote></w:footnotes>" % (W_NS, text)
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for info, data in entries:
            if info.filename == "word/_rels/document.xml.rels":
                data = data.replace(
                    b"</Relationships>",
                    ('<Relationship Id="rIdNotes1" Type="%s" Target="footnotes.xml"/></Relationships>'
                     % FOOTNOTES_TYPE).encode())
            elif info.filename == "[Content_Types].xml":
                data = data.replace(
                    b"</Types>",
                    ('<Override PartName="/word/footnotes.xml" ContentType="%s"/></Types>' % FOOTNOTES_CT).encode())
            z.writestr(info, data)
        z.writestr("word/footnotes.xml", notes)


def texts(element):
    return "".join(t.text or "" for t in element.iter("{%s}t" % W_NS))


def read(path):
    import docx

    d = docx.Document(path)
    for section in d.sections:
        for p in section.header.paragraphs:
            print("H:" + p.text)
        for p in section.footer.paragraphs:
            print("F:" + p.text)
    for p in d.paragraphs:
        print("P:" + p.text)
    with zipfile.ZipFile(path) as z:
        if "word/footnotes.xml" in z.namelist():
            from lxml import etree

            root = etree.fromstring(z.read("word/footnotes.xml"))
            for note in root.iterfind("{%s}footnote" % W_NS):
                if note.get("{%s}type" % W_NS) is None:
                    for p in note.iterfind("{%s}p" % W_NS):
                        print("N:" + texts(p))
    # Rows through the document's own element tree: row.cells is slow on large tables.
    for table in d.tables:
        for tr in table._tbl.tr_lst:
            print("T:" + "|".join(texts(tc) for tc in tr.tc_lst))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "markers")
        return 0
    if len(sys.argv) == 3 and sys.argv[1] == "read":
        read(sys.argv[2])
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
