#!/usr/bin/env python3
"""The statistics file opened and saved again by a spreadsheet, played here
by Python's csv module: the program loads it back with the same doors,
names and counts, and draws the same bulletins from it.

Each dialect is one way a spreadsheet may save: quoting only where needed
with CR LF (the program's own way, which must give the very same bytes),
quoting every field, and LF line ends."""
import csv
import io
import sys
import tempfile
from pathlib import Path

from host_copy import NARROW, WIDE, bulletin, make_host, run_counter

DIALECTS = [
    ("minimal quoting, CR LF", csv.QUOTE_MINIMAL, "\r\n"),
    ("every field quoted, CR LF", csv.QUOTE_ALL, "\r\n"),
    ("minimal quoting, LF", csv.QUOTE_MINIMAL, "\n"),
]
failures = []


# Door names are bytes in code page 437; latin-1 maps every byte to one
# character and back, so the bytes pass through the csv module unchanged.
def read_rows(path):
    with open(path, newline="", encoding="latin-1") as f:
        return list(csv.reader(f))


def write_rows(path, rows, quoting, line_end):
    with open(path, "w", newline="", encoding="latin-1") as f:
        csv.writer(f, quoting=quoting, lineterminator=line_end).writerows(rows)


def bulletins(root):
    return [bulletin(root, theme, name).read_bytes()
            for theme in ("default", "spanish") for name in (WIDE, NARROW)]


def main():
    for what, quoting, line_end in DIALECTS:
        with tempfile.TemporaryDirectory() as tmp:
            root = make_host(tmp)
            stats = root / "gatetally.csv"
            # The file as the program itself writes it.
            run_counter(root, "TAVERN")
            saved = stats.read_bytes()
            rows = read_rows(stats)
            run_counter(root, "/redraw")
            before = bulletins(root)

            write_rows(stats, rows, quoting, line_end)
            if quoting == csv.QUOTE_MINIMAL and line_end == "\r\n":
                if stats.read_bytes() != saved:
                    failures.append(f"{what}: the csv module wrote other bytes than the program")
            run_counter(root, "/redraw")
            if bulletins(root) != before:
                failures.append(f"{what}: bulletins changed after the spreadsheet's save")

            # Counting makes the program save what it loaded: the same rows,
            # with one more launch for the counted door.
            run_counter(root, "HANGMAN")
            after = read_rows(stats)
            expected = [list(r) for r in rows]
            for row in expected[1:]:
                if row[0] == "HANGMAN":
                    row[3] = str(int(row[3]) + 1)
                    row[5] = None
            for row in after:
                if row[0] == "HANGMAN":
                    row[5] = None
            if after != expected:
                failures.append(f"{what}: rows after loading differ:\n{after}\n{expected}")
            if not stats.read_bytes().endswith(b"\r\n") or b"\r\n" not in stats.read_bytes()[:60]:
                failures.append(f"{what}: the program did not write CR LF line ends")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
