"""Filtered installers under Wine: executables (PE and ELF) get the x86 call
filter and interleaved channels the delta filter; the module runs them and
restores every file byte for byte, and the filtered installer is smaller
than the same one made with --no-filters."""
import glob
import math
import os
import random
import struct
import subprocess
import unittest

import harness
from harness import WineTest, run_exe, to_windows

MODULE = os.environ.get("ZEK_MODULE", harness.MODULE)
ZEKPACK = os.environ.get("ZEK_ZEKPACK", harness.ZEKPACK)


def pcm_stereo(seconds, rate=22050):
    rng = random.Random(3)
    out = bytearray()
    for i in range(int(seconds * rate)):
        left = int(9000 * math.sin(i / 17.0) + rng.randrange(-200, 200))
        right = int(7000 * math.sin(i / 23.0 + 1) + rng.randrange(-200, 200))
        out += struct.pack("<hh", left, right)
    return bytes(out)


def records(n):
    """A table of fixed-width records whose fields change slowly."""
    rng = random.Random(4)
    out = bytearray()
    stamp, value = 1700000000, 5000
    for i in range(n):
        stamp += rng.randrange(1, 30)
        value += rng.randrange(-50, 50)
        out += struct.pack("<IIhH", i, stamp, value, 0x100 + (i % 7))
    return bytes(out)


def some_executables():
    files = {}
    pe = sorted(glob.glob("/usr/lib/i386-linux-gnu/wine/i386-windows/*.dll"), key=os.path.getsize)
    elf = [p for p in ("/usr/bin/cmake", "/usr/bin/python3.11", "/usr/bin/ls", "/usr/bin/tar") if os.path.isfile(p)]
    for p in [x for x in pe if 200000 < os.path.getsize(x) < 3000000][:3] + elf[:3]:
        with open(p, "rb") as f:
            files["bin/" + os.path.basename(p)] = f.read()
    return files


class FilteredExtraction(WineTest):
    def installer(self, src, name, *options):
        out = self.path(name)
        subprocess.run([ZEKPACK, "create", "-q", "-o", out, "--module", MODULE, *options, "-C", src, "."],
                       check=True, capture_output=True, timeout=600)
        return out

    def test_filtered_executables_and_channels_extract_byte_exact(self):
        files = some_executables()
        self.assertGreaterEqual(len(files), 2)
        files["media/tone.wav.raw"] = pcm_stereo(4)
        files["data/table.bin"] = records(40000)
        src = self.make_tree(files)
        for options in (("--level", "3"), ("--level", "5", "--solid")):
            filtered = self.installer(src, "filtered.exe", *options)
            plain = self.installer(src, "plain.exe", *options, "--no-filters")
            self.assertLess(os.path.getsize(filtered), os.path.getsize(plain) * 0.97, options)
            dest = self.path("dest-" + "-".join(options))
            r = run_exe(filtered, "-s", "-d" + to_windows(dest), timeout=300)
            self.assertEqual(r.code, 0, r.stdout + r.stderr)
            self.assert_same_tree(src, dest)


if __name__ == "__main__":
    unittest.main()
