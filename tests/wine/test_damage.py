"""Damaged installers through the real module: installers of every method
(stored, LZ, solid, PPM, encrypted) and volume sets, cut short inside the
archive and with bytes flipped there. Every run ends by itself, with a
non-zero code unless the damage changed nothing, and leaves only whole files
in the destination."""
import os
import random
import signal
import unittest

import rawarchive as ra
from harness import DRIVER, MODULE, WineTest, file_contents, run_exe, to_windows, zekpack
from test_dialog import DialogBase
from test_volumes import PROMPT, VOLUME_SIZE


def fixed_times(root):
    """The same archive bytes, and so the same places damaged, on every machine."""
    for dirpath, dirs, names in os.walk(root):
        for n in dirs + names:
            os.utime(os.path.join(dirpath, n), (1_600_000_000, 1_600_000_000))


class DamagedInstallers(WineTest):
    def test_cut_and_flipped_installers_end_cleanly(self):
        rng = random.Random(5)
        words = b"zek pack installer folder file time archive volume model window".split()
        files = {
            "notes.txt": b"\n".join(b" ".join(rng.choice(words) for _ in range(10)) for _ in range(300)),
            "sub/data.bin": bytes(rng.getrandbits(8) for _ in range(2000)) * 3,
        }
        src = self.make_tree(files)
        fixed_times(src)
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


class DamagedVolumeSets(DialogBase):
    def test_cut_and_flipped_volumes_end_cleanly(self):
        # Each of the first three volumes of a stored and of a solid set is
        # cut and, in another run, has a byte flipped. Damage can make the
        # module look for a volume that is not there: its prompt (which
        # silent runs show too) is answered with Cancel by a watcher.
        rng = random.Random(11)
        text = "".join("line %d of the volume set, block %d\n" % (i, i % 13) for i in range(20000)).encode()
        noise = bytes(rng.getrandbits(8) for _ in range(2 * VOLUME_SIZE))
        files = {"a.txt": text, "big.bin": noise[:VOLUME_SIZE * 3 // 2], "z.bin": noise[VOLUME_SIZE * 3 // 2:]}
        src = self.make_tree(files)
        fixed_times(src)
        contents = set(files.values())
        for kind, options in (("stored", ["--store"]), ("solid", ["--level", "3", "--solid"])):
            folder = self.path(kind)
            os.makedirs(folder)
            exe = os.path.join(folder, "setup.exe")
            zekpack("create", "-o", exe, "--module", MODULE, "--volume-size", str(VOLUME_SIZE), *options, "-C", src, ".")
            names = ["setup.exe"] + sorted(n for n in os.listdir(folder) if n != "setup.exe")
            self.assertGreaterEqual(len(names), 3, names)
            whole = {}
            for n in names:
                with open(os.path.join(folder, n), "rb") as f:
                    whole[n] = f.read()
            for index, name in enumerate(names[:3]):
                data = whole[name]
                start = data.index(ra.MARKER) if index == 0 else 0
                places = [rng.randrange(start, len(data))]
                if index > 0:  # the marker and headers a further volume starts with
                    places.append(rng.randrange(0, 40))
                damages = [("cut at %d" % c, data[:c]) for c in (rng.randrange(start + 1, len(data)),)]
                damages += [("byte %d flipped" % i, data[:i] + bytes([data[i] ^ 0x5A]) + data[i + 1:]) for i in places]
                for what, bad in damages:
                    with self.subTest(kind=kind, volume=name, damage=what):
                        for n, d in whole.items():
                            with open(os.path.join(folder, n), "wb") as f:
                                f.write(bad if n == name else d)
                        dest = self.path("dest-%s-%d-%s" % (kind, index, what.replace(" ", "_")))
                        module = self.start(exe, "-s", "-d" + to_windows(dest))
                        watcher = self.start(DRIVER, "wait=" + PROMPT, "click=2")
                        code, out = self.finish(module, timeout=120)
                        if watcher.poll() is None:
                            os.killpg(watcher.pid, signal.SIGKILL)
                        watcher.wait()
                        left = file_contents(dest)
                        if code == 0:
                            self.assertEqual(left, files, out)
                            continue
                        self.assertIn(code, (1, 2, 3, 255), out)
                        for rel, got in left.items():
                            self.assertIn(got, contents, "a partial %s" % rel)


if __name__ == "__main__":
    unittest.main()
