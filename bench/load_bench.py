"""Times zyntrax.load of a .zyp file into numpy against decompressing the same
mesh's .stl.zst into memory with libzstd (python3-zstandard), both in this
process, after one untimed run of each; prints the two medians in seconds.

    PYTHONPATH=build/python python3 bench/load_bench.py NAME.zyp NAME.stl.zst RUNS
"""

import statistics
import sys
import time

import zstandard

import zyntrax


def median_seconds(work, runs):
    work()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    zyp, zst, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

    def load():
        vertices, faces, _ = zyntrax.load(zyp)
        assert len(faces) > 0 and vertices.dtype.name == "float32"

    def decompress():
        with open(zst, "rb") as f:
            data = zstandard.ZstdDecompressor().decompress(f.read())
        assert len(data) > 84

    print(f"{median_seconds(load, runs):.4f} {median_seconds(decompress, runs):.4f}")


main()
