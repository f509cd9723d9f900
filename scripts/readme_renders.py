#!/usr/bin/env python3
"""Copies each text render of docs/examples into README.md as a fenced
block between its markers
  <!-- begin docs/examples/NAME.txt --> and <!-- end docs/examples/NAME.txt -->
and prints README.md. Fails when README.md has no markers for a render.
Run from the source tree's top (scripts/render-docs does)."""
import re
from pathlib import Path

readme = Path("README.md")
text = readme.read_text(encoding="utf-8")
for render in sorted(Path("docs/examples").glob("*.txt")):
    begin, end = f"<!-- begin {render.as_posix()} -->", f"<!-- end {render.as_posix()} -->"
    block = f"{begin}\n```text\n{render.read_text(encoding='utf-8')}```\n{end}"
    pattern = re.escape(begin) + r".*?" + re.escape(end)
    if not re.search(pattern, text, flags=re.S):
        raise SystemExit(f"README.md has no markers for {render.as_posix()}")
    text = re.sub(pattern, lambda _: block, text, flags=re.S)
readme.write_text(text, encoding="utf-8")
print("README.md")
