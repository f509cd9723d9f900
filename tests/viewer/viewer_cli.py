#!/usr/bin/env python3
"""The built gatetally-view on display files: golden renders of the samples,
the whole code page 437 table, exit statuses and output that cannot be
written.

The samples in samples/ are hand-written bulletins; each NAME.ans has its
plain render beside it as NAME.plain. After an intended change, refresh them
with GATETALLY_UPDATE_GOLDEN=1 (e.g. GATETALLY_UPDATE_GOLDEN=1 ctest
--preset debug -R viewer.viewer_cli) and review the diff.
"""
import os
import subprocess
import sys
import tempfile
from pathlib import Path

VIEW = os.environ["GATETALLY_VIEW"]
SAMPLES = Path(__file__).resolve().parent / "samples"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def view(*args):
    return subprocess.run([VIEW, *args], capture_output=True, stdin=subprocess.DEVNULL)


def golden_samples():
    refresh = os.environ.get("GATETALLY_UPDATE_GOLDEN") == "1"
    samples = sorted(SAMPLES.glob("*.ans"))
    check(samples, f"no samples in {SAMPLES}")
    for sample in samples:
        result = view("--plain", str(sample))
        check(result.returncode == 0 and result.stderr == b"",
              f"{sample.name}: status {result.returncode}, {result.stderr!r}")
        golden = sample.with_suffix(".plain")
        if refresh:
            golden.write_bytes(result.stdout)
        check(golden.exists() and result.stdout == golden.read_bytes(),
              f"{sample.name}: --plain output differs from {golden.name}:\n"
              + result.stdout.decode("utf-8", "replace"))
        # Off a terminal, colour is off without --plain too.
        check(view(str(sample)).stdout == result.stdout, f"{sample.name}: colour off a terminal")


def code_page_437(tmp):
    # Every byte but the vertical bar and the line-end bytes, against
    # Python's own code page 437 table (which has the graphic characters
    # for 0x80 to 0xFF; 0x20 to 0x7E are ASCII in both).
    data = bytes(b for b in range(0x20, 0x100) if b not in (0x7C, 0x7F))
    path = tmp / "cp437.ans"
    path.write_bytes(data)
    result = view("--plain", str(path))
    check(result.stdout == data.decode("cp437").encode("utf-8") + b"\n",
          "code page 437 table differs from Python's: "
          + result.stdout.decode("utf-8", "replace"))
    # ANSI art keeps the bytes themselves.
    art = view("--ans", str(path)).stdout
    check(data in art, "--ans changed code page 437 bytes")


def statuses(tmp):
    missing = tmp / "no-such.ans"
    result = view(str(missing))
    check(result.returncode == 1, f"missing file: status {result.returncode}")
    check(result.stderr
          == f"gatetally-view: open({missing}): No such file or directory\n".encode(),
          f"missing file: {result.stderr!r}")
    result = view()
    check(result.returncode == 2 and b"usage:" in result.stderr,
          f"no arguments: status {result.returncode}")
    result = view(str(tmp))
    check(result.returncode == 1
          and result.stderr.startswith(f"gatetally-view: read({tmp}): ".encode()),
          f"directory: status {result.returncode}, {result.stderr!r}")


def full_disk(tmp):
    # Every kind of output to a device that is always full: the failure is
    # reported and the status says so, as for a disk that fills up.
    full = Path("/dev/full")
    if not full.exists():
        return
    sample = sorted(SAMPLES.glob("*.ans"))[0]
    for args in (["--plain", sample], [sample], ["--ans", sample], ["--html", sample], ["--help"]):
        with open(full, "wb") as out:
            result = subprocess.run([VIEW, *map(str, args)], stdout=out, stderr=subprocess.PIPE,
                                    stdin=subprocess.DEVNULL)
        check(result.returncode == 1 and result.stderr
              == b"gatetally-view: write(standard output): No space left on device\n",
              f"{args[0]} > /dev/full: status {result.returncode}, {result.stderr!r}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        golden_samples()
        code_page_437(tmp)
        statuses(tmp)
        full_disk(tmp)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
