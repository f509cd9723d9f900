#!/usr/bin/env python3
"""Crash-state checker: a power cut at any instant of a run leaves a host
tree on which the statistics file is whole and the next run works.

Each scenario builds a host tree, records one run of the program in it under
strace, and replays the recorded calls on a persistence model (crash_model.py
states it in full; docs/reliability.md too):

  - a file's data is durable at its last fsync; what was written since
    survives as any prefix of those writes (none, some or all), and with
    --torn the last surviving write may also be torn in half or zero-filled;
  - a directory entry (create, rename, unlink, mkdir, rmdir, link) is durable
    once its folder is fsynced; pending entries survive as a prefix in the
    order they were made ("prefix"), or as any subset of them ("subset");
  - a surviving entry whose data never reached the disk is an empty file;
  - the statistics, temporary, lock and pending files are enumerated one by
    one, the bulletins together (the same share of unsynced writes each).

After every recorded call, every state the model allows is built. For each:
  1. the statistics file is byte for byte the one before the run or the one
     after it, and the one after once the run's save was durable (the state
     where nothing unsynced survived shows it); at the end of the run the
     save must be durable;
  2. each distinct state (by content) is written out as a host tree and the
     program runs once more on it, counting a launch: status 0, nothing
     printed, exactly one launch more than the state's statistics file (when
     nothing is pending), no lock, temporary, fold mark or pending launch
     file left, every bulletin whole (byte for byte what a /redraw of the
     resulting file writes);
  3. every launch made before the run (in the file or pending) is in the
     file after the next run exactly once; the recorded run's own launch may
     be missing only until the first crash point where it was durable, and
     must be durable when the run ends.

A failure prints the scenario, the crash point (the call after which the
power failed), the model options and the state's choices, and keeps the
materialised tree. Exit status: 0 when every scenario passed (with
--expect-failure: when a crash state failed), 1 otherwise.

  crash_check.py --program PATH --faulty PATH [--names PATH] [--holder PATH] [--scenario NAME]...
                 [--models prefix,subset] [--torn] [--expect-failure] [--work DIR]
"""

import argparse
import collections
import contextlib
import ctypes
import csv
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_model import (BULLETIN_NAMES, RESERVE, TRACED_CALLS, Model, ModelError,  # noqa: E402
                         parse_trace, state_key)

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = b"id,name,name_es,launches,first_launch,last_launch\r\n"
STATS = "gatetally.csv"
PENDING = "gatetally.pending"
RUN_TIMEOUT_S = 120
# LeakSanitizer cannot work under ptrace; the next runs keep it.
ASAN_NO_LEAKS = "ASAN_OPTIONS=%s:detect_leaks=0" % os.environ.get("ASAN_OPTIONS", "")


class CheckFailure(Exception):
    pass


class CrashStateFailure(CheckFailure):
    """A crash state, or the next run on it, broke a promise (anything else
    that goes wrong is an error of the check, never a broken build caught)."""


# --- Scenarios: a host tree, the run recorded on it, the door of the next run

def numbered_rows(first, last):
    return b"".join(b"d%d,Door %d,,%d,2025-01-01 10:00:00,2025-06-01 10:00:00\r\n"
                    % (i, i, 1 + i % 7, ) for i in range(first, last))


def sample_stats():
    with open(os.path.join(SOURCE_DIR, "examples", "host", STATS), "rb") as f:
        return f.read()


def names_file(path):
    # The sample's QUIZ door gets new names; every other door is left out.
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbfid,name,name_es\r\nQUIZ,The Quiz Show,El concurso\r\n")


class Scenario:
    """A host tree, the run recorded on it, and the door of the next run.

    stats:    makes the statistics file's bytes (None: no file)
    drawn:    the bulletins are drawn before the run
    command:  ("gatetally" or "names", arguments); "@names" is a names file
    pending:  doors launched before the run while the statistics file could
              not be saved, so that they wait in the pending folder
    stopped:  a door launched after those, whose run keeps its launch
              beside them and whose fold of them all is killed right after
              its move (before it removed a folded launch): the run
              recorded then finds the fold's mark and settles it
    hold:     the lock is held by another process during the recorded run
    obstacle: a folder made in the root before the run, in the way of a
              file the run writes; taken away before each next run, as a
              sysop who mends the tree would
    unsynced: folders made in the root before the run by another process
              that has not synced the root yet (the model may lose them)
    """

    def __init__(self, name, command, door, themes=("default", "spanish"), stats=None,
                 drawn=True, pending=(), stopped=None, hold=False, obstacle=None, unsynced=()):
        self.name, self.command, self.door, self.themes = name, command, door, list(themes)
        self.stats, self.drawn, self.pending, self.hold = stats, drawn, list(pending), hold
        self.stopped, self.obstacle, self.unsynced = stopped, obstacle, list(unsynced)


SCENARIOS = [
    Scenario("count", ("gatetally", ["DRAGON"]), "DRAGON", stats=sample_stats),
    Scenario("first_run", ("gatetally", ["NEWDOOR"]), "NEWDOOR", drawn=False),
    Scenario("redraw", ("gatetally", ["/redraw"]), "CHESS", stats=sample_stats),
    Scenario("rows_past_2000", ("gatetally", ["d5"]), "d1999", themes=["default"],
             stats=lambda: HEADER + numbered_rows(0, 2300)),
    Scenario("ten_themes", ("gatetally", ["traders"]), "QUIZ", stats=sample_stats,
             themes=["default", "spanish"] + ["theme%d" % i for i in range(4)] +
             ["es%d" % i for i in range(4)]),
    Scenario("names_import", ("names", ["import", "@names"]), "QUIZ", stats=sample_stats),
    # The launch cannot get the lock: it is kept in the pending folder,
    # which this run creates.
    Scenario("pending_launch", ("gatetally", ["TRADERS"]), "DRAGON", stats=sample_stats,
             hold=True),
    # The same, in a pending folder another run has just made and not yet
    # synced into the root: the launch is durable only once the root is.
    Scenario("keep_beside", ("gatetally", ["TRADERS"]), "DRAGON", stats=sample_stats,
             hold=True, unsynced=[PENDING]),
    # Three launches wait; a count folds them in with its own.
    Scenario("fold", ("gatetally", ["DRAGON"]), "CHESS", stats=sample_stats,
             pending=["QUIZ", "NEWDOOR", "quiz"]),
    # A fold was stopped after its move: this count settles its mark (the
    # launches it names are counted: their files go), then saves.
    Scenario("settle", ("gatetally", ["DRAGON"]), "CHESS", stats=sample_stats,
             pending=["QUIZ", "NEWDOOR", "quiz"], stopped="TRADERS"),
    # The same, but the new file cannot be written: the fold is given up
    # and the run's own launch waits too.
    Scenario("fold_refused", ("gatetally", ["DRAGON"]), "CHESS", stats=sample_stats,
             pending=["QUIZ", "NEWDOOR", "quiz"], obstacle=STATS + ".tmp"),
]


def scenario_by_name(name):
    for s in SCENARIOS:
        if s.name == name:
            return s
    raise SystemExit("crash_check: no scenario %r (there are: %s)" %
                     (name, ", ".join(s.name for s in SCENARIOS)))


class HeldLock:
    """The run lock held by the lock_holder helper for as long as the
    with-block lasts."""

    def __init__(self, holder, root, work):
        self.holder, self.root, self.work = holder, root, work

    def __enter__(self):
        os.makedirs(self.work, exist_ok=True)
        self.ready = os.path.join(self.work, "holder.ready")
        self.release = os.path.join(self.work, "holder.release")
        for path in (self.ready, self.release):
            if os.path.exists(path):
                os.unlink(path)
        self.process = subprocess.Popen(
            [self.holder, os.path.join(self.root, "gatetally.lck"), "600000", self.ready,
             self.release])
        deadline = time.time() + RUN_TIMEOUT_S
        while not os.path.exists(self.ready):
            if self.process.poll() is not None or time.time() > deadline:
                raise CheckFailure("the lock holder did not take the lock")
            time.sleep(0.01)
        return self

    def __exit__(self, *exc):
        open(self.release, "wb").close()
        self.process.wait(timeout=RUN_TIMEOUT_S)
        return False


# --- Host trees

def adopt_left_behind():
    """Makes this process the one that processes left behind by its runs
    (the one that folds what waits after its caller has gone) are handed
    to when their parent ends, so that wait_left_behind can wait for their
    whole end."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise SystemExit("crash_check: cannot adopt the processes runs leave behind")


def wait_left_behind(folder):
    """Waits for the processes a run left behind under folder, so that what
    follows sees the tree as they leave it and may replace the programs.
    They are this process's children by then (adopt_left_behind); one that
    is ending shows no program any more, but holds it until it is reaped."""
    under = os.path.realpath(folder) + os.sep
    me = str(os.getpid())
    while True:
        waited = False
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parent = f.read().rsplit(")", 1)[1].split()[1]
            except (OSError, IndexError):
                continue
            if parent != me:
                continue
            try:
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                exe = None
            if exe is None or exe.startswith(under):
                try:
                    os.waitpid(int(pid), 0)
                    waited = True
                except ChildProcessError:
                    pass
        if not waited:
            return


def run_program(argv, cwd):
    r = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
    wait_left_behind(cwd)
    return r.returncode, r.stdout, r.stderr


def redraw(root):
    return run_program([os.path.join(root, "bin", "gatetally"), "/redraw"], root)


def run_faulty(root, words, plan):
    """Runs the counter with the test file system (bin/gatetally_faulty, see
    tests/faults/fault_fs.h) following plan."""
    env = dict(os.environ, GATETALLY_FAULTS=plan)
    r = subprocess.run([os.path.join(root, "bin", "gatetally_faulty")] + words, cwd=root,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=RUN_TIMEOUT_S, env=env)
    wait_left_behind(root)
    return r.returncode, r.stdout, r.stderr


def install(root, programs):
    os.makedirs(os.path.join(root, "bin"), exist_ok=True)
    for name, path in programs.items():
        shutil.copy2(path, os.path.join(root, "bin", name))


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def clear_root(root):
    for name in os.listdir(root):
        if name == "bin":
            continue
        path = os.path.join(root, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.unlink(path)


def materialise(state, root):
    clear_root(root)
    for path in sorted(state):
        full = os.path.join(root, path)
        if state[path] is None:
            os.makedirs(full, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(state[path][1])


# --- Checks

def stats_lines(data):
    """The rows of a statistics file as written (lines without CR LF)."""
    if data is None:
        return []
    if not data.startswith(HEADER) or not data.endswith(b"\r\n"):
        raise CheckFailure("the statistics file is not whole: %r..." % data[:60])
    return data[len(HEADER):-2].split(b"\r\n") if len(data) > len(HEADER) else []


def fields(line):
    return next(csv.reader([line.decode("latin-1")]))


def launch_counts(data):
    """Launches per door id (folded to lower case) in a statistics file."""
    counts = collections.Counter()
    for line in stats_lines(data):
        row = fields(line)
        counts[row[0].lower()] += int(row[3])
    return counts


def check_one_launch_more(state_stats, new_stats, door):
    """Raises unless new_stats is state_stats with one launch of door more."""
    if new_stats is None:
        raise CheckFailure("the next run left no statistics file")
    old, new = stats_lines(state_stats), stats_lines(new_stats)
    fold = door.lower()
    at = next((i for i, line in enumerate(old[:2000]) if fields(line)[0].lower() == fold), None)
    if at is None:
        if new[:-1] != old or len(new) != len(old) + 1:
            raise CheckFailure("the next run changed rows other than its new door's")
        row = fields(new[-1])
        if row[0] != door or row[3] != "1":
            raise CheckFailure("the next run's new row is %r" % new[-1])
        return
    if len(new) != len(old) or new[:at] != old[:at] or new[at + 1:] != old[at + 1:]:
        raise CheckFailure("the next run changed rows other than %s's" % door)
    was, now = fields(old[at]), fields(new[at])
    if now[:3] != was[:3] or int(now[3]) != int(was[3]) + 1:
        raise CheckFailure("the next run made %s's row %r from %r" % (door, new[at], old[at]))


class Checker:
    def __init__(self, args, scenario, work):
        self.args = args
        self.s = scenario
        self.name = scenario.name
        self.door = scenario.door
        self.work = work
        self.programs = {"gatetally": args.program}
        if scenario.command[0] == "names":
            self.programs["gatetally-names"] = args.names
        self.seen = {}       # state key -> the recorded run's launches the next run found
        self.reference = {}  # digest of a statistics file -> its bulletins
        self.figures = {}
        self.next_runs = 0

    # --- the tree before the run, and the recording

    def build_tree(self, root):
        os.makedirs(root)
        install(root, {"gatetally": self.args.program})
        for theme in self.s.themes:
            os.makedirs(os.path.join(root, "themes", theme, "text"))
        if self.s.stats is not None:
            with open(os.path.join(root, STATS), "wb") as f:
                f.write(self.s.stats())
        if self.s.drawn:
            status, out, err = redraw(root)
            if status != 0 or out or err:
                raise CheckFailure("drawing the bulletins before the run failed: %d %r %r" %
                                   (status, out, err))
        if self.s.pending:
            # A folder in the temporary file's place: every save fails.
            in_the_way = os.path.join(root, STATS + ".tmp")
            os.mkdir(in_the_way)
            for door in self.s.pending:
                status, out, err = run_program([os.path.join(root, "bin", "gatetally"), door], root)
                if status != 0 or out or err:
                    raise CheckFailure("a run that cannot save ended with status %d, printing "
                                       "%r %r" % (status, out, err))
            os.rmdir(in_the_way)
            if len(self.pending_files(root)) != len(self.s.pending):
                raise CheckFailure("%d launches made that could not be saved, %d pending" %
                                   (len(self.s.pending), len(self.pending_files(root))))
        if self.s.stopped:
            # Killed on entering its first removal of a folded launch; its
            # own launch was kept first, as others wait.
            install(root, {"gatetally_faulty": self.args.faulty})
            run_faulty(root, [self.s.stopped], "stop=remove@*.launch")
            os.unlink(os.path.join(root, "bin", "gatetally_faulty"))
            if not os.path.exists(os.path.join(root, PENDING, "fold.mark")) or \
                    len(self.pending_files(root)) != len(self.s.pending) + 1:
                raise CheckFailure("the stopped fold left no mark, or removed a launch")
        if self.s.obstacle:
            os.makedirs(os.path.join(root, self.s.obstacle, "in the way"))
        for name in self.s.unsynced:
            os.makedirs(os.path.join(root, name), exist_ok=True)

    @staticmethod
    def pending_files(root):
        folder = os.path.join(root, PENDING)
        return [os.path.join(folder, n) for n in sorted(os.listdir(folder))
                if n.endswith(".launch")] if os.path.isdir(folder) else []

    def record(self):
        root = os.path.join(self.work, "record", "root")
        self.build_tree(root)
        install(root, self.programs)
        self.before = read_file(os.path.join(root, STATS))
        self.made_before = launch_counts(self.before)
        if not self.s.stopped:
            self.made_before.update(door.lower() for door in self.s.pending)
        program, words = self.s.command
        self.own_launch = words[0] if program == "gatetally" and words[0] != "/redraw" else None
        argv = [os.path.join(root, "bin", "gatetally-names" if program == "names" else "gatetally")]
        for word in words:
            if word == "@names":
                word = os.path.join(self.work, "record", "names.csv")
                names_file(word)
            argv.append(word)
        trace = os.path.join(self.work, "record", "trace.txt")
        started = time.time()
        with contextlib.ExitStack() as stack:
            if self.s.hold:
                stack.enter_context(HeldLock(self.args.holder, root,
                                             os.path.join(self.work, "holder")))
            model = Model(root, self.s.unsynced)
            status, out, err = run_program(
                ["strace", "-f", "-qq", "-y", "-xx", "-s", "16777216", "-e", "signal=none",
                 "-E", ASAN_NO_LEAKS,
                 "-e", "trace=" + TRACED_CALLS, "-o", trace] + argv, os.path.dirname(root))
        self.figures["record_s"] = time.time() - started
        if status != 0 or (program == "gatetally" and (out or err)) or (program == "names" and err):
            raise CheckFailure("the recorded run ended with status %d, printing %r %r" %
                               (status, out, err))
        self.after = read_file(os.path.join(root, STATS))
        if words == ["/redraw"] and self.after != self.before:
            raise CheckFailure("a /redraw changed the statistics file")
        with open(trace, encoding="latin-1") as f:
            return model, list(parse_trace(f.read()))

    # --- the next run on a state

    def reference_bulletins(self, stats):
        digest = hashlib.sha1(stats).hexdigest()
        if digest not in self.reference:
            root = os.path.join(self.work, "reference", "root")
            if not os.path.isdir(root):
                os.makedirs(root)
                install(root, {"gatetally": self.args.program})
            clear_root(root)
            for theme in self.s.themes:
                os.makedirs(os.path.join(root, "themes", theme, "text"))
            with open(os.path.join(root, STATS), "wb") as f:
                f.write(stats)
            status, out, err = redraw(root)
            if status != 0 or out or err:
                raise CheckFailure("a /redraw for the reference bulletins failed")
            self.reference[digest] = {
                (t, b): read_file(os.path.join(root, "themes", t, "text", b))
                for t in self.s.themes for b in BULLETIN_NAMES}
        return self.reference[digest]

    def next_run(self, state):
        """Runs the program once more on the state; returns how many of the
        recorded run's launches it counted (0 or 1)."""
        root = os.path.join(self.work, "state", "root")
        if not os.path.isdir(root):
            os.makedirs(root)
            install(root, {"gatetally": self.args.program, "gatetally_faulty": self.args.faulty})
        if self.s.obstacle:
            state = {p: v for p, v in state.items()
                     if p != self.s.obstacle and not p.startswith(self.s.obstacle + "/")}
        materialise(state, root)
        state_stats = state[STATS][1] if state.get(STATS) else None
        mark = PENDING + "/fold.mark"
        if mark in state:
            self.unreadable_settle(root, mark)
        self.next_runs += 1
        status, out, err = run_program([os.path.join(root, "bin", "gatetally"), self.door], root)
        if status != 0 or out or err:
            raise CheckFailure("the next run ended with status %d, printing %r %r" %
                               (status, out, err))
        new_stats = read_file(os.path.join(root, STATS))
        if not any(p.startswith(PENDING + "/") for p in state):
            check_one_launch_more(state_stats, new_stats, self.door)
        # A pending launch's unfinished file, left by the crash, may stay:
        # the next run cannot tell it from one another run is writing.
        for folder, _, files in os.walk(root):
            if os.path.relpath(folder, root).split(os.sep)[0] == "bin":
                continue
            for name in files:
                path = os.path.relpath(os.path.join(folder, name), root)
                if name in ("gatetally.lck", "fold.mark") or name.endswith(".launch") or \
                        (name.endswith(".tmp") and path not in state):
                    raise CheckFailure("the next run left %s" % path)
        for (theme, bulletin), expected in self.reference_bulletins(new_stats).items():
            if read_file(os.path.join(root, "themes", theme, "text", bulletin)) != expected:
                raise CheckFailure("after the next run, themes/%s/text/%s is not the bulletin "
                                   "a /redraw writes" % (theme, bulletin))
        return self.launches_counted(new_stats)

    def unreadable_settle(self, root, mark):
        """A run that finds a fold's mark it cannot read (its open fails)
        cannot tell whether that fold saved: it must change nothing. A
        /redraw, so that it has no launch of its own to account for."""
        before = read_file(os.path.join(root, STATS))
        status, out, err = run_faulty(root, ["/redraw"], "fail=open_plain@fold.mark:EIO")
        if status != 0 or out or err:
            raise CheckFailure("a run that cannot read the mark ended with status %d, printing "
                               "%r %r" % (status, out, err))
        if read_file(os.path.join(root, STATS)) != before:
            raise CheckFailure("a run that could not read the fold's mark changed the "
                               "statistics file")

    def launches_counted(self, new_stats):
        """Every launch made before the recorded run, and the next run's,
        must be in the file once; the recorded run's own at most once."""
        extra = launch_counts(new_stats)
        extra.subtract(self.made_before)
        extra.subtract({self.door.lower(): 1})
        extra = {k: v for k, v in extra.items() if v}
        own = self.own_launch.lower() if self.own_launch else None
        if not extra:
            return 0
        if own is not None and extra == {own: 1}:
            return 1
        raise CheckFailure("after the next run the counts differ from the launches made "
                           "(counted minus made): %s" %
                           ", ".join("%s %+d" % (k, v) for k, v in sorted(extra.items()) if v))

    # --- the whole scenario

    def run(self):
        started = time.time()
        model, events = self.record()
        stats_options = [self.before, self.after]
        saved = {m: False for m in self.args.models}     # the new file is durable
        counted = {m: False for m in self.args.models}   # the run's launch is durable
        counts = {m: [0, set()] for m in self.args.models}
        point = [0, "before the run changed anything"]

        def check_state(where, stats, state, durable_only):
            dir_model = where[2]
            if stats not in stats_options:
                self.fail(where, "the statistics file is neither the one before the run "
                          "nor the one after it (%s)" % describe(stats))
            if saved[dir_model] and stats != self.after:
                self.fail(where, "the statistics file is the one before the run after "
                          "the run's save was durable")
            key = state_key(state)
            counts[dir_model][1].add(key)
            if key not in self.seen:
                try:
                    self.seen[key] = self.next_run(state)
                except CheckFailure as e:
                    self.fail(where, str(e))
            if durable_only and self.seen[key]:
                counted[dir_model] = True
            if counted[dir_model] and not self.seen[key]:
                self.fail(where, "the run's launch is missing after the next run, though it "
                          "was durable")

        def check_point(text):
            # The places kept free are made one after another: their states
            # in between are all one to a run (crash_model.py), and the next
            # crash point covers them, with every place or none.
            words = text.split(" ") if text else []
            if words and words[0] != "rename" and \
                    any(w == RESERVE or w.startswith(RESERVE + "/") for w in words):
                return
            point[0] += 1 if text else 0
            point[1] = "after " + text if text else point[1]
            if self.args.verbose:
                print("  crash point %d: %s" % (point[0], point[1]), flush=True)
            for dir_model in self.args.models:
                first = True
                for description, state in model.crash_states(dir_model, self.args.torn):
                    counts[dir_model][0] += 1
                    stats = state[STATS][1] if state.get(STATS) else None
                    # The first state is the one where nothing unsynced survived.
                    if first and stats == self.after and self.after != self.before:
                        saved[dir_model] = True
                    check_state((point[0], point[1], dir_model, description, state), stats,
                                state, first)
                    first = False

        check_point(None)
        try:
            model.replay(events, check_point)
        except ModelError as e:
            raise CheckFailure("the recorded run cannot be modelled: %s" % e)
        for dir_model in self.args.models:
            lacking = []
            if self.after != self.before and not saved[dir_model]:
                lacking.append("its save")
            if self.own_launch and not counted[dir_model]:
                lacking.append("its launch")
            if lacking:
                description, state = next(model.crash_states(dir_model))
                self.fail((point[0], "at the end of the run", dir_model, description, state),
                          "the run ended without %s being durable" % " and ".join(lacking))
        self.figures.update(points=point[0], seconds=time.time() - started,
                            next_runs=self.next_runs,
                            states={m: (counts[m][0], len(counts[m][1])) for m in self.args.models})

    def fail(self, where, message):
        index, call, dir_model, description, state = where
        keep = os.path.join(self.work, "failed-state", "root")
        os.makedirs(keep, exist_ok=True)
        install(keep, {"gatetally": self.args.program})
        materialise(state, keep)
        raise CrashStateFailure(
            "scenario %s: %s\n  crash point %d: %s\n"
            "  model: directory entries as a %s, %s, bulletins together\n"
            "  state: %s\n  the state is kept in %s (the tree of its next run, if any, in %s)" %
            (self.name, message, index, call, dir_model,
             "last writes torn" if self.args.torn else "writes whole", description, keep,
             os.path.join(self.work, "state", "root")))


def describe(stats):
    if stats is None:
        return "no file"
    return "%d bytes: %r..." % (len(stats), stats[:40])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the gatetally program under test")
    parser.add_argument("--names", help="gatetally-names of the same build (names_import)")
    parser.add_argument("--holder", help="lock_holder of the same build (pending launches)")
    parser.add_argument("--faulty", required=True,
                        help="gatetally_faulty of the same build: the counter over the test file system")
    parser.add_argument("--scenario", action="append", help="run only these (repeatable)")
    parser.add_argument("--models", default="prefix,subset",
                        help="directory models, comma-separated: prefix, subset")
    parser.add_argument("--torn", action="store_true", help="also tear the last surviving write")
    parser.add_argument("--expect-failure", action="store_true",
                        help="a self-test on a broken build: succeed only when a check fails")
    parser.add_argument("--verbose", action="store_true", help="list the crash points")
    parser.add_argument("--work", help="where the trees go (default: a new temporary folder)")
    args = parser.parse_args()
    args.models = args.models.split(",")
    adopt_left_behind()
    args.program = os.path.abspath(args.program)
    args.faulty = os.path.abspath(args.faulty)
    if shutil.which("strace") is None:
        print("crash_check: strace is not installed", file=sys.stderr)
        return 1
    names = args.scenario or [s.name for s in SCENARIOS
                              if (s.command[0] != "names" or args.names) and
                              (not s.hold or args.holder)]
    for name in names:
        s = scenario_by_name(name)
        if (s.command[0] == "names" and not args.names) or (s.hold and not args.holder):
            parser.error("scenario %s needs --names or --holder" % name)
    work_base = args.work or tempfile.mkdtemp(prefix="gatetally-crash-")
    failures = 0
    errors = 0
    # States: all the model allows at every crash point / distinct ones.
    print("%-16s %6s %s %6s %8s" % ("scenario", "points", " ".join(
        "%17s" % ("%s states" % m) for m in args.models), "runs", "seconds"))
    for name in names:
        work = os.path.join(work_base, name)
        if os.path.exists(work):
            shutil.rmtree(work)
        checker = Checker(args, scenario_by_name(name), work)
        try:
            checker.run()
        except CrashStateFailure as e:
            failures += 1
            print("FAILED %s" % e, flush=True)
            continue
        except CheckFailure as e:
            errors += 1
            print("ERROR scenario %s: %s (the tree is kept in %s)" % (name, e, work), flush=True)
            continue
        f = checker.figures
        print("%-16s %6d %s %6d %8.1f" % (name, f["points"], " ".join(
            "%17s" % ("%d / %d" % f["states"][m]) for m in args.models), f["next_runs"],
            f["seconds"]), flush=True)
        shutil.rmtree(work)
    if errors:
        return 1
    if args.expect_failure:
        if failures:
            print("the broken build was caught")
            if not args.work:
                shutil.rmtree(work_base)
            return 0
        print("FAILED: every scenario passed on a build that should fail")
        return 1
    if failures == 0 and not args.work:
        shutil.rmtree(work_base)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
