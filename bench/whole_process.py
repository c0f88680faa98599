#!/usr/bin/env python3
"""Whole-process comparison on the benchmark corpora (bench/make-corpus.sh):
`zekpack test` against `gzip -t` and `libdeflate-gunzip -t` (Debian's
libdeflate-tools, when installed) on the same data, archive sizes per level
against `gzip -9`, packing time of level 1 against `gzip -6`, and the peak
memory of `zekpack test` (with `zekpack --version` as the baseline of the
process itself; GNU time measures it).

    bench/whole_process.py [ZEKPACK] [DATADIR]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
# What users run: the release build (scripts/build).
ZEKPACK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "zekpack")
DATA = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "bench-data")


def timed(cmd, stdout=subprocess.DEVNULL, repeat=1):
    """Best wall time of the runs."""
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        p = subprocess.run(cmd, stdout=stdout, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - t
        if p.returncode != 0:
            raise SystemExit("%s failed: %s" % (" ".join(cmd), p.stderr.decode()))
        best = elapsed if best is None else min(best, elapsed)
    return best


def peak_of(cmd):
    """Peak resident size in KB of one run (GNU time)."""
    p = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, check=True)
    return int(p.stderr.strip().splitlines()[-1])


def main():
    if not os.path.exists(ZEKPACK):  # a fresh checkout: scripts/build installs what is missing
        subprocess.run([os.path.join(ROOT, "scripts", "build"), "--release"], check=True)
    work = tempfile.mkdtemp(prefix="zek-bench-")
    try:
        for name in ("text", "binary"):
            src = os.path.join(DATA, name + ".bin")
            if not os.path.exists(src):  # made from this machine's files, nothing downloaded
                subprocess.run([os.path.join(ROOT, "bench", "make-corpus.sh"), os.path.dirname(src)], check=True)
            size = os.path.getsize(src)
            print("== %s (%.1f MB)" % (name, size / 1e6))
            gz = {}
            for level in (6, 9):
                out = os.path.join(work, "%s.%d.gz" % (name, level))
                with open(out, "wb") as f:
                    t = timed(["gzip", "-%d" % level, "-c", src], stdout=f)
                gz[level] = (os.path.getsize(out), t)
                print("gzip -%d        %10d bytes  %6.2f s  %6.1f MB/s" % (level, gz[level][0], t, size / t / 1e6))
            archives = {}
            for level in (1, 2, 3, 4, 5):
                out = os.path.join(work, "%s.%d.zek" % (name, level))
                # LZ only: PPM blocks have their own comparison (ppm_process.py).
                t = timed([ZEKPACK, "create", "-q", "--no-module", "--no-ppm", "--level", str(level), "-o", out,
                           "-C", DATA, name + ".bin"])
                archives[level] = out
                packed = os.path.getsize(out)
                print("zekpack -l %d   %10d bytes  %6.2f s  %6.1f MB/s  size %.3f x gzip -9" %
                      (level, packed, t, size / t / 1e6, packed / gz[9][0]))
                if level == 1:
                    print("  level 1 packs %.2f x as fast as gzip -6" % (gz[6][1] / t))
            for level in (3, 5):
                zt = timed([ZEKPACK, "test", archives[level]], repeat=3)
                gt = timed(["gzip", "-t", os.path.join(work, "%s.9.gz" % name)], repeat=3)
                print("test: zekpack (level %d) %.3f s, gzip -t (-9) %.3f s: zekpack %.2f x as fast" %
                      (level, zt, gt, gt / zt))
                if shutil.which("libdeflate-gunzip"):
                    lt = timed(["libdeflate-gunzip", "-t", os.path.join(work, "%s.9.gz" % name)], repeat=3)
                    print("      libdeflate-gunzip -t %.3f s: zekpack %.2f x its speed (goal >= 0.8)" %
                          (lt, lt / zt))
            peak = peak_of([ZEKPACK, "test", archives[3]])
            base = peak_of([ZEKPACK, "--version"])
            print("peak memory: zekpack test %.1f MB, the process alone (--version) %.1f MB: extraction takes %.1f MB" %
                  (peak / 1024, base / 1024, (peak - base) / 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
