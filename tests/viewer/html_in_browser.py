#!/usr/bin/env python3
"""gatetally-view --html in a real browser: the page of the sample host's
Spanish 80-column bulletin, loaded in headless Chromium, shows every line of
the bulletin as one line of the grid, character for character (door names
with their accents, the rules, the bars), each character in its column; and
the bars have no seams between their blocks or their rows at the common zoom
levels. A page of all the sample's bulletins shows each on a grid of its own
80 or 40 columns. Skipped (status 77) without chromium."""
import html
import json
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib
from pathlib import Path

from host_copy import NARROW, VIEW, WIDE, bulletin, make_host, run_counter, view_plain

# Without the background services it would try to reach the network.
CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                  "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--hide-scrollbars"]
ZOOMS = ("1", "1.25", "1.5", "2")
BAR = (0xFF, 0x55, 0x55)  # colour 12, the bars of the wide bulletin
failures = []

# Measures each grid of the page it is put into: its place and width, and
# every character's place, in text order, with its line ends.
CHECK_SCRIPT = """<script>
(function () {
  const grids = [];
  const range = document.createRange();
  for (const grid of document.querySelectorAll("pre.screen")) {
    const chars = [];
    const walker = document.createTreeWalker(grid, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i++) {
        if (node.data[i] === "\\n") { chars.push(["\\n", 0, 0, 0]); continue; }
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        chars.push([node.data[i], r.left, r.top, r.width]);
      }
    }
    const box = grid.getBoundingClientRect();
    grids.push({className: grid.className, left: box.left, top: box.top, bottom: box.bottom,
                width: parseFloat(getComputedStyle(grid).width), chars: chars});
  }
  const result = document.createElement("pre");
  result.id = "gatetally-check";
  result.textContent = JSON.stringify({title: document.title, grids: grids});
  document.body.appendChild(result);
})();
</script>
"""


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def chromium(browser, tmp, *args):
    profile = tempfile.mkdtemp(dir=tmp)
    result = subprocess.run([browser, *CHROMIUM_FLAGS, f"--user-data-dir={profile}", *args],
                            capture_output=True, stdin=subprocess.DEVNULL, timeout=180)
    if result.returncode != 0:
        raise AssertionError(f"chromium {args}: status {result.returncode}\n"
                             + result.stderr.decode("utf-8", "replace")[-2000:])
    return result.stdout.decode("utf-8")


def measure(browser, tmp, page):
    wrapper = Path(tmp) / "check.html"
    check(page.count("</body>") == 1, "page has not one </body>")
    wrapper.write_text(page.replace("</body>", CHECK_SCRIPT + "</body>"), encoding="utf-8")
    dom = chromium(browser, tmp, "--window-size=1000,800", "--dump-dom", wrapper.as_uri())
    found = re.search(r'<pre id="gatetally-check">(.*?)</pre>', dom, flags=re.S)
    if not check(found, "the measuring script left no result:\n" + dom[-2000:]):
        return None
    return json.loads(html.unescape(found.group(1)))


def rendered_lines(measured):
    lines, current = [], []
    for char in measured["chars"]:
        if char[0] == "\n":
            lines.append(current)
            current = []
        else:
            current.append(char)
    if current:
        lines.append(current)
    return lines


def check_grid(measured, expected_lines, columns, what):
    """Each line of expected_lines is one line of the measured grid, each
    character in its column of a grid that is columns wide."""
    check(measured["className"] == f"screen c{columns}",
          f"{what}: grid of class {measured['className']!r}, not {columns} columns")
    lines = rendered_lines(measured)
    texts = ["".join(c[0] for c in line) for line in lines]
    check(texts == expected_lines,
          f"{what}: rendered text is not the bulletin's:\n" + "\n".join(texts))

    cell = measured["width"] / columns
    tops = []
    misplaced = []
    for number, line in enumerate(lines, 1):
        if not line:
            continue
        line_tops = {round(c[2], 1) for c in line}
        check(len(line_tops) == 1,
              f"{what}: line {number} is drawn on {len(line_tops)} lines of the grid")
        tops.append((number, line[0][2]))
        misplaced += [f"line {number} column {column + 1} {char!r} at {left:.2f}, "
                      f"{width:.2f} wide" for column, (char, left, _, width) in enumerate(line)
                      if abs(left - measured["left"] - column * cell) >= 0.5
                      or abs(width - cell) >= 0.5]
    check(not misplaced, f"{what}: {len(misplaced)} characters off the grid of "
                         f"{cell:.2f}-wide cells, first {misplaced[:1]}")
    # One grid line per bulletin line: the lines stand one line height apart.
    if len(tops) > 1:
        height = (tops[-1][1] - tops[0][1]) / (tops[-1][0] - tops[0][0])
        for number, top in tops:
            check(abs(top - tops[0][1] - (number - tops[0][0]) * height) < 0.5,
                  f"{what}: line {number} is not on its row (line height {height:.2f})")


def png_pixels(path):
    """Rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
    if data[:8] != b"\x89PNG\r\n\x1a\n" or depth != 8 or kind not in (2, 6):
        raise AssertionError(f"{path}: not an 8-bit RGB PNG")
    idat, at = b"", 8
    while at < len(data):
        length, chunk = struct.unpack(">I4s", data[at:at + 8])
        if chunk == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw, size = zlib.decompress(idat), (3 if kind == 2 else 4)
    stride, rows, previous = width * size, [], bytearray(width * size)
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - size] if x >= size else 0
            b = previous[x]
            c = previous[x - size] if x >= size else 0
            if kind_of_filter == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind_of_filter == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind_of_filter == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind_of_filter == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, size)])
        previous = line
    return rows


def near_bar(pixel):
    return max(abs(p - q) for p, q in zip(pixel, BAR)) <= 24


def check_bars(path, zoom):
    """Inside each row of bars every pixel between a bar's ends has the
    bar's colour, and the bars' first column runs unbroken from top to
    bottom."""
    rows = png_pixels(path)
    extents = []
    for row in rows:
        reds = [x for x, pixel in enumerate(row) if pixel == BAR]
        extents.append((reds[0], reds[-1]) if reds else None)
    painted = [y for y, extent in enumerate(extents) if extent]
    if not check(painted, f"zoom {zoom}: no bars in the picture"):
        return
    seams = 0
    for y in painted[1:-1]:
        # Rows where the bars change length blend two lines; look inside.
        if extents[y - 1] != extents[y] or extents[y + 1] != extents[y]:
            continue
        lo, hi = extents[y]
        seams += sum(1 for x in range(lo, hi + 1) if not near_bar(rows[y][x]))
    check(seams == 0, f"zoom {zoom}: {seams} pixels of seams inside the bars")
    first = min(extent[0] for extent in extents if extent) + 1
    breaks = sum(1 for y in range(painted[0], painted[-1] + 1) if not near_bar(rows[y][first]))
    check(breaks == 0, f"zoom {zoom}: the bars' first column breaks {breaks} times")


def view_html(paths):
    result = subprocess.run([VIEW, "--html", *map(str, paths)], capture_output=True,
                            stdin=subprocess.DEVNULL)
    check(result.returncode == 0 and result.stderr == b"",
          f"--html: status {result.returncode}, {result.stderr!r}")
    return result.stdout.decode("utf-8")


def main():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        print("chromium is not installed; skipped")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        root = make_host(tmp)
        check(run_counter(root, "/redraw") == 0, "/redraw: non-zero status")
        spanish = bulletin(root, "spanish", WIDE)
        plain, _, _ = view_plain(spanish)
        page_text = view_html([spanish])
        page = Path(tmp) / "page.html"
        page.write_text(page_text, encoding="utf-8")

        measured = measure(browser, tmp, page_text)
        if measured is not None and check(len(measured["grids"]) == 1, "not one grid"):
            check(measured["title"] == "Doors más usados Contando desde el 2024-03-02",
                  f"title {measured['title']!r}")
            check_grid(measured["grids"][0], plain.splitlines(), 80, "spanish/" + WIDE)
            whole = "".join(c[0] for c in measured["grids"][0]["chars"])
            for name in ("Posada del Dragón Rojo", "Campaña espacial", "Póquer", "Partidas",
                         "─" * 79, "█" * 20, "░"):
                check(name in whole, f"rendered text lacks {name!r}")
        for zoom in ZOOMS:
            picture = Path(tmp) / f"page-{zoom}.png"
            chromium(browser, tmp, "--window-size=820,420", f"--force-device-scale-factor={zoom}",
                     f"--screenshot={picture}", page.as_uri())
            check_bars(picture, zoom)

        # Every bulletin of the sample on one page, each on its own grid.
        bulletins = [(theme, name, columns) for theme in ("spanish", "default")
                     for name, columns in ((WIDE, 80), (NARROW, 40))]
        measured = measure(browser, tmp, view_html(
            [bulletin(root, theme, name) for theme, name, _ in bulletins]))
        if measured is not None and check(len(measured["grids"]) == len(bulletins),
                                          f"{len(measured['grids'])} grids"):
            for (theme, name, columns), grid in zip(bulletins, measured["grids"]):
                plain, _, _ = view_plain(bulletin(root, theme, name))
                check_grid(grid, plain.splitlines(), columns, f"{theme}/{name}")
            for above, below in zip(measured["grids"], measured["grids"][1:]):
                check(above["bottom"] <= below["top"], "grids overlap")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
