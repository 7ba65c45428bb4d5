"""Triangle meshes in lossless .zyp files, from Python.

    vertices, faces, header = zyntrax.load("part.zyp")
    zyntrax.save("copy.zyp", vertices, faces, header)
    zyntrax.save_triangles("soup.zyp", triangles)      # (F, 3, 3) float32
    text = zyntrax.pack("part.stl")                    # as "zyntrax part.stl"
    text = zyntrax.unpack("part.zyp", "back.stl")      # as "zyntrax part.zyp back.stl"

A .zyp file keeps every vertex coordinate bit for bit, every facet and the
order of its corners, and the STL header text up to its first zero byte; it
drops the facet normals (recomputed from the corners when unpacked) and the
attribute bytes of binary STL records. Corners equal as floats are one vertex
(+0.0 and -0.0 included).

Every call that fails raises zyntrax.Error, whose text is the program's message
("File not found part.stl", "Damaged ZYP file", ...). Every call works with
the interpreter's lock released; threads=0 uses every CPU the process may run
on. After "import zyntrax", meshio reads and writes .zyp files of triangles.
"""

import os

import numpy as np

from . import _zyntrax

__version__ = _zyntrax.__version__

__all__ = ["Error", "load", "save", "save_triangles", "pack", "unpack"]


class Error(Exception):
    """A call that failed: str(error) is the program's message; exit_code is the
    program's exit code for it and console what it would have printed."""

    def __init__(self, message, exit_code, console):
        super().__init__(message)
        self.message = message
        self.exit_code = exit_code
        self.console = console


def _text(data):
    # The program prints file names as given and a few bytes of its own
    # beyond ASCII: undecodable bytes survive as with os.fsdecode.
    return data.decode("utf-8", "surrogateescape")


def _checked(status):
    exit_code, message, console = status
    if exit_code != 0:
        raise Error(_text(message), exit_code, _text(console))
    return _text(console)


def _header(header):
    if isinstance(header, str):
        header = header.encode("utf-8")
    header = bytes(header)
    if len(header) > 80:
        raise ValueError("an STL header holds at most 80 bytes")
    return header


def _rows(array, dtype, name):
    array = np.ascontiguousarray(array, dtype=dtype)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"{name} must have the shape (n, 3)")
    return array


def load(path, threads=0):
    """Reads a .zyp file: (vertices, faces, header), a (V, 3) float32 array, a
    (F, 3) uint32 array of corner indices and the header text as bytes. The
    arrays own the decoded memory; nothing is copied after decoding."""
    status, vertices, faces, header = _zyntrax.load(os.fsencode(path), threads)
    _checked(status)
    return vertices, faces, header


def save(path, vertices, faces, header=b"", threads=0):
    """Packs an indexed mesh into a .zyp file, reads the file back and checks
    it, as the program checks every pack; the file appears whole or not at all.
    The vertex table is stored in the order given, so the arrays that load()
    returns are saved into the very bytes the program writes for the source
    STL file. Returns what the program prints about the pack."""
    vertices = _rows(vertices, np.float32, "vertices")
    faces = _rows(faces, np.uint32, "faces")
    return _checked(_zyntrax.save(os.fsencode(path), vertices, faces, _header(header), threads))


def save_triangles(path, triangles, header=b"", threads=0):
    """Welds triangle soup, a (F, 3, 3) array (facet, corner, x/y/z), as the
    program welds an STL file, and saves it: the bytes the program writes for
    an STL file of these facets."""
    triangles = np.ascontiguousarray(triangles, dtype=np.float32)
    if triangles.ndim != 3 or triangles.shape[1:] != (3, 3):
        raise ValueError("triangles must have the shape (n, 3, 3)")
    return _checked(_zyntrax.save_triangles(os.fsencode(path), triangles, _header(header), threads))


def pack(stl_path, zyp_path=None, threads=0):
    """Runs "zyntrax stl_path [zyp_path]": packs and verifies, and returns what
    the program prints. Raises Error with the program's message on failure."""
    out = b"" if zyp_path is None else os.fsencode(zyp_path)
    return _checked(_zyntrax.pack(os.fsencode(stl_path), out, threads))


def unpack(zyp_path, stl_path=None, threads=0):
    """Runs "zyntrax zyp_path [stl_path]": writes binary STL and returns what
    the program prints. Raises Error with the program's message on failure."""
    out = b"" if stl_path is None else os.fsencode(stl_path)
    return _checked(_zyntrax.unpack(os.fsencode(zyp_path), out, threads))


def _register_meshio():
    try:
        import meshio
    except ImportError:
        return

    def read(filename):
        vertices, faces, _ = load(filename)
        return meshio.Mesh(vertices, [("triangle", faces)])

    def write(filename, mesh, **_):
        blocks = [block.data for block in mesh.cells if block.type == "triangle"]
        if len(blocks) != sum(1 for _ in mesh.cells):
            raise meshio.WriteError(".zyp files hold triangles only")
        faces = np.concatenate(blocks) if blocks else np.zeros((0, 3), np.uint32)
        save(filename, mesh.points, faces)

    meshio.register_format("zyntrax", [".zyp"], read, {"zyntrax": write})


_register_meshio()
