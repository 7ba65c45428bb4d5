"""zyntrax-tree (python3 -m zyntrax) on a tree this test writes: a few hundred
small meshes in nested folders, names with several dots, spaces and letters
beyond ASCII, broken files, a truncated binary file, an ASCII file that goes
wrong after its eleventh facet, an empty folder and links.

Run by CTest with PYTHONPATH at the built package and ZYNTRAX_PROGRAM at the
built program, whose own .zyp files the tree's outputs are compared with.
"""

import fcntl
import json
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

PROGRAM = os.environ["ZYNTRAX_PROGRAM"]
MANIFEST = "zyntrax-manifest.jsonl"
RECORD = np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])

FOLDERS = ["", "a.b", "a.b/deep er", "a.b/deep er/Ünïcødé.d", "parts", "parts/v1.2.3", "spaces in name"]

# The files that do not pack whole, with what the manifest must say of them
# (status, message), written from the program's message table.
ASCII_FACET = "facet normal 0 0 1\n outer loop\n  vertex %d 0 0\n  vertex %d 1 0\n  vertex 0 %d 1\n endloop\nendfacet\n"
BAD_TAIL = "facet normal 0 0 1\n outer loop\n  vertex 1 2\n"
ODD_FILES = {
    "bad/broken.stl": (b"junk", "failed", "Read errorbad/broken.stl"),
    "bad/negative count.stl": (b"\0" * 80 + struct.pack("<i", -5) + bytes(50), "failed", "Error #50 bad/negative count.stl"),
    "bad/three then junk.stl": (("solid x\n" + "".join(ASCII_FACET % (i, i, i) for i in range(3)) + BAD_TAIL).encode(),
                                "failed", "Error in file bad/three then junk.stl >vertex<"),
    "bad/eleven.then.junk.stl": (("solid x\n" + "".join(ASCII_FACET % (i, i, i) for i in range(11)) + BAD_TAIL).encode(),
                                 "partial", "Error in file bad/eleven.then.junk.stl >vertex<\nError #4095 First 11 facets read"),
}
TRUNCATED = "bad/truncated.v2.stl"  # a count of 260 over 200 records
PARTIAL_FACETS = {TRUNCATED: 200, "bad/eleven.then.junk.stl": 11}


def run(*args, check_rc=None, **kw):
    done = subprocess.run([sys.executable, "-m", "zyntrax", *map(str, args)], capture_output=True, **kw)
    out = done.stdout.decode("utf-8", "surrogateescape")
    if check_rc is not None:
        assert done.returncode == check_rc, out + done.stderr.decode()
    return done.returncode, out, done.stderr.decode("utf-8", "surrogateescape")


def binary_stl(corners, header=b"tree"):
    records = np.zeros(len(corners), RECORD)
    records["corners"] = corners
    return header.ljust(80, b"\0") + struct.pack("<I", len(corners)) + records.tobytes()


def ascii_stl(corners):
    lines = ["solid t"]
    for facet in corners:
        lines.append("facet normal 0 0 0\nouter loop")
        lines += ["vertex %r %r %r" % tuple(float(c) for c in p) for p in facet]
        lines.append("endloop\nendfacet")
    return ("\n".join(lines) + "\nendsolid t\n").encode()


def mesh(i):
    """Facets of a jittered grid: shared corners, no negative zeros."""
    rng = np.random.default_rng(i)
    n = 12 + (i * 37) % 290
    corners = rng.integers(1, 40, size=(n, 3, 3)).astype(np.float32) * np.float32(0.25)
    corners[::5] += rng.random((len(corners[::5]), 3, 3)).astype(np.float32)
    return corners


def names(i):
    folder = FOLDERS[i % len(FOLDERS)]
    name = ["part %03d.stl", "bracket.v%d.final.STL", "Ünïcødé %d.stl", "m%d.Stl"][i % 4] % i
    return (folder + "/" if folder else "") + name


@pytest.fixture(scope="session")
def tree(tmp_path_factory):
    """SRC: (path, {rel: corners of every file that packs}), with the
    corners of a partial file its first facets only."""
    src = tmp_path_factory.mktemp("src")
    corners = {}
    for i in range(300):
        rel = names(i)
        c = mesh(i)
        path = src / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(ascii_stl(c) if i % 6 == 1 else binary_stl(c, b"mesh %d" % i))
        corners[rel] = c
    for rel, (data, _, _) in ODD_FILES.items():
        (src / rel).parent.mkdir(parents=True, exist_ok=True)
        (src / rel).write_bytes(data)
    c = np.concatenate([mesh(7)] * 2)[:260]
    (src / TRUNCATED).write_bytes(binary_stl(c)[:84 + 200 * 50])
    corners[TRUNCATED] = c[:200]
    corners["bad/eleven.then.junk.stl"] = np.array(
        [[[i, 0, 0], [i, 1, 0], [0, i, 1]] for i in range(11)], np.float32)
    (src / "empty folder").mkdir()
    (src / "not a mesh.txt").write_text("not packed")
    return src, corners


@pytest.fixture(scope="session")
def packed(tree, tmp_path_factory):
    """DST of one uninterrupted run with --jobs 2."""
    src, _ = tree
    dst = tmp_path_factory.mktemp("dst") / "out"
    rc, out, err = run("pack", src, dst, "--jobs", "2")
    assert rc == 1, out + err  # the broken files fail, the rest packs
    assert err == ""  # no progress bar when standard error is no terminal
    return dst, out


def manifest(dst, strict=True):
    """The last entry for every source, seconds aside, and the line count."""
    entries = {}
    lines = (Path(dst) / MANIFEST).read_bytes().decode("utf-8").split("\n")
    assert lines[-1] == ""
    for line in lines[:-1]:
        entry = json.loads(line)  # every line whole
        entry.pop("seconds")
        entries[entry["source"]] = entry
    return entries, len(lines) - 1


def outputs(dst):
    """Every file under dst but the manifest, with its bytes."""
    return {str(p.relative_to(dst)): p.read_bytes() for p in Path(dst).rglob("*") if p.is_file() and p.name != MANIFEST}


def stl_corners(path):
    data = Path(path).read_bytes()
    n = struct.unpack_from("<I", data, 80)[0]
    return np.frombuffer(data, RECORD, n, 84)["corners"]


def test_pack_verify_unpack(tree, packed, tmp_path):
    src, corners = tree
    dst, summary = packed
    entries, lines = manifest(dst)
    assert lines == len(entries) == len(corners) + 3  # the three failures too, each once
    for rel, (_, status, message) in ODD_FILES.items():
        assert (entries[rel]["status"], entries[rel]["message"]) == (status, message)
    assert (entries[TRUNCATED]["status"], entries[TRUNCATED]["message"]) == \
        ("partial", "Number of facets: must be 260, actual 200")
    for rel, c in corners.items():
        e = entries[rel]
        assert e["status"] == ("partial" if rel in PARTIAL_FACETS else "packed")
        assert (e["facets"], e["source_size"]) == (len(c), (src / rel).stat().st_size)
        assert e["output"] == rel[:-4] + ".zyp"
        assert e["vertices"] == len(np.unique(c.reshape(-1, 3), axis=0))
    assert set(outputs(dst)) == {e["output"] for e in entries.values() if e["output"]}
    assert "failed: bad/broken.stl: Read errorbad/broken.stl\n" in summary
    assert "partial: %s: Number of facets: must be 260, actual 200\n" % TRUNCATED in summary

    # The bytes the program writes, for a plain name beside it.
    for rel in [names(0), names(1), names(2), TRUNCATED, "bad/eleven.then.junk.stl"]:
        shutil.copy(src / rel, tmp_path / "m.stl")
        subprocess.run([PROGRAM, "m.stl"], cwd=tmp_path, capture_output=True, check=True)
        assert (dst / entries[rel]["output"]).read_bytes() == (tmp_path / "m.zyp").read_bytes(), rel

    assert run("verify", dst)[:2] == (0, "zyntrax-tree verify: %d files, 0 problems\n" % len(corners))
    assert run("verify", dst, src)[0] == 0
    back = tmp_path / "back"
    run("unpack", dst, back, check_rc=0)
    assert sorted(str(p.relative_to(back)) for p in back.rglob("*") if p.is_file()) == sorted(corners)
    for rel, c in corners.items():
        assert np.array_equal(stl_corners(back / rel).view(np.uint32), c.view(np.uint32)), rel


def test_verify_names_the_corrupted_file(tree, packed, tmp_path):
    src, corners = tree
    dst = tmp_path / "dst"
    shutil.copytree(packed[0], dst)
    victim = dst / (names(4)[:-4] + ".zyp")
    data = bytearray(victim.read_bytes())
    data[len(data) // 2] ^= 0x10
    victim.write_bytes(data)
    for extra in ([], [src]):
        rc, out, _ = run("verify", dst, *extra)
        lines = out.splitlines()
        assert rc == 1 and len(lines) == 2 and lines[0].startswith(names(4)[:-4] + ".zyp: "), out
        assert lines[1] == "zyntrax-tree verify: %d files, 1 problems" % len(corners)


def test_killed_run_resumes_to_the_same_end(tree, packed, tmp_path):
    src, corners = tree
    dst = tmp_path / "dst"
    job = subprocess.Popen([sys.executable, "-m", "zyntrax", "pack", src, dst, "--jobs", "1"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = dst / MANIFEST
    while job.poll() is None and (not log.exists() or log.read_bytes().count(b"\n") < 40):
        time.sleep(0.0005)
    job.send_signal(signal.SIGKILL)
    job.wait()
    lines = log.read_bytes().splitlines()
    assert 40 <= len(lines) < len(corners), "the run ended before it was killed"
    # What a kill while writing can leave: a torn line, a temporary file of
    # the library, and an entry whose output is not the one recorded.
    torn = lines[-1][:len(lines[-1]) // 2]
    with open(log, "ab") as f:
        f.write(torn)
    (dst / "a.b" / ".zyntrax-0123456789ab.tmp").write_bytes(b"half")
    damaged = next(e["output"] for e in map(json.loads, lines[:-1]) if e["output"])
    (dst / damaged).write_bytes((dst / damaged).read_bytes()[:-7])

    rc, out, err = run("pack", src, dst, "--jobs", "3")
    assert rc == 1 and err == "", out + err
    assert " leftover files removed, %d bytes of a torn manifest line cut\n" % len(torn) in out
    entries, count = manifest(dst)
    reference, reference_count = manifest(packed[0])
    assert entries == reference
    assert count == reference_count + 1  # only the damaged output packed twice
    assert outputs(dst) == outputs(packed[0])
    rc, out, _ = run("pack", src, dst)
    assert manifest(dst)[1] == count and "%d of them done before" % len(reference) in out


def test_dask_local_gives_what_threads_give(tree, packed, tmp_path):
    pytest.importorskip("distributed")
    src, _ = tree
    dst = tmp_path / "dst"
    rc, out, err = run("pack", src, dst, "--dask-local", "2")
    assert rc == 1, out + err
    assert manifest(dst) == manifest(packed[0])
    assert outputs(dst) == outputs(packed[0])
    assert run("verify", dst, "--dask-local", "2")[0] == 0


def test_delete_sources_keeps_what_did_not_pack_whole(tree, tmp_path):
    src = tmp_path / "src"
    shutil.copytree(tree[0], src)
    dst = tmp_path / "dst"
    rc, out, _ = run("pack", src, dst, "--delete-sources", "--jobs", "12")
    assert rc == 1
    entries, _ = manifest(dst)
    left = {str(p.relative_to(src)) for p in src.rglob("*.[sS][tT][lL]")}
    assert left == {rel for rel, e in entries.items() if e["status"] != "packed"}
    assert left == set(ODD_FILES) | {TRUNCATED}
    assert all(e["checked"] for e in entries.values() if e["status"] == "packed")
    assert "sources deleted: %d\n" % (len(entries) - len(left)) in out


def test_links_followed_only_when_asked(tmp_path):
    src = tmp_path / "src"
    (src / "real").mkdir(parents=True)
    (src / "real" / "a.stl").write_bytes(binary_stl(mesh(1)))
    (src / "linked file.stl").symlink_to("real/a.stl")
    (src / "linked folder").symlink_to("real")
    (src / "loop").symlink_to(".")
    rc, _, _ = run("pack", src, tmp_path / "d1", check_rc=0)
    entries, _ = manifest(tmp_path / "d1")
    assert {k: e["status"] for k, e in entries.items()} == {"real/a.stl": "packed", "linked file.stl": "skipped"}
    run("pack", src, tmp_path / "d2", "--follow-links", check_rc=0)
    entries, _ = manifest(tmp_path / "d2")
    assert {k: e["status"] for k, e in entries.items()} == {
        "real/a.stl": "packed", "linked file.stl": "packed", "linked folder/a.stl": "packed"}


def test_include_exclude_lock_and_progress(tree, tmp_path):
    src, corners = tree
    dst = tmp_path / "dst"
    run("pack", src, dst, "--include", "*.final.STL", "--exclude", "a.b/*", check_rc=0)
    want = {rel for rel in corners if rel.endswith(".final.STL") and not rel.startswith("a.b/")}
    assert set(manifest(dst)[0]) == want and want

    held = os.open(dst, os.O_RDONLY)
    fcntl.flock(held, fcntl.LOCK_EX)
    assert run("pack", src, dst)[::2] == (2, "zyntrax-tree: another zyntrax-tree run is working on %s\n" % dst)
    os.close(held)

    # A bar on a terminal, none with --quiet.
    for quiet, shown in (([], True), (["--quiet"], False)):
        leader, follower = pty.openpty()
        done = subprocess.run([sys.executable, "-m", "zyntrax", "pack", src, tmp_path / ("t%d" % shown),
                               "--include", "parts/*", *quiet], stderr=follower, stdout=subprocess.DEVNULL)
        os.close(follower)
        bar = b""
        try:
            while chunk := os.read(leader, 65536):
                bar += chunk
        except OSError:
            pass
        os.close(leader)
        assert done.returncode == 0
        assert (b" files " in bar and b" facets " in bar and b" left" in bar) == shown, bar


def test_many_files_at_once(tmp_path):
    """Sixteen packs at the same moment, each with its temporary output."""
    src = tmp_path / "src"
    src.mkdir()
    rng = np.random.default_rng(5)
    for i in range(32):
        c = rng.integers(0, 1000, size=(60000, 3, 3)).astype(np.float32)
        (src / ("m%d.stl" % i)).write_bytes(binary_stl(c))
    rc, out, _ = run("pack", src, tmp_path / "dst", "--jobs", "16")
    assert (rc, out.splitlines()[0]) == (0, "zyntrax-tree pack: 32 files packed (0 partial), 0 failed, 0 skipped; "
                                            "0 of them done before"), out


def test_help_names_every_command():
    rc, out, _ = run("--help")
    assert rc == 0
    for usage in ("pack SRC DST", "verify DST [SRC]", "unpack DST OUT", "--scheduler ADDRESS", "--dask-local N"):
        assert usage in out


def test_two_sources_of_one_output_name(tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    (src / "x.STL").write_bytes(binary_stl(mesh(1)))
    (src / "x.stl").write_bytes(binary_stl(mesh(2)))
    rc, out, _ = run("pack", src, tmp_path / "dst")
    entries, _ = manifest(tmp_path / "dst")
    assert rc == 1 and "failed: x.stl: Output name taken by x.STL\n" in out
    assert {k: (e["status"], e["output"]) for k, e in entries.items()} == {
        "x.STL": ("packed", "x.zyp"), "x.stl": ("failed", None)}
