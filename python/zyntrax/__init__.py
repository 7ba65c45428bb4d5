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
("File not found part.stl", "Damaged ZYP file", ...), with its kind in
error.status (a zyntrax.Status) and the file it concerns in error.filename. A
file that cannot be found, opened, read or written raises a zyntrax.FileError,
which is an OSError too: NotFoundError (a FileNotFoundError) for a missing
file, AccessError (a PermissionError) where permission is refused. Arguments
that are wrong raise ValueError or TypeError: a file name with a zero byte,
arrays of the wrong shape, and values that a .zyp file would not keep exactly
(see save). Every call works with the interpreter's lock released; threads=0
uses every CPU the process may run on. After "import zyntrax", meshio reads and
writes .zyp files of triangles.

A path ending in .zst (part.zyp.zst) is written as the .zyp bytes inside one
zstd frame with its checksum, about half the size, which `zstd -d` turns back
into the plain .zyp; every call that reads a .zyp reads such a frame too.
"""

import enum
import errno as _errno
import os

import numpy as np

from . import _zyntrax

__version__ = _zyntrax.__version__

__all__ = ["Error", "FileError", "NotFoundError", "AccessError", "Status", "load", "save", "save_triangles",
           "pack", "unpack"]

Status = enum.IntEnum("Status", [(name, value) for value, name in enumerate(_zyntrax.status_names)],
                      module=__name__)
Status.__doc__ = """The kind of a failure: OK, NOT_FOUND, CANNOT_READ, CANNOT_WRITE, NOT_ZYP,
OLD_METHOD, UNKNOWN_METHOD, DAMAGED, TOO_MANY_VERTICES, NO_MEMORY, REFUSED."""


class Error(Exception):
    """A call that failed: str(error) is the program's message, status its kind
    (a Status), filename the file it concerns (None when there is none),
    exit_code the program's exit code for it and console what it would have
    printed."""

    def __init__(self, message, status, filename, exit_code, console, errno=0):
        super().__init__(message)
        self.message = message
        self.status = status
        self.filename = filename
        self.exit_code = exit_code
        self.console = console
        if isinstance(self, OSError):
            self.errno = errno or None
            self.strerror = os.strerror(errno) if errno else message

    def __str__(self):
        return self.message


class FileError(Error, OSError):
    """A file that could not be found, opened, read or written."""


class NotFoundError(FileError, FileNotFoundError):
    """A file, or the folder of an output, that does not exist."""


class AccessError(FileError, PermissionError):
    """A file that permission is refused for."""


def _text(data):
    # The program prints file names as given and a few bytes of its own
    # beyond ASCII: undecodable bytes survive as with os.fsdecode.
    return data.decode("utf-8", "surrogateescape")


def _error_class(status, errno):
    if status == Status.NOT_FOUND or errno in (_errno.ENOENT, _errno.ENOTDIR):
        return NotFoundError
    if errno in (_errno.EACCES, _errno.EPERM, _errno.EROFS):
        return AccessError
    if status in (Status.CANNOT_READ, Status.CANNOT_WRITE):
        return FileError
    return Error


def _checked(status):
    exit_code, kind, message, filename, errno, console = status
    if exit_code != 0:
        kind = Status(kind)
        raise _error_class(kind, errno)(_text(message), kind, _text(filename) if filename else None, exit_code,
                                        _text(console), errno)
    return _text(console)


def _path(path):
    # A zero byte would end the name early in the C library: the extension
    # refuses it (ValueError).
    return os.fsencode(path)


def _header(header):
    if isinstance(header, str):
        header = header.encode("utf-8")
    elif isinstance(header, (bytes, bytearray)):
        header = bytes(header)
    else:
        raise TypeError(f"an STL header is bytes or str, not {type(header).__name__}")
    if len(header) > 80:
        raise ValueError("an STL header holds at most 80 bytes")
    return header


_UNSIGNED = {2: np.uint16, 4: np.uint32, 8: np.uint64}


def _same_bits(a, b):
    """Elementwise: a and b, of one dtype, hold the same value bit for bit
    (-0.0 is not 0.0, NaN patterns count)."""
    if a.dtype.kind == "f" and a.dtype.itemsize in _UNSIGNED:
        view = _UNSIGNED[a.dtype.itemsize]
        return a.view(view) == b.view(view)
    if a.dtype.kind == "f":
        return (a == b) & (np.signbit(a) == np.signbit(b)) | (np.isnan(a) & np.isnan(b))
    return a == b


def _coordinates(array, name, rounding, shape_text, fits):
    """The array as C-ordered float32; refused (ValueError) where float32 does
    not hold a value exactly, unless rounding == "float32"."""
    if rounding not in (None, "float32"):
        raise ValueError(f'rounding is None or "float32", not {rounding!r}')
    array = np.asarray(array)
    if array.dtype.kind not in "biuf":
        raise ValueError(f"{name} must hold real numbers, not {array.dtype}")
    if not fits(array):
        raise ValueError(f"{name} must have the shape {shape_text}")
    if array.dtype == np.float32 or rounding == "float32":
        return np.ascontiguousarray(array, dtype=np.float32)
    with np.errstate(all="ignore"):
        single = array.astype(np.float32)
        back = single.astype(array.dtype)
    exact = _same_bits(back, array)
    if not np.all(exact):
        at = np.unravel_index(int(np.argmin(exact)), array.shape)
        raise ValueError(f"{name}[{', '.join(map(str, at))}] = {_shown(array[at])} has no exact float32 value "
                         f'(the nearest is {_shown(single[at])}); pass rounding="float32" to round')
    return np.ascontiguousarray(single)


def _shown(value):
    """A number as Python prints it, a NaN with its bits."""
    if isinstance(value, np.floating) and np.isnan(value) and value.dtype.itemsize in _UNSIGNED:
        bits = int(np.array(value).view(_UNSIGNED[value.dtype.itemsize]))
        return f"nan (bits {bits:#0{2 + 2 * value.dtype.itemsize}x})"
    return repr(value.item() if isinstance(value, np.generic) else value)


def _faces(faces):
    """Corner indices as C-ordered uint32: integers in 0 .. 2**32 - 1 only."""
    faces = np.asarray(faces)
    if faces.ndim != 2 or faces.shape[1] != 3:
        raise ValueError("faces must have the shape (n, 3)")
    if faces.dtype.kind in "iu":
        bad = (faces < 0) | (faces > 0xFFFFFFFF)
    elif faces.dtype.kind == "f":
        with np.errstate(all="ignore"):
            bad = ~np.isfinite(faces) | (faces != np.floor(faces)) | (faces < 0) | (faces > 0xFFFFFFFF)
    else:
        raise ValueError(f"faces must hold integers, not {faces.dtype}")
    if np.any(bad):
        at = np.unravel_index(int(np.argmax(bad)), faces.shape)
        raise ValueError(f"faces[{', '.join(map(str, at))}] = {_shown(faces[at])} is no corner index "
                         "(an integer from 0 to 2**32 - 1)")
    return np.ascontiguousarray(faces, dtype=np.uint32)


def load(path, threads=0):
    """Reads a .zyp file: (vertices, faces, header), a (V, 3) float32 array, a
    (F, 3) uint32 array of corner indices and the header text as bytes. The
    arrays own the decoded memory; nothing is copied after decoding."""
    status, vertices, faces, header = _zyntrax.load(_path(path), threads)
    _checked(status)
    return vertices, faces, header


def save(path, vertices, faces, header=b"", threads=0, rounding=None):
    """Packs an indexed mesh into a .zyp file, reads the file back and checks
    it, as the program checks every pack; the file appears whole or not at all.
    The vertex table is stored in the order given, so the arrays that load()
    returns are saved into the very bytes the program writes for the source
    STL file. Returns what the program prints about the pack.

    A .zyp file holds float32 coordinates: other numbers are taken only when
    float32 holds them exactly, bit for bit (-0.0 and NaN patterns too), and
    the first that it does not raises ValueError, unless rounding="float32"
    asks for the nearest float32. Corner indices must be integers from 0 to
    2**32 - 1 (ValueError otherwise); header is bytes or str (TypeError
    otherwise)."""
    vertices = _coordinates(vertices, "vertices", rounding, "(n, 3)", lambda a: a.ndim == 2 and a.shape[1] == 3)
    faces = _faces(faces)
    return _checked(_zyntrax.save(_path(path), vertices, faces, _header(header), threads))


def save_triangles(path, triangles, header=b"", threads=0, rounding=None):
    """Welds triangle soup, a (F, 3, 3) array (facet, corner, x/y/z), as the
    program welds an STL file, and saves it: the bytes the program writes for
    an STL file of these facets. Coordinates are taken as save takes them."""
    triangles = _coordinates(triangles, "triangles", rounding, "(n, 3, 3)",
                             lambda a: a.ndim == 3 and a.shape[1:] == (3, 3))
    return _checked(_zyntrax.save_triangles(_path(path), triangles, _header(header), threads))


def pack(stl_path, zyp_path=None, threads=0):
    """Runs "zyntrax stl_path [zyp_path]": packs and verifies, and returns what
    the program prints. Raises Error with the program's message on failure."""
    out = b"" if zyp_path is None else _path(zyp_path)
    return _checked(_zyntrax.pack(_path(stl_path), out, threads))


def unpack(zyp_path, stl_path=None, threads=0):
    """Runs "zyntrax zyp_path [stl_path]": writes binary STL and returns what
    the program prints. Raises Error with the program's message on failure."""
    out = b"" if stl_path is None else _path(stl_path)
    return _checked(_zyntrax.unpack(_path(zyp_path), out, threads))


def _register_meshio():
    try:
        import meshio
    except ImportError:
        return

    def read(filename):
        vertices, faces, _ = load(filename)
        return meshio.Mesh(vertices, [("triangle", faces)])

    def write(filename, mesh, rounding=None, **_):
        blocks = [block.data for block in mesh.cells if block.type == "triangle"]
        if len(blocks) != sum(1 for _ in mesh.cells):
            raise meshio.WriteError(".zyp files hold triangles only")
        faces = np.concatenate(blocks) if blocks else np.zeros((0, 3), np.uint32)
        save(filename, mesh.points, faces, rounding=rounding)

    meshio.register_format("zyntrax", [".zyp", ".zyp.zst"], read, {"zyntrax": write})


_register_meshio()
