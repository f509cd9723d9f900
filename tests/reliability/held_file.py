#!/usr/bin/env python3
"""Launches made while another Windows program holds gatetally.csv open:
how many are in the file meanwhile, and how many after the next run.

  tests/reliability/held_file.py BUILD_DIR [LAUNCHES]

BUILD_DIR is a Windows build (gatetally.exe, check/gatetally-check.exe and
tests/file_holder.exe in it), run under Wine in the prefix WINEPREFIX
(default: build/wine-prefix beside BUILD_DIR). Prints one line per way of
holding the file, and one for gatetally-check.exe run in a loop beside 100
launches."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
build = os.path.abspath(sys.argv[1])
launches = int(sys.argv[2]) if len(sys.argv) > 2 else 11
env = dict(os.environ, WINEDEBUG="-all")
env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(build), "wine-prefix"))
TABLE = b"id,name,name_es,launches,first_launch,last_launch\r\nzork,Zork,,0,,\r\n"


def host():
    root = tempfile.mkdtemp()
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "themes", "default", "text"))
    shutil.copy(os.path.join(build, "gatetally.exe"), os.path.join(root, "bin"))
    shutil.copy(os.path.join(build, "check", "gatetally-check.exe"), os.path.join(root, "bin"))
    with open(os.path.join(root, "gatetally.csv"), "wb") as f:
        f.write(TABLE)
    return root


def run(root, *args):
    subprocess.run([WINE, os.path.join(root, "bin", "gatetally.exe"), *args], env=env,
                   stdin=subprocess.DEVNULL, capture_output=True)


def zork(root):
    with open(os.path.join(root, "gatetally.csv"), "rb") as f:
        for line in f.read().split(b"\r\n"):
            if line.startswith(b"zork,"):
                return int(line.split(b",")[3])
    return 0


for how in ["spreadsheet", "scanner", "exclusive", "shared"]:
    root = host()
    ready, release = os.path.join(root, "ready"), os.path.join(root, "release")
    holder = subprocess.Popen([WINE, os.path.join(build, "tests", "file_holder.exe"),
                               os.path.join(root, "gatetally.csv"), how, "600000", ready, release],
                              env=env)
    while not os.path.exists(ready):
        time.sleep(0.01)
    started = time.time()
    for _ in range(launches):
        run(root, "zork")
    each = (time.time() - started) / launches
    during = zork(root)
    open(release, "w").close()
    holder.wait()
    run(root, "/redraw")
    print(f"{how}: {launches} launches, {during} in the file while held, "
          f"{zork(root)} after the next run; {each:.2f} s a launch while held")
    shutil.rmtree(root)

root = host()
stop = os.path.join(root, "stop")
check = os.path.join(root, "bin", "gatetally-check.exe")
checker = subprocess.Popen(
    ["sh", "-c", f'while [ ! -e "{stop}" ]; do "{WINE}" "{check}" >/dev/null 2>&1; done'], env=env)
for _ in range(100):
    run(root, "zork")
open(stop, "w").close()
checker.wait()
at_once = zork(root)
run(root, "/redraw")
print(f"gatetally-check.exe in a loop: 100 launches, {at_once} counted at once, "
      f"{zork(root)} after the next run")
shutil.rmtree(root)
