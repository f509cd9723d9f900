#!/usr/bin/env python3
"""Fault sweep: every file-system call a run makes fails in turn, with each
failure its kind can meet (tests/faults/fault_fs.h lists them), and what the
run left is checked as it is and under the power-cut model.

The run is made by gatetally_faulty: the counter (or gatetally-names) over
the test file system, which numbers every call that can fail, names the
place in the code that made it (its site) and fails the call a plan names.
For each scenario:

  1. The run is made once without a failure: its log lists the calls.
  2. For every call and every failure on its kind's list, the run is made
     again on a fresh copy of the tree, under strace, with that call
     failing. Then:
       - the run ended as a run must: the counter with status 0 and nothing
         printed; gatetally-names with status 0 or 1;
       - nothing outside the host's root was created, written, renamed or
         removed;
       - every bulletin shows no fewer plays than the statistics file
         holds, and no more than it holds and the launches that wait;
       - on the tree as the run left it, and on every state a power cut at
         the run's end may leave (crash_model.py, directory entries as a
         prefix), two /redraw runs of the real program count every launch
         made before the run exactly once and leave nothing waiting, and the
         run's own launch is counted exactly once (at most once in a state a
         power cut left after a sync of the run failed: what a failed sync
         covered is unknown, by the rules of the commit).
  3. A call that a run reaches only after its failure (a way out that the
     undisturbed run never takes) is failed too, beside that first
     failure, for each such call site the first time it is seen; and so on
     for the calls reached only after two failures, up to four at once.
  4. Every call site (kind and place in the code) that any run of any
     scenario reached must have been failed with every failure of its kind;
     one that never was is a failure of the sweep. Scenarios swept apart
     leave their sites in a folder (--coverage DIR), and --check-coverage
     DIR judges them together once every scenario is done.

  fault_sweep.py --program PATH --faulty PATH [--scenario NAME]... [--trim]
                 [--coverage DIR] [--work DIR] [--verbose]
  fault_sweep.py --faulty PATH --check-coverage DIR

--trim fails each call with the first failure of its list only and makes no
second pass: the quick loop's sweep. Exit status 0 when every case passed.
"""

import argparse
import collections
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_check import (STATS, PENDING, Checker, CheckFailure, Scenario, install,  # noqa: E402
                         launch_counts, materialise, read_file, sample_stats, run_program,
                         adopt_left_behind, wait_left_behind, ASAN_NO_LEAKS, RUN_TIMEOUT_S)
from crash_model import TRACED_CALLS, Model, ModelError, parse_trace, state_key  # noqa: E402

RESERVE = "gatetally.reserve"
RESERVE_SLOTS = 128
SLOT_BYTES = 4096
SYNC_KINDS = ("sync_file", "sync_folder")
# The most calls one case fails: a place reached only after as many
# failures before it is reached no more.
MAX_FAILURES_AT_ONCE = 4


class SweepScenario:
    """A tree as crash_check builds it, the run made on it and its plan.

    base:     the crash_check Scenario that builds the tree (its command is
              the run; its door is not used)
    plan:     directives every run of the scenario carries (fault_fs.h): a
              held lock, a full disk, Windows' ways
    reserve:  the room kept free is made before the run, as on a host that
              counted before
    removes:  the door a gatetally-names remove takes out, when it does
    """

    def __init__(self, name, base, plan="", reserve=True, removes=None):
        self.name, self.base, self.plan, self.reserve, self.removes = name, base, plan, reserve, removes


def counting(name, **kw):
    return Scenario(name, ("gatetally", ["DRAGON"]), "CHESS", stats=sample_stats, **kw)


WAITING = ["QUIZ", "NEWDOOR", "quiz"]

SCENARIOS = [
    SweepScenario("count", counting("count")),
    # The lock is held at the run's first try: it keeps its launch, then
    # has the lock and folds it (the group commit).
    SweepScenario("contended_count", counting("contended"),
                  plan="fail=lock@gatetally.lck#1:busy"),
    SweepScenario("fold", counting("fold", pending=WAITING)),
    SweepScenario("settle", counting("settle", pending=WAITING, stopped="TRADERS")),
    SweepScenario("redraw", Scenario("redraw", ("gatetally", ["/redraw"]), "CHESS",
                                     stats=sample_stats, pending=WAITING)),
    SweepScenario("names_import", Scenario("names_import", ("names", ["import", "@names"]), "QUIZ",
                                           stats=sample_stats, pending=["QUIZ"])),
    SweepScenario("names_remove", Scenario("names_remove", ("names", ["remove", "CHESS"]), "QUIZ",
                                           stats=sample_stats, pending=["CHESS", "QUIZ"]),
                  removes="chess"),
    # No room left on the disk: the launch waits in a place kept free.
    SweepScenario("full_disk", counting("full_disk"), plan="full"),
    # Windows' ways: every launch file held by a program that shares its
    # deletion (it stays listed after its removal, until the program lets
    # go at the run's end), and no file this run holds open replaced.
    SweepScenario("fold_windows", Scenario("fold_windows", ("gatetally", ["/redraw"]), "CHESS",
                                           stats=sample_stats, pending=WAITING),
                  plan="pending-delete=*.launch;open-blocks-rename"),
    SweepScenario("first_run", Scenario("first_run", ("gatetally", ["NEWDOOR"]), "NEWDOOR",
                                        drawn=False), reserve=False),
]


class SweepFailure(Exception):
    pass


def parse_log(path):
    """The calls a run logged: (number, kind, site, name, errors, failed)."""
    calls = []
    text = read_file(path) or b""
    for line in text.decode("utf-8", "replace").splitlines():
        parts = line.split("\t")
        if len(parts) < 5:
            continue
        number, kind, site, name, errors = parts[:5]
        failed = parts[5][len("FAILED "):] if len(parts) > 5 else None
        calls.append((int(number), kind, site, name,
                      [] if errors == "-" else errors.split(","), failed))
    return calls


def make_reserve(root):
    """The room a counting run keeps free, made as the runs make it."""
    folder = os.path.join(root, RESERVE)
    os.makedirs(os.path.join(folder, "pending"), exist_ok=True)
    for slot in range(RESERVE_SLOTS):
        with open(os.path.join(folder, "slot-%03d" % slot), "wb") as f:
            os.posix_fallocate(f.fileno(), 0, SLOT_BYTES)


_TOTAL = re.compile(rb"\|15(-?\d+)\|CR\|PA$")


def bulletin_totals(root, with_bytes=False):
    """The total of plays each narrow bulletin shows (and its bytes)."""
    totals = {}
    themes = os.path.join(root, "themes")
    for theme in sorted(os.listdir(themes)) if os.path.isdir(themes) else []:
        data = read_file(os.path.join(themes, theme, "text", "gatetally.c40.ans"))
        if data is None:
            continue
        m = _TOTAL.search(data)
        total = int(m.group(1)) if m else None
        totals[theme] = (total, data) if with_bytes else total
    return totals


def waiting_launches(root):
    """Launch files that wait."""
    folder = os.path.join(root, PENDING)
    if not os.path.isdir(folder):
        return 0
    return sum(1 for n in os.listdir(folder) if n.endswith(".launch"))


_WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC")
_CHANGING = {"rename": (0, 1), "renameat": (1, 3), "renameat2": (1, 3), "unlink": (0,),
             "unlinkat": (1,), "rmdir": (0,), "mkdir": (0,), "mkdirat": (1,), "link": (0, 1),
             "linkat": (1, 3), "symlink": (1,), "symlinkat": (2,), "truncate": (0,)}


class Sweep:
    def __init__(self, args, scenario, work):
        self.args, self.s, self.work = args, scenario, work
        self.state_counts = {}   # state key -> launch counts after the next runs
        self.reached = set()     # (kind, site)
        self.failed = set()      # (kind, site, error)
        self.cases = 0
        self.failures = []

    # --- the tree

    def build_template(self):
        checker = Checker(self.args, self.s.base, self.work)
        self.template = os.path.join(self.work, "template")
        checker.build_tree(self.template)
        if self.s.reserve:
            make_reserve(self.template)
        shutil.rmtree(os.path.join(self.template, "bin"))
        self.before = read_file(os.path.join(self.template, STATS))
        self.made_before = launch_counts(self.before)
        if not self.s.base.stopped:
            self.made_before.update(door.lower() for door in self.s.base.pending)
        program, words = self.s.base.command
        self.own = words[0].lower() if program == "gatetally" and words[0] != "/redraw" else None
        self.names_file = os.path.join(self.work, "names.csv")
        with open(self.names_file, "wb") as f:
            f.write(b"\xef\xbb\xbfid,name,name_es\r\nQUIZ,The Quiz Show,El concurso\r\n")

    def fresh_root(self, name):
        root = os.path.join(self.work, name, "root")
        if os.path.exists(os.path.dirname(root)):
            shutil.rmtree(os.path.dirname(root))
        shutil.copytree(self.template, root, symlinks=True)
        install(root, {"gatetally": self.args.faulty, "gatetally-names": self.args.faulty})
        return root

    # --- one run

    def run(self, plan, traced, tag):
        root = self.fresh_root(tag)
        log = os.path.join(self.work, tag, "calls.log")
        trace = os.path.join(self.work, tag, "trace.txt")
        program, words = self.s.base.command
        argv = [os.path.join(root, "bin", "gatetally-names" if program == "names" else "gatetally")]
        argv += [self.names_file if w == "@names" else w for w in words]
        env = dict(os.environ, GATETALLY_FAULTS=";".join(p for p in (self.s.plan, plan) if p),
                   GATETALLY_FAULT_LOG=log, ASAN_OPTIONS=ASAN_NO_LEAKS.split("=", 1)[1])
        model = Model(root) if traced else None
        prefix = ["strace", "-f", "-qq", "-y", "-xx", "-s", "16777216", "-e", "signal=none",
                  "-e", "trace=" + TRACED_CALLS, "-o", trace] if traced else []
        r = subprocess.run(prefix + argv, cwd=os.path.dirname(root), env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=RUN_TIMEOUT_S)
        wait_left_behind(root)
        calls = parse_log(log)
        for number, kind, site, name, errors, failed in calls:
            if errors:
                self.reached.add((kind, site))
            if failed:
                self.failed.add((kind, site, failed))
        events = []
        if traced:
            with open(trace, encoding="latin-1") as f:
                events = list(parse_trace(f.read()))
        return root, r, calls, events, model

    # --- the checks

    def fail(self, case, message):
        self.failures.append("%s: %s" % (case, message))
        if self.args.verbose:
            print("  FAILED %s: %s" % (case, message), flush=True)

    def check_ending(self, case, r):
        program = self.s.base.command[0]
        if program == "gatetally" and (r.returncode != 0 or r.stdout or r.stderr):
            self.fail(case, "the run ended with status %d, printing %r %r" %
                      (r.returncode, r.stdout[-300:], r.stderr[-600:]))
            return False
        if program == "names" and r.returncode not in (0, 1):
            self.fail(case, "gatetally-names ended with status %d: %r" % (r.returncode, r.stderr[-600:]))
            return False
        return True

    def check_outside(self, case, root, events):
        log_dir = os.path.realpath(self.work)
        real_root = os.path.realpath(root)
        for pid, call, args, ret in events:
            if ret < 0:
                continue
            paths = []
            if call in ("open", "openat", "creat", "openat2"):
                flags = "O_CREAT" if call == "creat" else args[1 if call == "open" else 2]
                if not any(f in flags for f in _WRITE_FLAGS):
                    continue
                paths.append(self.path_of(args, 0 if call in ("open", "creat") else 1,
                                          None if call in ("open", "creat") else 0))
            elif call in _CHANGING:
                dirfds = {"renameat": (0, 2), "renameat2": (0, 2), "unlinkat": (0,), "mkdirat": (0,),
                          "linkat": (0, 2), "symlinkat": (1,)}.get(call)
                for k, i in enumerate(_CHANGING[call]):
                    paths.append(self.path_of(args, i, dirfds[k] if dirfds else None))
            for path in paths:
                if path is None or path in ("/dev/null",):
                    continue
                if not (path == real_root or path.startswith(real_root + "/") or
                        path.startswith(log_dir + "/")):
                    self.fail(case, "%s changed %s, outside the host's root" % (call, path))

    @staticmethod
    def path_of(args, i, dirfd_arg):
        from crash_model import decode_fd, decode_string
        try:
            path = os.fsdecode(decode_string(args[i]))
        except ModelError:
            return None
        if not path.startswith("/"):
            base = None
            if dirfd_arg is not None:
                _, base = decode_fd(args[dirfd_arg])
            if base is None:
                return None
            path = os.path.join(base, path)
        return os.path.normpath(path)

    def check_bulletins(self, case, root):
        stats = read_file(os.path.join(root, STATS))
        try:
            held = sum(launch_counts(stats).values())
        except CheckFailure as e:
            self.fail(case, "the statistics file: %s" % e)
            return
        waiting = waiting_launches(root)
        before = bulletin_totals(self.template, with_bytes=True)
        for theme, (shown, data) in bulletin_totals(root, with_bytes=True).items():
            # A bulletin the run could not write is the one before it, which
            # the next run redraws.
            if before.get(theme, (None, None))[1] == data:
                continue
            if shown is None:
                self.fail(case, "themes/%s: the bulletin has no total of plays" % theme)
            elif shown < held:
                self.fail(case, "themes/%s shows %d plays, the statistics file holds %d" %
                          (theme, shown, held))
            elif shown > held + waiting:
                self.fail(case, "themes/%s shows %d plays, the file holds %d and %d wait" %
                          (theme, shown, held, waiting))

    def counts_after(self, files):
        """next_runs, once for each tree that counts the same: the next runs
        read nothing but the statistics file and the pending folder."""
        key = state_key({p: v for p, v in files.items()
                         if p == STATS or p == PENDING or p.startswith(PENDING + "/")})
        if key not in self.state_counts:
            self.state_counts[key] = self.next_runs(files)
        return self.state_counts[key]

    def next_runs(self, files):
        """A /redraw of the real program on a tree holding files, and a
        second one when the first left launches waiting; the launch counts
        after them, or a text saying what went wrong."""
        root = os.path.join(self.work, "next", "root")
        if not os.path.isdir(root):
            os.makedirs(root)
            install(root, {"gatetally": self.args.program})
        materialise(files, root)
        for _ in range(2):
            status, out, err = run_program([os.path.join(root, "bin", "gatetally"), "/redraw"], root)
            if status != 0 or out or err:
                return "a /redraw after it ended with status %d, printing %r %r" % (status, out, err)
            left = [n for n in os.listdir(os.path.join(root, PENDING))] \
                if os.path.isdir(os.path.join(root, PENDING)) else []
            if not any(n.endswith(".launch") or n == "fold.mark" for n in left):
                break
        if any(n.endswith(".launch") or n == "fold.mark" for n in left):
            return "after two /redraw runs gatetally.pending still holds %s" % ", ".join(sorted(left))
        try:
            return launch_counts(read_file(os.path.join(root, STATS)))
        except CheckFailure as e:
            return str(e)

    def check_counts(self, case, where, counts, own_may_be_lost, removed):
        if isinstance(counts, str):
            self.fail(case, "%s: %s" % (where, counts))
            return
        extra = collections.Counter(counts)
        extra.subtract(self.made_before)
        if removed is not False and self.s.removes:
            # The door gatetally-names removed is gone with every launch of
            # it, or (when the removal did not take place) all there; a
            # launch of it that waited and was not folded before the
            # removal (the fold could not see it) is counted after it.
            door = self.s.removes
            waited = sum(1 for d in self.s.base.pending if d.lower() == door)
            if counts.get(door, 0) <= waited:
                extra[door] = 0
            elif removed is True:
                self.fail(case, "%s: %s was removed, and counts %d" % (where, door, counts[door]))
        if self.own is not None:
            own = extra[self.own]
            if own == 1 or (own == 0 and own_may_be_lost):
                extra[self.own] = 0
        wrong = {k: v for k, v in extra.items() if v}
        if wrong:
            self.fail(case, "%s: counted minus made: %s" %
                      (where, ", ".join("%s %+d" % (k, v) for k, v in sorted(wrong.items()))))

    def state_files(self, root):
        """The tree at root as the model's states give it."""
        files = {}
        for folder, dirs, names in os.walk(root):
            rel = os.path.relpath(folder, root)
            if rel.split(os.sep)[0] == "bin":
                continue
            if rel != ".":
                files[rel] = None
            for name in names:
                path = os.path.join(rel, name) if rel != "." else name
                data = read_file(os.path.join(folder, name))
                files[path] = (hashlib.sha1(data).hexdigest(), data)
        return files

    def check_case(self, case, plan, failed_kind):
        root, r, calls, events, model = self.run(plan, traced=True, tag="case")
        self.cases += 1
        if not self.check_ending(case, r):
            return calls
        self.check_outside(case, root, events)
        self.check_bulletins(case, root)
        removed = None
        if self.s.removes:
            # It says which doors it removed (its status may say that a
            # bulletin could not be written after).
            removed = b"door removed" in r.stdout or b"doors removed" in r.stdout
        self.check_counts(case, "as the run left it", self.counts_after(self.state_files(root)),
                          False, removed)
        try:
            model.replay(events, lambda text: None)
            sync_failed = failed_kind in SYNC_KINDS
            for description, state in model.crash_states("prefix"):
                self.check_counts(case, "after a power cut (%s)" % description,
                                  self.counts_after(state), sync_failed, None)
        except ModelError as e:
            self.fail(case, "the run cannot be modelled: %s" % e)
        return calls

    # --- the sweep

    def sweep(self):
        started = time.time()
        self.build_template()
        _, r, clean, _, _ = self.run("", traced=False, tag="clean")
        if not self.check_ending("undisturbed run", r):
            return
        pairs = []
        for number, kind, site, name, errors, _ in clean:
            for error in errors[:1] if self.args.trim else errors:
                if number:
                    pairs.append((number, kind, site, name, error))
        after = []  # (first failure, the calls of that run)
        for number, kind, site, name, error in pairs:
            plan = "fail=%d:%s" % (number, error)
            case = "%s, call %d (%s of %s at %s) failing with %s" % (
                self.s.name, number, kind, name, site, error)
            calls = self.check_case(case, plan, kind)
            after.append((plan, kind, calls))
        if not self.args.trim:
            self.second_pass(after)
            if self.args.coverage:
                self.save_coverage()
            else:
                check_coverage(self.args, self.reached, self.failed, self.error_lists(), self.fail)
        self.seconds = time.time() - started

    def second_pass(self, after):
        """Calls reached only after a failure, failed beside it; then those
        reached only after two, and so on, while new ones turn up."""
        level = after
        for _ in range(MAX_FAILURES_AT_ONCE - 1):
            scheduled = []
            seen = set()
            for plan, first_kind, calls in level:
                for number, kind, site, name, errors, failed in calls:
                    if not number or failed:
                        continue
                    for error in errors:
                        if (kind, site, error) in self.failed or (kind, site, error) in seen:
                            continue
                        seen.add((kind, site, error))
                        scheduled.append((plan, first_kind, number, kind, site, name, error))
            if not scheduled:
                return
            level = []
            for plan, first_kind, number, kind, site, name, error in scheduled:
                if (kind, site, error) in self.failed:
                    continue
                case = "%s, %s, then call %d (%s of %s at %s) failing with %s" % (
                    self.s.name, plan, number, kind, name, site, error)
                if self.args.verbose:
                    print("  case: " + case, flush=True)
                sync_kind = kind if kind in SYNC_KINDS else first_kind
                new_plan = "%s;fail=%d:%s" % (plan, number, error)
                calls = self.check_case(case, new_plan, sync_kind)
                level.append((new_plan, sync_kind, calls))

    def error_lists(self):
        lists = {}
        for number, kind, site, name, errors, _ in parse_log(os.path.join(self.work, "clean", "calls.log")):
            lists[kind] = errors
        return lists

    def save_coverage(self):
        os.makedirs(self.args.coverage, exist_ok=True)
        with open(os.path.join(self.args.coverage, self.s.name + ".json"), "w") as f:
            json.dump({"reached": sorted(self.reached), "failed": sorted(self.failed),
                       "errors": self.error_lists()}, f)


def check_coverage(args, reached, failed, lists, fail):
    """Every site reached, failed with every failure of its kind."""
    done = collections.defaultdict(set)
    for kind, site, error in failed:
        done[(kind, site)].add(error)
    for kind, site in sorted(reached):
        missing = [e for e in lists.get(kind, []) if e not in done[(kind, site)]]
        if missing:
            fail("coverage", "the %s call at %s (%s) was reached but never failed with %s" %
                 (kind, site, symbol(args, site), ", ".join(missing)))


def symbol(args, site):
    """The function a site is in, for the message."""
    try:
        at = int(site.split(":")[0], 16)
        nm = subprocess.run(["nm", "-C", args.faulty], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout
        run = next(int(line.split()[0], 16) for line in nm.splitlines()
                   if line.endswith(" run(int, char const* const*, FileOps const&)"))
        out = subprocess.run(["addr2line", "-f", "-C", "-e", args.faulty,
                              "%x" % ((run + at) & 0xFFFFFFFFFFFFFFFF)],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        return " ".join(out.split())
    except (StopIteration, ValueError, OSError):
        return "?"


def check_coverage_folder(args):
    reached, failed, lists = set(), set(), {}
    files = sorted(f for f in os.listdir(args.check_coverage) if f.endswith(".json"))
    missing = [s.name for s in SCENARIOS if s.name + ".json" not in files]
    if missing:
        print("fault_sweep: no sites of %s in %s" % (", ".join(missing), args.check_coverage))
        return 1
    for name in files:
        with open(os.path.join(args.check_coverage, name)) as f:
            data = json.load(f)
        reached.update(tuple(r) for r in data["reached"])
        failed.update(tuple(x) for x in data["failed"])
        lists.update(data["errors"])
    gaps = []
    check_coverage(args, reached, failed, lists, lambda case, text: gaps.append(text))
    for text in gaps:
        print("FAILED " + text)
    print("%d call sites reached by %d scenarios, %d never failed with every failure of their kind" %
          (len(reached), len(files), len(gaps)))
    return 1 if gaps else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", help="the gatetally program (the next runs)")
    parser.add_argument("--faulty", required=True, help="gatetally_faulty of the same build")
    parser.add_argument("--scenario", action="append", help="run only these (repeatable)")
    parser.add_argument("--trim", action="store_true",
                        help="the first failure of each call only, no second pass")
    parser.add_argument("--work", help="where the trees go (default: a new temporary folder)")
    parser.add_argument("--coverage", help="leave the sites reached and failed in this folder")
    parser.add_argument("--check-coverage", help="judge the sites left in this folder, and end")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    args.faulty = os.path.abspath(args.faulty)
    if args.check_coverage:
        return check_coverage_folder(args)
    if not args.program:
        parser.error("--program is needed")
    args.program = os.path.abspath(args.program)
    args.names = args.faulty
    adopt_left_behind()
    args.holder = None
    if shutil.which("strace") is None:
        print("fault_sweep: strace is not installed", file=sys.stderr)
        return 1
    chosen = args.scenario or [s.name for s in SCENARIOS]
    unknown = [n for n in chosen if n not in {s.name for s in SCENARIOS}]
    if unknown:
        parser.error("no scenario %s (there are: %s)" %
                     (", ".join(unknown), ", ".join(s.name for s in SCENARIOS)))
    work_base = args.work or tempfile.mkdtemp(prefix="gatetally-sweep-")
    failed = 0
    print("%-16s %6s %8s %7s %8s" % ("scenario", "cases", "states", "sites", "seconds"))
    for scenario in [s for s in SCENARIOS if s.name in chosen]:
        work = os.path.join(work_base, scenario.name)
        if os.path.exists(work):
            shutil.rmtree(work)
        os.makedirs(work)
        sweep = Sweep(args, scenario, work)
        try:
            sweep.sweep()
        except (CheckFailure, SweepFailure, ModelError, subprocess.TimeoutExpired) as e:
            print("ERROR %s: %s (the trees are kept in %s)" % (scenario.name, e, work), flush=True)
            failed += 1
            continue
        if sweep.failures:
            failed += 1
            print("FAILED %s: %d failures (the trees are kept in %s)" %
                  (scenario.name, len(sweep.failures), work), flush=True)
            for text in sweep.failures[:20]:
                print("  " + text, flush=True)
            if len(sweep.failures) > 20:
                print("  and %d more" % (len(sweep.failures) - 20))
            continue
        print("%-16s %6d %8d %7d %8.1f" % (scenario.name, sweep.cases, len(sweep.state_counts),
                                             len(sweep.reached), sweep.seconds), flush=True)
        shutil.rmtree(work)
    if failed == 0 and not args.work:
        shutil.rmtree(work_base)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
