#!/usr/bin/env python3
"""PPM blocks as users meet them, side by side in one run, on the text
corpus (bench/make-corpus.sh):

- unpacking: `zekpack test` of an archive with all data in PPM blocks
  against `bzip2 -t` of the same text, and a silent install under Wine of
  an installer with that data (the 32-bit module) against `bzip2 -t` again;
  an LZ installer shows what Wine and writing the file take by themselves;
- size: zekpack's PPM archive against python3-ppmd (the Debian package, an
  independent PPMd variant H codec) at order 6 with the same model memory.

Ratios are of wall times, best of the runs; each pair runs in turn.

    bench/ppm_process.py [ZEKPACK] [MODULE] [TEXT] [RUNS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
ZEKPACK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release", "zekpack")
MODULE = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build", "win32", "zeksfx.exe")
TEXT = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "build", "bench-data", "text.bin")
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 3
MEGABYTES = 64


def wine_env():
    env = dict(os.environ)
    env.update(WINEDEBUG="-all", WINEARCH="win32",
               WINEPREFIX=os.environ.get("ZEK_TEST_PREFIX", os.path.join(ROOT, "build", "wine-tests", "prefix")))
    return env


def once(cmd, env=None):
    t = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - t
    if p.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")))
    return elapsed


def pair(a, b, env_a=None):
    """Best wall times of a and b, run in turn."""
    ta, tb = [], []
    for _ in range(RUNS):
        ta.append(once(a, env_a))
        tb.append(once(b))
    return min(ta), min(tb)


def main():
    if not os.path.exists(ZEKPACK):  # a fresh checkout: scripts/build installs what is missing
        subprocess.run([os.path.join(ROOT, "scripts", "build"), "--release"], check=True)
    if not os.path.exists(TEXT):  # made from this machine's files, nothing downloaded
        subprocess.run([os.path.join(ROOT, "bench", "make-corpus.sh"), os.path.dirname(TEXT)], check=True)
    size = os.path.getsize(TEXT)
    work = tempfile.mkdtemp(prefix="zek-ppm-bench-")
    try:
        bz2 = os.path.join(work, "text.bz2")
        with open(bz2, "wb") as f:
            subprocess.run(["bzip2", "-9", "-c", TEXT], stdout=f, check=True)
        script = os.path.join(work, "script.txt")
        with open(script, "wb") as f:
            f.write(b"Overwrite=1\r\n")
        folder, name = os.path.split(TEXT)
        print("== %s (%.1f MB); bzip2 -9: %d bytes" % (name, size / 1e6, os.path.getsize(bz2)))

        for order in (4, 6):
            archive = os.path.join(work, "ppm%d.zek" % order)
            subprocess.run([ZEKPACK, "create", "-q", "--no-module", "--ppm", "--ppm-order", str(order),
                            "--ppm-memory", str(MEGABYTES), "-o", archive, "-C", folder, name], check=True)
            zt, bt = pair([ZEKPACK, "test", archive], ["bzip2", "-t", bz2])
            print("order %d: %d bytes; zekpack test %.2f s (%.1f MB/s), bzip2 -t %.2f s: %.2f x its throughput" %
                  (order, os.path.getsize(archive), zt, size / zt / 1e6, bt, bt / zt))

        if shutil.which("wine") and os.path.exists(MODULE):
            dest = "Z:" + os.path.join(work, "dest").replace("/", "\\")
            for label, options in (("LZ level 5", ["--no-ppm", "--level", "5"]),
                                   ("PPM order 4", ["--ppm", "--ppm-order", "4"]),
                                   ("PPM order 6", ["--ppm", "--ppm-order", "6"])):
                exe = os.path.join(work, "setup.exe")
                subprocess.run([ZEKPACK, "create", "-q", "--module", MODULE, "--script", script,
                                "--ppm-memory", str(MEGABYTES), *options, "-o", exe, "-C", folder, name], check=True)
                wt, bt = pair(["wine", exe, "-s", "-d" + dest], ["bzip2", "-t", bz2], wine_env())
                print("module under Wine, %s: install %.2f s, bzip2 -t %.2f s: %.2f x its throughput" %
                      (label, wt, bt, bt / wt))
            subprocess.run(["wineserver", "-k"], env=wine_env())

        probe = ("import io, sys, ppmd\n"
                 "out = io.BytesIO()\n"
                 "enc = ppmd.Ppmd7Encoder(out, 6, %d << 20)\n"
                 "enc.encode(open(sys.argv[1], 'rb').read())\n"
                 "enc.flush()\n"
                 "print(len(out.getvalue()))\n" % MEGABYTES)
        p = subprocess.run(["/usr/bin/python3", "-c", probe, TEXT], capture_output=True, text=True)
        if p.returncode == 0:
            theirs = int(p.stdout)
            ours = os.path.getsize(os.path.join(work, "ppm6.zek"))
            print("size at order 6, %d MB: python3-ppmd %d bytes, zekpack %d bytes (%+.1f %%, archive headers "
                  "included)" % (MEGABYTES, theirs, ours, (ours - theirs) * 100.0 / theirs))
        else:
            print("python3-ppmd did not run: %s" % p.stderr.strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
