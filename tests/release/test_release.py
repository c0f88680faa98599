"""What users run, as they get it: build/release installed with
`cmake --install` into a temporary prefix, and the Debian package of
scripts/package unpacked with dpkg-deb. Each zekpack, run from a folder
outside the source tree, builds an installer of a folder outside the tree
with the module it finds itself; the installer runs silently under Wine and
must install the same tree. The manual page shows with man.

Run: python3 tests/release/test_release.py [unittest args]
(build/release must be built: scripts/build)"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RELEASE = os.path.join(ROOT, "build", "release")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
INSTALLED = {"bin/zekpack", "share/zekpack/zeksfx.exe", "share/zekpack/zekpack.exe", "share/man/man1/zekpack.1",
             "share/zekpack/translations/german.txt"}
TREE = {"readme.txt": b"hello\r\n", "bin/tool.dat": bytes(range(256)) * 64, "docs/deep/notes.txt": b"x" * 3000,
        "empty/": None}


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(zekpack VERSION ([0-9.]+)", f.read()).group(1)


def files_below(root):
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        out |= {os.path.relpath(os.path.join(dirpath, n), root) for n in filenames}
    return out


def snapshot(root):
    """{relative path: content, or None for a folder}"""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames:
            out[os.path.relpath(os.path.join(dirpath, n), root) + "/"] = None
        for n in filenames:
            with open(os.path.join(dirpath, n), "rb") as f:
                out[os.path.relpath(os.path.join(dirpath, n), root)] = f.read()
    return out


class Release(unittest.TestCase):
    """A scratch folder outside the source tree for each test class."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(RELEASE, "zekpack")):
            raise unittest.SkipTest("build/release is not built (scripts/build)")
        cls.tmp = tempfile.mkdtemp(prefix="zek-release-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_builds_a_working_installer(self, prefix):
        """The zekpack of prefix/bin, started from another folder, packs a
        folder outside the tree with prefix/share/zekpack/zeksfx.exe; the
        installer installs that tree silently under Wine."""
        work = tempfile.mkdtemp(dir=self.tmp)
        src = os.path.join(work, "product")
        for rel, data in TREE.items():
            path = os.path.join(src, rel)
            os.makedirs(path if data is None else os.path.dirname(path), exist_ok=True)
            if data is not None:
                with open(path, "wb") as f:
                    f.write(data)
        elsewhere = os.path.join(work, "elsewhere")
        os.makedirs(elsewhere)
        p = subprocess.run([os.path.join(prefix, "bin", "zekpack"), "create", "-o", "setup.exe", "-C", "../product",
                            "."], cwd=elsewhere, capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        with open(os.path.join(elsewhere, "setup.exe"), "rb") as f:
            installer = f.read()
        with open(os.path.join(prefix, "share", "zekpack", "zeksfx.exe"), "rb") as f:
            module = f.read()
        self.assertTrue(installer.startswith(module), "the installer starts with the installed module")

        dest = os.path.join(work, "installed")
        windest = "Z:" + dest.replace("/", "\\")
        p = subprocess.run([WINE_RUN, os.path.join(elsewhere, "setup.exe"), "-s", "-d" + windest],
                           capture_output=True, timeout=150)
        self.assertEqual(p.returncode, 0, p.stdout.decode("latin-1") + p.stderr.decode("latin-1"))
        self.assertEqual(snapshot(dest), snapshot(src))


class Installed(Release):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = os.path.join(cls.tmp, "prefix")
        subprocess.run(["cmake", "--install", RELEASE, "--prefix", cls.prefix], check=True, capture_output=True,
                       timeout=60)

    def test_install_puts_zekpack_the_module_and_the_manual_page_under_the_prefix(self):
        self.assertEqual(files_below(self.prefix), INSTALLED)
        for name in ("zeksfx.exe", "zekpack.exe"):
            with open(os.path.join(ROOT, "build", "win32", name), "rb") as a, \
                    open(os.path.join(self.prefix, "share", "zekpack", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        p = subprocess.run([os.path.join(self.prefix, "bin", "zekpack"), "--version"], capture_output=True, text=True)
        self.assertEqual(p.stdout, "zekpack %s\n" % project_version())

    def test_installed_zekpack_builds_a_working_installer_from_any_folder(self):
        self.check_builds_a_working_installer(self.prefix)

    def test_man_shows_the_page(self):
        env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8")
        p = subprocess.run(["man", "-M", os.path.join(self.prefix, "share", "man"), "-P", "cat", "zekpack"],
                           capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        text = " ".join(re.sub(r".\x08", "", p.stdout).split())
        for shown in ("zekpack - build self-extracting installers", "--times LIST", "EXIT STATUS",
                      "zekpack %s" % project_version()):
            self.assertIn(shown, text)
        # groff finds nothing to warn about in the page.
        p = subprocess.run(["groff", "-man", "-ww", "-z", os.path.join(self.prefix, "share", "man", "man1",
                                                                      "zekpack.1")], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stderr), (0, ""))


class Packaged(Release):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = subprocess.run([os.path.join(ROOT, "scripts", "package"), "--no-build"], capture_output=True, text=True,
                           timeout=300)
        if p.returncode != 0:
            raise AssertionError("scripts/package failed: " + p.stdout + p.stderr)
        cls.deb = p.stdout.strip().splitlines()[-1]
        cls.root = os.path.join(cls.tmp, "unpacked")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=60)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_package_holds_the_installed_files_under_usr_and_needs_only_libc(self):
        self.assertEqual(files_below(self.root), {"usr/" + f for f in INSTALLED})
        self.assertEqual(self.field("Package"), "zekpack")
        self.assertEqual(self.field("Version"), project_version())
        self.assertRegex(self.field("Depends"), r"^libc6( \(>= [0-9.]+\))?$")
        self.assertEqual(self.field("Suggests"), "osslsigncode")  # for signing
        self.assertEqual(os.path.basename(self.deb), "zekpack_%s_%s.deb" % (project_version(), self.field("Architecture")))

    def test_packaged_zekpack_builds_a_working_installer(self):
        self.check_builds_a_working_installer(os.path.join(self.root, "usr"))


if __name__ == "__main__":
    os.environ.setdefault("TZ", "Europe/Berlin")
    unittest.main(verbosity=2)
