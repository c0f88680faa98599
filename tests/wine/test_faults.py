"""Faults of the machine under the real module: a disk that fills in the
middle of an extraction, and an installer whose disk fails to read. Each
fault lives on a file system of its own (tmpfs; FUSE), which needs the
right to mount (the test is skipped without it), reached through a drive
letter of the prefix. For the full disk the module asks Retry or Cancel;
the driver answers."""
import os
import random
import shutil
import subprocess
import time
import unittest

from harness import MODULE, PREFIX, file_contents, to_windows
from test_dialog import DialogBase

QUESTION = "Write error in the file c.bin. Probably the disk is full"


def map_drive(test, letter, folder):
    """Drive letter: of the prefix shows folder for the rest of the test."""
    link = os.path.join(PREFIX, "dosdevices", letter + ":")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(folder, link)
    test.addCleanup(os.unlink, link)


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
        map_drive(self, "m", self.small)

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


class ReadError(DialogBase):
    """The installer lies on a disk that fails every read from a given
    offset on (a FUSE file system, tests/wine/eiofs.py)."""

    def mount_failing(self, folder, name, offset, letter):
        fusermount = shutil.which("fusermount3")
        if fusermount is None or not os.path.exists("/dev/fuse"):
            self.skipTest("no FUSE here")
        mnt = self.path("failing-" + letter)
        os.makedirs(mnt)
        fs = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "eiofs.py"), folder, mnt,
                               name, str(offset)], stderr=subprocess.PIPE, start_new_session=True)
        def unmount():
            subprocess.run([fusermount, "-u", "-z", mnt])
            try:
                fs.wait(10)
            except subprocess.TimeoutExpired:
                fs.kill()
                fs.wait()
        self.addCleanup(unmount)
        for _ in range(100):
            if os.path.exists(os.path.join(mnt, name)) or fs.poll() is not None:
                break
            time.sleep(0.05)
        if not os.path.exists(os.path.join(mnt, name)):
            self.skipTest("cannot mount a FUSE file system here: %s" % fs.stderr.read().decode().strip())
        map_drive(self, letter, mnt)

    def test_a_read_error_ends_with_2_and_keeps_only_whole_files(self):
        rng = random.Random(8)
        files = {"a.bin": bytes(rng.getrandbits(8) for _ in range(100_000)),
                 "b.bin": bytes(rng.getrandbits(8) for _ in range(2_000_000))}
        src = self.make_tree(files)
        for letter, extra in (("n", ["--store"]), ("o", ["--level", "1", "--solid"])):
            with self.subTest(extra=extra):
                folder = self.path("disk-" + letter)
                os.makedirs(folder)
                self.installer(src, name=os.path.join(folder, "setup.exe"), extra=extra)
                # The failure starts in the middle of b.bin's data.
                self.mount_failing(folder, "setup.exe", os.path.getsize(MODULE) + 1_100_000, letter)
                dest = self.path("dest-" + letter)
                exe = letter.upper() + ":\\setup.exe"
                code, lines = self.watch_for_no_window(lambda: self.start(exe, "-s", "-d" + to_windows(dest)))
                self.assertEqual(code, 2, lines)
                self.assertIn("error: Read error in the file " + exe, lines)
                self.assertEqual(file_contents(dest), {"a.bin": files["a.bin"]})


if __name__ == "__main__":
    unittest.main()
