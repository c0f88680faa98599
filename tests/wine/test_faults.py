"""Faults of the machine under the real module: a disk that fills in the
middle of an extraction. The destination is a small file system of its own
(tmpfs, which needs the right to mount; the test is skipped without it),
reached through a drive letter of the prefix."""
import os
import random
import subprocess
import unittest

from harness import PREFIX, WineTest, ensure_prefix, file_contents, run_exe


class DiskFull(WineTest):
    def setUp(self):
        super().setUp()
        self.small = self.path("small")
        os.makedirs(self.small)
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.small], capture_output=True,
                           text=True)
        if p.returncode != 0:
            self.skipTest("cannot mount a small file system here: %s" % p.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.small])
        ensure_prefix()
        # Drive M: of the prefix is the small file system.
        self.drive = os.path.join(PREFIX, "dosdevices", "m:")
        if os.path.lexists(self.drive):
            os.unlink(self.drive)
        os.symlink(self.small, self.drive)
        self.addCleanup(os.unlink, self.drive)

    def test_a_full_disk_ends_the_run_with_5_and_no_partial_file(self):
        rng = random.Random(4)
        # One type, so that the solid stream keeps this order too.
        files = {
            "a.bin": b"first file\r\n" * 20,
            "b.bin": bytes(rng.getrandbits(8) for _ in range(200_000)),
            "c.bin": bytes(rng.getrandbits(8) for _ in range(2_000_000)),  # more than is free
            "d.bin": b"never reached\r\n",
        }
        src = self.make_tree(files)
        for extra in (["--store"], ["--level", "3", "--solid"]):
            with self.subTest(extra=extra):
                for n in os.listdir(self.small):
                    os.unlink(os.path.join(self.small, n))
                exe = self.installer(src, extra=extra)
                r = run_exe(exe, "-s", "-dM:\\", timeout=120)
                self.assertEqual(r.code, 5, r.stdout)
                self.assertIn("Write error in the file c.bin. Probably the disk is full", r.errors)
                self.assertEqual(file_contents(self.small), {"a.bin": files["a.bin"], "b.bin": files["b.bin"]})


if __name__ == "__main__":
    unittest.main()
