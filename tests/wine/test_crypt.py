"""Encrypted installers under Wine: both key derivations, with and without
encrypted headers (and then an encrypted script), extract with -p and
without a prompt; a wrong -p password is exit code 3 and leaves no file.

ZEK_MODULE and ZEK_ZEKPACK choose other builds than build/win32 and
build/test."""
import os
import unittest

from harness import PACED, WineTest, run_exe, to_windows, tree_files

# 32 characters: the older derivation alters its input for this one.
PASSWORD = "OpenSesame-0123456789-abcdefghij"
# For the memory scan: no piece of it is a common run of characters (an
# alphabet or the digits) that the process holds anyway.
SCAN_PASSWORD = "Qx7!vB#2mK9$pL4&nR8*wT1^zY6%jH3@"


class EncryptedInstallers(WineTest):
    FILES = {"app.txt": "application\r\n", "docs/readme.txt": "read me " * 5000, "empty.dat": ""}

    def sealed(self, version, headers, script=None, module=None, password=PASSWORD):
        src = self.make_tree(self.FILES, root="src%s%d" % (version, headers))
        pw = self.path("pw.txt")
        with open(pw, "w") as f:
            f.write(password + "\n")
        extra = ["--password-file", pw, "--key-version", version] + (["--encrypt-headers"] if headers else [])
        if script is not None:
            script_file = self.path("script.txt")
            with open(script_file, "wb") as f:
                f.write(script.encode("latin-1"))
            extra += ["--script", script_file]
        kw = {"module": module} if module else {}
        return src, self.installer(src, name="setup%s%d.exe" % (version, headers), extra=extra, **kw)

    def test_both_derivations_with_and_without_encrypted_headers(self):
        for version in ("29", "36"):
            for headers in (False, True):
                with self.subTest(version=version, headers=headers):
                    src, exe = self.sealed(version, headers)
                    dest = self.path("dest%s%d" % (version, headers))
                    # -s1 has no window to own a prompt: a prompt would hang
                    # until the time limit.
                    r = run_exe(exe, "-s1", "-d" + to_windows(dest), "-p" + PASSWORD, timeout=60)
                    self.assertEqual(r.code, 0, r.stdout + r.stderr)
                    self.assert_same_tree(src, dest)

    def test_encrypted_script_is_read_with_the_run_password(self):
        dest = self.path("from script")
        src, exe = self.sealed("36", True, script="Silent=1\r\nPath=%s\r\n" % to_windows(dest))
        r = run_exe(exe, "-s1", "-p" + PASSWORD, timeout=60)
        self.assertEqual(r.code, 0, r.stdout + r.stderr)
        self.assert_same_tree(src, dest)

    @unittest.skipUnless(os.path.exists(PACED), "needs the paced test build of the module")
    def test_no_copy_of_the_password_is_left_at_the_end(self):
        # The test build looks through its writable memory at the end of the
        # run for the password, in bytes and as UTF-16, outside the -p
        # argument of the command line itself. It learns the password from
        # ZEK_TEST_SECRET, every byte complemented, so no copy comes from there.
        hidden = bytes(~b & 0xFF for b in SCAN_PASSWORD.encode()).hex()
        for version, headers in (("36", True), ("29", False)):
            with self.subTest(version=version, headers=headers):
                src, exe = self.sealed(version, headers, module=PACED, password=SCAN_PASSWORD)
                dest = self.path("scan%s%d" % (version, headers))
                r = run_exe(exe, "-s1", "-d" + to_windows(dest), "-p" + SCAN_PASSWORD, timeout=60,
                            env={"ZEK_TEST_SECRET": hidden})
                self.assertEqual(r.code, 0, r.stdout + r.stderr)
                self.assert_same_tree(src, dest)
                self.assertIn("secret copies: 0", r.lines, r.stdout)

    def test_wrong_password_is_exit_code_3_and_leaves_no_file(self):
        for headers in (False, True):
            with self.subTest(headers=headers):
                src, exe = self.sealed("29", headers)
                dest = self.path("wrong%d" % headers)
                r = run_exe(exe, "-s1", "-d" + to_windows(dest), "-pnot-the-password", timeout=60)
                self.assertEqual(r.code, 3, r.stdout + r.stderr)
                files = {f for f in tree_files(dest) if not f.endswith("/")} if os.path.isdir(dest) else set()
                # The empty file is stored plain: no data, nothing to hide.
                self.assertEqual(files, set() if headers else {"empty.dat"})


if __name__ == "__main__":
    unittest.main()
