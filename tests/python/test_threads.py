"""The package's file calls from many Python threads at once: 2, 16 and 64
threads each pack their own STL file (binary and ASCII by turns) and unpack
the result; every call succeeds with the bytes of a single run of the
program. Run by CTest with the environment of test_zyntrax.py."""

import os
import subprocess
import threading

import numpy as np
import pytest

import zyntrax

PROGRAM = os.environ["ZYNTRAX_PROGRAM"]


def binary_stl(n, seed):
    rng = np.random.default_rng(seed)
    records = np.zeros(n, np.dtype([("normal", "<f4", 3), ("corners", "<f4", (3, 3)), ("attribute", "<u2")]))
    records["corners"] = rng.integers(-50, 50, size=(n, 3, 3)).astype(np.float32) * np.float32(0.5)
    return b"b".ljust(80, b"\0") + np.uint32(n).tobytes() + records.tobytes()


def ascii_stl(n):
    facets = "".join(
        f"facet normal 0 0 1\nouter loop\nvertex {i} 0 0\nvertex {i} 1 0\nvertex {i + 1} 0 {i % 7}\n"
        "endloop\nendfacet\n"
        for i in range(n)
    )
    return ("solid t\n" + facets + "endsolid t\n").encode()


def program_run(folder, stl):
    """The packed file and the unpacked STL of one run of the program."""
    folder.mkdir()
    (folder / "m.stl").write_bytes(stl)
    for args in (["m.stl"], ["m.zyp", "back.stl"]):
        assert subprocess.run([PROGRAM, *args], cwd=folder, capture_output=True).returncode == 0
    return (folder / "m.zyp").read_bytes(), (folder / "back.stl").read_bytes()


@pytest.mark.parametrize("n_threads", [2, 16, 64])
def test_file_calls_at_once(tmp_path, n_threads):
    inputs = [binary_stl(2000, 3), ascii_stl(300)]
    expected = [program_run(tmp_path / f"program{k}", stl) for k, stl in enumerate(inputs)]
    errors = [None] * n_threads

    def work(t):
        name = tmp_path / f"m{t}"
        try:
            zyntrax.pack(f"{name}.stl", f"{name}.zyp", threads=2)
            zyntrax.unpack(f"{name}.zyp", f"{name}-back.stl", threads=2)
        except zyntrax.Error as error:
            errors[t] = error

    for t in range(n_threads):
        (tmp_path / f"m{t}.stl").write_bytes(inputs[t % 2])
    threads = [threading.Thread(target=work, args=(t,)) for t in range(n_threads)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == [None] * n_threads
    for t in range(n_threads):
        assert (tmp_path / f"m{t}.zyp").read_bytes() == expected[t % 2][0]
        assert (tmp_path / f"m{t}-back.stl").read_bytes() == expected[t % 2][1]
