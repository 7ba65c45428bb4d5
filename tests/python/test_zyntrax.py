"""The Python package against the program and against numpy-stl's reading of
the same STL files.

Run by CTest, which sets PYTHONPATH to the built package, ZYNTRAX_PROGRAM to
the built program and ZYNTRAX_CORPUS_DEFAULT to the shared corpus folder
(ZYNTRAX_CORPUS, when set, names another folder of STL files).
"""

import os
import shutil
import subprocess
import threading
from pathlib import Path

import meshio
import numpy as np
import pytest
from stl import mesh as numpy_stl

import zyntrax

PROGRAM = os.environ["ZYNTRAX_PROGRAM"]
HERE = Path(__file__).resolve().parent
CUBE = HERE.parent.parent / "examples" / "cube.stl"

RECORD = np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")])


def corpus_files():
    folder = os.environ.get("ZYNTRAX_CORPUS") or os.environ.get("ZYNTRAX_CORPUS_DEFAULT", "")
    if not folder or not os.path.isdir(folder):
        return []
    return sorted(p for p in Path(folder).iterdir() if p.is_file() and p.suffix.lower() == ".stl")


def run(cwd, *args):
    done = subprocess.run([PROGRAM, *map(str, args)], cwd=cwd, capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "surrogateescape")


def write_binary_stl(path, header, triangles):
    records = np.zeros(len(triangles), RECORD)
    records["corners"] = triangles
    with open(path, "wb") as out:
        out.write(header.ljust(80, b"\0"))
        out.write(np.uint32(len(triangles)).tobytes())
        out.write(records.tobytes())


def soup(n, seed):
    """Triangles on a jittered grid: corners shared between facets, a few
    facets alone, negative zeros and one NaN corner."""
    rng = np.random.default_rng(seed)
    grid = rng.integers(-20, 20, size=(n, 3, 3)).astype(np.float32) * np.float32(0.25)
    grid[::7] += rng.standard_normal((len(grid[::7]), 3, 3)).astype(np.float32)
    grid[1, 0] = [-0.0, 0.0, -0.0]
    grid[2, 1] = [np.nan, 1.0, 2.0]
    return grid


def numpy_stl_corners(path):
    """numpy-stl's reading of an STL file, every solid of an ASCII file."""
    data = Path(path).read_bytes()
    least = 84 + 50 * int.from_bytes(data[80:84], "little")
    if not data.lstrip()[:5].lower() == b"solid" or least <= len(data) < least + 50:
        return numpy_stl.Mesh.from_file(str(path), mode=numpy_stl.stl.Mode.BINARY).vectors
    # (Its compiled reader stops at the CR LF ends of lines of a second solid.)
    solids = numpy_stl.Mesh.from_multi_file(str(path), speedups=False)
    return np.concatenate([m.vectors for m in solids])


def same_bits(a, b):
    """Every coordinate equal bit for bit, except that +0.0 and -0.0 are one
    vertex (the one first seen in the file is kept)."""
    a = np.asarray(a, np.float32)
    b = np.asarray(b, np.float32)
    if a.shape != b.shape:
        return False
    same = a.view(np.uint32) == b.view(np.uint32)
    zeros = (a == 0) & (b == 0)
    return bool(np.all(same | zeros))


def check_mesh_file(tmp_path, source):
    """source, packed by the program, loads into numpy-stl's reading of it and
    saves into the program's bytes; meshio reads the same."""
    shutil.copy(source, tmp_path / "m.stl")
    code, out = run(tmp_path, "m.stl")
    assert code == 0, out

    vertices, faces, header = zyntrax.load(tmp_path / "m.zyp")
    assert vertices.dtype == np.float32 and vertices.shape[1] == 3
    assert faces.dtype == np.uint32 and faces.shape[1] == 3
    assert same_bits(vertices[faces], numpy_stl_corners(tmp_path / "m.stl"))

    zyntrax.save(tmp_path / "saved.zyp", vertices, faces, header)
    assert (tmp_path / "saved.zyp").read_bytes() == (tmp_path / "m.zyp").read_bytes()

    read = meshio.read(tmp_path / "m.zyp")
    assert same_bits(read.points, vertices)
    assert len(read.cells) == 1 and read.cells[0].type == "triangle"
    assert np.array_equal(read.cells[0].data, faces)

    # Inside a zstd frame where the name ends in .zst, the same bytes once
    # the frame is taken off; read back by the frame's magic number.
    zyntrax.save(tmp_path / "saved.zyp.zst", vertices, faces, header)
    assert plain_of_frame(tmp_path / "saved.zyp.zst") in (None, (tmp_path / "m.zyp").read_bytes())
    again, again_faces, again_header = zyntrax.load(tmp_path / "saved.zyp.zst")
    assert np.array_equal(again.view(np.uint32), vertices.view(np.uint32))
    assert np.array_equal(again_faces, faces) and again_header == header


def plain_of_frame(path):
    """What zstd -d makes of a file; None without the zstd program."""
    if shutil.which("zstd") is None:
        return None
    return subprocess.run(["zstd", "-q", "-d", "-c", str(path)], capture_output=True, check=True).stdout


@pytest.mark.parametrize("source", corpus_files(), ids=lambda p: p.name)
def test_corpus_mesh(tmp_path, source):
    check_mesh_file(tmp_path, source)


def test_corpus_present():
    if not corpus_files():
        pytest.skip("no corpus folder")


def test_generated_and_quick_start_meshes(tmp_path):
    write_binary_stl(tmp_path / "soup.stl", b"soup", soup(20000, 5))
    for source in (CUBE, tmp_path / "soup.stl"):
        work = tmp_path / source.stem
        work.mkdir()
        check_mesh_file(work, source)


def test_save_triangles_writes_the_programs_bytes(tmp_path):
    triangles = soup(5000, 6)
    write_binary_stl(tmp_path / "t.stl", b"header text", triangles)
    code, _ = run(tmp_path, "t.stl")
    assert code == 0
    for threads in (1, 0):
        text = zyntrax.save_triangles(tmp_path / "t2.zyp", triangles, b"header text", threads=threads)
        assert text.endswith("Compearing two STL:Ok")
        assert (tmp_path / "t2.zyp").read_bytes() == (tmp_path / "t.zyp").read_bytes()


def test_pack_and_unpack_return_what_the_program_prints(tmp_path):
    shutil.copy(CUBE, tmp_path / "cube.stl")
    _, printed = run(tmp_path, "cube.stl", "cli.zyp")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        assert zyntrax.pack("cube.stl", "lib.zyp") == printed.replace("cli.zyp", "lib.zyp")
        _, printed = run(tmp_path, "cli.zyp", "cli.stl")
        assert zyntrax.unpack("lib.zyp", "lib.stl") == printed.replace("cli.", "lib.")
        assert zyntrax.pack("cube.stl").endswith("Compearing two STL:Ok")
        assert Path("cube.zyp").read_bytes() == Path("lib.zyp").read_bytes()
    finally:
        os.chdir(cwd)
    assert (tmp_path / "lib.stl").read_bytes() == (tmp_path / "cli.stl").read_bytes()


def test_failures_raise_the_programs_message(tmp_path):
    (tmp_path / "text.stl").write_bytes(b"solid x\nfacet normal 0 0 1\nouter\n")
    (tmp_path / "bad.zyp").write_bytes(b"QUARVEL!" + bytes(100))
    cases = [
        (lambda: zyntrax.load(tmp_path / "missing.zyp"), f"Read error{tmp_path / 'missing.zyp'}"),
        (lambda: zyntrax.load(tmp_path / "bad.zyp"), "Invalid file format"),
        (lambda: zyntrax.pack(tmp_path / "text.stl", tmp_path / "t.zyp"), f"Error in file {tmp_path / 'text.stl'} >outer<"),
        (lambda: zyntrax.unpack(tmp_path / "bad.zyp", tmp_path / "b.stl"), "Invalid file format"),
        (lambda: zyntrax.save(tmp_path / "s.zyp", np.zeros((3, 3)), [[0, 1, 3]]), "Damaged internal Cloud file"),
    ]
    for call, message in cases:
        with pytest.raises(zyntrax.Error) as raised:
            call()
        assert str(raised.value) == message
        assert raised.value.exit_code == 1
    assert not (tmp_path / "t.zyp").exists() and not (tmp_path / "b.stl").exists()
    assert not (tmp_path / "s.zyp").exists()

    with pytest.raises(ValueError):
        zyntrax.save(tmp_path / "s.zyp", np.zeros((3, 2)), [[0, 1, 2]])
    with pytest.raises(ValueError):
        zyntrax.save_triangles(tmp_path / "s.zyp", np.zeros((4, 3)))
    with pytest.raises(ValueError):
        zyntrax.save(tmp_path / "s.zyp", np.zeros((3, 3)), [[0, 1, 2]], header=bytes(81))


def test_meshio_writes_and_rejects(tmp_path):
    points = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], np.float64)
    cells = [("triangle", np.array([[0, 1, 2], [0, 3, 1]]))]
    meshio.write(tmp_path / "w.zyp", meshio.Mesh(points, cells))
    vertices, faces, _ = zyntrax.load(tmp_path / "w.zyp")
    assert np.array_equal(vertices, points.astype(np.float32))
    assert np.array_equal(faces, cells[0][1])
    with pytest.raises(meshio.WriteError):
        meshio.write(tmp_path / "q.zyp", meshio.Mesh(points, [("quad", np.array([[0, 1, 2, 3]]))]))


def test_zstd_frames_through_every_call(tmp_path):
    triangles = soup(3000, 7)
    write_binary_stl(tmp_path / "t.stl", b"framed", triangles)
    assert run(tmp_path, "t.stl")[0] == 0
    plain = (tmp_path / "t.zyp").read_bytes()
    text = zyntrax.pack(tmp_path / "t.stl", tmp_path / "p.zyp.zst")
    assert f"flen {(tmp_path / 'p.zyp.zst').stat().st_size} (" in text
    zyntrax.save_triangles(tmp_path / "s.ZYP.ZST", triangles, b"framed")
    assert (tmp_path / "s.ZYP.ZST").read_bytes() == (tmp_path / "p.zyp.zst").read_bytes()
    assert plain_of_frame(tmp_path / "p.zyp.zst") in (None, plain)
    zyntrax.unpack(tmp_path / "p.zyp.zst", tmp_path / "back.stl")
    zyntrax.unpack(tmp_path / "t.zyp", tmp_path / "plain.stl")
    assert (tmp_path / "back.stl").read_bytes() == (tmp_path / "plain.stl").read_bytes()

    vertices, faces, _ = zyntrax.load(tmp_path / "t.zyp")
    points = vertices.astype(np.float64)
    meshio.write(tmp_path / "m.zyp.zst", meshio.Mesh(points, [("triangle", faces)]))
    read = meshio.read(tmp_path / "m.zyp.zst")
    assert same_bits(read.points, vertices) and np.array_equal(read.cells[0].data, faces)

    damaged = bytearray((tmp_path / "p.zyp.zst").read_bytes())
    damaged[len(damaged) // 2] ^= 4
    (tmp_path / "d.zyp.zst").write_bytes(bytes(damaged))
    with pytest.raises(zyntrax.Error, match="^Damaged ZYP file$"):
        zyntrax.load(tmp_path / "d.zyp.zst")


def test_threads_at_once(tmp_path):
    """Calls in several Python threads at once, the lock released, each give
    their own results."""
    meshes = []
    for i in range(3):
        write_binary_stl(tmp_path / f"{i}.stl", b"", soup(30000, 10 + i))
        assert run(tmp_path, f"{i}.stl")[0] == 0
        meshes.append((tmp_path / f"{i}.zyp").read_bytes())
    failures = []

    def work(i):
        for round_ in range(3):
            vertices, faces, header = zyntrax.load(tmp_path / f"{i}.zyp", threads=2)
            out = tmp_path / f"{i}-{round_}.zyp"
            zyntrax.save(out, vertices, faces, header, threads=2)
            if out.read_bytes() != meshes[i]:
                failures.append((i, round_))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
