"""End-to-end helpers: build installers with zekpack and run them under Wine.

One 32-bit Wine prefix serves the whole test run (made once, about 10 s);
every test works in a fresh folder of its own. Every run has a time limit,
crash dialogs are off, and no test waits on a window nobody closes."""
import os
import select
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# ZEK_MODULE points the tests at another build of the module; the dialog
# driver is built next to it.
MODULE = os.environ.get("ZEK_MODULE", os.path.join(ROOT, "build", "win32", "zeksfx.exe"))
DRIVER = os.path.join(os.path.dirname(MODULE), "zekdriver.exe")
# The test build whose data path waits at every poll (a slow extraction).
PACED = os.path.join(os.path.dirname(MODULE), "zeksfx-paced.exe")
# zekpack of the sanitized test build.
ZEKPACK = os.environ.get("ZEK_ZEKPACK", os.path.join(ROOT, "build", "test", "zekpack"))
PREFIX = os.environ.get("ZEK_TEST_PREFIX", os.path.join(ROOT, "build", "wine-tests", "prefix"))


def wine_env(display=None):
    env = dict(os.environ)
    env.update(
        WINEDEBUG="-all",
        WINEARCH="win32",
        WINEPREFIX=PREFIX,
        WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d",
        LANG="C.UTF-8",
    )
    if display:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    return env


def ensure_prefix():
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        os.makedirs(PREFIX, exist_ok=True)
        env = wine_env()
        subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=180)
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    # Wine links the user's shell folders (Desktop, Documents, ...) to the
    # Linux home: the tests get folders of their own inside the prefix.
    users = os.path.join(PREFIX, "drive_c", "users")
    for user in os.listdir(users) if os.path.isdir(users) else []:
        for name in os.listdir(os.path.join(users, user)):
            folder = os.path.join(users, user, name)
            if os.path.islink(folder):
                os.unlink(folder)
                os.makedirs(folder)


def start_xvfb():
    """A private X server on a display number it chooses itself
    (-displayfd); returns (process, ":N"), or raises SkipTest."""
    if not shutil.which("Xvfb"):
        raise unittest.SkipTest("needs Xvfb")
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    ready, _, _ = select.select([read], [], [], 15)
    while ready and not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
        ready, _, _ = select.select([read], [], [], 15)
    os.close(read)
    if not number.strip():
        proc.kill()
        proc.wait()
        raise unittest.SkipTest("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def shell_folder(*parts):
    """A folder of the prefix's user as Linux sees it (Desktop, AppData/...)."""
    users = os.path.join(PREFIX, "drive_c", "users")
    user = next(u for u in sorted(os.listdir(users)) if u != "Public")
    return os.path.join(users, user, *parts)


def to_windows(path):
    """The path as a program under Wine sees it (Z: is the Linux root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Result:
    def __init__(self, code, stdout, stderr):
        self.code, self.stdout, self.stderr = code, stdout, stderr

    @property
    def lines(self):
        return [l for l in self.stdout.replace("\r", "").split("\n") if l]

    @property
    def errors(self):
        return [l[len("error: "):] for l in self.lines if l.startswith("error: ")]


def run_exe(exe, *args, timeout=60, display=None, cwd=None, env=None):
    """Runs a Windows program (env: variables to add); returns its exit code
    (low byte) and output."""
    ensure_prefix()
    cmd = ["timeout", "-k", "5", str(timeout), "wine", exe, *args]
    p = subprocess.run(cmd, env=dict(wine_env(display), **(env or {})), cwd=cwd, capture_output=True,
                       timeout=timeout + 30)
    stderr = p.stderr.decode("utf-8", "replace")
    stderr = "\n".join(l for l in stderr.splitlines() if "Read access denied for device" not in l)
    return Result(p.returncode, p.stdout.decode("latin-1"), stderr)


def zekpack(*args, check=True):
    p = subprocess.run([ZEKPACK, *args], capture_output=True, text=True, timeout=120)
    if check and p.returncode != 0:
        raise AssertionError("zekpack %s failed (%d): %s" % (" ".join(args), p.returncode, p.stderr))
    return p


class WineTest(unittest.TestCase):
    """A test with a scratch folder of its own."""

    def setUp(self):
        base = os.path.join(ROOT, "build", "wine-tests", "work")
        os.makedirs(base, exist_ok=True)
        self.work = tempfile.mkdtemp(prefix=self.id().split(".")[-1] + "-", dir=base)

    def tearDown(self):
        for dirpath, dirnames, filenames in os.walk(self.work):
            for n in dirnames + filenames:
                try:
                    os.chmod(os.path.join(dirpath, n), 0o755)
                except OSError:
                    pass
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def make_tree(self, files, root="src"):
        """files: {relative path: bytes or str}; a path ending in / is a folder."""
        base = self.path(root)
        os.makedirs(base, exist_ok=True)
        for name, data in files.items():
            full = os.path.join(base, name)
            if name.endswith("/") or data is None:
                os.makedirs(full, exist_ok=True)
                continue
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data.encode() if isinstance(data, str) else data)
        return base

    def installer(self, src, name="setup.exe", extra=(), module=MODULE):
        out = self.path(name)
        zekpack("create", "-o", out, "--module", module, *extra, *sorted(
            os.path.join(src, n) for n in os.listdir(src)))
        return out

    def assert_same_tree(self, a, b):
        def listing(root):
            items = {}
            for dirpath, dirnames, filenames in os.walk(root):
                for n in dirnames:
                    items[os.path.relpath(os.path.join(dirpath, n), root) + "/"] = None
                for n in filenames:
                    with open(os.path.join(dirpath, n), "rb") as f:
                        items[os.path.relpath(os.path.join(dirpath, n), root)] = f.read()
            return items
        self.assertEqual(listing(a), listing(b))


def file_contents(root):
    """{relative path: bytes} of the files below root (none when it is missing)."""
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(dirpath, n), "rb") as f:
                out[os.path.relpath(os.path.join(dirpath, n), root)] = f.read()
    return out


def tree_files(root):
    out = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames:
            out.add(os.path.relpath(os.path.join(dirpath, n), root) + "/")
        for n in filenames:
            out.add(os.path.relpath(os.path.join(dirpath, n), root))
    return out
