"""Compressed installers under Wine: what zekpack packs at its levels, solid
or not, the module unpacks byte for byte; damaged packed data is a CRC
error that leaves no file behind.

ZEK_MODULE and ZEK_ZEKPACK choose other builds than build/win32 and
build/test."""
import os
import random
import subprocess
import unittest

import harness
from harness import WineTest, run_exe, to_windows

MODULE = os.environ.get("ZEK_MODULE", harness.MODULE)
ZEKPACK = os.environ.get("ZEK_ZEKPACK", harness.ZEKPACK)


def text_like(rng, n):
    words = ["install", "the", "window", "archive", "of", "setup", "file", "a", "folder", "to", "data", "block"]
    out = []
    size = 0
    while size < n:
        w = words[min(int(rng.expovariate(0.4)), len(words) - 1)]
        out.append(w)
        size += len(w) + 1
    return (" ".join(out)[:n]).encode()


def binary_like(rng, n):
    out = bytearray()
    counter = 0x401000
    while len(out) < n:
        out += counter.to_bytes(4, "little") + bytes([rng.randrange(16), 0, 0xE8, rng.randrange(256)])
        counter += 4 * rng.randrange(1, 8)
    return bytes(out[:n])


class CompressedExtraction(WineTest):
    def tree(self):
        rng = random.Random(6)
        block = bytes(rng.randrange(256) for _ in range(300000))
        files = {
            "docs/readme.txt": text_like(rng, 200000),
            "bin/program.dll": binary_like(rng, 400000),
            "empty.dat": b"",
            "one.dat": b"1",
            "noise.bin": bytes(rng.randrange(256) for _ in range(100000)),
            # Repeats nearer and farther than the window reaches.
            "large.bin": block + os.urandom(3800000) + block + os.urandom(600000) + block,
        }
        for i in range(60):
            files["many/item%02d.txt" % i] = text_like(rng, 50 + rng.randrange(3000))
        return self.make_tree(files)

    def installer(self, src, *options):
        out = self.path("setup.exe")
        subprocess.run([ZEKPACK, "create", "-q", "-o", out, "--module", MODULE, *options,
                        *sorted(os.path.join(src, n) for n in os.listdir(src))],
                       check=True, capture_output=True, timeout=300)
        return out

    def test_level_5_solid_installer_extracts_byte_exact(self):
        # One solid stream, and three independent ones in one archive.
        src = self.tree()
        for streams in ("1", "3"):
            with self.subTest(streams=streams):
                exe = self.installer(src, "--level", "5", "--solid", "--solid-streams", streams)
                self.assertLess(os.path.getsize(exe), 6000000)
                dest = self.path("dest" + streams)
                r = run_exe(exe, "-s", "-d" + to_windows(dest), timeout=120)
                self.assertEqual(r.code, 0, r.stdout + r.stderr)
                self.assert_same_tree(src, dest)

    def test_levels_1_and_3_extract_byte_exact(self):
        src = self.tree()
        for level in ("1", "3"):
            exe = self.installer(src, "--level", level)
            dest = self.path("dest" + level)
            r = run_exe(exe, "-s", "-d" + to_windows(dest), timeout=120)
            self.assertEqual(r.code, 0, r.stdout + r.stderr)
            self.assert_same_tree(src, dest)

    def test_damaged_packed_data_is_a_crc_error(self):
        src = self.make_tree({"a.txt": text_like(random.Random(1), 100000), "b.txt": b"kept\n" * 1000})
        exe = self.installer(src, "--level", "3")
        with open(exe, "r+b") as f:
            data = f.read()
            at = data.index(b"a.txt") + 5 + 400  # inside a.txt's packed data
            f.seek(at)
            f.write(bytes([data[at] ^ 0x55]))
        dest = self.path("dest")
        r = run_exe(exe, "-s", "-d" + to_windows(dest), timeout=60)
        self.assertEqual(r.code, 3, r.stdout)
        self.assertTrue(any("a.txt" in e for e in r.errors), r.errors)
        self.assertFalse(os.path.exists(os.path.join(dest, "a.txt")))
        with open(os.path.join(dest, "b.txt"), "rb") as f:
            self.assertEqual(f.read(), b"kept\n" * 1000)


if __name__ == "__main__":
    unittest.main()
