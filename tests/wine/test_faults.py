"""Faults of the machine under the real module: a disk that fills in the
middle of an extraction. The destination is a small file system of its own
(tmpfs, which needs the right to mount; the test is skipped without it),
reached through a drive letter of the prefix. The module asks Retry or
Cancel; the driver answers."""
import os
import random
import subprocess
import unittest

from harness import PREFIX, file_contents
from test_dialog import DialogBase

QUESTION = "Write error in the file c.bin. Probably the disk is full"


class DiskFull(DialogBase):
    def setUp(self):
        super().setUp()
        self.small = self.path("small")
        os.makedirs(self.small)
        p = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", self.small], capture_output=True,
                           text=True)
        if p.returncode != 0:
            self.skipTest("cannot mount a small file system here: %s" % p.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.small])
        # Drive M: of the prefix is the small file system.
        letter = os.path.join(PREFIX, "dosdevices", "m:")
        if os.path.lexists(letter):
            os.unlink(letter)
        os.symlink(self.small, letter)
        self.addCleanup(os.unlink, letter)

    def test_a_full_disk_asks_and_cancel_ends_with_5_retry_goes_on(self):
        rng = random.Random(4)
        # One type, so that the solid stream keeps this order too. c.bin does
        # not fit beside the filler, and fits once the filler is gone.
        files = {
            "a.bin": b"first file\r\n" * 20,
            "b.bin": bytes(rng.getrandbits(8) for _ in range(200_000)),
            "c.bin": bytes(rng.getrandbits(8) for _ in range(600_000)),
            "d.bin": b"after the full disk\r\n",
        }
        src = self.make_tree(files)
        filler = os.path.join(self.small, "filler")
        for extra in (["--store"], ["--level", "3", "--solid"]):
            exe = self.installer(src, extra=extra)
            for answer in ("cancel", "retry"):
                with self.subTest(extra=extra, answer=answer):
                    for n in os.listdir(self.small):
                        os.unlink(os.path.join(self.small, n))
                    with open(filler, "wb") as f:
                        f.write(b"\0" * 500_000)
                    module = self.start(exe, "-s", "-dM:\\")
                    box = self.drive("wait=Error", "texts")
                    self.assertIn("65535=" + QUESTION, box)
                    if answer == "retry":
                        os.unlink(filler)
                    self.drive("wait=Error", "click=%d" % (4 if answer == "retry" else 2), "gone")
                    code, lines = self.finish(module)
                    left = file_contents(self.small)
                    left.pop("filler", None)
                    if answer == "retry":
                        self.assertEqual(code, 0, lines)
                        self.assertEqual(left, files)
                    else:
                        self.assertEqual(code, 5, lines)
                        self.assertIn("error: " + QUESTION, lines)
                        self.assertEqual(left, {"a.bin": files["a.bin"], "b.bin": files["b.bin"]})


if __name__ == "__main__":
    unittest.main()
