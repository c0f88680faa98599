"""Damaged installers through the real module: installers of every method
(stored, LZ, solid, PPM, encrypted) cut short inside the archive and with
bytes flipped there. Every run ends by itself, with a non-zero code unless
the damage changed nothing, and leaves only whole files in the destination."""
import os
import random
import unittest

import rawarchive as ra
from harness import WineTest, file_contents, run_exe, to_windows


class DamagedInstallers(WineTest):
    def test_cut_and_flipped_installers_end_cleanly(self):
        rng = random.Random(5)
        words = b"zek pack installer folder file time archive volume model window".split()
        files = {
            "notes.txt": b"\n".join(b" ".join(rng.choice(words) for _ in range(10)) for _ in range(300)),
            "sub/data.bin": bytes(rng.getrandbits(8) for _ in range(2000)) * 3,
        }
        src = self.make_tree(files)
        # Fixed times: the installers, and so the places damaged, are the
        # same on every machine.
        for root, dirs, names in os.walk(src):
            for n in dirs + names:
                os.utime(os.path.join(root, n), (1_600_000_000, 1_600_000_000))
        with open(self.path("pw.txt"), "w") as f:
            f.write("sweep\n")
        contents = set(files.values())
        kinds = [
            ("stored", ["--store"], []),
            ("lz", [], []),
            ("solid", ["--level", "5", "--solid"], []),
            ("ppm", ["--ppm"], []),
            ("encrypted", ["--password-file", self.path("pw.txt"), "--encrypt-headers"], ["-psweep"]),
        ]
        for name, options, switches in kinds:
            exe = self.installer(src, name=name + ".exe", extra=options)
            with open(exe, "rb") as f:
                whole = f.read()
            start = whole.index(ra.MARKER)
            # A few places each (a run under Wine takes seconds); zekpack's
            # own sweep covers many more offsets of the same archives.
            damaged = [("cut at %d" % c, whole[:c]) for c in
                       sorted({start + 20, rng.randrange(start, len(whole))})]
            damaged += [("byte %d flipped" % i, whole[:i] + bytes([whole[i] ^ 0x5A]) + whole[i + 1:])
                        for i in (rng.randrange(start, len(whole)) for _ in range(2))]
            for what, data in damaged:
                with self.subTest(kind=name, damage=what):
                    bad = self.path("bad.exe")
                    with open(bad, "wb") as f:
                        f.write(data)
                    dest = self.path("dest-%s-%s" % (name, what.replace(" ", "_")))
                    r = run_exe(bad, "-s", "-d" + to_windows(dest), *switches, timeout=60)
                    left = file_contents(dest)
                    if r.code == 0 and "flipped" in what:
                        # The flip hit bytes no check covers and that change
                        # nothing (the tail of a range-coded stream, the end
                        # block): success is right only with the exact tree.
                        self.assertEqual(left, files)
                        continue
                    self.assertIn(r.code, (1, 2, 3, 255), r.stdout)
                    for rel, data in left.items():
                        self.assertIn(data, contents, "a partial %s" % rel)


if __name__ == "__main__":
    unittest.main()
