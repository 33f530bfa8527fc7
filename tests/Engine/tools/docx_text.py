#!/usr/bin/python3
"""Prints what an independent reader sees in each .docx given: one line per body
paragraph ("P:" + text) and per table row ("T:" + cell texts joined with "|")."""
import sys

import docx


def main() -> int:
    for path in sys.argv[1:]:
        d = docx.Document(path)
        print("FILE:" + path.rsplit("/", 1)[-1])
        for p in d.paragraphs:
            print("P:" + p.text)
        for t in d.tables:
            for row in t.rows:
                print("T:" + "|".join(c.text for c in row.cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
