"""A copy of the sample host (examples/host) in a temporary directory, with
the program under test installed one folder below its root, as a sysop
installs it. Used by the Python tests of this folder."""
import os
import shutil
import subprocess
from pathlib import Path

SOURCE_DIR = Path(os.environ["GATETALLY_SOURCE_DIR"])
EXE = Path(os.environ["GATETALLY_EXE"])
VIEW = os.environ["GATETALLY_VIEW"]

# The bulletins of a theme, by file name.
WIDE = "gatetally.ans"
WIDE_COPY = "gatetally.c80.ans"
NARROW = "gatetally.c40.ans"


def make_host(tmp):
    """Copies examples/host to tmp/host and installs the program in bin/."""
    root = Path(tmp) / "host"
    shutil.copytree(SOURCE_DIR / "examples" / "host", root)
    (root / "bin").mkdir()
    shutil.copy2(EXE, root / "bin" / EXE.name)
    return root


def run_counter(root, argument):
    """Runs the installed program with one argument; returns its status."""
    result = subprocess.run([str(Path(root) / "bin" / EXE.name), argument],
                            capture_output=True, stdin=subprocess.DEVNULL)
    if result.stdout or result.stderr:
        raise AssertionError(f"gatetally {argument} printed {result.stdout!r} {result.stderr!r}")
    return result.returncode


def bulletin(root, theme, name):
    return Path(root) / "themes" / theme / "text" / name


def view_plain(path):
    """gatetally-view --plain of one file: (stdout text, stderr text, status)."""
    result = subprocess.run([VIEW, "--plain", str(path)], capture_output=True,
                            stdin=subprocess.DEVNULL)
    return result.stdout.decode("utf-8"), result.stderr.decode("utf-8"), result.returncode
