"""Installers in volumes under Wine: sets of 3 and 12 volumes in both naming
schemes extract byte for byte; a missing volume brings the next-volume
prompt, whose Cancel ends the run with code 1 and no partial file, and
whose box takes the volume from another place."""
import glob
import os
import shutil
import unittest

from harness import MODULE, WineTest, run_exe, to_windows, zekpack
from test_dialog import DialogBase

PROMPT = "Next volume is required"
# The first volume holds the module and a little data.
VOLUME_SIZE = max(128 * 1024, (os.path.getsize(MODULE) if os.path.exists(MODULE) else 0) + 32 * 1024)


def make_inputs(test, data_size):
    """A folder of stored-size random data (split across the volumes), text
    that packs well and a few small files."""
    rnd = os.urandom(data_size)
    text = "".join("line %d of a text that packs well, volume %d\n" % (i, i % 7) for i in range(4000))
    return test.make_tree({
        "big.bin": rnd[: data_size // 2],
        "docs/readme.txt": text,
        "docs/small.txt": "small",
        "z-last.bin": rnd[data_size // 2:],
    })


class VolumeSetTest(WineTest):
    def build_set(self, count, numbered):
        """A set of count volumes; returns the first volume and the inputs."""
        # Each volume after the first holds VOLUME_SIZE bytes of data, the
        # first VOLUME_SIZE less the module.
        first = VOLUME_SIZE - os.path.getsize(MODULE)
        data_size = first + (count - 2) * VOLUME_SIZE + VOLUME_SIZE // 2
        src = make_inputs(self, data_size)
        name = "setup.part1.exe" if numbered else "setup.exe"
        out = self.path(name)
        extra = ["--volume-size", str(VOLUME_SIZE)] + (["--numbered"] if numbered else [])
        zekpack("create", "-o", out, "--module", MODULE, *extra, "-C", src, ".")
        if numbered:
            names = ["setup.part1.exe"] + ["setup.part%d.zek" % i for i in range(2, count + 1)]
        else:
            names = ["setup.exe"] + ["setup.z%02d" % i for i in range(count - 1)]
        self.assertEqual(sorted(os.listdir(self.work)), sorted(names + ["src"]))
        for n in names:
            self.assertLessEqual(os.path.getsize(self.path(n)), VOLUME_SIZE, n)
        return out, src

    def test_sets_of_3_and_12_volumes_extract_byte_exact(self):
        for count in (3, 12):
            for numbered in (False, True):
                with self.subTest(count=count, numbered=numbered):
                    for n in os.listdir(self.work):
                        shutil.rmtree(self.path(n)) if os.path.isdir(self.path(n)) else os.remove(self.path(n))
                    exe, src = self.build_set(count, numbered)
                    dest = self.path("dest")
                    r = run_exe(exe, "-s", "-d" + to_windows(dest), timeout=120)
                    self.assertEqual(r.code, 0, r.stdout)
                    self.assertEqual(r.errors, [])
                    self.assert_same_tree(dest, src)


class VolumePromptTest(DialogBase):
    def three_volumes(self):
        """setup.exe, setup.z00, setup.z01, with big.bin split from the first
        into the second volume."""
        src = make_inputs(self, 2 * VOLUME_SIZE)
        exe = self.path("setup.exe")
        zekpack("create", "-o", exe, "--module", MODULE, "--volume-size", str(VOLUME_SIZE), "-C", src, ".")
        self.assertTrue(os.path.exists(self.path("setup.z01")))
        return exe, src

    def test_cancel_ends_with_code_1_and_no_partial_file(self):
        exe, src = self.three_volumes()
        os.rename(self.path("setup.z00"), self.path("elsewhere.bin"))
        dest = self.path("dest")
        module = self.start(exe, "-s", "-d" + to_windows(dest))
        lines = self.drive("wait=" + PROMPT, "text=101", "click=2", "gone")
        shown = [l[len("101="):] for l in lines if l.startswith("101=")]
        self.assertEqual(len(shown), 1, lines)
        self.assertTrue(shown[0].lower().endswith("setup.z00"), shown)
        code, out = self.finish(module)
        self.assertEqual(code, 1, out)
        self.assertIn("error: The required volume is absent", out)
        self.assertFalse(os.path.exists(os.path.join(dest, "big.bin")))
        self.assertFalse(glob.glob(os.path.join(dest, "**", "z-last.bin"), recursive=True))

    def test_volume_named_in_the_box_continues_the_run(self):
        # The further volumes are in another folder (another disk): once the
        # second is named there, the next ones are found beside it.
        exe, src = self.three_volumes()
        os.makedirs(self.path("moved"))
        for n in os.listdir(self.work):
            if n.startswith("setup.z"):
                os.rename(self.path(n), self.path("moved", n))
        dest = self.path("dest")
        module = self.start(exe, "-s", "-d" + to_windows(dest))
        self.drive("wait=" + PROMPT, "settext=101:" + to_windows(self.path("moved", "setup.z00")), "click=1",
                   "gone")
        code, out = self.finish(module)
        self.assertEqual(code, 0, out)
        self.assert_same_tree(dest, src)


if __name__ == "__main__":
    unittest.main()
