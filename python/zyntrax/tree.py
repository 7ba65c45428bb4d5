"""zyntrax-tree: packs, verifies and unpacks whole trees of STL files through
the library, in one process (threads) or on a Dask cluster.

    zyntrax-tree pack SRC DST       every *.stl under SRC into DST/<same path>.zyp
    zyntrax-tree verify DST [SRC]   every .zyp under DST against SRC or the manifest
    zyntrax-tree unpack DST OUT     every .zyp under DST back into binary STL under OUT

A pack keeps DST/zyntrax-manifest.jsonl: one JSON object a file, appended as
each file ends. The last line for a source is the one that counts. A run that
was killed is resumed by running it again: files whose entry is complete and
still matches their source (size, mtime) and output (SHA-256) are skipped.
"""

import argparse
import fcntl
import fnmatch
import hashlib
import json
import math
import os
import queue
import re
import shutil
import stat
import sys
import threading
import time

import numpy as np

from . import _zyntrax

MANIFEST = "zyntrax-manifest.jsonl"
# Inside DST: the current folder of a run, where an ASCII source's binary
# copy is written while it is read.
WORK = ".zyntrax-work"
# What the library leaves behind when its process is killed while writing.
LEFTOVER = re.compile(r"\.zyntrax-[0-9a-z]{12}\.tmp\Z")
# Sources this large get several of the library's threads, so that one large
# file among many small ones keeps every CPU busy to the end.
LARGE = 8 << 20

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130


class Refused(Exception):
    """A run that cannot start: the text says why."""


def _text(data):
    return data.decode("utf-8", "surrogateescape")


_buffers = threading.local()


def _sha256(path):
    # Read into a buffer each thread keeps: a mapping of every file would make
    # the threads wait for each other's page faults and unmappings.
    buffer = getattr(_buffers, "block", None)
    if buffer is None:
        buffer = _buffers.block = memoryview(bytearray(4 << 20))
    digest = hashlib.sha256()
    with open(path, "rb", buffering=0) as f:
        while True:
            n = f.readinto(buffer)
            if not n:
                return digest.hexdigest()
            digest.update(buffer[:n])


# ---------------------------------------------------------------------------
# The library's calls.

_enter_lock = threading.Lock()
_entered = [None]
_made = set()


def _enter(work):
    """Makes the run's work folder (work: its path and the run's token) the
    process's current folder, where the library writes the binary copy of an
    ASCII source while it reads it (a Dask worker's process may start
    elsewhere, and serve several runs)."""
    if _entered[0] != work:
        with _enter_lock:
            if _entered[0] != work:
                os.makedirs(work[0], exist_ok=True)
                os.chdir(work[0])
                _made.clear()
                _entered[0] = work


def _folder(path):
    """Makes the folder of path, once a process."""
    folder = os.path.dirname(path)
    if folder not in _made:
        os.makedirs(folder, exist_ok=True)
        _made.add(folder)


def _outcome(status):
    """Exit code, message and console text of the module's status tuple:
    (exit code, [kind,] message, [file name, errno,] console)."""
    return status[0], _text(status[1] if len(status) == 3 else status[2]), _text(status[-1])


def _call(run, path, output, threads, shown):
    """Runs the library's pack or unpack of path into output; the console text
    and message name the input as shown."""
    code, message, console = _outcome(run(os.fsencode(path), os.fsencode(output), threads))
    return code, message.replace(path, shown), console.replace(path, shown)


# ---------------------------------------------------------------------------
# What the program prints about a pack.

_FACETS = re.compile(r"\nFacets (\d+), STL memory")
_VERTICES = re.compile(r"\nVertices (\d+), Indexes")
_SHORT = re.compile(r"^(Error in file .*|Error #4095 First \d+ facets read|Number of facets: must be \d+, actual \d+)$",
                    re.M)


def _counts(console, title):
    """The tab-indented "label: n" lines under the line "title: total"."""
    at = console.find("\n" + title + ": ")
    if at < 0:
        return {}
    lines = console[at + 1:].split("\n")
    counts = {title: int(lines[0].split(": ")[1])}
    for line in lines[1:]:
        if not line.startswith("\t") or ": " not in line:
            break
        label, n = line[1:].rsplit(": ", 1)
        counts[label] = int(n)
    return counts


def read_console(console):
    """Facets, vertices, the partial-read message (or ""), the mesh's defect
    counts and the comparison's differences of a pack's console text."""
    console = console.replace("\r", "\n")
    facets = _FACETS.search(console)
    vertices = _VERTICES.search(console)
    return (int(facets.group(1)) if facets else None,
            int(vertices.group(1)) if vertices else None,
            "\n".join(_SHORT.findall(console)),
            _counts(console, "Total errors in STL"),
            _counts(console, "Total errors in compearing STLs"))


def _same_mesh(a, b):
    """Vertices bit for bit and facets equal."""
    (va, fa), (vb, fb) = a, b
    return va.shape == vb.shape and fa.shape == fb.shape and \
        np.array_equal(va.view(np.uint32), vb.view(np.uint32)) and np.array_equal(fa, fb)


def _read(call, path, threads):
    status, vertices, faces, _ = call(os.fsencode(path), threads)
    code, message, _ = _outcome(status)
    if code != 0:
        return message, None
    return "", (vertices, faces)


def _sync(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


# ---------------------------------------------------------------------------
# The tasks: plain functions of paths, run by a thread or a Dask worker.

def _blank(rel):
    """A manifest entry with every field, in their order."""
    return {"source": rel, "source_size": None, "source_mtime_ns": None, "source_sha256": None,
            "output": None, "output_size": None, "output_sha256": None, "facets": None, "vertices": None,
            "status": "failed", "exit_code": None, "message": "", "defects": {}, "differences": {}, "seconds": 0.0}


def pack_task(src, rel, out, out_rel, threads, work, check):
    """Packs one source; returns its manifest entry. With check, a packed file
    is read back once more and compared with its source, and its output and
    folder are synced, before the source may be deleted."""
    _enter(work)
    start = time.monotonic()
    entry = _blank(rel)
    try:
        before = os.stat(src)
        entry.update(source_size=before.st_size, source_mtime_ns=before.st_mtime_ns, source_sha256=_sha256(src))
        _folder(out)
    except OSError as error:
        entry.update(message="%s: %s" % (error.strerror, rel), seconds=round(time.monotonic() - start, 6))
        return entry
    code, message, console = _call(_zyntrax.pack, src, out, threads, rel)
    facets, vertices, short, defects, differences = read_console(console)
    changed = False
    try:
        after = os.stat(src)
        changed = (after.st_size, after.st_mtime_ns) != (before.st_size, before.st_mtime_ns)
    except OSError:
        changed = True
    if code == 0 and changed:
        code, message = 1, "Source changed while it was packed: " + rel
        os.unlink(out)
    if code == 0:
        entry.update(output=out_rel, output_size=os.path.getsize(out), output_sha256=_sha256(out))
        status = "partial" if short else "packed"
    else:
        # An output of an earlier pack of this source is not its output now.
        if not changed and os.path.isfile(out):
            os.unlink(out)
        status = "failed"
    entry.update(facets=facets, vertices=vertices, status=status, exit_code=code,
                 message=message if code != 0 else short, defects=defects, differences=differences)
    if check and status == "packed":
        problem = _check_against_source(out, src, threads)
        if not problem:
            _sync(out)
            _sync(os.path.dirname(out))
        entry["checked"] = not problem
    entry["seconds"] = round(time.monotonic() - start, 6)
    return entry


def _check_against_source(zyp, src, threads):
    """"" when the .zyp holds the source's vertices and facets, else why not."""
    problem, packed = _read(_zyntrax.load, zyp, threads)
    if problem:
        return problem
    problem, source = _read(_zyntrax.read_stl, src, threads)
    if problem:
        return "source: " + problem
    return "" if _same_mesh(packed, source) else "vertices or facets differ from the source"


def verify_task(zyp, zyp_rel, src, expected, threads, work):
    """Checks one .zyp against its source (src) or against its manifest entry
    (expected: digest, facets, vertices); returns (zyp_rel, problem or "")."""
    _enter(work)
    if src is not None:
        return zyp_rel, _check_against_source(zyp, src, threads)
    if expected is None:
        return zyp_rel, "not in the manifest"
    digest, facets, vertices = expected
    problem, packed = _read(_zyntrax.load, zyp, threads)
    if problem:
        return zyp_rel, problem
    if _sha256(zyp) != digest:
        return zyp_rel, "SHA-256 differs from the manifest"
    if (len(packed[1]), len(packed[0])) != (facets, vertices):
        return zyp_rel, "facets or vertices differ from the manifest"
    return zyp_rel, ""


def unpack_task(zyp, zyp_rel, out, threads, work):
    _enter(work)
    _folder(out)
    code, message, _ = _call(_zyntrax.unpack, zyp, out, threads, zyp_rel)
    return zyp_rel, message if code != 0 else ""


# ---------------------------------------------------------------------------
# Where the tasks run.

class Threads:
    """Threads of this process, each taking the next task itself and
    recording its result, so that no file waits for the main thread."""

    def __init__(self, jobs):
        self.cpus = jobs

    def run(self, tasks, on_result, on_tick):
        tasks = iter(tasks)
        lock = threading.Lock()
        stop = threading.Event()
        broken = []

        def work():
            while not stop.is_set():
                with lock:
                    task = next(tasks, None)
                if task is None:
                    return
                try:
                    result = task[0](*task[1])
                except Exception as error:  # a task that broke: its file fails, the rest goes on
                    result = error
                with lock:
                    try:
                        on_result(task[1], result)
                    except BaseException as error:  # the manifest cannot be written: the run ends
                        broken.append(error)
                        stop.set()

        threads = [threading.Thread(target=work, daemon=True) for _ in range(self.cpus)]
        for t in threads:
            t.start()
        try:
            for t in threads:
                while t.is_alive():
                    t.join(0.2)
                    on_tick()
        except KeyboardInterrupt:
            # The files being packed are finished and recorded.
            stop.set()
            for t in threads:
                t.join()
        if broken:
            raise broken[0]
        return not stop.is_set()

    def close(self):
        pass


class Dask:
    def __init__(self, scheduler, workers):
        try:
            import distributed
        except ImportError:
            raise Refused("Dask's distributed package is not installed (Debian: python3-distributed)")
        self.cluster = None
        if workers:
            self.cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                                    dashboard_address=None)
            self.client = distributed.Client(self.cluster)
        else:
            self.client = distributed.Client(scheduler)
        self.cpus = max(1, sum(self.client.nthreads().values()))
        self.window = 4 * self.cpus

    def submit(self, fn, *args):
        return self.client.submit(fn, *args, pure=False)

    def run(self, tasks, on_result, on_tick):
        return run_tasks(self, tasks, on_result, on_tick)

    def close(self):
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()


def _backend(args):
    if args.scheduler or args.dask_local:
        return Dask(args.scheduler, args.dask_local)
    return Threads(args.jobs or len(os.sched_getaffinity(0)))


def _threads_for(size, cpus):
    return max(1, min(cpus, math.ceil(size / LARGE)))


def run_tasks(backend, tasks, on_result, on_tick):
    """Runs tasks ((fn, args) pairs, started in order, at most backend.window
    at once) on a cluster and calls on_result(args, result) for each in the
    calling thread as it ends, on_tick() at least five times a second. Ctrl-C
    stops starting tasks and waits for the running ones."""
    done = queue.Queue()
    tasks = iter(tasks)
    running = 0
    stopping = False
    while True:
        while not stopping and running < backend.window:
            task = next(tasks, None)
            if task is None:
                break
            future = backend.submit(task[0], *task[1])
            future.add_done_callback(lambda f, a=task[1]: done.put((a, f)))
            running += 1
        if running == 0:
            return not stopping
        try:
            args, future = done.get(timeout=0.2)
            running -= 1
            try:
                result = future.result()
            except Exception as error:  # a task that broke: its file fails, the rest goes on
                result = error
            on_result(args, result)
        except queue.Empty:
            pass
        except KeyboardInterrupt:
            stopping = True
        on_tick()


# ---------------------------------------------------------------------------
# The tree.

class Source:
    __slots__ = ("path", "rel", "out_rel", "size", "mtime_ns", "skip")

    def __init__(self, path, rel, st, skip=""):
        self.path, self.rel = path, rel
        self.out_rel = rel[:-4] + ".zyp"
        self.size, self.mtime_ns = st.st_size, st.st_mtime_ns
        self.skip = skip


def _matches(rel, patterns):
    name = rel.rsplit("/", 1)[-1]
    return any(fnmatch.fnmatchcase(rel, p) or ("/" not in p and fnmatch.fnmatchcase(name, p)) for p in patterns)


def scan(src, dst, include=(), exclude=(), follow=False):
    """Every *.stl (any case) under src, in name order, as Sources; a link
    that is not followed or what is no regular file is one to skip."""
    found = []
    above = {}  # folder: the folders it is in, as (device, inode), itself too
    for root, dirs, files in os.walk(src, followlinks=follow):
        if follow:
            # A link back to a folder it is in would never end.
            st = os.stat(root)
            key = (st.st_dev, st.st_ino)
            outer = above.get(os.path.dirname(root), frozenset()) if root != src else frozenset()
            if key in outer:
                dirs[:] = []
                continue
            above[root] = outer | {key}
        dirs[:] = sorted(d for d in dirs if os.path.join(root, d) not in (dst, os.path.join(dst, WORK)))
        for name in sorted(files):
            if not name.lower().endswith(".stl"):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if (include and not _matches(rel, include)) or _matches(rel, exclude):
                continue
            st = os.lstat(path)
            skip = ""
            if stat.S_ISLNK(st.st_mode):
                if not follow:
                    skip = "symbolic link, not followed"
                else:
                    try:
                        st = os.stat(path)
                    except OSError as error:
                        skip = "%s: link to nothing" % error.strerror
            if not skip and not stat.S_ISREG(st.st_mode):
                skip = "not a regular file"
            found.append(Source(path, rel, st, skip))
    return found


def zyp_files(dst):
    """Every .zyp under dst (the work folder aside), as (path, rel) pairs."""
    found = []
    for root, dirs, files in os.walk(dst):
        dirs[:] = sorted(d for d in dirs if not (root == dst and d == WORK))
        for name in sorted(files):
            if name.lower().endswith(".zyp"):
                path = os.path.join(root, name)
                found.append((path, os.path.relpath(path, dst).replace(os.sep, "/")))
    return found


class Manifest:
    """DST/zyntrax-manifest.jsonl, held by one run at a time."""

    def __init__(self, dst, create):
        self.path = os.path.join(dst, MANIFEST)
        self.fd = -1
        self.entries = {}
        self.cut = 0
        if not create and not os.path.exists(self.path):
            return
        self.fd = os.open(self.path, os.O_RDWR | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o666)
        with open(self.path, "rb") as f:
            data = f.read()
        # A line is whole once it ends: what follows the last line break is
        # what a killed run was writing.
        whole = data.rfind(b"\n") + 1
        if whole < len(data):
            self.cut = len(data) - whole
            if create:
                os.ftruncate(self.fd, whole)
        for line in data[:whole].splitlines():
            try:
                entry = json.loads(_text(line))
                self.entries[entry["source"]] = entry
            except (ValueError, KeyError, TypeError):
                continue

    def append(self, entry, sync=False):
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        os.write(self.fd, line.encode("utf-8", "surrogateescape"))
        if sync:
            os.fsync(self.fd)
        self.entries[entry["source"]] = entry

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)


def _lock(dst):
    """One run a DST: an exclusive lock on the folder, held until the process ends."""
    fd = os.open(dst, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        os.close(fd)
        raise Refused("another zyntrax-tree run is working on " + dst)
    return fd


def _clean(dst):
    """Removes what a killed run left in dst; returns how many files."""
    removed = 0
    work = os.path.join(dst, WORK)
    if os.path.isdir(work):
        for _, _, files in os.walk(work):
            removed += len(files)
        shutil.rmtree(work)
    for root, dirs, files in os.walk(dst):
        for name in files:
            if LEFTOVER.match(name):
                os.unlink(os.path.join(root, name))
                removed += 1
    return removed


def _finished(entry, source, dst, retry_failed):
    """Whether a manifest entry says this source needs nothing more."""
    if entry is None or entry.get("source_size") != source.size or entry.get("source_mtime_ns") != source.mtime_ns:
        return False
    status = entry.get("status")
    if status == "skipped":
        return source.skip != ""
    if status == "failed":
        return not retry_failed and source.skip == ""
    if status not in ("packed", "partial") or entry.get("output") != source.out_rel:
        return False
    out = os.path.join(dst, source.out_rel)
    try:
        return os.path.getsize(out) == entry.get("output_size") and _sha256(out) == entry.get("output_sha256")
    except OSError:
        return False


# ---------------------------------------------------------------------------
# Progress and summary.

def _size(n):
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if n < 1024 or unit == "TiB":
            return ("%d %s" % (n, unit)) if unit == "B" else ("%.1f %s" % (n, unit))
        n /= 1024


def _clock(seconds):
    seconds = int(seconds)
    return "%d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)


class Progress:
    """One line on a terminal: files, facets, bytes, rate, time left."""

    def __init__(self, files, total_bytes, shown):
        self.files, self.total = files, total_bytes
        self.done = self.facets = self.bytes = 0
        self.start = self.last = time.monotonic()
        self.shown = shown

    def add(self, size, facets):
        self.done += 1
        self.bytes += size
        self.facets += facets or 0

    def tick(self, final=False):
        now = time.monotonic()
        if not self.shown or (not final and now - self.last < 0.2):
            return
        self.last = now
        elapsed = max(now - self.start, 1e-9)
        rate = self.bytes / elapsed
        left = (self.total - self.bytes) / rate if rate > 0 else 0
        share = self.bytes / self.total if self.total else 1
        line = "%d/%d files  %d facets  %s/%s  %s/s  %s left  [%-20s]" % (
            self.done, self.files, self.facets, _size(self.bytes), _size(self.total), _size(rate), _clock(left),
            "#" * int(share * 20))
        try:
            width = os.get_terminal_size(sys.stderr.fileno()).columns or 80
        except OSError:
            width = 80
        sys.stderr.write("\r" + line[:max(20, width - 1)] + "\x1b[K")
        if final:
            sys.stderr.write("\n")
        sys.stderr.flush()


def _shown(args):
    return not args.quiet and sys.stderr.isatty()


# ---------------------------------------------------------------------------
# The commands.

def _folders(args, *names):
    paths = []
    for name in names:
        value = getattr(args, name)
        paths.append(os.path.abspath(value) if value is not None else None)
    return paths


def _prepare(dst):
    """Locks dst, removes what a killed run left, makes the work folder the
    current folder; returns the lock and the count of leftovers removed."""
    lock = _lock(dst)
    removed = _clean(dst)
    work = os.path.join(dst, WORK)
    os.makedirs(work)
    os.chdir(work)
    _made.clear()
    _entered[0] = (work, "%d-%d" % (os.getpid(), time.time_ns()))
    return lock, removed, _entered[0]


def _finish(dst, work):
    os.chdir(dst)
    _entered[0] = None
    work = work[0]
    shutil.rmtree(work, ignore_errors=True)


def cmd_pack(args):
    src, dst = _folders(args, "src", "dst")
    if not os.path.isdir(src):
        raise Refused("no folder " + args.src)
    os.makedirs(dst, exist_ok=True)
    _, removed, work = _prepare(dst)
    manifest = Manifest(dst, create=True)
    sources = scan(src, dst, args.include, args.exclude, args.follow_links)
    outputs = {}
    todo, skipped, before_run, taken = [], [], [], []
    for s in sources:
        if _finished(manifest.entries.get(s.rel), s, dst, args.retry_failed):
            before_run.append(manifest.entries[s.rel])
        elif s.skip:
            skipped.append(s)
        elif s.out_rel in outputs:
            taken.append((s, outputs[s.out_rel]))
        else:
            todo.append(s)
        outputs.setdefault(s.out_rel, s.rel)
    for s in skipped:
        manifest.append(_unpacked(s, "skipped", s.skip))
    for s, first in taken:
        manifest.append(_unpacked(s, "failed", "Output name taken by " + first))
    # The largest first, so that the last files to end are small ones.
    todo.sort(key=lambda s: -s.size)
    backend = _backend(args)
    progress = Progress(len(todo), sum(s.size for s in todo), _shown(args))
    results = []
    deleted = []

    def on_result(task_args, entry):
        source = task_args[-1]
        if isinstance(entry, Exception):
            entry = _unpacked(source, "failed", "%s: %s" % (type(entry).__name__, entry))
        delete = args.delete_sources and entry["status"] == "packed" and entry.get("checked")
        manifest.append(entry, sync=delete)
        results.append(entry)
        progress.add(source.size, entry.get("facets"))
        if delete:
            try:
                now = os.stat(source.path)
                if (now.st_size, now.st_mtime_ns) == (entry["source_size"], entry["source_mtime_ns"]):
                    os.unlink(source.path)
                    deleted.append(source.rel)
            except OSError:
                pass

    tasks = ((_pack, (s.path, s.rel, os.path.join(dst, s.out_rel), s.out_rel,
                      _threads_for(s.size, backend.cpus), work, args.delete_sources, s)) for s in todo)
    try:
        whole = backend.run(tasks, on_result, progress.tick)
    finally:
        backend.close()
        progress.tick(final=True)
        manifest.close()
        _finish(dst, work)
    # The summary is of the whole tree: a resumed run ends with the one an
    # uninterrupted run gives.
    tree = before_run + results
    failed = [e for e in tree if e["status"] == "failed"] + \
        [{"source": s.rel, "message": "Output name taken by " + first} for s, first in taken]
    partial = [e for e in tree if e["status"] == "partial"]
    packed = [e for e in tree if e["status"] in ("packed", "partial")]
    skips = [e for e in tree if e["status"] == "skipped"] + [{"source": s.rel} for s in skipped]
    before = sum(e["source_size"] for e in packed)
    after = sum(e["output_size"] for e in packed)
    out = sys.stdout
    out.write("zyntrax-tree pack: %d files packed (%d partial), %d failed, %d skipped; %d of them done before\n" % (
        len(packed), len(partial), len(failed), len(skips), len(before_run)))
    out.write("bytes: %d before, %d after (%.1f%%)\n" % (before, after, 100.0 * after / before if before else 0))
    if removed or manifest.cut:
        out.write("resumed: %d leftover files removed, %d bytes of a torn manifest line cut\n" % (
            removed, manifest.cut))
    if deleted:
        out.write("sources deleted: %d\n" % len(deleted))
    for e in sorted(results, key=lambda e: -e.get("seconds", 0))[:3]:
        out.write("slowest: %.3f s %s\n" % (e["seconds"], e["source"]))
    for kind, entries in (("partial", partial), ("failed", failed)):
        for e in sorted(entries, key=lambda e: e["source"]):
            out.write("%s: %s: %s\n" % (kind, e["source"], e["message"].replace("\n", " | ")))
    if not whole:
        out.write("interrupted: run the same command again to go on\n")
        return EXIT_INTERRUPTED
    return EXIT_FAILED if failed else EXIT_OK


def _unpacked(source, status, message):
    """The entry of a source that was not packed: skipped, or failed before the library saw it."""
    entry = _blank(source.rel)
    entry.update(source_size=source.size, source_mtime_ns=source.mtime_ns, status=status, message=message)
    return entry


def _pack(src, rel, out, out_rel, threads, work, check, _source):
    return pack_task(src, rel, out, out_rel, threads, work, check)


def _packed_entries(manifest):
    return {e["output"]: e for e in manifest.entries.values() if e.get("status") in ("packed", "partial")}


def _packed_tree(args, other):
    """What verify and unpack start from: DST and the other folder, the work folder,
    the manifest, its packed entries by output, and the .zyp files under DST."""
    dst, second = _folders(args, "dst", other)
    if not os.path.isdir(dst):
        raise Refused("no folder " + args.dst)
    _, _, work = _prepare(dst)
    manifest = Manifest(dst, create=False)
    return dst, second, work, manifest, _packed_entries(manifest), zyp_files(dst)


def cmd_verify(args):
    dst, src, work, manifest, by_output, files = _packed_tree(args, "src")
    sources = {}
    if src is not None:
        sources = {s.out_rel: s.path for s in scan(src, dst) if not s.skip}
        for out_rel, e in by_output.items():
            sources[out_rel] = os.path.join(src, e["source"])
    present = {rel for _, rel in files}
    problems = [(rel, "missing") for rel in sorted(by_output) if rel not in present]

    def task(path, rel):
        if src is not None:
            if rel not in sources:
                problems.append((rel, "no source"))
                return None
            return verify_task, (path, rel, sources[rel], None, 1, work)
        e = by_output.get(rel)
        expected = (e["output_sha256"], e["facets"], e["vertices"]) if e else None
        return verify_task, (path, rel, None, expected, 1, work)

    tasks = filter(None, (task(p, r) for p, r in files))
    whole = _run_over_outputs(args, dst, work, manifest, files, tasks, problems)
    for rel, problem in sorted(problems):
        sys.stdout.write("%s: %s\n" % (rel, problem))
    sys.stdout.write("zyntrax-tree verify: %d files, %d problems\n" % (len(files), len(problems)))
    if not whole:
        return EXIT_INTERRUPTED
    return EXIT_FAILED if problems else EXIT_OK


def _run_over_outputs(args, dst, work, manifest, files, tasks, problems):
    """Runs the tasks of verify or unpack over the .zyp files of DST with a progress
    bar; a task's (rel, problem) with a problem, or its exception, goes into problems.
    Closes the manifest and the work folder. True when every task ran."""
    backend = _backend(args)
    progress = Progress(len(files), sum(os.path.getsize(p) for p, _ in files), _shown(args))

    def on_result(task_args, result):
        progress.add(os.path.getsize(task_args[0]), 0)
        if isinstance(result, Exception):
            result = (task_args[1], "%s: %s" % (type(result).__name__, result))
        if result[1]:
            problems.append(result)

    try:
        return backend.run(tasks, on_result, progress.tick)
    finally:
        backend.close()
        progress.tick(final=True)
        manifest.close()
        _finish(dst, work)


def cmd_unpack(args):
    dst, out, work, manifest, by_output, files = _packed_tree(args, "out")
    failures = []

    def target(rel):
        e = by_output.get(rel)
        return e["source"] if e else rel[:-4] + ".stl"

    tasks = ((unpack_task, (p, r, os.path.join(out, target(r)), 1, work)) for p, r in files)
    whole = _run_over_outputs(args, dst, work, manifest, files, tasks, failures)
    for rel, message in sorted(failures):
        sys.stdout.write("failed: %s: %s\n" % (rel, message))
    sys.stdout.write("zyntrax-tree unpack: %d unpacked, %d failed\n" % (len(files) - len(failures), len(failures)))
    if not whole:
        return EXIT_INTERRUPTED
    return EXIT_FAILED if failures else EXIT_OK


def _parser():
    parser = argparse.ArgumentParser(
        prog="zyntrax-tree",
        description="Packs, verifies and unpacks whole trees of STL files, on this machine or a Dask cluster.",
        epilog="commands:\n"
               "  pack SRC DST       every *.stl under SRC (any case, any dots) into DST, same paths, .zyp,\n"
               "                     each verified; DST/" + MANIFEST + " records every file;\n"
               "                     run it again to resume a run that was stopped\n"
               "  verify DST [SRC]   every .zyp under DST read and checked, against its source when SRC is\n"
               "                     given, else against the manifest's SHA-256\n"
               "  unpack DST OUT     every .zyp under DST into binary STL under OUT, the source's name\n"
               "each takes --jobs N, --quiet, and --scheduler ADDRESS or --dask-local N to run on Dask;\n"
               "pack also --include/--exclude GLOB, --follow-links, --delete-sources, --retry-failed.\n"
               "exit codes: 0 every file done (or skipped), 1 a file failed, 2 bad command line or DST busy,\n"
               "130 interrupted.  See 'zyntrax-tree COMMAND --help'.",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True, metavar="{pack,verify,unpack}")

    def common(p):
        p.add_argument("--jobs", "-j", type=int, default=0, metavar="N",
                       help="files at once (default: every CPU); a large file gets several threads")
        p.add_argument("--quiet", "-q", action="store_true", help="no progress bar")
        dask = p.add_mutually_exclusive_group()
        dask.add_argument("--scheduler", metavar="ADDRESS",
                          help="run on the Dask cluster of this scheduler (tcp://host:8786); "
                               "its workers must see SRC and DST at the same paths")
        dask.add_argument("--dask-local", type=int, default=0, metavar="N",
                          help="run on a local Dask cluster of N worker processes")

    p = commands.add_parser("pack", help="pack every STL file under SRC into DST",
                            description="Packs every *.stl under SRC into DST/<same path>.zyp, verified, and "
                                        "records each file in DST/" + MANIFEST + ". Run again to resume.")
    p.add_argument("src", metavar="SRC")
    p.add_argument("dst", metavar="DST")
    p.add_argument("--include", action="append", default=[], metavar="GLOB",
                   help="only paths (relative to SRC) or names that match; may be repeated")
    p.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                   help="leave out paths or names that match; may be repeated")
    p.add_argument("--follow-links", action="store_true", help="follow symbolic links to files and folders")
    p.add_argument("--delete-sources", action="store_true",
                   help="remove each source once its output was read back against it and its manifest line "
                        "is on disk; never a failed or partial one")
    p.add_argument("--retry-failed", action="store_true", help="pack again the files that failed before")
    common(p)
    p.set_defaults(run=cmd_pack)

    p = commands.add_parser("verify", help="check every .zyp under DST",
                            description="Reads every .zyp under DST and checks it against its source under SRC "
                                        "(vertices and facets equal) or, without SRC, against the manifest.")
    p.add_argument("dst", metavar="DST")
    p.add_argument("src", metavar="SRC", nargs="?")
    common(p)
    p.set_defaults(run=cmd_verify)

    p = commands.add_parser("unpack", help="unpack every .zyp under DST into OUT",
                            description="Unpacks every .zyp under DST into binary STL under OUT, each under its "
                                        "source's name when the manifest has it.")
    p.add_argument("dst", metavar="DST")
    p.add_argument("out", metavar="OUT")
    common(p)
    p.set_defaults(run=cmd_unpack)
    return parser


def main(argv=None):
    args = _parser().parse_args(argv)
    # A thread back from the library waits for the interpreter's lock; with
    # the default 5 ms turns, threads of small files wait longer than they
    # work (1,000 small files on 15 CPUs: a fifth less time).
    sys.setswitchinterval(0.0005)
    if getattr(args, "jobs", 0) < 0:
        sys.stderr.write("zyntrax-tree: --jobs takes a positive number\n")
        return EXIT_USAGE
    try:
        return args.run(args)
    except Refused as why:
        sys.stderr.write("zyntrax-tree: %s\n" % why)
        return EXIT_USAGE
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # A reader that went away (| head): the work is done, the report lost.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return EXIT_FAILED
    except OSError as error:
        # DST or its manifest cannot be made or written (a full disk...).
        sys.stderr.write("zyntrax-tree: %s: %s\n" % (error.strerror or error, error.filename or ""))
        return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
