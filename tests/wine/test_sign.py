"""Signed installers under Wine: the Authenticode signature that
osslsigncode appends after the archive is never taken for part of it."""
import os
import shutil
import struct
import subprocess
import unittest

from harness import MODULE, WineTest, run_exe, to_windows, zekpack

OSSLSIGNCODE = shutil.which("osslsigncode")
MARKER = b"Zek!\x1a\x07\x00"


def end_block_at(data):
    """Offset of the end block, walking the blocks after the marker."""
    at = data.index(MARKER) + 7
    while True:
        _, type_, flags, size = struct.unpack_from("<HBHH", data, at)
        if type_ == 0x7B:
            return at
        extra = struct.unpack_from("<I", data, at + 7)[0] if type_ in (0x74, 0x7A) else 0
        at += size + extra


@unittest.skipUnless(OSSLSIGNCODE and shutil.which("openssl"), "osslsigncode and openssl are needed")
class SignedInstallers(WineTest):
    def setUp(self):
        super().setUp()
        self.cert, self.key = self.path("cert.pem"), self.path("key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                        "-out", self.cert, "-days", "30", "-subj", "/CN=Zekpack Test",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True, timeout=60)
        self.src = self.make_tree({"readme.txt": "read me\r\n", "bin/tool.dat": os.urandom(300000),
                                   "docs/": None, "empty.txt": b""})

    def sign(self, path):
        zekpack("sign", path, "--sign-cert", self.cert, "--sign-key", self.key)
        verified = subprocess.run([OSSLSIGNCODE, "verify", "-in", path, "-CAfile", self.cert], capture_output=True,
                                  timeout=60)
        self.assertEqual(verified.returncode, 0, verified.stdout)
        return path

    def install(self, exe, name):
        dest = self.path(name)
        return run_exe(exe, "-s", "-d" + to_windows(dest), timeout=60), dest

    def test_signed_installer_installs_byte_exact(self):
        # In volumes only the first is a program and signed; the module
        # reads the end block before its signature and goes on to the next.
        for name, extra in (("setup.exe", []), ("split.exe", ["--store", "--volume-size", "200k"])):
            with self.subTest(extra=extra):
                out = self.path(name)
                zekpack("create", "-o", out, "--module", MODULE, "--sign-cert", self.cert, "--sign-key", self.key,
                        "--sign-name", "Test setup", *extra, "-C", self.src, ".")
                r, dest = self.install(out, name + "-dest")
                self.assertEqual((r.code, r.errors), (0, []), r.stdout)
                self.assert_same_tree(dest, self.src)

    def test_archive_without_end_block_ends_as_it_does_unsigned(self):
        plain = self.path("plain.exe")
        zekpack("create", "-o", plain, "--module", MODULE, "-C", self.src, ".")
        with open(plain, "rb") as f:
            data = f.read()
        cut = self.path("cut.exe")
        with open(cut, "wb") as f:
            f.write(data[:end_block_at(data)])
        signed = self.sign(shutil.copy(cut, self.path("cut-signed.exe")))
        unsigned_run, unsigned_dest = self.install(cut, "unsigned")
        signed_run, signed_dest = self.install(signed, "signed")
        self.assertEqual((signed_run.code, signed_run.errors), (unsigned_run.code, unsigned_run.errors),
                         signed_run.stdout)
        self.assertEqual(signed_run.code, 0)
        self.assert_same_tree(signed_dest, self.src)
        self.assert_same_tree(unsigned_dest, self.src)

    def test_signed_module_without_archive_warns_and_ends(self):
        bare = self.sign(shutil.copy(MODULE, self.path("bare.exe")))
        r = run_exe(bare, "-s", timeout=30)
        self.assertEqual(r.code, 1)
        self.assertEqual(r.errors, ["The archive is either in unknown format or damaged"])

    def test_module_signed_before_the_archive_was_appended_still_installs(self):
        # The certificate table then lies before the archive (Windows calls
        # the signature broken, but the archive is whole).
        signed_module = self.sign(shutil.copy(MODULE, self.path("module.exe")))
        out = self.path("setup.exe")
        zekpack("create", "-o", out, "--module", signed_module, "-C", self.src, ".")
        self.assertIn("before the archive, not covering it", zekpack("list", "-v", out).stdout)
        self.assertEqual(zekpack("test", "--sign-ca", self.cert, out, check=False).returncode, 10)
        r, dest = self.install(out, "dest")
        # Wine's own complaints go to stderr: keep them with a failure.
        self.assertEqual((r.code, r.errors), (0, []), r.stdout + r.stderr)
        self.assert_same_tree(dest, self.src)


if __name__ == "__main__":
    unittest.main()
