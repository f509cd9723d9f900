#!/usr/bin/env python3
"""The sample host in examples/host as the README shows it: a redraw of a
copy draws bulletins that gatetally-view shows without a problem, that fit
their 80 and 40 columns, and whose plain renders are exactly the text in
docs/examples/ and in README.md (scripts/render-docs remakes both, with the
pictures in docs/, the web page's among them)."""
import re
import struct
import sys
import tempfile
from pathlib import Path

from host_copy import (NARROW, SOURCE_DIR, WIDE, WIDE_COPY, bulletin, make_host, run_counter,
                       view_plain)

# Text render in docs/examples/, picture in docs/: theme, file, columns.
RENDERS = {
    "bulletin-english-80": ("default", WIDE, 80),
    "bulletin-spanish-40": ("spanish", NARROW, 40),
}
CELL_WIDTH, CELL_HEIGHT = 8, 16  # ansilove's default font
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def readme_block(readme, render):
    found = re.search(re.escape(f"<!-- begin {render} -->") + r"\n```text\n(.*?)```\n"
                      + re.escape(f"<!-- end {render} -->"), readme, flags=re.S)
    return found.group(1) if found else None


def main():
    readme = (SOURCE_DIR / "README.md").read_text(encoding="utf-8")
    with tempfile.TemporaryDirectory() as tmp:
        root = make_host(tmp)
        stats_before = (root / "gatetally.csv").read_bytes()
        check(run_counter(root, "/redraw") == 0, "/redraw: non-zero status")
        check((root / "gatetally.csv").read_bytes() == stats_before, "/redraw changed the CSV")

        plain = {}
        for theme in ("default", "spanish"):
            check(bulletin(root, theme, WIDE).read_bytes()
                  == bulletin(root, theme, WIDE_COPY).read_bytes(),
                  f"{theme}: the two wide bulletins differ")
            for name, columns in ((WIDE, 80), (NARROW, 40)):
                out, err, status = view_plain(bulletin(root, theme, name))
                check(status == 0 and err == "", f"{theme}/{name}: status {status}: {err}")
                for line in out.splitlines():
                    check(len(line) < columns, f"{theme}/{name}: {len(line)} columns: {line}")
                plain[(theme, name)] = out

        for render, (theme, name, columns) in RENDERS.items():
            expected = plain[(theme, name)]
            text_file = SOURCE_DIR / "docs" / "examples" / f"{render}.txt"
            check(text_file.exists() and text_file.read_text(encoding="utf-8") == expected,
                  f"{text_file} is not what gatetally-view --plain shows now "
                  f"(run scripts/render-docs):\n{expected}")
            check(readme_block(readme, f"docs/examples/{render}.txt") == expected,
                  f"README.md's block for docs/examples/{render}.txt differs "
                  f"(run scripts/render-docs)")
            png = SOURCE_DIR / "docs" / f"{render}.png"
            size = struct.unpack(">II", png.read_bytes()[16:24]) if png.exists() else None
            lines = expected.count("\n")
            check(size == (columns * CELL_WIDTH, lines * CELL_HEIGHT),
                  f"{png}: {size} pixels, not {columns} columns by {lines} lines "
                  f"(run scripts/render-docs)")
            check(f"]({png.relative_to(SOURCE_DIR).as_posix()})" in readme,
                  f"README.md does not show {png.name}")
        # The web page as a browser shows it (scripts/render-docs).
        web = SOURCE_DIR / "docs" / "bulletin-web.png"
        check(web.exists() and web.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n",
              f"{web} is missing (run scripts/render-docs)")
        check("](docs/bulletin-web.png)" in readme, "README.md does not show bulletin-web.png")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
