"""The persistence model of the crash-state checker, and the replay of a
recorded run on it.

A run is recorded with strace; every call that changes a file or a folder
under the host root becomes an operation on the model (the program's
folder, bin/, is left out: nothing is written there). After each operation
the model can list every state a power cut at that instant may leave on
disk. What it allows:

  File data    A file's data is durable at its last fsync (or fdatasync).
               The writes and truncations made since survive as any prefix
               of them, in the order they were made: none, some or all.
               Optionally (--torn) the last surviving write is also torn in
               half or zero-filled, one write at a time.
  Entries      A directory entry (a create, mkdir, link, rename, unlink or
               rmdir) is durable once every folder it touches has been
               fsynced after it. Entries not yet durable survive as a prefix
               in the order they were made (the "prefix" model), or as any
               subset of them (the "subset" model, the weakest).
  New files    A surviving entry whose data never reached the disk names an
               empty file (or the writes of its chosen prefix).
  Bulletins    The bulletins are enumerated together, not one by one: every
               bulletin keeps the same number of its unsynced writes (the
               truncation counts as one), and bulletins created by the run
               all survive or none do. One by one, each would multiply the
               states by three. The places a run keeps free for launches on
               a full disk (gatetally.reserve and what is in it) are
               enumerated with them: a run reads nothing from a place but
               whether it holds its room, so which of them survived is all
               one to the next run, and one by one they would multiply the
               states by two for each of a hundred places. So are the run
               lock's owner file (gatetally.own, and the names it is moved
               to when given up) and the machines' notes (gatetally.nodes):
               the next run judges an owner file whole, torn or gone alike
               (a power cut ends its holder), and one by one their entries
               and writes would multiply the states of every scenario by
               more than ten.
  sync/syncfs  Everything becomes durable.

Files are identified by inode, not by name: a rename moves the inode with
whatever of its data survives, which is how a file system behaves.
"""

import hashlib
import itertools
import os
import re

BULLETIN_NAMES = ("gatetally.ans", "gatetally.c80.ans", "gatetally.c40.ans")

# Every call that can change a file or folder, and the ones that move file
# descriptors around. "?" lets strace skip a name this architecture lacks.
TRACED_CALLS = ",".join("?" + c for c in (
    "open", "openat", "openat2", "creat", "write", "pwrite64", "writev", "pwritev",
    "pwritev2", "lseek", "ftruncate", "truncate", "fsync", "fdatasync", "sync",
    "syncfs", "sync_file_range", "fallocate", "copy_file_range", "sendfile",
    "splice", "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir",
    "mkdir", "mkdirat", "link", "linkat", "symlink", "symlinkat", "close",
    "close_range", "dup", "dup2", "dup3", "fcntl", "clone", "clone3", "fork",
    "vfork"))


class ModelError(Exception):
    """A recorded call the model cannot follow (the checker must not guess)."""


# --- Reading strace -f -y -xx output

_LINE = re.compile(r"^(\d+)\s+(.*)$")
_STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"(\.\.\.)?')
_FD = re.compile(r"^(-?\d+|AT_FDCWD)<((?:\\x[0-9a-f]{2})*)>")


def _unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


def split_args(text):
    """Splits a call's argument text at its top-level commas."""
    args, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{<":
            depth += 1
        elif c in ")]}>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    if tail:
        args.append(tail)
    return args


def decode_string(arg):
    m = _STRING.match(arg)
    if not m:
        raise ModelError("not a string argument: %r" % arg[:80])
    if m.group(2):
        raise ModelError("a string was cut short (raise strace -s)")
    return _unhex(m.group(1))


def decode_fd(arg):
    """(fd number or None for AT_FDCWD, the path strace gave for it or None)."""
    m = _FD.match(arg)
    if m:
        fd = None if m.group(1) == "AT_FDCWD" else int(m.group(1))
        return fd, os.fsdecode(_unhex(m.group(2)))
    if arg == "AT_FDCWD":
        return None, None
    return int(arg, 0), None


def parse_trace(text):
    """Yields (pid, call, args, ret) for each completed call of the trace,
    joining calls strace split into "unfinished" and "resumed" parts."""
    partial = {}
    for line in text.splitlines():
        m = _LINE.match(line)
        if not m:
            continue
        pid, rest = int(m.group(1)), m.group(2)
        if rest.startswith("---") or rest.startswith("+++"):
            continue
        if rest.endswith("<unfinished ...>"):
            partial[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", rest)
        if resumed:
            rest = partial.pop(pid, resumed.group(1) + "(") + resumed.group(2)
        call_end = rest.find("(")
        head, sep, ret = rest.rpartition(") = ")
        if call_end < 0 or not sep:
            continue  # a call that never returned (exit_group)
        call = rest[:call_end]
        ret_m = re.match(r"^(-?\d+|0x[0-9a-f]+)", ret.strip())
        if not ret_m:
            continue
        yield pid, call, split_args(head[call_end + 1:]), int(ret_m.group(1), 0)


# --- The model

class Inode:
    def __init__(self, ino, is_dir, content=b""):
        self.ino = ino
        self.is_dir = is_dir
        self.initial = bytes(content)
        self.ops = []       # ("w", offset, bytes) or ("t", size)
        self.synced = 0     # ops[:synced] are durable
        self.entries = {}   # a folder's names as the running program sees them
        self.bulletin = False
        self.path = ""      # a name it had, for messages
        self._cache = {}

    def pending(self):
        return len(self.ops) - self.synced

    def content(self, n, torn=None):
        """The data after the first n operations; torn is None, "half" or
        "zero" for the n-th when it is a write."""
        key = (n, torn)
        if key not in self._cache:
            data = bytearray(self.initial)
            for i, op in enumerate(self.ops[:n]):
                if torn and i == n - 1:
                    _, off, buf = op
                    op = ("w", off, buf[: len(buf) // 2] if torn == "half" else bytes(len(buf)))
                _apply(data, op)
            data = bytes(data)
            self._cache[key] = (hashlib.sha1(data).hexdigest(), data)
        return self._cache[key]


def _apply(data, op):
    if op[0] == "w":
        _, off, buf = op
        if len(data) < off:
            data.extend(bytes(off - len(data)))
        data[off:off + len(buf)] = buf
    else:
        size = op[1]
        if len(data) > size:
            del data[size:]
        else:
            data.extend(bytes(size - len(data)))


class EntryOp:
    """One change of directory entries: link (dir, name) -> ino, unlink
    (dir, name), or rename (src_dir, src_name) -> (dir, name)."""

    def __init__(self, kind, dir_ino, name, ino, src_dir=None, src_name=None, text=""):
        self.kind = kind
        self.dir = dir_ino
        self.name = name
        self.ino = ino
        self.src_dir = src_dir
        self.src_name = src_name
        self.unsynced = {dir_ino} | ({src_dir} if src_dir is not None else set())
        self.bulletin = False
        self.text = text

    def apply(self, names):
        if self.kind == "unlink":
            if names[self.dir].get(self.name) == self.ino:
                del names[self.dir][self.name]
            return
        if self.kind == "rename" and names[self.src_dir].get(self.src_name) == self.ino:
            del names[self.src_dir][self.src_name]
        names[self.dir][self.name] = self.ino


class Handle:
    def __init__(self, inode, append=False):
        self.inode = inode  # None: a file outside the host root
        self.offset = 0
        self.append = append


RESERVE = "gatetally.reserve"
OWNER = "gatetally.own"
NODES = "gatetally.nodes"


def _is_bulletin_path(rel):
    """A path enumerated with the bulletins: a bulletin, the room kept
    free, the run lock's owner file or a machine's note (see the module's
    text)."""
    parts = rel.split("/")
    if parts[0] in (RESERVE, NODES) or parts[0].startswith(OWNER):
        return True
    return len(parts) == 4 and parts[0] == "themes" and parts[2] == "text" and \
        parts[3] in BULLETIN_NAMES


class Model:
    """The host root's files as a run changes them, with what of each change
    is durable. Built from the tree on disk before the run."""

    def __init__(self, root, unsynced=()):
        """unsynced: names in the root that another process made just before
        the run and has not synced into the root yet: a power cut may take
        them, unless something syncs the root."""
        self.root = os.path.realpath(root)
        self.inodes = {}
        self.log = []          # EntryOp, in the order made
        self.initial_names = {}
        self.root_ino = self._scan(self.root, "")
        for ino in self.inodes.values():
            if ino.is_dir:
                self.initial_names[ino.ino] = dict(ino.entries)
        for name in unsynced:
            ino = self.initial_names[self.root_ino].pop(name)
            self.log.append(EntryOp("link", self.root_ino, name, ino,
                                    text="mkdir %s (by another run, not synced)" % name))
        self.fds = {}          # pid -> {fd: Handle}
        self.cwd = {}
        self.points = 0        # operations replayed so far

    def _new_inode(self, is_dir, content=b"", rel=""):
        ino = Inode(len(self.inodes) + 1, is_dir, content)
        ino.path = rel
        self.inodes[ino.ino] = ino
        return ino

    def _scan(self, path, rel):
        if os.path.isdir(path):
            node = self._new_inode(True, rel=rel)
            node.bulletin = _is_bulletin_path(rel) if rel else False
            for name in sorted(os.listdir(path)):
                if rel == "" and name == "bin":
                    continue
                child = self._scan(os.path.join(path, name), rel + "/" + name if rel else name)
                node.entries[name] = child
            return node.ino
        with open(path, "rb") as f:
            node = self._new_inode(False, f.read(), rel)
        node.bulletin = _is_bulletin_path(rel)
        return node.ino

    # --- paths

    def _relative(self, path, dirfd_path, pid):
        if not path.startswith("/"):
            base = dirfd_path or self.cwd.get(pid) or os.getcwd()
            path = os.path.join(base, path)
        path = os.path.normpath(path)
        if path == self.root:
            return ""
        if not path.startswith(self.root + "/"):
            return None
        rel = path[len(self.root) + 1:]
        if rel == "bin" or rel.startswith("bin/"):
            return None
        return rel

    def _lookup(self, rel):
        """(parent folder inode or None, last name, inode or None)."""
        if rel == "":
            return None, "", self.inodes[self.root_ino]
        parts = rel.split("/")
        node = self.inodes[self.root_ino]
        for part in parts[:-1]:
            child = node.entries.get(part)
            if child is None or not self.inodes[child].is_dir:
                return None, parts[-1], None
            node = self.inodes[child]
        child = node.entries.get(parts[-1])
        return node, parts[-1], self.inodes[child] if child is not None else None

    def _path_arg(self, args, i, pid, dirfd_arg=None):
        dirfd_path = None
        if dirfd_arg is not None:
            _, dirfd_path = decode_fd(args[dirfd_arg])
        return self._relative(os.fsdecode(decode_string(args[i])), dirfd_path, pid)

    def _handle(self, pid, arg):
        fd, _ = decode_fd(arg)
        return self.fds.setdefault(pid, {}).get(fd)

    # --- replay

    def replay(self, events, on_point):
        """Applies recorded calls in order; on_point(text) is called after
        each one that changed the model (a crash point)."""
        for pid, call, args, ret in events:
            text = self._step(pid, call, args, ret)
            if text:
                self.points += 1
                on_point(text)

    def _log(self, op):
        self.log.append(op)
        return op.text

    def _step(self, pid, call, args, ret):
        fds = self.fds.setdefault(pid, {})
        if call in ("clone", "clone3", "fork", "vfork"):
            if ret > 0:
                shared = call.startswith("clone") and "CLONE_FILES" in " ".join(args)
                self.fds[ret] = fds if shared else {k: v for k, v in fds.items()}
            return None
        if ret < 0:
            return None
        if call in ("open", "openat", "creat", "openat2"):
            if call == "open":
                rel, flags = self._path_arg(args, 0, pid), args[1]
            elif call == "creat":
                rel, flags = self._path_arg(args, 0, pid), "O_CREAT|O_WRONLY|O_TRUNC"
            else:
                rel, flags = self._path_arg(args, 1, pid, 0), args[2]
            return self._open(fds, rel, flags, ret)
        if call in ("write", "pwrite64", "writev", "pwritev", "pwritev2"):
            h = self._handle(pid, args[0])
            if h is None or h.inode is None:
                return None
            if call in ("write", "pwrite64"):
                data = decode_string(args[1])
            else:
                parts = re.findall(r'iov_base=("[^"]*"(?:\.\.\.)?)', args[1])
                data = b"".join(decode_string(part) for part in parts)
            data = data[:ret]
            if call in ("write", "writev"):
                offset = len(h.inode.content(len(h.inode.ops))[1]) if h.append else h.offset
                h.offset = offset + ret
            else:
                offset = int(args[-1] if call == "pwrite64" else args[3], 0)
            if ret == 0:
                return None
            h.inode.ops.append(("w", offset, data))
            return "write %d bytes at %d to %s" % (ret, offset, h.inode.path)
        if call == "lseek":
            h = self._handle(pid, args[0])
            if h is not None:
                h.offset = ret
            return None
        if call in ("ftruncate", "truncate"):
            if call == "ftruncate":
                h = self._handle(pid, args[0])
                inode = h.inode if h else None
            else:
                rel = self._path_arg(args, 0, pid)
                inode = self._lookup(rel)[2] if rel is not None else None
            if inode is None:
                return None
            inode.ops.append(("t", int(args[1], 0)))
            return "truncate %s to %s" % (inode.path, args[1])
        if call in ("fsync", "fdatasync"):
            h = self._handle(pid, args[0])
            if h is None or h.inode is None:
                return None
            return self._sync(h.inode, call)
        if call in ("sync", "syncfs"):
            for inode in self.inodes.values():
                inode.synced = len(inode.ops)
            for op in self.log:
                op.unsynced.clear()
            return call
        if call in ("rename", "renameat", "renameat2"):
            if call == "rename":
                old, new = self._path_arg(args, 0, pid), self._path_arg(args, 1, pid)
            else:
                old, new = self._path_arg(args, 1, pid, 0), self._path_arg(args, 3, pid, 2)
                if call == "renameat2" and "RENAME_EXCHANGE" in args[4]:
                    if old is not None or new is not None:
                        raise ModelError("renameat2 with RENAME_EXCHANGE is not modelled")
            return self._rename(old, new)
        if call in ("unlink", "unlinkat", "rmdir"):
            at = call == "unlinkat"
            rel = self._path_arg(args, 1, pid, 0) if at else self._path_arg(args, 0, pid)
            folder = call == "rmdir" or "AT_REMOVEDIR" in "".join(args[2:])
            return self._unlink(rel, "rmdir" if folder else "unlink")
        if call in ("mkdir", "mkdirat"):
            at = call == "mkdirat"
            rel = self._path_arg(args, 1, pid, 0) if at else self._path_arg(args, 0, pid)
            return self._create(rel, True)
        if call in ("link", "linkat"):
            if call == "link":
                old, new = self._path_arg(args, 0, pid), self._path_arg(args, 1, pid)
            else:
                old, new = self._path_arg(args, 1, pid, 0), self._path_arg(args, 3, pid, 2)
            return self._link(old, new)
        if call in ("close",):
            fds.pop(decode_fd(args[0])[0], None)
            return None
        if call == "close_range":
            low, high = int(args[0], 0), int(args[1], 0)
            for fd in [fd for fd in fds if low <= fd <= high]:
                del fds[fd]
            return None
        if call in ("dup", "dup2", "dup3") or (call == "fcntl" and args[1].startswith("F_DUPFD")):
            h = self._handle(pid, args[0])
            if h is not None:
                fds[ret] = h
            return None
        if call in ("symlink", "symlinkat"):
            at = call == "symlinkat"
            rel = self._path_arg(args, 2, pid, 1) if at else self._path_arg(args, 1, pid)
            if rel is not None:
                raise ModelError("%s under the root is not modelled" % call)
            return None
        if call == "fallocate":
            # Mode 0 reserves room: a file shorter than its end grows to it,
            # zero-filled, as a truncate that extends it would.
            h = self._handle(pid, args[0])
            if h is None or h.inode is None:
                return None
            if args[1] != "0":
                raise ModelError("fallocate with mode %s on %s is not modelled" % (args[1], h.inode.path))
            end = int(args[2], 0) + int(args[3], 0)
            if end <= len(h.inode.content(len(h.inode.ops))[1]):
                return None
            h.inode.ops.append(("t", end))
            return "extend %s to %d" % (h.inode.path, end)
        if call in ("sync_file_range", "copy_file_range", "sendfile", "splice"):
            for arg in args:
                if _FD.match(arg):
                    h = self._handle(pid, arg)
                    if h is not None and h.inode is not None:
                        raise ModelError("%s on %s is not modelled" % (call, h.inode.path))
            return None
        return None

    def _open(self, fds, rel, flags, fd):
        if rel is None:
            fds[fd] = Handle(None)
            return None
        parent, name, inode = self._lookup(rel)
        text = None
        if inode is None:
            if "O_CREAT" not in flags or parent is None:
                raise ModelError("opened %s, which the model does not have" % rel)
            inode = self._new_inode(False, rel=rel)
            inode.bulletin = _is_bulletin_path(rel)
            parent.entries[name] = inode.ino
            op = EntryOp("link", parent.ino, name, inode.ino, text="create " + rel)
            op.bulletin = inode.bulletin
            text = self._log(op)
        elif "O_TRUNC" in flags and not inode.is_dir:
            inode.ops.append(("t", 0))
            text = "open %s with truncation" % rel
        fds[fd] = Handle(inode, append="O_APPEND" in flags)
        return text

    def _sync(self, inode, call):
        if inode.is_dir:
            for op in self.log:
                op.unsynced.discard(inode.ino)
            return "%s folder %s" % (call, inode.path or ".")
        inode.synced = len(inode.ops)
        return "%s %s" % (call, inode.path)

    def _create(self, rel, is_dir):
        if rel is None:
            return None
        parent, name, existing = self._lookup(rel)
        if parent is None or existing is not None:
            raise ModelError("mkdir %s does not match the model" % rel)
        inode = self._new_inode(is_dir, rel=rel)
        inode.bulletin = _is_bulletin_path(rel)
        parent.entries[name] = inode.ino
        op = EntryOp("link", parent.ino, name, inode.ino, text="mkdir " + rel)
        op.bulletin = inode.bulletin
        return self._log(op)

    def _unlink(self, rel, kind):
        if rel is None:
            return None
        parent, name, inode = self._lookup(rel)
        if inode is None:
            raise ModelError("%s %s, which the model does not have" % (kind, rel))
        del parent.entries[name]
        op = EntryOp("unlink", parent.ino, name, inode.ino, text="%s %s" % (kind, rel))
        op.bulletin = inode.bulletin
        return self._log(op)

    def _rename(self, old, new):
        if old is None and new is None:
            return None
        if old is None or new is None:
            raise ModelError("rename across the root's edge (%s -> %s)" % (old, new))
        src, src_name, inode = self._lookup(old)
        dst, dst_name, target = self._lookup(new)
        if inode is None or dst is None:
            raise ModelError("rename %s -> %s does not match the model" % (old, new))
        if target is inode:
            return None
        del src.entries[src_name]
        dst.entries[dst_name] = inode.ino
        inode.path = new
        inode.bulletin = _is_bulletin_path(new)
        op = EntryOp("rename", dst.ino, dst_name, inode.ino, src.ino, src_name,
                     text="rename %s -> %s" % (old, new))
        op.bulletin = inode.bulletin
        return self._log(op)

    def _link(self, old, new):
        if old is None and new is None:
            return None
        _, _, inode = self._lookup(old) if old is not None else (None, None, None)
        dst, dst_name, target = self._lookup(new) if new is not None else (None, None, None)
        if inode is None or dst is None or target is not None:
            raise ModelError("link %s -> %s does not match the model" % (old, new))
        dst.entries[dst_name] = inode.ino
        return self._log(EntryOp("link", dst.ino, dst_name, inode.ino,
                                 text="link %s -> %s" % (old, new)))

    # --- crash states

    def crash_states(self, dir_model, torn=False):
        """Yields (description, files) for every state a power cut now may
        leave: files maps each path under the root to (digest, bytes), or
        to None for a folder. The first state yielded is the one where
        nothing that is not durable survived."""
        pending = [op for op in self.log if op.unsynced and not op.bulletin]
        bulletin_ops = [op for op in self.log if op.unsynced and op.bulletin]
        if dir_model == "prefix":
            choices = [pending[:k] for k in range(len(pending) + 1)]
        elif dir_model == "subset":
            if len(pending) > 14:
                raise ModelError("%d entries pending at once: too many subsets" % len(pending))
            choices = [list(c) for k in range(len(pending) + 1)
                       for c in itertools.combinations(pending, k)]
        else:
            raise ValueError(dir_model)
        for chosen in choices:
            for with_bulletins in ([False, True] if bulletin_ops else [False]):
                survivors = set(map(id, chosen))
                if with_bulletins:
                    survivors |= set(map(id, bulletin_ops))
                names = {d: dict(e) for d, e in self.initial_names.items()}
                for inode in self.inodes.values():
                    if inode.is_dir and inode.ino not in names:
                        names[inode.ino] = {}
                for op in self.log:
                    if not op.unsynced or id(op) in survivors:
                        op.apply(names)
                reached = []
                self._walk(names, self.root_ino, "", reached)
                files = [(p, self.inodes[i]) for p, i in reached if not self.inodes[i].is_dir]
                folders = [p for p, i in reached if self.inodes[i].is_dir]
                own = sorted({n.ino: n for _, n in files
                              if not n.bulletin and n.pending()}.values(), key=lambda n: n.ino)
                bulletins = [n for _, n in files if n.bulletin]
                most = max([n.pending() for n in bulletins] or [0])
                per_file = [self._data_choices(n, torn) for n in own]
                entries_text = self._entries_text(pending, chosen, bulletin_ops, with_bulletins)
                for combo in itertools.product(*per_file):
                    for j in range(most + 1):
                        kept = {n.ino: c for n, c in zip(own, combo)}
                        state = {p: None for p in folders}
                        for path, node in files:
                            if node.bulletin:
                                state[path] = node.content(node.synced + min(j, node.pending()))
                            else:
                                k, t = kept.get(node.ino, (0, None))
                                state[path] = node.content(node.synced + k, t)
                        text = entries_text
                        for n, (k, t) in zip(own, combo):
                            text += "; %s: %d of %d unsynced changes%s" % (
                                n.path, k, n.pending(), " (the last %s)" % t if t else "")
                        if most:
                            text += "; bulletins: %d of their unsynced changes each" % j
                        yield text, state

    @staticmethod
    def _data_choices(inode, torn):
        choices = [(k, None) for k in range(inode.pending() + 1)]
        if torn:
            for k in range(1, inode.pending() + 1):
                op = inode.ops[inode.synced + k - 1]
                if op[0] == "w" and len(op[2]) > 1:
                    choices += [(k, "half"), (k, "zero")]
        return choices

    @staticmethod
    def _entries_text(pending, chosen, bulletin_ops, with_bulletins):
        if not pending and not bulletin_ops:
            return "no entry pending"
        kept = [op.text for op in chosen]
        lost = [op.text for op in pending if op not in chosen]
        text = "entries kept: [%s], lost: [%s]" % (", ".join(kept), ", ".join(lost))
        if bulletin_ops:
            text += "; the bulletins' %d entries %s" % (
                len(bulletin_ops), "kept" if with_bulletins else "lost")
        return text

    def _walk(self, names, ino, rel, out):
        for name, child in sorted(names.get(ino, {}).items()):
            path = rel + "/" + name if rel else name
            out.append((path, child))
            if self.inodes[child].is_dir:
                self._walk(names, child, path, out)


def state_key(state):
    """A digest of a state's paths and contents."""
    h = hashlib.sha1()
    for path in sorted(state):
        h.update(path.encode() + b"\0" + (state[path][0].encode() if state[path] else b"/") + b"\0")
    return h.hexdigest()
