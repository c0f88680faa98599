"""The questions asked during the extraction, driven under Xvfb: the password
box (typed once for the run, Cancel, encrypted headers in silent mode), the
replace box with each of its buttons and the rename box behind it."""
import os
import stat
import unittest

from harness import MODULE, PACED, to_windows, tree_files
from test_crypt import SCAN_PASSWORD
from test_dialog import DialogBase

PASSWORD = "correct horse"
ASK_PASSWORD = "Enter password"
ASK_REPLACE = "Confirm file replace"


class PasswordPrompt(DialogBase):
    FILES = {"app.txt": "application\r\n", "docs/readme.txt": "read me " * 5000}

    def sealed(self, headers, password=PASSWORD, module=MODULE):
        src = self.make_tree(self.FILES, root="src%d" % headers)
        pw = self.path("pw.txt")
        with open(pw, "w") as f:
            f.write(password + "\n")
        extra = ["--password-file", pw] + (["--encrypt-headers"] if headers else [])
        return src, self.installer(src, name="sealed%d.exe" % headers, extra=extra, module=module)

    def test_typed_password_is_asked_once_for_the_run(self):
        # Encrypted data in silent mode 2 (owned by the start dialog), and
        # encrypted headers in silent mode 1 (a box of its own).
        for headers, mode in ((False, "-s2"), (True, "-s1")):
            with self.subTest(headers=headers):
                src, exe = self.sealed(headers)
                dest = self.path("dest%d" % headers)
                module = self.start(exe, mode, "-d" + to_windows(dest), timeout=60)
                lines = self.drive("wait=" + ASK_PASSWORD, "texts", "settext=101:" + PASSWORD, "click=1", "gone")
                shown = self.text_of(lines, 102)
                self.assertTrue(shown and shown[0].endswith("sealed%d.exe" % headers if headers else "app.txt"),
                                lines)
                # A second question would hold the run until its time limit.
                code, out = self.finish(module)
                self.assertEqual(code, 0, out)
                self.assert_same_tree(src, dest)

    def test_no_copy_of_a_typed_password_is_left_at_the_end(self):
        # The test build scans its memory at the end of the run (see
        # test_crypt); the password is typed a key at a time.
        hidden = bytes(~b & 0xFF for b in SCAN_PASSWORD.encode()).hex()
        for headers, mode in ((False, "-s2"), (True, "-s1")):
            with self.subTest(headers=headers):
                src, exe = self.sealed(headers, password=SCAN_PASSWORD, module=PACED)
                dest = self.path("scan%d" % headers)
                module = self.start(exe, mode, "-d" + to_windows(dest), timeout=60, env={"ZEK_TEST_SECRET": hidden})
                self.drive("wait=" + ASK_PASSWORD, "type=101:" + SCAN_PASSWORD, "click=1", "gone")
                code, out = self.finish(module)
                self.assertEqual(code, 0, out)
                self.assert_same_tree(src, dest)
                self.assertIn("secret copies: 0", out)

    def test_cancel_ends_the_run_with_255_and_no_file(self):
        src, exe = self.sealed(False)
        dest = self.path("dest")
        module = self.start(exe, "-s2", "-d" + to_windows(dest), timeout=60)
        self.drive("wait=" + ASK_PASSWORD, "click=2", "gone")
        code, out = self.finish(module)
        self.assertEqual(code, 255, out)
        self.assertEqual({f for f in tree_files(dest) if not f.endswith("/")} if os.path.isdir(dest) else set(),
                         set())

    def test_wrong_typed_password_is_exit_code_3_and_no_file(self):
        src, exe = self.sealed(False)
        dest = self.path("dest")
        module = self.start(exe, "-s2", "-d" + to_windows(dest), timeout=60)
        self.drive("wait=" + ASK_PASSWORD, "settext=101:not it", "click=1", "gone")
        self.drive("wait=Error", "click=1", "gone", "wait=Zekpack self-extracting archive", "click=1", "gone")
        code, out = self.finish(module)
        self.assertEqual(code, 3, out)
        self.assertEqual({f for f in tree_files(dest) if not f.endswith("/")}, set())


class ReplacePrompt(DialogBase):
    NAMES = ["1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "6.txt"]

    def prepared(self, tag):
        """An installer of six new files and a destination holding older ones."""
        src = self.make_tree({n: "new " + n for n in self.NAMES}, root="src-" + tag)
        exe = self.installer(src, name="setup-%s.exe" % tag)
        dest = self.path("dest-" + tag)
        os.makedirs(dest)
        for n in self.NAMES:
            with open(os.path.join(dest, n), "w") as f:
                f.write("previous " + n)
        return exe, dest

    def contents(self, dest):
        out = {}
        for n in sorted(os.listdir(dest)):
            with open(os.path.join(dest, n)) as f:
                out[n] = f.read()
        return out

    def answer(self, button, *then):
        return ["wait=" + ASK_REPLACE, "text=101", "text=104", "text=105", "click=%d" % button, "gone", *then]

    def test_each_button_does_what_it_says(self):
        exe, dest = self.prepared("buttons")
        os.chmod(os.path.join(dest, "1.txt"), stat.S_IRUSR)  # read-only: Yes still replaces it
        module = self.start(exe, "-s2", "-d" + to_windows(dest), timeout=90)
        lines = self.drive(
            *self.answer(108),  # 1: Yes
            *self.answer(109),  # 2: No
            *self.answer(110, "wait=Rename", "text=101", "settext=102:" + "r" * 90, "click=1", "gone"),  # 3
            *self.answer(110, "wait=Rename", "click=2", "gone"),  # 4: Rename, then Cancel: asked again
            *self.answer(109),  # 4 again: No
            *self.answer(111),  # 5: Yes to All, and 6 without a question
        )
        code, out = self.finish(module)
        self.assertEqual(code, 0, out)
        names = self.text_of(lines, 101)
        self.assertEqual([n.rsplit("\\", 1)[-1] for n in names],
                         ["1.txt", "2.txt", "3.txt", "3.txt", "4.txt", "4.txt", "5.txt"], lines)
        self.assertIn("14 bytes", self.text_of(lines, 104)[0])
        self.assertIn("9 bytes", self.text_of(lines, 105)[0])
        # The rename box takes back at most 79 characters.
        self.assertEqual(self.contents(dest), {
            "1.txt": "new 1.txt", "2.txt": "previous 2.txt", "3.txt": "previous 3.txt", "r" * 79: "new 3.txt",
            "4.txt": "previous 4.txt", "5.txt": "new 5.txt", "6.txt": "new 6.txt"})

    def test_no_to_all_and_cancel(self):
        exe, dest = self.prepared("none")
        module = self.start(exe, "-s2", "-d" + to_windows(dest), timeout=60)
        self.drive(*self.answer(112))
        code, out = self.finish(module)
        self.assertEqual(code, 1, out)  # no file extracted: a warning
        self.assertEqual(self.contents(dest), {n: "previous " + n for n in self.NAMES})

        exe, dest = self.prepared("cancel")
        module = self.start(exe, "-s2", "-d" + to_windows(dest), timeout=60)
        # Cancel ends the run; the start dialog shows its log until closed.
        self.drive(*self.answer(109), *self.answer(113), "wait=Zekpack self-extracting archive", "waittext=1:Close",
                   "click=1", "gone")
        code, out = self.finish(module)
        self.assertEqual(code, 255, out)
        self.assertEqual(self.contents(dest), {n: "previous " + n for n in self.NAMES})

    def test_sizes_of_2_gib_and_more_show_in_full(self):
        exe, dest = self.prepared("large")
        with open(os.path.join(dest, "1.txt"), "r+b") as f:
            f.truncate(3 << 30)  # sparse
        module = self.start(exe, "-s2", "-d" + to_windows(dest), timeout=60)
        lines = self.drive(*self.answer(112))
        self.finish(module)
        self.assertRegex(self.text_of(lines, 104)[0], r"^3.221.225.472 bytes$")


if __name__ == "__main__":
    unittest.main()
