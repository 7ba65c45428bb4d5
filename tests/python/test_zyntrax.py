"""The Python package against the program and against numpy-stl's reading of
the same STL files.

Run by CTest, which sets PYTHONPATH to the built package, ZYNTRAX_PROGRAM to
the built program and ZYNTRAX_CORPUS_DEFAULT to the shared corpus folder
(ZYNTRAX_CORPUS, when set, names another folder of STL files).
"""

import errno
import os
import re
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
        assert raised.value.message == message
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


def test_errors_carry_status_and_filename(tmp_path):
    """Each kind of failure with its status, file and class: file failures are
    OSError subclasses too, the others are not."""
    S = zyntrax.Status
    (tmp_path / "bad.zyp").write_bytes(b"QUARVEL!" + bytes(100))
    (tmp_path / "t.stl").write_bytes(CUBE.read_bytes())
    missing = tmp_path / "missing.zyp"
    cases = [
        (lambda: zyntrax.load(missing), S.NOT_FOUND, str(missing), f"Read error{missing}", FileNotFoundError),
        (lambda: zyntrax.pack(tmp_path / "no.stl", tmp_path / "o.zyp"), S.NOT_FOUND, str(tmp_path / "no.stl"),
         f"File not found{tmp_path / 'no.stl'}", FileNotFoundError),
        (lambda: zyntrax.load(tmp_path / "bad.zyp"), S.NOT_ZYP, str(tmp_path / "bad.zyp"), "Invalid file format",
         None),
        (lambda: zyntrax.pack(tmp_path / "t.stl", tmp_path / "t.stl"), S.REFUSED, str(tmp_path / "t.stl"),
         f"Output file is the input file: {tmp_path / 't.stl'}", None),
        (lambda: zyntrax.save(tmp_path / "none" / "s.zyp", np.zeros((3, 3)), [[0, 1, 2]]), S.CANNOT_WRITE,
         str(tmp_path / "none" / "s.zyp"), f"Read error{tmp_path / 'none' / 's.zyp'}", FileNotFoundError),
    ]
    for call, status, filename, message, os_class in cases:
        with pytest.raises(zyntrax.Error) as raised:
            call()
        error = raised.value
        assert (error.status, error.filename, str(error)) == (status, filename, message)
        if os_class is None:
            assert not isinstance(error, OSError)
        else:
            assert isinstance(error, os_class) and isinstance(error, zyntrax.FileError)
    try:
        zyntrax.load(missing)
    except OSError as error:  # what a caller writes who knows nothing of zyntrax
        assert error.errno == errno.ENOENT and error.filename == str(missing)


@pytest.mark.skipif(os.geteuid() == 0, reason="permissions do not stop root")
def test_permission_refused_is_a_permission_error(tmp_path):
    (tmp_path / "locked.zyp").write_bytes(b"")
    os.chmod(tmp_path / "locked.zyp", 0)
    with pytest.raises(PermissionError) as raised:
        zyntrax.load(tmp_path / "locked.zyp")
    assert raised.value.status == zyntrax.Status.CANNOT_READ


def call_bounded(call, fifo):
    """call() on a thread of its own: one that waits for a writer of the FIFO
    fails the test instead of hanging it."""
    outcome = []

    def run():
        try:
            call()
            outcome.append(None)
        except Exception as error:  # handed to the test
            outcome.append(error)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(20)
    if thread.is_alive():
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        thread.join(20)
        pytest.fail("the call waited on the FIFO")
    return outcome[0]


def test_special_files_are_refused(tmp_path):
    """A FIFO, a device and a folder are refused at once with the program's
    text, and a /proc file that says it is empty is a read error."""
    fifo = tmp_path / "pipe.zyp"
    os.mkfifo(fifo)
    folder = tmp_path / "folder.zyp"
    folder.mkdir()
    S = zyntrax.Status
    cases = [(folder, "a folder"), (fifo, "a pipe"), (Path("/dev/zero"), "a device")]
    pagemap = Path("/proc/self/pagemap")
    if pagemap.exists() and os.access(pagemap, os.R_OK):
        cases.append((pagemap, None))
    for path, kind in cases:
        calls = [lambda: zyntrax.load(path), lambda: zyntrax.pack(path, tmp_path / "o.zyp"),
                 lambda: zyntrax.unpack(path, tmp_path / "o.stl")]
        for call in calls:
            error = call_bounded(call, fifo)
            assert isinstance(error, zyntrax.Error), error
            if kind is None:
                assert str(error) == f"Read error{path}" and error.status == S.CANNOT_READ
                assert isinstance(error, zyntrax.FileError) and isinstance(error, OSError)
            else:
                assert str(error) == f"Input file is {kind}, not a regular file: {path}"
                assert error.status == S.REFUSED and error.filename == str(path)
    mesh = (np.zeros((3, 3), np.float32), [[0, 1, 2]])
    for path, kind in ((folder, "a folder"), (fifo, "a pipe")):
        error = call_bounded(lambda: zyntrax.save(path, *mesh), fifo)
        assert str(error) == f"Output file is {kind}, not a regular file: {path}"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder.zyp", "pipe.zyp"]


def test_names_with_a_zero_byte_and_headers_of_other_types(tmp_path):
    (tmp_path / "victim.txt").write_bytes(b"kept")
    (tmp_path / "m.stl").write_bytes(CUBE.read_bytes())
    victim = str(tmp_path / "victim.txt") + "\0.zyp"
    vertices = np.zeros((3, 3), np.float32)
    calls = [
        lambda: zyntrax.save(victim, vertices, [[0, 1, 2]]),
        lambda: zyntrax.save_triangles(victim, np.zeros((1, 3, 3), np.float32)),
        lambda: zyntrax.load(victim),
        lambda: zyntrax.pack(tmp_path / "m.stl", victim),
        lambda: zyntrax.pack(str(tmp_path / "m.stl") + "\0x", tmp_path / "x.zyp"),
        lambda: zyntrax.unpack(victim, tmp_path / "v.stl"),
        lambda: zyntrax.unpack(tmp_path / "m.zyp", os.fsencode(victim)),
    ]
    for call in calls:
        with pytest.raises(ValueError):
            call()
    assert (tmp_path / "victim.txt").read_bytes() == b"kept"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.stl", "victim.txt"]
    for header in (5, [1, 2], None, np.zeros(4, np.uint8)):
        with pytest.raises(TypeError):
            zyntrax.save(tmp_path / "h.zyp", vertices, [[0, 1, 2]], header=header)
    zyntrax.save(tmp_path / "h.zyp", vertices, [[0, 1, 2]], header=bytearray(b"ok"))
    assert zyntrax.load(tmp_path / "h.zyp")[2] == b"ok"


def f64(bits):
    return np.array([bits], np.uint64).view(np.float64)[0]


def test_values_float32_cannot_hold_are_refused(tmp_path):
    """The first coordinate that float32 does not hold bit for bit is named;
    rounding="float32" rounds; values it holds are taken as they are."""
    out = tmp_path / "r.zyp"
    base = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.0], [0.0, 1.0, 0.0]])
    faces = [[0, 1, 2]]
    # NaN with a payload in the bits float32 drops, and a signalling NaN
    # (float32 makes it quiet), both exact on their own terms as float64.
    refused = [
        (1, 2, 0.1, "0.1"),
        (2, 0, 1e-50, "1e-50"),
        (0, 1, 1e39, "1e+39"),
        (2, 2, f64(0x7FF8000000000001), "nan (bits 0x7ff8000000000001)"),
        (1, 1, f64(0x7FF0000020000000), "nan (bits 0x7ff0000020000000)"),
    ]
    for row, column, value, shown in refused:
        vertices = base.copy()
        vertices[row, column] = value
        if (row, column) != (2, 2):
            vertices[2, 2] = 0.1  # only the first one is named
        with pytest.raises(ValueError, match=rf"^vertices\[{row}, {column}\] = {re.escape(shown)} has no exact") as e:
            zyntrax.save(out, vertices, faces)
        assert str(e.value).endswith('; pass rounding="float32" to round')
        assert not out.exists()
    with pytest.raises(ValueError, match=r"^vertices\[1, 0\] = 16777217 "):
        zyntrax.save(out, np.array([[0, 0, 0], [16777217, 0, 0], [0, 1, 0]]), faces)
    with pytest.raises(ValueError, match=r"^triangles\[0, 2, 1\] = 0.1 "):
        zyntrax.save_triangles(out, np.array([[[0, 0, 0], [1, 0, 0], [0, 0.1, 0]]]))
    points = base.copy()
    points[1, 0] = 0.1
    with pytest.raises(ValueError, match=r"^vertices\[1, 0\] = 0.1 "):
        meshio.write(out, meshio.Mesh(points, [("triangle", np.array(faces))]))
    assert not out.exists()

    # Held exactly: taken bit for bit (-0.0, a NaN float32 holds, 2**24,
    # float16), whatever the input type.
    exact = np.array([[-0.0, 2.0 ** 24, 0.5], [f64(0x7FF8000020000000), -np.inf, 3.0], [1.0, 2.0, 0.25]])
    as32 = exact.astype(np.float32)
    assert as32.view(np.uint32)[1, 0] == 0x7FC00001 and as32.view(np.uint32)[0, 0] == 0x80000000
    for vertices in (exact, as32, exact.tolist()):
        zyntrax.save(out, vertices, faces)
        assert np.array_equal(zyntrax.load(out)[0].view(np.uint32), as32.view(np.uint32))
    small = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float16)
    zyntrax.save(out, small, np.array(faces, np.int64))
    assert np.array_equal(zyntrax.load(out)[0], small.astype(np.float32))

    # rounding="float32" asks for the nearest float32, for coordinates only.
    zyntrax.save(out, points, faces, rounding="float32")
    assert zyntrax.load(out)[0][1, 0] == np.float32(0.1)
    meshio.write(out, meshio.Mesh(points, [("triangle", np.array(faces))]), rounding="float32")
    assert zyntrax.load(out)[0][1, 0] == np.float32(0.1)
    zyntrax.save_triangles(out, np.array([[[0, 0, 0], [1, 0, 0], [0, 0.1, 0]]]), rounding="float32")
    with pytest.raises(ValueError):
        zyntrax.save(out, points, faces, rounding="nearest")


def test_face_indices_must_be_corner_indices(tmp_path):
    out = tmp_path / "f.zyp"
    vertices = np.zeros((4, 3), np.float32)
    vertices[1, 0] = vertices[2, 1] = vertices[3, 2] = 1
    refused = [
        ([[0, 1, 2], [0, 2.5, 3]], r"faces\[1, 1\] = 2.5 "),
        ([[0, 1, -1]], r"faces\[0, 2\] = -1 "),
        ([[0, 1, 2 ** 32]], r"faces\[0, 2\] = 4294967296 "),
        (np.array([[0, 1, np.nan]]), r"faces\[0, 2\] = nan \(bits 0x7ff8000000000000\) "),
        (np.array([[0, 1, 2]], np.uint64) + np.uint64(2 ** 63), r"faces\[0, 0\] = 9223372036854775808 "),
    ]
    for faces, shown in refused:
        for rounding in (None, "float32"):
            with pytest.raises(ValueError, match="^" + shown + r"is no corner index"):
                zyntrax.save(out, vertices, faces, rounding=rounding)
    assert not out.exists()
    with pytest.raises(ValueError):
        zyntrax.save(out, vertices, np.array([[True, False, True]]))
    # Whole numbers are taken whatever their type.
    for faces in ([[0, 1, 2], [0, 3, 1]], np.array([[0.0, 1.0, 2.0], [0.0, 3.0, 1.0]]),
                  np.array([[0, 1, 2], [0, 3, 1]], np.int8)):
        zyntrax.save(out, vertices, faces)
        assert np.array_equal(zyntrax.load(out)[1], [[0, 1, 2], [0, 3, 1]])
