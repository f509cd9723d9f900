#!/usr/bin/env python3
"""The crash model on hand-written traces: what each kind of call leaves
durable, and what the two directory models let survive. The program never
makes some of these calls (writev, pwrite64, O_APPEND, dup, renames between
folders); a model that got them wrong would pass broken runs."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_model import Model, ModelError, parse_trace  # noqa: E402


def hx(text):
    return '"' + "".join("\\x%02x" % b for b in os.fsencode(text)) + '"'


def fd(n, path):
    return "%d<%s>" % (n, hx(path)[1:-1])


class Trace:
    """Builds strace -f -y -xx lines for a root folder."""

    def __init__(self, root):
        self.root = root
        self.lines = []

    def p(self, rel):
        return os.path.join(self.root, rel) if rel else self.root

    def call(self, text, ret="0"):
        self.lines.append("100  %s = %s" % (text, ret))

    def open(self, n, rel, flags="O_WRONLY|O_CREAT|O_EXCL"):
        self.call('openat(AT_FDCWD<%s>, %s, %s, 0666)' % (hx("/")[1:-1], hx(self.p(rel)), flags),
                  fd(n, self.p(rel)))

    def write(self, n, rel, data):
        self.call("write(%s, %s, %d)" % (fd(n, self.p(rel)), hx(data), len(data)), str(len(data)))

    def fsync(self, n, rel):
        self.call("fsync(%s)" % fd(n, self.p(rel)))

    def rename(self, old, new):
        self.call("rename(%s, %s)" % (hx(self.p(old)), hx(self.p(new))))


def states(model, dir_model, torn=False):
    """Each state as {path: bytes or None for a folder}, as a sorted list."""
    out = set()
    for _, state in model.crash_states(dir_model, torn):
        out.add(tuple(sorted((p, v[1] if v else None) for p, v in state.items())))
    return out


def durable(model, dir_model="prefix"):
    _, state = next(model.crash_states(dir_model))
    return {p: (v[1] if v else None) for p, v in state.items()}


class ModelTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.dir.name)
        with open(os.path.join(self.root, "stats"), "wb") as f:
            f.write(b"old")
        self.t = Trace(self.root)

    def tearDown(self):
        self.dir.cleanup()

    def replay(self):
        model = Model(self.root)
        model.replay(parse_trace("\n".join(self.t.lines)), lambda text: None)
        return model

    def test_file_data_is_durable_only_at_its_sync(self):
        cases = [
            # synced before the rename, folder synced: only the new file
            (True, True, [{"stats": b"new"}]),
            # not synced: the renamed entry may name an empty file
            (False, True, [{"stats": b""}, {"stats": b"new"}]),
            # synced, folder not synced: the old file, or the new, or both names
            (True, False, [{"stats": b"old"}, {"stats": b"old", "tmp": b"new"},
                           {"stats": b"new"}]),
        ]
        for sync_file, sync_dir, expected in cases:
            with self.subTest(sync_file=sync_file, sync_dir=sync_dir):
                self.tearDown()
                self.setUp()
                t = self.t
                t.open(3, "tmp")
                t.write(3, "tmp", b"new")
                if sync_file:
                    t.fsync(3, "tmp")
                t.rename("tmp", "stats")
                if sync_dir:
                    t.open(4, "", "O_RDONLY|O_DIRECTORY")
                    t.fsync(4, "")
                got = states(self.replay(), "prefix")
                self.assertEqual(got, {tuple(sorted(e.items())) for e in expected})

    def test_pending_entries_survive_as_a_prefix_or_as_any_subset(self):
        t = self.t
        t.open(3, "a")
        t.open(4, "b")
        model = self.replay()
        names = {m: {tuple(p for p, _ in s if p != "stats") for s in states(model, m)}
                 for m in ("prefix", "subset")}
        self.assertEqual(names["prefix"], {(), ("a",), ("a", "b")})
        self.assertEqual(names["subset"], {(), ("a",), ("b",), ("a", "b")})

    def test_a_new_folder_holds_nothing_until_its_parent_is_synced(self):
        t = self.t
        t.call("mkdir(%s, 0777)" % hx(t.p("d")))
        t.open(3, "d/f")
        t.write(3, "d/f", b"x")
        t.fsync(3, "d/f")
        t.open(4, "d", "O_RDONLY|O_DIRECTORY")
        t.fsync(4, "d")
        self.assertEqual(durable(self.replay()), {"stats": b"old"})
        t.open(5, "", "O_RDONLY|O_DIRECTORY")
        t.fsync(5, "")
        self.assertEqual(durable(self.replay()), {"stats": b"old", "d": None, "d/f": b"x"})

    def test_a_rename_between_folders_is_durable_once_both_are_synced(self):
        t = self.t
        t.call("mkdir(%s, 0777)" % hx(t.p("d")))
        t.open(3, "", "O_RDONLY|O_DIRECTORY")
        t.fsync(3, "")
        t.rename("stats", "d/stats")
        t.open(4, "d", "O_RDONLY|O_DIRECTORY")
        t.fsync(4, "d")
        self.assertEqual(durable(self.replay()), {"stats": b"old", "d": None})
        t.fsync(3, "")
        self.assertEqual(durable(self.replay()), {"d": None, "d/stats": b"old"})

    def test_writes_land_where_the_calls_put_them(self):
        t = self.t
        t.open(3, "stats", "O_WRONLY|O_APPEND")
        t.write(3, "stats", b"+a")
        t.call("dup(%s)" % fd(3, t.p("stats")), fd(7, t.p("stats")))
        t.write(7, "stats", b"+b")
        t.open(4, "f")
        t.call("writev(%s, [{iov_base=%s, iov_len=2}, {iov_base=%s, iov_len=3}], 2)" %
               (fd(4, t.p("f")), hx("ab"), hx("cde")), "5")
        t.call("pwrite64(%s, %s, 2, 1)" % (fd(4, t.p("f")), hx("XY")), "2")
        t.call("lseek(%s, 0, SEEK_SET)" % fd(4, t.p("f")), "0")
        t.write(4, "f", b"Z")
        t.call("ftruncate(%s, 4)" % fd(4, t.p("f")))
        t.call("close(%s)" % fd(4, t.p("f")))
        t.call("sync()")
        self.assertEqual(durable(self.replay()), {"stats": b"old+a+b", "f": b"ZXYd"})

    def test_a_call_split_by_another_process_is_joined(self):
        t = self.t
        t.open(3, "f")
        write = "write(%s, %s, 2)" % (fd(3, t.p("f")), hx("hi"))
        t.lines.append("100  " + write[:12] + " <unfinished ...>")
        t.lines.append("101  close(5) = 0")
        t.lines.append("100  <... write resumed>" + write[12:] + " = 2")
        t.call("fsync(%s)" % fd(3, t.p("f")))
        t.open(4, "", "O_RDONLY|O_DIRECTORY")
        t.fsync(4, "")
        self.assertEqual(durable(self.replay())["f"], b"hi")

    def test_torn_writes_keep_half_or_zeros(self):
        t = self.t
        t.open(3, "stats", "O_WRONLY")
        t.write(3, "stats", b"NEW!")
        contents = {dict(s)["stats"] for s in states(self.replay(), "prefix", torn=True)}
        self.assertEqual(contents, {b"old", b"NEd", b"NEW!", b"\0\0\0\0"})

    def test_calls_the_model_cannot_follow_stop_the_check(self):
        t = self.t
        t.call("symlink(%s, %s)" % (hx("x"), hx(t.p("link"))))
        with self.assertRaises(ModelError):
            self.replay()


if __name__ == "__main__":
    unittest.main()
