#!/usr/bin/env python3
"""Runs the manual's install, check, hook, upgrade, backup and uninstall
commands as printed.

  readme_steps.py linux     the Linux steps, with sh, on the built programs
  readme_steps.py windows   the Windows steps, typed into Wine's cmd

The commands are the lines of the code block after each
"<!-- commands: SYSTEM STEP -->" line of README.md, so the manual cannot
drift from what works. Only what names this machine changes: on Linux the
root /srv/bbs becomes a temporary folder, and the account bbs, run as root,
the nobody account (sudo -u bbs becomes setpriv), otherwise the account
running the test (sudo -u bbs is left out). A Linux hook is saved as the
door's script, ROOT/doors/dragon/dragon.sh, and run by its path, as a host
starts a door, as the host's account; then the whole tree is moved and the
hook run again in its new place. Under Wine a hook is saved as the door's
batch file, C:\\ROOT\\DOORS\\DRAGON\\dragon.bat, as UTF-8 and as ANSI,
and run in roots whose names hold letters outside ASCII as well as in
C:\\BBS, and in C:\\BBS moved to another folder. The upgrade is run
while doors start through the hook, several at a time, and every launch
they made must be counted.
The downloads are made here from the built programs, named as the manual
names them (VERSION and all); the upgrade's release is the same programs
with bytes added at their ends, so that the test can tell them apart. The
Windows checksum commands are not run: Wine's certutil prints nothing.

Environment: GATETALLY_SOURCE_DIR; GATETALLY_PROGRAMS, the programs.txt of
the build to install; for windows also GATETALLY_RUNNER and WINEPREFIX.
"""
import csv
import getpass
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading

PROGRAMS = ["gatetally", "gatetally-check", "gatetally-names", "gatetally-view"]
BULLETINS = ["gatetally.ans", "gatetally.c80.ans", "gatetally.c40.ans"]
failures = []


# Doors started at once through the hook while an upgrade runs, and how
# many times the upgrade is run meanwhile.
UPGRADE_LAUNCHERS = 4
UPGRADE_ROUNDS = {"linux": 6, "windows": 2}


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


def launches_of(root, door="DRAGON"):
    """The launches gatetally.csv in root holds for door (0 without a row)."""
    path = os.path.join(root, "gatetally.csv")
    if not os.path.exists(path):
        return 0
    with open(path, encoding="cp437", newline="") as f:
        rows = list(csv.reader(f))
    return sum(int(row[3]) for row in rows[1:] if row and row[0].lower() == door.lower())


def release_programs(folder, extra):
    """The built programs copied into folder, extra bytes added at each
    one's end (a program runs the same with them): a release told apart
    from another by its bytes."""
    os.makedirs(folder, exist_ok=True)
    for program in built_programs():
        target = os.path.join(folder, os.path.basename(program))
        with open(program, "rb") as f, open(target, "wb") as out:
            out.write(f.read() + extra)
        shutil.copymode(program, target)


class Launcher:
    """Starts doors through start(), from several threads at once, until
    stopped; counts the launches made and keeps what went wrong."""

    def __init__(self, start):
        self.start = start
        self.made = 0
        self.problems = []
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.run) for _ in range(UPGRADE_LAUNCHERS)]

    def run(self):
        while not self.stopping.is_set():
            problem = self.start()
            with self.lock:
                self.made += 1
                if problem:
                    self.problems.append(problem)

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        for t in self.threads:
            t.join()


def linux(commands):
    with tempfile.TemporaryDirectory() as tmp:
        # The host's account must reach the tree.
        os.chmod(tmp, 0o755)
        root = os.path.join(tmp, "srv", "bbs")
        make_host(root)
        download = os.path.join(tmp, "download")
        top = "gatetally-VERSION-linux-x64"

        def pack(extra):
            """The download: the tarball of the programs and SHA256SUMS."""
            release_programs(os.path.join(download, top), extra)
            archive = os.path.join(download, top + ".tar.gz")
            with tarfile.open(archive, "w:gz") as t:
                t.add(os.path.join(download, top), top)
            shutil.rmtree(os.path.join(download, top))
            with open(archive, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            with open(os.path.join(download, "SHA256SUMS"), "w") as f:
                f.write(f"{digest}  {top}.tar.gz\n{'0' * 64}  gatetally-VERSION-linux-armhf.tar.gz\n")

        pack(b"")
        # The host's account: nobody when the test runs as root, whom
        # setpriv runs commands as, or the test's own account.
        if os.geteuid() == 0:
            account = "nobody"
            as_account = [shutil.which("setpriv"), "--reuid=nobody", "--regid=nogroup",
                          "--clear-groups"]
        else:
            account, as_account = getpass.getuser(), []

        def run(step, lines=None, where=None, quiet_status=True):
            lines = commands[f"linux {step}"] if lines is None else lines
            script = "\n".join(lines).replace("/srv/bbs", where or root)
            script = script.replace("sudo -u bbs ", " ".join(as_account + [""]))
            script = script.replace("chown bbs ", f"chown {account} ")
            r = subprocess.run(["sh"] + (["-e"] if quiet_status else []) + ["-c", script],
                               cwd=download, capture_output=True, text=True)
            print(f"--- linux {step}\n{script}\n{r.stdout}{r.stderr}")
            return r

        def save_door_script(lines, where):
            """The hook as the door's script in where's doors/dragon, with
            the door it starts: a program that ends at once."""
            door = os.path.join(where, "doors", "dragon")
            os.makedirs(door, exist_ok=True)
            with open(os.path.join(door, "dragon.sh"), "w") as f:
                f.write("\n".join(lines).replace("/srv/bbs", where) + "\n")
            with open(os.path.join(door, "dragon"), "w") as f:
                f.write("#!/bin/sh\nexit 0\n")
            for name in ("dragon.sh", "dragon"):
                os.chmod(os.path.join(door, name), 0o755)
            return os.path.join(door, "dragon.sh")

        def start_door(script, env=None):
            """Runs the door's script by its path, as the host's account;
            empty when it ended with status 0 and printed nothing."""
            r = subprocess.run(as_account + [script], cwd="/", capture_output=True, text=True,
                               env=env)
            return "" if r.returncode == 0 and r.stdout + r.stderr == "" else \
                f"{script}: status {r.returncode}: {r.stdout}{r.stderr}"

        check(run("checksum").returncode == 0, "the checksum command failed")
        check(run("install").returncode == 0, "the install commands failed")
        for program in PROGRAMS:
            path = os.path.join(root, "bin", program)
            check(os.access(path, os.X_OK), f"{program} is not installed as a program")
        r = run("check")
        check(r.returncode == 0, "gatetally /redraw or gatetally-check did not end with status 0")
        check(bulletins_in(root) == expected_bulletins(), "the redraw did not draw every theme")
        hook = save_door_script(commands["linux hook"], root)
        problem = start_door(hook)
        check(problem == "", f"the hook was not quiet: {problem}")
        check(launches_of(root) == 1, "the hook did not count DRAGON")
        r = run("see")
        check(r.returncode == 0 and "the last launch was counted at " in r.stdout,
              "gatetally-check did not say when the last launch was counted")

        # Moving the host: the hook, moved with the tree, counts in its new
        # place, and the check there says so.
        moved = os.path.join(tmp, "home", "bbs")
        os.makedirs(os.path.dirname(moved))
        os.rename(root, moved)
        problem = start_door(os.path.join(moved, "doors", "dragon", "dragon.sh"))
        check(problem == "", f"the hook was not quiet once the host moved: {problem}")
        check(launches_of(moved) == 2, "the hook did not count DRAGON once the host moved")
        os.rename(moved, root)

        # A door outside the tree, with the root in a variable the host sets.
        variable_hook = save_door_script(hook_lines(commands["linux hook from a variable"]),
                                         os.path.join(tmp, "srv", "doors"))
        problem = start_door(variable_hook, dict(os.environ, BBS_ROOT=root))
        check(problem == "", f"the hook that takes the root from BBS_ROOT was not quiet: {problem}")
        check(launches_of(root) == 3, "the hook that takes the root from BBS_ROOT did not count")

        # The upgrade, run again and again while doors start through the
        # hook: every launch made is counted, and the new programs are in.
        pack(b"\0new release\0")
        before = launches_of(root)
        with Launcher(lambda: start_door(hook)) as doors:
            for _ in range(UPGRADE_ROUNDS["linux"]):
                r = run("upgrade", quiet_status=False)
                check(r.returncode == 0, f"the upgrade ended with status {r.returncode}")
        print(f"--- {doors.made} doors started during the upgrade")
        for problem in doors.problems[:5]:
            check(False, f"a door started during the upgrade: {problem}")
        check(doors.made > 0, "no door started during the upgrade")
        r = run("upgrade", commands["linux upgrade"][-2:])
        check(r.returncode == 0 and "from another release" not in r.stdout,
              "gatetally-check or gatetally /redraw after the upgrade did not end with status 0")
        check(launches_of(root) == before + doors.made,
              f"{doors.made} launches made during the upgrade, "
              f"{launches_of(root) - before} counted")
        for program in PROGRAMS:
            with open(os.path.join(root, "bin", program), "rb") as f:
                check(f.read().endswith(b"\0new release\0"), f"{program} was not upgraded")
        check(sorted(os.listdir(os.path.join(root, "bin"))) == sorted(PROGRAMS),
              "the upgrade left more than the four programs")

        before = open(os.path.join(root, "gatetally.csv"), "rb").read()
        check(run("backup").returncode == 0, "the backup command failed")
        with open(os.path.join(root, "gatetally-backup.csv"), "rb") as f:
            check(f.read() == before, "the backup is not the statistics file")
        os.remove(os.path.join(root, "gatetally-backup.csv"))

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
        problem = start_door(hook)
        check(problem == "", f"the hook is not quiet once gatetally is gone: {problem}")


def save_batch_file(root, lines, encoding):
    """Saves lines as root\\DOORS\\DRAGON\\dragon.bat in encoding; returns its
    folder."""
    door = os.path.join(root, "DOORS", "DRAGON")
    os.makedirs(door, exist_ok=True)
    with open(os.path.join(door, "dragon.bat"), "wb") as f:
        f.write("\r\n".join(lines + [""]).encode(encoding))
    return door


def start_batch_file(door, show=True):
    """Runs door\\dragon.bat from its folder, as a host starts a door: (exit
    status, what it printed)."""
    r = subprocess.run(os.environ["GATETALLY_RUNNER"].split() + ["cmd", "/c", "dragon.bat"],
                       cwd=door, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                       env=dict(os.environ, WINEDEBUG="-all"))
    out = (r.stdout + r.stderr).decode("utf-8", "replace").replace("\r\n", "\n").strip()
    if show:
        print(f"--- {door}\\dragon.bat\n{out[:4000]}")
    return r.returncode, out


def run_batch_file(root, lines, encoding):
    """Saves lines as the door's batch file in root and runs it from its
    folder, as a host starts a door: (exit status, what it printed)."""
    print(f"--- dragon.bat ({encoding})\n" + "\n".join(lines))
    return start_batch_file(save_batch_file(root, lines, encoding))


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

            # Moving the host: the hook, moved with the tree, counts in its
            # new place.
            moved = os.path.join(drive_c, "MOVED")
            shutil.rmtree(moved, ignore_errors=True)
            os.rename(root, moved)
            try:
                status, out = start_batch_file(os.path.join(moved, "DOORS", "DRAGON"))
                check(status == 0 and out == "", f"the hook was not quiet once moved: {out!r}")
                check(launches_of(moved) == 2, "the hook did not count DRAGON once the host moved")
            finally:
                os.rename(moved, root)

            # The upgrade, typed while doors start through the hook: every
            # launch made is counted, and the new programs are in.
            release_programs(unpacked, b"\0new release\0")
            door = save_batch_file(root, hook, "utf-8")

            def start_door():
                status, out = start_batch_file(door, show=False)
                return "" if status == 0 and out == "" else f"status {status}: {out!r}"

            before = launches_of(root)
            with Launcher(start_door) as doors:
                for _ in range(UPGRADE_ROUNDS["windows"]):
                    statuses, _ = run("upgrade")
                    check(statuses[-1:] == ["0"], f"the upgrade's redraw ended with {statuses}")
            print(f"--- {doors.made} doors started during the upgrade")
            for problem in doors.problems[:5]:
                check(False, f"a door started during the upgrade: {problem}")
            check(doors.made > 0, "no door started during the upgrade")
            # As the manual says: a .new.exe still there (every try of its
            # move met a door starting that very program) means the second
            # line is typed again.
            gatetally_folder = os.path.join(root, "GATETALLY")
            if any(name.endswith(".new.exe") for name in os.listdir(gatetally_folder)):
                print("--- a .new.exe is still there: the second line again")
                run("upgrade", commands["windows upgrade"][1:2])
            statuses, out = run("upgrade", commands["windows upgrade"][-2:])
            check(statuses == ["0", "0"] and "from another release" not in out,
                  f"gatetally-check or gatetally /redraw after the upgrade ended with {statuses}")
            check(launches_of(root) == before + doors.made,
                  f"{doors.made} launches made during the upgrade, "
                  f"{launches_of(root) - before} counted")
            for program in PROGRAMS:
                with open(os.path.join(root, "GATETALLY", program + ".exe"), "rb") as f:
                    check(f.read().endswith(b"\0new release\0"), f"{program}.exe was not upgraded")
            check(sorted(os.listdir(os.path.join(root, "GATETALLY"))) ==
                  sorted(p + ".exe" for p in PROGRAMS),
                  "the upgrade left more than the four programs")

            with open(os.path.join(root, "gatetally.csv"), "rb") as f:
                stats = f.read()
            statuses, _ = run("backup")
            check(statuses == ["0"], f"the backup command ended with {statuses}")
            with open(os.path.join(root, "gatetally-backup.csv"), "rb") as f:
                check(f.read() == stats, "the backup is not the statistics file")
            os.remove(os.path.join(root, "gatetally-backup.csv"))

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
    steps = ("install", "check", "hook", "upgrade", "backup", "uninstall")
    if system == "linux":
        steps += ("checksum", "see", "hook from a variable")
    for step in steps:
        check(commands.get(f"{system} {step}"), f"README.md has no '{system} {step}' commands")
    if failures:
        return 1
    (linux if system == "linux" else windows)(commands)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
