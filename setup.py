"""Builds the Python package zyntrax with setuptools, for the interpreter that
runs it: pip install --no-build-isolation . or python3 -m build --no-isolation.

The extension _zyntrax holds the library's calls (api/) and the core they run
on, compiled from the sources that CMakeLists.txt lists for them, with the
same options that keep every figure bit-identical; the version is the one of
project() there. pybind11's headers come from its Python package when that is
installed, else from the system (Debian: pybind11-dev).
"""
import os
import re
import shlex
import subprocess
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
CMAKE = (HERE / "CMakeLists.txt").read_text()
VERSION = re.search(r"^project\(zyntrax VERSION ([0-9.]+)", CMAKE, re.M).group(1)
CORE = re.search(r"add_library\(zyntrax_core STATIC\n(.*?)\)", CMAKE, re.S).group(1).split()
GENERATED = Path("build", "setuptools", "include")  # relative: setuptools wants relative sources


def system_libraries():
    """The libraries the core links by pkg-config in CMakeLists.txt
    (pkg_check_modules(VAR IMPORTED_TARGET module)): their compile and link
    flags, from pkg-config, or -l and the name without "lib"."""
    cflags, libs = [], []
    for module in re.findall(r"pkg_check_modules\(\w+ IMPORTED_TARGET (\S+)\)", CMAKE):
        try:
            cflags += shlex.split(subprocess.run(["pkg-config", "--cflags", module], check=True,
                                                 capture_output=True, text=True).stdout)
            libs += shlex.split(subprocess.run(["pkg-config", "--libs", module], check=True,
                                               capture_output=True, text=True).stdout)
        except (OSError, subprocess.CalledProcessError):
            libs.append("-l" + re.sub(r"^lib", "", module))
    return cflags, libs


def pybind11_include():
    try:
        import pybind11
        return [pybind11.get_include()]
    except ImportError:
        for folder in [sysconfig.get_paths()["include"], "/usr/include", "/usr/local/include"]:
            if Path(folder, "pybind11", "pybind11.h").exists():
                return [] if folder in ("/usr/include", "/usr/local/include") else [folder]
        raise SystemExit("pybind11's headers not found. On Debian: apt-get install pybind11-dev; "
                         "elsewhere: pip install pybind11")


class BuildExt(build_ext):
    """Writes zyntrax/zyntrax_version.h, as CMake does, before compiling."""

    def run(self):
        template = (HERE / "cmake" / "zyntrax_version.h.in").read_text()
        major, minor = VERSION.split(".")[:2]
        header = (template.replace("@PROJECT_VERSION_MAJOR@", major)
                  .replace("@PROJECT_VERSION_MINOR@", minor).replace("@PROJECT_VERSION@", VERSION))
        target = HERE / GENERATED / "zyntrax" / "zyntrax_version.h"
        target.parent.mkdir(parents=True, exist_ok=True)
        if not target.exists() or target.read_text() != header:
            target.write_text(header)
        super().run()


os.chdir(HERE)
CFLAGS, LIBS = system_libraries()
Path("build", "setuptools").mkdir(parents=True, exist_ok=True)  # out of the way of CMake's build/
extension = Extension(
    "zyntrax._zyntrax",
    sources=CORE + ["api/zyntrax.cpp", "python/module.cpp"],
    include_dirs=[".", "include", str(GENERATED)] + pybind11_include(),
    define_macros=[("NDEBUG", None)],
    extra_compile_args=["-std=c++20", "-O3", "-g0", "-ffp-contract=off", "-fno-fast-math",
                        "-fvisibility=hidden", "-fvisibility-inlines-hidden", "-pthread"] + CFLAGS,
    extra_link_args=["-pthread", "-s"] + LIBS,
    language="c++",
)

scripts = []
if (HERE / "python" / "zyntrax" / "tree.py").exists():
    scripts = ["zyntrax-tree = zyntrax.tree:main"]

setup(
    version=VERSION,
    ext_modules=[extension],
    cmdclass={"build_ext": BuildExt},
    entry_points={"console_scripts": scripts},
    options={"build": {"build_base": "build/setuptools"}, "egg_info": {"egg_base": "build/setuptools"},
             "build_ext": {"parallel": min(8, os.cpu_count() or 1)}},
)
