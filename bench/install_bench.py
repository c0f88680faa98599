#!/usr/bin/env python3
"""Whole installers side by side in one run: the same payload packed by
zekpack and by NSIS (Debian's nsis), installed silently under Wine, with a
plain Win32 copy of the payload (bench/copyfloor.c) as the floor.

The payload: the Python 3.11 standard library and the first 400 programs of
/usr/bin, about 1,800 files (nothing is downloaded). Every installer runs
RUNS times, the installers taking turns; the table gives the median install
time, the installer's size, the time to build it, and the ratios the goals
are stated in. Installs go to C:\\zekbench\\dest inside a Wine prefix of the
benchmark's own (build/bench-install/prefix); the first install of each
installer is compared with the payload, file for file.

    bench/install_bench.py [--runs N] [--zekpack PATH] [--module PATH]

Builds the tree first when what it measures is not built (scripts/build,
which installs what is missing), and installs nsis and libdeflate-tools with
apt when they are missing (as root).
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
WORK = os.path.join(ROOT, "build", "bench-install")
PREFIX = os.path.join(WORK, "prefix")
DEST_WIN = "C:\\zekbench\\dest"
DEST = os.path.join(PREFIX, "drive_c", "zekbench", "dest")


def ensure_packages():
    missing = [p for p in ("nsis", "libdeflate-tools")
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout.find("install ok installed") < 0]
    if missing:
        if os.geteuid() != 0:
            raise SystemExit("install first: apt-get install " + " ".join(missing))
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update", "-qq"], env=env, check=True)
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *missing], env=env,
                       check=True, stdout=subprocess.DEVNULL)


def make_payload(payload):
    if os.path.isdir(payload):
        return
    tmp = payload + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    std = "/usr/lib/python3.11"
    for folder, dirs, files in os.walk(std):
        dirs.sort()
        rel = os.path.relpath(folder, std)
        os.makedirs(os.path.join(tmp, "python3.11", rel), exist_ok=True)
        for name in sorted(files):
            src = os.path.join(folder, name)
            if os.path.isfile(src) and not os.path.islink(src):
                shutil.copy2(src, os.path.join(tmp, "python3.11", rel, name))
    os.makedirs(os.path.join(tmp, "bin"))
    programs = [n for n in sorted(os.listdir("/usr/bin"))
                if os.path.isfile("/usr/bin/" + n) and not os.path.islink("/usr/bin/" + n)][:400]
    for name in programs:
        shutil.copy2("/usr/bin/" + name, os.path.join(tmp, "bin", name))
    os.rename(tmp, payload)


def tree_stats(folder):
    files = size = 0
    for f, _, names in os.walk(folder):
        for n in names:
            files += 1
            size += os.path.getsize(os.path.join(f, n))
    return files, size


def same_tree(a, b):
    """Names and bytes equal (the payload against what was installed)."""
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def wine_env():
    env = dict(os.environ, WINEDEBUG="-all", WINEARCH="win32", WINEPREFIX=PREFIX,
               WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    return env


def to_windows(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def build_nsis(payload, out, solid_lzma):
    script = os.path.join(WORK, "bench.nsi")
    with open(script, "w") as f:
        f.write('Unicode true\nRequestExecutionLevel user\nSilentInstall silent\n')
        f.write('SetCompressor %s\n' % ("/SOLID lzma" if solid_lzma else "zlib"))
        f.write('OutFile "%s"\nInstallDir "%s"\n' % (out, DEST_WIN))
        f.write('Section\nSetOutPath "$INSTDIR"\nFile /r "%s/*"\nSectionEnd\n' % payload)
    t = time.perf_counter()
    subprocess.run(["makensis", "-V1", script], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t


def build_zek(zekpack, module, payload, out, options):
    t = time.perf_counter()
    subprocess.run([zekpack, "create", "-q", "-o", out, "--module", module, *options, "-C", payload, "."],
                   check=True)
    return time.perf_counter() - t


def install(command):
    """Wall time of one silent install into an empty destination."""
    shutil.rmtree(os.path.dirname(DEST), ignore_errors=True)
    os.makedirs(os.path.dirname(DEST))
    # Every install starts with nothing waiting to be written back: the
    # previous one's hundreds of megabytes would otherwise slow this one.
    os.sync()
    t = time.perf_counter()
    p = subprocess.run(["wine", *command], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600)
    elapsed = time.perf_counter() - t
    if p.returncode != 0:
        raise SystemExit("%s ended with %d" % (" ".join(command), p.returncode))
    return elapsed


def peak_kb(command):
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "wine", *command], env=wine_env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=600)
    return int(p.stderr.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--zekpack", default=os.path.join(ROOT, "build", "release", "zekpack"))
    ap.add_argument("--module", default=os.path.join(ROOT, "build", "win32", "zeksfx.exe"))
    ap.add_argument("--floor", default=os.path.join(ROOT, "build", "win32", "copyfloor.exe"))
    args = ap.parse_args()
    if not all(os.path.exists(p) for p in (args.zekpack, args.module, args.floor)):
        # A fresh checkout: scripts/build installs what is missing and builds.
        subprocess.run([os.path.join(ROOT, "scripts", "build")], check=True)
    ensure_packages()
    os.makedirs(WORK, exist_ok=True)
    payload = os.path.join(WORK, "payload")
    make_payload(payload)
    files, size = tree_stats(payload)
    print("payload: %d files, %.1f MB" % (files, size / 1e6))

    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        subprocess.run(["wineboot", "-i"], env=wine_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # One server for the whole run, as on a desktop where Wine is up (it
    # stays when one is up already).
    subprocess.run(["wineserver", "-p"], env=wine_env())

    out = os.path.join(WORK, "installers")
    os.makedirs(out, exist_ok=True)
    installers = {}  # name -> (path, build seconds, command)

    def add_zek(name, options):
        path = os.path.join(out, name + ".exe")
        secs = build_zek(args.zekpack, args.module, payload, path, options)
        installers[name] = (path, secs, [path, "-s", "-d" + DEST_WIN])

    def add_nsis(name, solid):
        path = os.path.join(out, name + ".exe")
        secs = build_nsis(payload, path, solid)
        installers[name] = (path, secs, [path, "/S", "/D=" + DEST_WIN])

    add_nsis("nsis-zlib", False)
    add_nsis("nsis-lzma-solid", True)
    add_zek("zek-store", ["--store"])
    add_zek("zek-level3", [])
    add_zek("zek-level5-solid", ["--level", "5", "--solid"])
    floor = [args.floor, to_windows(payload), DEST_WIN]

    for name, (path, _, command) in installers.items():
        install(command)
        if not same_tree(payload, DEST):
            raise SystemExit("%s did not install the payload byte for byte" % name)
    install(floor)

    times = {name: [] for name in installers}
    times["plain copy"] = []
    for _ in range(args.runs):
        for name, (_, _, command) in installers.items():
            times[name].append(install(command))
        times["plain copy"].append(install(floor))

    baseline = peak_kb([args.module, "-s", "-d" + DEST_WIN])  # no archive: the process by itself
    peak = peak_kb(installers["zek-level5-solid"][2])

    subprocess.run(["wineserver", "-k"], env=wine_env())
    med = {k: statistics.median(v) for k, v in times.items()}
    low = {k: min(v) for k, v in times.items()}
    # Disk write-back makes single installs vary; the fastest run of each
    # is shown beside the median (the ratios below are of the medians).
    print("\n%-18s %10s %9s %9s %9s" % ("installer", "size MB", "build s", "install s", "fastest"))
    for name, (path, secs, _) in installers.items():
        print("%-18s %10.1f %9.2f %9.2f %9.2f" % (name, os.path.getsize(path) / 1e6, secs, med[name], low[name]))
    print("%-18s %10s %9s %9.2f %9.2f" % ("plain copy", "", "", med["plain copy"], low["plain copy"]))
    best = "zek-level5-solid"
    size_of = {n: os.path.getsize(p) for n, (p, _, _) in installers.items()}
    print("\nratios (%s)" % best)
    print("  install / NSIS zlib        %.2f  (goal <= 0.75)" % (med[best] / med["nsis-zlib"]))
    print("  install / NSIS lzma solid  %.2f  (goal <= 0.40)" % (med[best] / med["nsis-lzma-solid"]))
    print("  install / plain copy       %.2f  (goal <= 1.6; fastest runs %.2f)" %
          (med[best] / med["plain copy"], low[best] / low["plain copy"]))
    print("  size / NSIS zlib           %.2f  (goal <= 0.8)" % (size_of[best] / size_of["nsis-zlib"]))
    print("  size / NSIS lzma solid     %.2f  (goal <= 1.0)" % (size_of[best] / size_of["nsis-lzma-solid"]))
    print("  build / NSIS lzma solid    %.2f  (goal <= 0.5)" %
          (installers[best][1] / installers["nsis-lzma-solid"][1]))
    print("  store install / plain copy %.2f" % (med["zek-store"] / med["plain copy"]))
    print("  peak memory above the bare process: %.1f MB" % ((peak - baseline) / 1024))
    print("module: %d bytes" % os.path.getsize(args.module))


if __name__ == "__main__":
    main()
