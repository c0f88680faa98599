"""PPM-compressed installers under Wine: text in PPM blocks, alone, mixed
with LZ blocks in a solid stream, and with a model memory that runs out
many times over, unpacks byte for byte; damaged PPM data is a CRC error that
leaves no file behind.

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

WORDS = ("the installer writes every file of the archive into its folder and keeps its time and its "
         "attributes; a window of four megabytes holds what was decoded, a context model predicts "
         "each byte from those before it").split()


def prose(rng, n):
    out, size, line = [], 0, 0
    while size < n:
        w = WORDS[min(int(rng.expovariate(0.15)), len(WORDS) - 1)]
        if rng.random() < 0.05:
            w += "."
        out.append(w)
        line += len(w) + 1
        if line > 70:
            out.append("\r\n")
            line = 0
        size += len(w) + 1
    return " ".join(out).encode()[:n]


class PpmExtraction(WineTest):
    def installer(self, src, *options):
        out = self.path("setup.exe")
        subprocess.run([ZEKPACK, "create", "-q", "-o", out, "--module", MODULE, *options,
                        *sorted(os.path.join(src, n) for n in os.listdir(src))],
                       check=True, capture_output=True, timeout=600)
        return out

    def extract(self, exe, timeout=180):
        dest = self.path("dest")
        r = run_exe(exe, "-s", "-d" + to_windows(dest), timeout=timeout)
        self.assertEqual(r.code, 0, r.stdout + r.stderr)
        return dest

    def test_text_in_ppm_blocks_extracts_byte_exact(self):
        rng = random.Random(1)
        text = prose(rng, 1500000)
        src = self.make_tree({
            "docs/manual.txt": text,
            # The start of the text again: long repeats go out as matches.
            "docs/copy.txt": text[:400000],
            "docs/escapes.txt": bytes(range(256)) * 40 + b"\x02" * 3000,
            "empty.txt": b"",
        })
        exe = self.installer(src, "--ppm", "--ppm-order", "6", "--ppm-memory", "16")
        self.assertLess(os.path.getsize(exe), 700000)
        self.assert_same_tree(src, self.extract(exe))

    def test_solid_stream_of_ppm_and_lz_blocks_extracts_byte_exact(self):
        rng = random.Random(2)
        binary = bytes(rng.randrange(256) if i % 7 else 0 for i in range(600000))
        files = {
            # A file of a text megabyte, then binary data: PPM, then LZ.
            "mixed.dat": prose(rng, 1 << 20) + binary,
            "program.bin": binary[::-1],
            "readme.txt": prose(rng, 300000),
        }
        for i in range(20):
            files["notes/n%02d.txt" % i] = prose(rng, 100 + rng.randrange(5000))
        src = self.make_tree(files)
        exe = self.installer(src, "--solid", "--ppm-order", "4")
        self.assert_same_tree(src, self.extract(exe))

    def test_exhausted_model_memory_restarts_and_extracts_byte_exact(self):
        # 1 MB at order 16 is full after some 50 KB of this: the model
        # restarts again and again.
        rng = random.Random(3)
        data = b"".join(prose(rng, 200000) + bytes(rng.randrange(256) for _ in range(100000)) for _ in range(6))
        src = self.make_tree({"big.txt": data, "small.txt": prose(rng, 20000)})
        exe = self.installer(src, "--ppm", "--ppm-order", "16", "--ppm-memory", "1", "--solid")
        self.assert_same_tree(src, self.extract(exe))

    def test_damaged_ppm_data_is_a_crc_error(self):
        rng = random.Random(4)
        src = self.make_tree({"a.txt": prose(rng, 200000), "b.txt": b"kept\n" * 1000})
        exe = self.installer(src, "--ppm")
        with open(exe, "r+b") as f:
            data = f.read()
            at = data.index(b"a.txt") + 5 + 3000  # inside a.txt's packed data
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
