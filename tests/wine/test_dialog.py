"""The start dialog under Xvfb, driven by zekdriver.exe: the silent modes,
Cancel before and during extraction, the closing summaries, the destination
checks and the elevated restart."""
import os
import random
import shutil
import signal
import subprocess
import unittest

import rawarchive as ra
from harness import DRIVER, MODULE, PACED, WineTest, ensure_prefix, run_exe, start_xvfb, to_windows, tree_files, wine_env

TITLE = "Zekpack self-extracting archive"
STRINGS = {
    127: "Errors encountered while performing the operation\\nLook at the information window for more details",
    130: "folder is not accessible",
    131: "Some files could not be created.\\nPlease close all applications, reboot Windows and restart this "
         "installation",
    132: "Some installation files are corrupt.\\nPlease download a fresh copy and retry the installation",
}


def can_make_immutable(path):
    os.makedirs(path, exist_ok=True)
    ok = subprocess.run(["chattr", "+i", path], capture_output=True).returncode == 0
    return ok


@unittest.skipUnless(shutil.which("Xvfb") and os.path.exists(DRIVER), "needs Xvfb and zekdriver.exe")
class DialogBase(WineTest):
    """A display of its own for the class, programs started on it with a time
    limit, and the driver."""
    @classmethod
    def setUpClass(cls):
        ensure_prefix()
        cls.xvfb, cls.display = start_xvfb()

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait(timeout=10)

    def tearDown(self):
        for p in getattr(self, "procs", []):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        for path in getattr(self, "immutable", []):
            subprocess.run(["chattr", "-i", path], capture_output=True)
        super().tearDown()

    def start(self, exe, *args, timeout=90, env=None):
        """Starts a program under Wine on the test display (env: variables to
        add); every run has a time limit."""
        p = subprocess.Popen(["timeout", "-k", "5", str(timeout), "wine", exe, *args],
                             env=dict(wine_env(self.display), **(env or {})),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.procs = getattr(self, "procs", []) + [p]
        return p

    def finish(self, p, timeout=90):
        out, _ = p.communicate(timeout=timeout)
        out = out.decode("latin-1").replace("\r", "")
        return p.returncode, [l for l in out.split("\n") if l]

    def watch_for_no_window(self, program):
        """Runs program (a started module) to its end while a watcher fails
        on any window that becomes visible; returns the module's code and lines."""
        stop = self.path("watched-%d" % len(getattr(self, "procs", [])))
        watcher = self.start(DRIVER, "none=" + to_windows(stop), timeout=120)
        code, lines = self.finish(program())
        with open(stop, "w"):
            pass
        wcode, wlines = self.finish(watcher)
        os.remove(stop)
        self.assertEqual(wcode, 0, wlines)
        return code, lines

    def drive(self, *steps):
        """Runs the driver's steps; returns its lines and fails the test when a step failed."""
        code, lines = self.finish(self.start(DRIVER, *steps, timeout=60), timeout=90)
        self.assertEqual(code, 0, "\n".join(lines))
        return lines

    def text_of(self, lines, control):
        prefix = "%d=" % control
        return [l[len(prefix):] for l in lines if l.startswith(prefix)]

    def small_installer(self, name="setup.exe", *blocks):
        blocks = blocks or (ra.folder("docs"), ra.stored_file("docs/a.txt", b"abc"), ra.stored_file("b.bin", b"x" * 5000))
        return ra.installer(MODULE, ra.archive(*blocks), self.path(name))

    def large_installer(self, count, size):
        """count stored files of size bytes each behind the paced module: its
        extraction takes seconds whatever the machine, so a test meets it
        at the moment it chooses."""
        out = self.path("large.exe")
        chunk = os.urandom(1 << 20)
        data = (chunk * (size // len(chunk) + 1))[:size]
        with open(PACED, "rb") as f, open(out, "wb") as o:
            o.write(f.read() + ra.MARKER + ra.main_header())
            for i in range(count):
                o.write(ra.stored_file("part%02d.bin" % i, data))
            o.write(ra.end_header())
        return out, data


class DialogTest(DialogBase):
    # ---- silent modes ----

    def test_silent_mode_1_never_shows_a_window(self):
        cases = [
            ("good", (), 0, set()),
            ("bad CRC", (ra.stored_file("bad.txt", b"hello", file_crc=1),), 3, {"CRC failed in bad.txt"}),
            ("fatal", (ra.stored_file("con.txt", b"x"),), 5,
             {"Write error in the file con.txt. Probably the disk is full"}),
        ]
        for what, blocks, code, errors in cases:
            with self.subTest(what):
                exe = self.small_installer(what.replace(" ", "_") + ".exe", *blocks)
                dest = self.path("dest-" + what.replace(" ", "_"))
                got, lines = self.watch_for_no_window(lambda: self.start(exe, "-s", "-d" + to_windows(dest)))
                self.assertEqual(got, code, lines)
                self.assertEqual({l[len("error: "):] for l in lines if l.startswith("error: ")}, errors)
                if code == 0:
                    self.assertEqual(tree_files(dest), {"docs/", "docs/a.txt", "b.bin"})

    def test_silent_mode_2_shows_the_dialog_and_installs_by_itself(self):
        exe, data = self.large_installer(8, 2 << 20)
        dest = self.path("dest")
        driver = self.start(DRIVER, "wait=" + TITLE, "gone")
        module = self.start(exe, "-s2", "-d" + to_windows(dest))
        code, lines = self.finish(module)
        self.assertEqual(code, 0, lines)
        dcode, dlines = self.finish(driver)
        self.assertEqual(dcode, 0, dlines)
        self.assertEqual(lines, ["Extracting part%02d.bin" % i for i in range(8)])
        for i in range(8):
            self.assertEqual(os.path.getsize(os.path.join(dest, "part%02d.bin" % i)), len(data))

    def test_interactive_run_without_a_display_does_not_claim_success(self):
        exe = self.small_installer()
        dest = self.path("dest")
        cases = [("interactive", [], 2, False), ("silent", ["-s"], 0, True), ("silent 2", ["-s2"], 0, True)]
        for what, switches, code, extracted in cases:
            with self.subTest(what):
                r = run_exe(exe, *switches, "-d" + to_windows(dest), timeout=30)
                self.assertEqual(r.code, code, r.stdout)
                self.assertEqual(os.path.exists(os.path.join(dest, "b.bin")), extracted)

    def test_browse_puts_the_chosen_folder_into_the_destination_box(self):
        exe = self.small_installer()
        module = self.start(exe, "-d" + to_windows(self.path("dest")))
        self.drive("wait=" + TITLE, "click=102")
        picker = self.drive("wait=Browse for Folder", "texts", "click=1", "gone")  # OK on the first folder
        self.assertTrue(any(l.endswith("=Select destination folder") for l in picker), picker)
        lines = self.drive("wait=" + TITLE, "text=101", "click=2", "gone")
        self.assertTrue(self.text_of(lines, 101)[0].endswith("\\Desktop"), lines)
        code, out = self.finish(module)
        self.assertEqual(code, 255, out)

    # ---- Cancel ----

    def test_cancel_before_install_extracts_nothing(self):
        exe = self.small_installer()
        dest = self.path("dest")
        module = self.start(exe, "-d" + to_windows(dest))
        lines = self.drive("wait=" + TITLE, "text=101", "text=103", "text=1", "click=2", "gone")
        self.assertEqual(self.text_of(lines, 101), [to_windows(dest)])
        intro = self.text_of(lines, 103)[0]
        self.assertTrue(intro.startswith("Press Install button to start extraction."), intro)
        self.assertIn("created automatically before extraction.", intro)
        self.assertNotIn("<", intro)
        self.assertEqual(self.text_of(lines, 1), ["Install"])
        code, out = self.finish(module)
        self.assertEqual(code, 255, out)
        self.assertFalse(os.path.exists(dest))

    def test_cancel_during_extraction_leaves_only_whole_files(self):
        exe, data = self.large_installer(12, 4 << 20)
        dest = self.path("dest")
        module = self.start(exe, "-d" + to_windows(dest))
        self.drive("wait=" + TITLE, "click=1", "progress=10", "enabled=1", "click=2", "gone")
        code, lines = self.finish(module)
        self.assertEqual(code, 255, lines)
        left = sorted(os.listdir(dest))
        self.assertLess(len(left), 12, "the extraction ended before Cancel")
        for name in left:
            self.assertEqual(os.path.getsize(os.path.join(dest, name)), len(data), name)
        self.assertEqual(left, ["part%02d.bin" % i for i in range(len(left))])

    def test_cancel_at_random_moments_leaves_only_whole_files(self):
        # Moments drawn anew on every run (the seed is in the message of a
        # failure); the paced extraction takes seconds, so any of them comes
        # before the end.
        seed = random.randrange(1 << 30)
        moments = sorted(random.Random(seed).sample(range(1, 90), 3))
        exe, data = self.large_installer(12, 4 << 20)
        for moment in moments:
            with self.subTest(moment=moment, seed=seed):
                dest = self.path("dest-%d" % moment)
                module = self.start(exe, "-d" + to_windows(dest))
                self.drive("wait=" + TITLE, "click=1", "progress=%d" % moment, "enabled=1", "click=2", "gone")
                code, lines = self.finish(module)
                self.assertEqual(code, 255, lines)
                left = sorted(os.listdir(dest))
                self.assertLess(len(left), 12, "the extraction ended before Cancel")
                self.assertEqual(left, ["part%02d.bin" % i for i in range(len(left))])
                for name in left:
                    with open(os.path.join(dest, name), "rb") as f:
                        self.assertTrue(f.read() == data, name)

    # ---- failures ----

    def test_failed_runs_end_with_their_summary_and_close(self):
        cases = [
            ("bad CRC", [ra.stored_file("bad.txt", b"hello", file_crc=1)], 3, 132, "CRC failed in bad.txt"),
            ("file for a folder", [ra.folder("d"), ra.stored_file("d/x.txt", b"x")], 9, 131, "Cannot create folder d"),
            ("unknown method", [ra.stored_file("p.bin", b"zz", method=0x33)], 1, 127, "Unknown method in p.bin"),
        ]
        for what, blocks, code, summary, error in cases:
            with self.subTest(what):
                exe = self.small_installer(what.replace(" ", "_") + ".exe", *blocks)
                dest = self.path("dest-" + what.replace(" ", "_"))
                os.makedirs(dest)
                if code == 9:
                    with open(os.path.join(dest, "d"), "wb") as f:
                        f.write(b"keep")
                module = self.start(exe, "-s2", "-d" + to_windows(dest))
                if code == 9:
                    # The file in the folder's place is offered for replacing
                    # first; No keeps it, and the folder cannot be made.
                    self.drive("wait=Confirm file replace", "click=109", "gone")
                box = self.drive("wait=Error", "texts", "click=1", "gone")
                self.assertIn("65535=" + STRINGS[summary], box)
                lines = self.drive("wait=" + TITLE, "text=1", "enabled=1", "enabled=101", "text=103", "click=1",
                                   "gone")
                self.assertEqual(self.text_of(lines, 1), ["Close"])
                self.assertIn("1 enabled=1", lines)
                self.assertIn("101 enabled=0", lines)  # -s2: the destination cannot be edited
                self.assertIn(error, self.text_of(lines, 103)[0])
                got, out = self.finish(module)
                self.assertEqual(got, code, out)
                self.assertIn("error: " + error, out)

    def test_fatal_error_shows_the_final_state(self):
        # A device name cannot be written: the run ends early, the dialog
        # stays with Close (enabled again) until it is pressed.
        exe = self.small_installer("device.exe", ra.stored_file("a.txt", b"a"), ra.stored_file("con.txt", b"x"))
        dest = self.path("dest")
        module = self.start(exe, "-s2", "-d" + to_windows(dest))
        lines = self.drive("wait=" + TITLE, "waittext=1:Close", "enabled=1", "text=103", "click=1", "gone")
        self.assertIn("1 enabled=1", lines)
        log = self.text_of(lines, 103)[0]
        self.assertIn("Extracting a.txt", log)
        self.assertIn("Write error in the file con.txt", log)
        code, out = self.finish(module)
        self.assertEqual(code, 5, out)

    # ---- destination ----

    def test_destination_below_a_file_is_not_accessible(self):
        exe = self.small_installer()
        with open(self.path("plain"), "wb") as f:
            f.write(b"x")
        dest = self.path("plain", "sub")
        quoted = '"%s"' % to_windows(dest)
        with self.subTest("silent"):
            code, lines = self.watch_for_no_window(lambda: self.start(exe, "-s", "-d" + to_windows(dest)))
            self.assertEqual(code, 1, lines)
            self.assertEqual(lines, ["error: %s folder is not accessible" % quoted])
        with self.subTest("shown"):
            module = self.start(exe, "-s2", "-d" + to_windows(dest))
            box = self.drive("wait=Error", "texts", "click=1", "gone")
            self.assertIn("65535=%s\\n%s" % (quoted, STRINGS[130]), box)
            code, lines = self.finish(module)
            self.assertEqual(code, 1, lines)
        self.assertEqual(sorted(os.listdir(self.work)), ["plain", "setup.exe"])

    def test_denied_destination_restarts_elevated(self):
        # A folder that even root cannot write into (immutable): the module
        # starts itself again through "runas" (Wine starts it as it is); the
        # copy cannot elevate again and says the folder is not accessible.
        # A -p password reaches the copy through shared memory, never its
        # command line or environment: with encrypted headers a copy without
        # it would ask for it before anything else.
        locked = self.path("locked")
        if not can_make_immutable(locked):
            self.skipTest("chattr +i is not available")
        self.immutable = [locked]
        password = "Se cret"
        pw = self.path("pw.txt")
        with open(pw, "w") as f:
            f.write(password + "\n")
        sealed = self.installer(self.make_tree({"a.txt": "a"}), name="sealed.exe",
                                extra=["--password-file", pw, "--encrypt-headers"])
        dest = os.path.join(locked, "app dir")
        cases = [
            ("password from -p goes along", sealed, ["-p" + password, "-sp/q x"], ["-sp/q x"]),
            ("no password", self.small_installer(), [], ["-sp"]),
        ]
        for what, exe, extra, forwarded in cases:
            with self.subTest(what):
                module = self.start(exe, "-s2", "-d" + to_windows(dest), *extra)
                box = self.drive("wait=Error", "texts")
                self.assertIn('65535="%s"\\n%s' % (to_windows(dest), STRINGS[130]), box)
                copies = [(pid, c) for pid, c in self.command_lines(with_pid=True) if c[1:2] and c[1].startswith("-el")]
                self.assertEqual(len(copies), 1, copies)
                pid, args = copies[0]
                with open("/proc/%s/environ" % pid, "rb") as f:
                    environment = f.read()
                self.drive("wait=Error", "click=1", "gone")
                if extra:
                    self.assertRegex(args[1], r"^-el:ZekSfx\.\d+\.\d+$")
                else:
                    self.assertEqual(args[1], "-el")
                self.assertEqual(args[2:], ["-s2", "-d" + to_windows(dest)] + forwarded)
                self.assertNotIn(password.encode(), environment)
                code, lines = self.finish(module)
                self.assertEqual(code, 1, lines)  # the copy's code: a failure is never reported as success

    def command_lines(self, with_pid=False):
        """Argument lists of the running installers of this test."""
        out = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().decode("utf-8", "replace").split("\0")
            except OSError:
                continue
            while args and args[-1] == "":
                args.pop()
            if args and args[0].startswith("Z:") and args[0].endswith(".exe"):
                out.append((pid, args) if with_pid else args)
        return out


if __name__ == "__main__":
    unittest.main()
