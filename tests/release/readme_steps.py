#!/usr/bin/env python3
"""Runs the manual's install, check, hook and uninstall commands as printed.

  readme_steps.py linux     the Linux steps, with sh, on the built programs
  readme_steps.py windows   the Windows steps, typed into Wine's cmd

The commands are the lines of the code block after each
"<!-- commands: SYSTEM STEP -->" line of README.md, so the manual cannot
drift from what works. Only what names this machine changes: on Linux the
root /srv/bbs becomes a temporary folder, the account bbs the one running
the test (chown bbs, sudo -u bbs). From a hook only the lines that run
gatetally are run; under Wine they are saved as the door's batch file,
C:\\ROOT\\DOORS\\DRAGON\\dragon.bat, as UTF-8 and as ANSI, and run in roots
whose names hold letters outside ASCII as well as in C:\\BBS.
The downloads are made here from the built programs, named as the manual
names them (VERSION and all). The Windows checksum commands are not run:
Wine's certutil prints nothing.

Environment: GATETALLY_SOURCE_DIR; GATETALLY_PROGRAMS, the programs.txt of
the build to install; for windows also GATETALLY_RUNNER and WINEPREFIX.
"""
import getpass
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

PROGRAMS = ["gatetally", "gatetally-check", "gatetally-names", "gatetally-view"]
BULLETINS = ["gatetally.ans", "gatetally.c80.ans", "gatetally.c40.ans"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}", file=sys.stderr)


def blocks(readme):
    """{"linux install": [line, ...], ...} from the marked code blocks."""
    found, name, lines = {}, None, []
    for line in readme.split("\n"):
        marker = re.fullmatch(r"\s*<!-- commands: (.+) -->\s*", line)
        if marker:
            name, lines = marker.group(1), []
            found[name] = lines
        elif name is not None:
            text = line.strip()
            if text.startswith("```"):
                if lines:
                    name = None
            elif text:
                lines.append(text)
            elif lines:
                name = None
    return found


def hook_lines(lines):
    return [line for line in lines if "gatetally" in line]


def built_programs():
    with open(os.environ["GATETALLY_PROGRAMS"]) as f:
        return f.read().split()


def make_host(root):
    for theme in ("default", "spanish"):
        os.makedirs(os.path.join(root, "themes", theme, "text"))
    os.makedirs(os.path.join(root, "themes", "notext"))
    # A file of the sysop's own that uninstalling must leave alone.
    with open(os.path.join(root, "themes", "default", "text", "welcome.ans"), "w") as f:
        f.write("welcome\n")


def bulletins_in(root):
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, _, names in os.walk(os.path.join(root, "themes"))
                  for n in names if n in BULLETINS)


def expected_bulletins():
    return sorted(os.path.join("themes", t, "text", b)
                  for t in ("default", "spanish") for b in BULLETINS)


def sysop_files_kept(root):
    check(os.path.exists(os.path.join(root, "themes", "default", "text", "welcome.ans")),
          "uninstalling removed a theme file that is not gatetally's")


def linux(commands):
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "srv", "bbs")
        make_host(root)
        download = os.path.join(tmp, "download")
        top = "gatetally-VERSION-linux-x64"
        os.makedirs(os.path.join(download, top))
        for program in built_programs():
            shutil.copy(program, os.path.join(download, top))
        archive = os.path.join(download, top + ".tar.gz")
        with tarfile.open(archive, "w:gz") as t:
            t.add(os.path.join(download, top), top)
        shutil.rmtree(os.path.join(download, top))
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        with open(os.path.join(download, "SHA256SUMS"), "w") as f:
            f.write(f"{digest}  {top}.tar.gz\n{'0' * 64}  gatetally-VERSION-linux-armhf.tar.gz\n")

        user = getpass.getuser()

        def run(step, lines=None):
            lines = commands[f"linux {step}"] if lines is None else lines
            script = "\n".join(lines).replace("/srv/bbs", root)
            script = script.replace("sudo -u bbs ", "").replace("chown bbs ", f"chown {user} ")
            r = subprocess.run(["sh", "-e", "-c", script], cwd=download,
                               capture_output=True, text=True)
            print(f"--- linux {step}\n{script}\n{r.stdout}{r.stderr}")
            return r

        hook = hook_lines(commands["linux hook"])
        check(run("checksum").returncode == 0, "the checksum command failed")
        check(run("install").returncode == 0, "the install commands failed")
        for program in PROGRAMS:
            path = os.path.join(root, "bin", program)
            check(os.access(path, os.X_OK), f"{program} is not installed as a program")
        r = run("check")
        check(r.returncode == 0, "gatetally /redraw or gatetally-check did not end with status 0")
        check(bulletins_in(root) == expected_bulletins(), "the redraw did not draw every theme")
        r = run("hook", hook)
        check(r.returncode == 0 and r.stdout + r.stderr == "", "the hook was not quiet")
        with open(os.path.join(root, "gatetally.csv")) as f:
            check("\nDRAGON,DRAGON,,1," in f.read(), "the hook did not count DRAGON")

        with open(os.path.join(root, "bin", "otherdoor"), "w") as f:
            f.write("#!/bin/sh\n")
        # A launch left waiting to be counted.
        os.makedirs(os.path.join(root, "gatetally.pending"), exist_ok=True)
        with open(os.path.join(root, "gatetally.pending", "0-0-0.launch"), "w") as f:
            f.write("DRAGON\n")
        check(run("uninstall").returncode == 0, "the uninstall commands failed")
        check(os.listdir(os.path.join(root, "bin")) == ["otherdoor"],
              "uninstalling did not remove exactly gatetally's programs")
        check(bulletins_in(root) == [], "uninstalling left bulletins")
        for left in ("gatetally.csv", "gatetally.pending", "gatetally.reserve"):
            check(not os.path.exists(os.path.join(root, left)), f"uninstalling left {left}")
        sysop_files_kept(root)
        r = run("hook", hook)
        check(r.returncode == 0 and r.stdout + r.stderr == "",
              "the hook is not quiet once gatetally is gone")


def run_batch_file(root, lines, encoding):
    """Saves lines as root\\DOORS\\DRAGON\\dragon.bat in encoding and runs it
    from its folder, as a host starts a door: (exit status, what it printed)."""
    door = os.path.join(root, "DOORS", "DRAGON")
    os.makedirs(door, exist_ok=True)
    with open(os.path.join(door, "dragon.bat"), "wb") as f:
        f.write("\r\n".join(lines + [""]).encode(encoding))
    r = subprocess.run(os.environ["GATETALLY_RUNNER"].split() + ["cmd", "/c", "dragon.bat"],
                       cwd=door, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                       env=dict(os.environ, WINEDEBUG="-all"))
    out = (r.stdout + r.stderr).decode("utf-8", "replace").replace("\r\n", "\n").strip()
    print(f"--- {door}\\dragon.bat ({encoding})\n" + "\n".join(lines) + f"\n{out[:4000]}")
    return r.returncode, out


def windows(commands):
    runner = os.environ["GATETALLY_RUNNER"].split()
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    root = os.path.join(drive_c, "BBS")
    shutil.rmtree(root, ignore_errors=True)
    make_host(root)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            unpacked = os.path.join(tmp, "gatetally-VERSION-windows-x64")
            os.makedirs(unpacked)
            for program in built_programs():
                shutil.copy(program, unpacked)
            with open(os.path.join(unpacked, "README.txt"), "w") as f:
                f.write("the manual\n")

            def run(step, lines=None):
                lines = commands[f"windows {step}"] if lines is None else lines
                # Typed at the prompt, as the manual shows them; each one's
                # status follows it.
                typed = ["@echo off"]
                for line in lines:
                    typed += [line, "echo STATUS %errorlevel%"]
                # Wine's cmd reads typed lines from a file, not from a pipe.
                with open(os.path.join(tmp, "typed.txt"), "w+b") as keys:
                    keys.write("\r\n".join(typed + ["exit", ""]).encode())
                    keys.seek(0)
                    # A command that asks a question reads the end of the
                    # typed lines over and over: it is stopped.
                    try:
                        r = subprocess.run(runner + ["cmd"], cwd=unpacked, stdin=keys,
                                           capture_output=True, timeout=120,
                                           env=dict(os.environ, WINEDEBUG="-all"))
                        out = r.stdout + r.stderr
                    except subprocess.TimeoutExpired as e:
                        out = (e.stdout or b"") + b"\nSTATUS timed out\n"
                out = out.decode("utf-8", "replace").replace("\r\n", "\n")
                print(f"--- windows {step}\n" + "\n".join(lines) + f"\n{out[:4000]}")
                # Less cmd's banner, the prompt before "@echo off" and the
                # statuses: what the commands printed.
                out = re.sub(r"^[A-Z]:\\[^>\n]*>", "", out, count=1, flags=re.M)
                statuses = re.findall(r"^STATUS (-?\d+|timed out)$", out, re.M)
                own = re.sub(r"^(Microsoft Windows .*|STATUS .*)?\n", "", out, flags=re.M)
                return statuses, own.strip()

            statuses, _ = run("install")
            check(statuses == ["0"] * 3, f"the install commands ended with {statuses}")
            for program in PROGRAMS:
                check(os.path.isfile(os.path.join(root, "GATETALLY", program + ".exe")),
                      f"{program}.exe is not installed")
            check(not os.path.exists(os.path.join(root, "GATETALLY", "README.txt")),
                  "the install copied more than the programs")
            check(bulletins_in(root) == expected_bulletins(), "the redraw did not draw every theme")
            statuses, _ = run("check")
            check(statuses == ["0"] * 2, f"gatetally-check or gatetally-view ended with {statuses}")
            hook = ["@echo off"] + hook_lines(commands["windows hook"])
            status, out = run_batch_file(root, hook, "utf-8")
            check(status == 0 and out == "", f"the hook was not quiet: {out!r}")
            with open(os.path.join(root, "gatetally.csv")) as f:
                check("\nDRAGON,DRAGON,,1," in f.read(), "the hook did not count DRAGON")
            # The console reads a batch file in its own code page, so a root
            # spelled out in the file with such letters names another folder
            # once saved as UTF-8 or ANSI; the hook as printed must count
            # whatever the root's name and the file's encoding.
            for name, encoding in (("Café", "utf-8"), ("Café", "cp1252"), ("ББС", "utf-8")):
                other = os.path.join(drive_c, name)
                shutil.rmtree(other, ignore_errors=True)
                make_host(other)
                shutil.copytree(os.path.join(root, "GATETALLY"), os.path.join(other, "GATETALLY"))
                try:
                    status, out = run_batch_file(other, hook, encoding)
                    check(status == 0 and out == "",
                          f"the hook in {name}, saved as {encoding}, was not quiet: {out!r}")
                    stats = os.path.join(other, "gatetally.csv")
                    counted = os.path.exists(stats) and "\nDRAGON,DRAGON,,1," in open(stats).read()
                    check(counted, f"the hook in {name}, saved as {encoding}, did not count DRAGON")
                finally:
                    shutil.rmtree(other, ignore_errors=True)

            run("uninstall")
            check(not os.path.exists(os.path.join(root, "GATETALLY")),
                  "uninstalling left the program folder")
            check(bulletins_in(root) == [], "uninstalling left bulletins")
            sysop_files_kept(root)
            status, out = run_batch_file(root, hook, "utf-8")
            check(out == "", f"the hook is not quiet once gatetally is gone: {out!r}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    system = sys.argv[1]
    with open(os.path.join(os.environ["GATETALLY_SOURCE_DIR"], "README.md"),
              encoding="utf-8") as f:
        commands = blocks(f.read())
    for step in ("install", "check", "hook", "uninstall") + (("checksum",) if system == "linux" else ()):
        check(commands.get(f"{system} {step}"), f"README.md has no '{system} {step}' commands")
    if failures:
        return 1
    (linux if system == "linux" else windows)(commands)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
