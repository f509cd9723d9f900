#!/usr/bin/env python3
"""The Windows companions under Wine, against the Linux build of the same
sources: what they write to a pipe and to a file (through cmd's `>`) is
byte for byte what the Linux build writes, exit status and standard error
included (but gatetally-check's lines about the account it runs as: no
Windows account may write everything, as root may on Linux); on a console (a pseudo-terminal, which Wine makes the console)
the text arrives as UTF-8 with its colours, and the prompt reports the same
code page after the run as before it. (Under Wine the prompt reports the
same code page even when a program leaves the console at UTF-8, so that
last check cannot catch a missing restore; on Windows it can.) And
gatetally-check.exe, installed in the sample host, finds no problem there.

On the console the companions write standard output as UTF-16 with
WriteConsoleW. The console checks show that this path shows every
character of the Linux output once and in order (box characters and
accents included, in a code page that has neither as UTF-8), for output
longer than one write too, and that the tools end with status 0. Wine's
console counts bytes written in code page UTF-8 correctly, so these checks
cannot show the fault of consoles before Windows 8, which count such a
write short and made the tools report a failed write; they show only that
the tools no longer write bytes to a console.

The cases are a table: a companion joins by adding its rows to CASES.
"""
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(os.environ["GATETALLY_SOURCE_DIR"])
LINUX_DIR = Path(os.environ["GATETALLY_LINUX_PROGRAMS"]).parent
RUNNER = os.environ["GATETALLY_RUNNER"]
WINDOWS_PROGRAMS = {Path(line).stem: Path(line) for line in
                    Path(os.environ["GATETALLY_WINDOWS_PROGRAMS"]).read_text().split()}
LINUX_PROGRAMS = {Path(line).stem: Path(line) for line in
                  Path(os.environ["GATETALLY_LINUX_PROGRAMS"]).read_text().split()}
failures = []
# Far beyond any run's time; a hung Wine process fails the test instead of
# stalling it.
WINE_TIMEOUT_S = 120

# The display files shown: the hand-written samples of the viewer's tests
# and the bulletins a redraw of the sample host draws (made in host/ of the
# working directory by the Linux build).
SAMPLES = sorted(f"samples/{p.name}" for p in
                 (SOURCE_DIR / "tests" / "viewer" / "samples").glob("*.ans"))
BULLETINS = [f"host/themes/{theme}/text/{name}" for theme in ("default", "spanish")
             for name in ("gatetally.c80.ans", "gatetally.c40.ans")]

# (program, arguments), run in the working directory with relative paths so
# that messages naming a file read the same on both systems. gatetally-check
# shows the paths it builds with each system's own separator; its output is
# compared with backslashes read as slashes.
CASES = (
    [("gatetally-view", [mode, path] if mode else [path])
     for path in SAMPLES + BULLETINS for mode in (None, "--plain", "--ans", "--html")]
    + [("gatetally-view", ["--html", *BULLETINS])]
    + [("gatetally-view", ["--plain", "samples/none.ans"]),  # a file that is missing
       ("gatetally-view", ["--plain", "bad-codes.ans"]),     # problems on standard error
       ("gatetally-view", ["--help"]),
       ("gatetally-view", ["--bogus"]),
       ("gatetally-check", ["--root", "host"]),
       # A spreadsheet's copy as the backup: differences, names with accents.
       ("gatetally-check", ["--root", "host", "--against", "fixtures/libreoffice_default.csv"]),
       ("gatetally-check", ["--root", "missing"]),
       ("gatetally-check", ["--bogus"]),
       ("gatetally-names", ["export", "--root", "host", "names.csv"]),
       ("gatetally-names", ["import", "--root", "host", "fixtures/notepad_ansi.csv"]),
       ("gatetally-names", ["--bogus"])]
)
NATIVE_PATHS = {"gatetally-check"}


def check(condition, message):
    if not condition:
        failures.append(message)


def prepare(work):
    shutil.copytree(SOURCE_DIR / "tests" / "viewer" / "samples", work / "samples")
    shutil.copytree(SOURCE_DIR / "examples" / "host", work / "host")
    (work / "host" / "bin").mkdir()
    counter = work / "host" / "bin" / "gatetally"
    shutil.copy2(LINUX_PROGRAMS["gatetally"], counter)
    subprocess.run([str(counter), "/redraw"], check=True)
    # Run as root, the sample host is given to another account, as a sysop
    # gives a host to the account it runs as: root may write anything,
    # and a tree that belongs to root alone is a problem of its own.
    if os.geteuid() == 0:
        for folder, dirs, files in os.walk(work / "host"):
            for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                os.lchown(name, 65534, 65534)
    (work / "bad-codes.ans").write_bytes(b"|07ok |99 |Z\r\nm\xa0s |1")
    shutil.copytree(SOURCE_DIR / "tests" / "check" / "fixtures", work / "fixtures")


def run_linux(work, program, args):
    return subprocess.run([str(LINUX_PROGRAMS[program]), *args], cwd=work,
                          capture_output=True, stdin=subprocess.DEVNULL)


def run_windows(work, args):
    return subprocess.run([RUNNER, *args], cwd=work, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=WINE_TIMEOUT_S)


def windows_path(path):
    # Wine gives the Unix file system the drive letter Z:.
    return "Z:" + str(path).replace("/", "\\")


def as_on_linux(program, output):
    return output.replace(b"\\", b"/") if program in NATIVE_PATHS else output


def comparable(program, output):
    """Output as both systems must write it alike: gatetally-check's
    account lines differ by design (no Windows account may write
    everything, as root may), the rest must not."""
    output = as_on_linux(program, output)
    if program != "gatetally-check":
        return output
    return b"".join(line for line in output.splitlines(keepends=True)
                    if not line.startswith(b"account: "))


def pipes_and_files(work):
    redirects = []
    for number, (program, args) in enumerate(CASES):
        linux = run_linux(work, program, args)
        windows = run_windows(work, [str(WINDOWS_PROGRAMS[program]), *args])
        windows.stdout = comparable(program, windows.stdout)
        windows.stderr = as_on_linux(program, windows.stderr)
        linux.stdout = comparable(program, linux.stdout)
        what = f"{program} {' '.join(args)}"
        check(windows.stdout == linux.stdout,
              f"{what}: standard output to a pipe differs from Linux:\n"
              f"{windows.stdout[:400]!r}\n{linux.stdout[:400]!r}")
        check(windows.stderr == linux.stderr,
              f"{what}: standard error differs from Linux: {windows.stderr!r} {linux.stderr!r}")
        check(windows.returncode == linux.returncode,
              f"{what}: status {windows.returncode}, Linux {linux.returncode}")
        redirects.append((f"out{number}.txt", program, linux.stdout,
                          f'"{windows_path(WINDOWS_PROGRAMS[program])}" {" ".join(args)}'))
    # One command prompt writes every case to its own file, as a sysop's
    # `gatetally-view FILE > bulletin.txt` does.
    script = work / "redirects.cmd"
    script.write_text("@echo off\r\n" + "".join(f"{command} > {name} 2> nul\r\n"
                                               for name, _, _, command in redirects))
    run_windows(work, ["cmd", "/c", "redirects.cmd"])
    for name, program, expected, command in redirects:
        path = work / name
        written = comparable(program, path.read_bytes()) if path.exists() else None
        check(written == expected, f"{command} > {name}: the file differs from Linux's output:\n"
              f"{(written or b'')[:400]!r}\n{expected[:400]!r}")


def check_passes_sample_host(work):
    # Installed beside gatetally, as the README tells a sysop to run it.
    installed = work / "host" / "bin" / "gatetally-check.exe"
    shutil.copy2(WINDOWS_PROGRAMS["gatetally-check"], installed)
    shutil.copy2(WINDOWS_PROGRAMS["gatetally"], work / "host" / "bin" / "gatetally.exe")
    result = run_windows(work, [str(installed)])
    check(result.returncode == 0 and b"no problems found" in result.stdout,
          f"gatetally-check.exe on the sample host: status {result.returncode}, "
          f"{result.stdout!r} {result.stderr!r}")


def on_console(work, lines):
    """Runs a batch file of lines on a pseudo-terminal; returns what it
    showed."""
    (work / "console.cmd").write_text("@echo off\r\n" + "".join(f"{line}\r\n" for line in lines))
    leader, follower = pty.openpty()
    process = subprocess.Popen([RUNNER, "cmd", "/c", "console.cmd"], cwd=work,
                               stdin=follower, stdout=follower, stderr=follower)
    os.close(follower)
    # Enter for every page the viewer asks about.
    os.write(leader, b"\r" * 8)
    shown = b""
    deadline = time.monotonic() + WINE_TIMEOUT_S
    while time.monotonic() < deadline and select.select([leader], [], [], 10)[0]:
        try:
            data = os.read(leader, 65536)
        except OSError:
            break
        if not data:
            break
        shown += data
    os.close(leader)
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        failures.append(f"the console run did not end: {shown[-300:]!r}")
    return shown


def without_layout(shown):
    """The characters of console output without escape sequences and white
    space: the console breaks long lines and turns trailing spaces into
    erasures."""
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\s", b"", shown)


def console(work):
    view = windows_path(WINDOWS_PROGRAMS["gatetally-view"])
    tool_check = windows_path(WINDOWS_PROGRAMS["gatetally-check"])
    sample = "host/themes/spanish/text/gatetally.c40.ans"
    # Far more than the tools hand the console in one write.
    long_page = ["--html", *BULLETINS * 6]
    runs = [("gatetally-view", f'"{view}" {sample}', None),
            ("gatetally-check", f'"{tool_check}" --root host', ["--root", "host"]),
            ("gatetally-view", f'"{view}" {" ".join(long_page)}', long_page)]
    shown = on_console(work, ["chcp 850"] + [line for _, command, _ in runs
                                             for line in (command, "echo status %ERRORLEVEL%")]
                       + ["chcp"])
    pages = re.findall(rb"Active code page: (\d+)", shown)
    check(pages == [b"850", b"850"], f"code page before and after the run: {pages}")
    # [before, status, output, status, output, status, after]
    parts = re.split(rb"status (\d+)", shown)
    statuses = parts[1::2]
    check(statuses == [b"0"] * len(runs), f"statuses on the console: {statuses}")
    outputs = [parts[0]] + parts[2::2]
    text = outputs[0].decode("utf-8", "replace")
    check("─" in text and "más" in text,
          f"the console did not show the bulletin as UTF-8: {shown[:600]!r}")
    check("\x1b[97m" in text, f"no colours on a console that takes them: {shown[:600]!r}")
    for (program, command, args), output in zip(runs, outputs):
        if args is None:
            continue
        # gatetally-check's account lines are the Windows build's own: its
        # output to a pipe, which matches Linux's but for them, is the
        # measure of what the console shows.
        if program == "gatetally-check":
            expected = run_windows(work, [str(WINDOWS_PROGRAMS[program]), *args]).stdout
        else:
            expected = run_linux(work, program, args).stdout
        check(without_layout(as_on_linux(program, output)) ==
              without_layout(as_on_linux(program, expected)),
              f"{command} on the console did not show what it writes to a pipe:\n"
              f"{output[-400:]!r}\n{expected[-400:]!r}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(tmp)
        prepare(work)
        pipes_and_files(work)
        check_passes_sample_host(work)
        console(work)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
