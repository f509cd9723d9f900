#!/usr/bin/env python3
"""gatetally-view --ans output as ansilove renders it: one text row per
line of the bulletin and no wrapped lines, at 80 columns for the wide
samples and 40 for the narrow ones. Skipped (status 77) without ansilove."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

VIEW = os.environ["GATETALLY_VIEW"]
SAMPLES = Path(__file__).resolve().parent / "samples"
CELL_WIDTH, CELL_HEIGHT = 8, 16  # ansilove's default 80x25 font


def png_size(path):
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", data[16:24])


def main():
    if shutil.which("ansilove") is None:
        print("ansilove is not installed; skipped")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for sample in sorted(SAMPLES.glob("*.ans")):
            columns = 40 if sample.name.startswith("narrow") else 80
            art = Path(tmp) / sample.name
            png = Path(tmp) / (sample.stem + ".png")
            with open(art, "wb") as out:
                subprocess.run([VIEW, "--ans", str(sample)], stdout=out, check=True)
            subprocess.run(["ansilove", "-q", "-c", str(columns), "-o", str(png), str(art)],
                           check=True, stdout=subprocess.DEVNULL)
            lines = sample.read_bytes().count(b"|CR")
            expected = (columns * CELL_WIDTH, lines * CELL_HEIGHT)
            if png_size(png) != expected:
                failures.append(f"{sample.name}: {png_size(png)} pixels, expected {expected}")
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
