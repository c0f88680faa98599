"""zekpack from the command line: create, then list/test/extract with the
core, on a tree with non-ASCII names, 100 ns times and attributes; the
bytes it writes, checked with a small independent block parser; errors.

Run: python3 tests/zekpack/test_cli.py PATH/TO/zekpack [unittest args]"""
import binascii
import fcntl
import json
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

ZEKPACK = None
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MARKER = b"Zek!\x1a\x07\x00"

# Times in both halves of the year (a zone with summer time moves the
# local offset), at 100 ns resolution, odd and even seconds.
WINTER = 1700000001_123456700   # 2023-11-14, odd second
SUMMER = 1688000000_000000100   # 2023-06-29, even second, one unit of 100 ns
OLDER = 1500000002_987654300


def run(*args, env=None, cwd=None):
    full_env = dict(os.environ)
    full_env.pop("SOURCE_DATE_EPOCH", None)
    if env:
        full_env.update(env)
    p = subprocess.run([ZEKPACK, *args], capture_output=True, env=full_env, cwd=cwd, timeout=120)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


# ---- an independent reader of the block layout ----

def blocks(data):
    """Yields (offset, type, flags, header bytes, data bytes) after the marker."""
    at = data.index(MARKER) + 7
    while at < len(data):
        crc, type_, flags, size = struct.unpack_from("<HBHH", data, at)
        header = data[at:at + size]
        assert binascii.crc32(header[2:]) & 0xFFFF == crc or type_ == 0x75, "header CRC at %d" % at
        extra = 0
        if type_ in (0x74, 0x7A):
            extra = struct.unpack_from("<I", header, 7)[0]
            if flags & 0x0100:
                extra |= struct.unpack_from("<I", header, 32)[0] << 32
        yield at, type_, flags, header, data[at + size:at + size + extra]
        if type_ == 0x7B:
            return
        at += size + extra


def entry_name(header, flags):
    name_size = struct.unpack_from("<H", header, 26)[0]
    at = 40 if flags & 0x0100 else 32
    return header[at:at + name_size]


# ---- a small writer for archives zekpack would never make ----

def raw_block(type_, flags, body):
    head = struct.pack("<BHH", type_, flags, 7 + len(body)) + body
    return struct.pack("<H", binascii.crc32(head) & 0xFFFF) + head


def raw_archive(*entries):
    out = MARKER + raw_block(0x73, 0, struct.pack("<HI", 0, 0))
    for name, data in entries:
        raw = name.encode("utf-8")
        flags = 0x0200 if any(b >= 0x80 for b in raw) else 0  # a Unicode name, in UTF-8
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 2, binascii.crc32(data), 0x5A8C6000, 20, 0x30,
                           len(raw), 0x20) + raw
        out += raw_block(0x74, flags, body) + data
    return out + raw_block(0x7B, 0, b"")


class ZekpackTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zekpack-cli-")

    def tearDown(self):
        for root, dirs, files in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(self.tmp)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def write(self, rel, data=b"", times=None):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
        if times:
            os.utime(p, ns=times)
        return p

    def make_tree(self):
        """src/ with ASCII, Latin, Cyrillic and CJK names, an empty file and
        folder, a read-only file and folder, and times set to 100 ns."""
        self.write("src/readme.txt", b"hello\r\n", (SUMMER, WINTER))
        self.write("src/zero.bin", b"", (WINTER, SUMMER))
        self.write("src/data/blob.bin", bytes(range(256)) * 1000, (OLDER, OLDER))
        self.write("src/data/d\u00e9j\u00e0 vu.txt", b"latin", (WINTER, WINTER))
        self.write("src/\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b/\u043e\u0442\u0447\u0451\u0442.txt",
                   b"cyrillic", (SUMMER, SUMMER))
        self.write("src/\u65e5\u672c/\u8a9e.txt", "\u65e5\u672c\u8a9e".encode(), (WINTER, SUMMER))
        self.write("src/locked.txt", b"read only", (SUMMER, OLDER))
        os.chmod(self.path("src/locked.txt"), 0o444)
        os.makedirs(self.path("src/empty"))
        os.makedirs(self.path("src/sealed"))
        self.write("src/sealed/inside.txt", b"in a read-only folder", (OLDER, OLDER))
        os.chmod(self.path("src/sealed"), 0o555)
        self.set_folder_times()
        return self.path("src")

    def set_folder_times(self):
        """Folder times last, once their contents exist (reading the tree
        also moves access times: this puts them back)."""
        for rel, t in [("src/data", (OLDER, WINTER)), ("src/empty", (SUMMER, SUMMER)),
                       ("src/sealed", (WINTER, OLDER))]:
            os.utime(self.path(rel), ns=t)

    def restore_times(self, root, snapshot):
        """Puts back the times of a tree() snapshot: reading a tree moves
        access times. Deepest entries first, so folders keep theirs."""
        for rel in sorted(snapshot, key=lambda r: -r.count(os.sep)):
            os.utime(os.path.join(root, rel), ns=(snapshot[rel][4], snapshot[rel][3]))

    def tree(self, root):
        """{relative path: (kind, size, content, mtime_ns, atime_ns, writable)}"""
        out = {}
        for dirpath, dirs, files in os.walk(root):
            for name in dirs + files:
                p = os.path.join(dirpath, name)
                st = os.lstat(p)
                rel = os.path.relpath(p, root)
                content = None
                if stat.S_ISREG(st.st_mode):
                    with open(p, "rb") as f:
                        content = f.read()
                out[rel] = ("dir" if stat.S_ISDIR(st.st_mode) else "file", st.st_size if content is not None else 0,
                            content, st.st_mtime_ns, st.st_atime_ns, bool(st.st_mode & stat.S_IWUSR))
        return out

    def create(self, *args, env=None):
        code, out, err = run("create", "--no-module", *args, env=env)
        self.assertEqual(code, 0, err)
        return out, err

    def on_tty(self, answers, *args, prompt=b"assword", exe=None, env=None):
        """Runs zekpack (or exe) with a terminal of its own as the
        controlling one, typing each answer after its prompt; returns the
        exit code and what the terminal showed."""
        master, slave = pty.openpty()
        p = subprocess.Popen([exe or ZEKPACK, *args], stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0), env=env)
        os.close(slave)
        shown, pending = b"", list(answers)
        while True:
            # Never wait on a prompt nobody answers.
            if not select.select([master], [], [], 60)[0]:
                p.kill()
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
            # Typed only once the prompt is there: turning echo off flushes
            # what was typed before.
            while pending and len(re.findall(prompt, shown)) > len(answers) - len(pending):
                os.write(master, pending.pop(0).encode() + b"\n")
        os.close(master)
        return p.wait(timeout=120), shown.decode("utf-8", "replace")


class RoundTrip(ZekpackTest):
    def check_round_trip(self, *extra):
        src = self.make_tree()
        before = self.tree(src)
        self.restore_times(src, before)
        archive = self.path("out.zek")
        self.create("-o", archive, "-C", src, ".", "--times", "all", *extra)

        code, out, err = run("list", "--json", archive)
        self.assertEqual(code, 0, err)
        listing = json.loads(out)
        names = {e["name"]: e for e in listing["entries"] if e["type"] != "sub"}
        self.assertEqual(set(names), set(before))
        for rel, (kind, size, _, _, _, writable) in before.items():
            e = names[rel]
            self.assertEqual(e["type"], "folder" if kind == "dir" else "file", rel)
            self.assertEqual(e["size"], size, rel)
            self.assertEqual(e["attributes"] & 0x01, 0 if writable else 1, rel)
            self.assertTrue(e["created"] or e["accessed"], rel)

        code, out, err = run("test", archive)
        self.assertEqual((code, err), (0, ""))

        dest = self.path("dest")
        code, out, err = run("extract", archive, "-C", dest)
        self.assertEqual(code, 0, err)
        after = self.tree(dest)
        self.assertEqual(set(after), set(before))
        for rel, b in before.items():
            a = after[rel]
            self.assertEqual(a[:3], b[:3], rel)
            if b[0] == "file":  # folders stay writable on this system (the list shows the attribute)
                self.assertEqual(a[5], b[5], rel + ": read-only")
            if b[0] == "file" or all(ord(c) < 0x100 for c in rel):
                # Folder times go through the narrow (ANSI) name only.
                self.assertEqual(a[3], b[3], rel + ": modified")
                self.assertEqual(a[4], b[4], rel + ": accessed")

    def test_tree_comes_back_with_names_sizes_times_and_attributes(self):
        self.check_round_trip()

    def test_tree_comes_back_from_ppm_blocks(self):
        self.check_round_trip("--ppm", "--ppm-order", "4", "--ppm-memory", "2")

    def test_tree_comes_back_from_a_solid_ppm_stream(self):
        self.check_round_trip("--ppm", "--solid", "--ppm-order", "64")

    def test_text_goes_to_ppm_blocks_unless_told_otherwise(self):
        # Words in a varying order, as prose has them: the context model wins
        # clearly there (a text of few repeats).
        words = (b"the installer writes every file of the archive into its folder and keeps its time "
                 b"while a user waits for the progress bar to reach the end of the list").split()
        rng = random.Random(7)
        text = b"\n".join(b" ".join(rng.choice(words) for _ in range(12)) for _ in range(3000))
        src = self.write("in/notes.txt", text)
        self.write("in/table.bin", bytes(range(256)) * 200)
        for option, ppm_text in ((None, True), ("--ppm", True), ("--no-ppm", False)):
            with self.subTest(option=option):
                archive = self.path("out-%s.zek" % option)
                self.create("-o", archive, "-C", self.path("in"), ".", *([option] if option else []))
                with open(archive, "rb") as f:
                    data = f.read()
                first = {}
                for _, type_, flags, header, packed in blocks(data):
                    if type_ == 0x74:
                        first[entry_name(header, flags)] = packed[0]
                # A PPM block header has its top bit set; a new model, 0x20.
                self.assertEqual(first[b"notes.txt"] & 0xA0 == 0xA0, ppm_text)
                if option is None:
                    self.assertEqual(first[b"table.bin"] & 0x80, 0)
                dest = self.path("dest-%s" % option)
                code, _, err = run("extract", archive, "-C", dest)
                self.assertEqual(code, 0, err)
                with open(os.path.join(dest, "notes.txt"), "rb") as f:
                    self.assertEqual(f.read(), text)

    def test_creation_time_is_read_to_100_ns(self):
        p = self.write("in/a.txt", b"a")
        shown = subprocess.run(["stat", "-c", "%w", p], capture_output=True, text=True, env={"TZ": "UTC"}).stdout.strip()
        if not shown or shown == "-":
            self.skipTest("this file system keeps no creation time")
        archive = self.path("a.zek")
        self.create("-o", archive, "--times", "created", self.path("in"), env={"TZ": "UTC"})
        listing = json.loads(run("list", "--json", archive, env={"TZ": "UTC"})[1])
        created = [e["created"] for e in listing["entries"] if e["name"] == "in/a.txt"]
        self.assertEqual(created, [shown[:27]])

    def test_dual_name_form_comes_back_the_same(self):
        self.check_round_trip("--name-form", "dual")

    def test_arguments_are_stored_relative_and_folders_after_their_contents(self):
        self.make_tree()
        archive = self.path("out.zek")
        code, _, err = run("create", "--no-module", "-o", archive, "src/data", "src/readme.txt", cwd=self.tmp)
        self.assertEqual(code, 0, err)
        with open(archive, "rb") as f:
            data = f.read()
        entries = [(entry_name(h, fl), fl) for _, t, fl, h, _ in blocks(data) if t == 0x74]
        self.assertEqual([n for n, _ in entries],
                         [b"src\\data\\blob.bin", b"src\\data\\d\xc3\xa9j\xc3\xa0 vu.txt", b"src\\data",
                          b"src\\readme.txt"])
        # Plain names carry no Unicode flag; the UTF-8 name does, with no zero inside.
        self.assertEqual([fl & 0x0200 for _, fl in entries], [0, 0x0200, 0, 0])
        self.assertEqual([fl & 0x00E0 for _, fl in entries], [0, 0, 0x00E0, 0])


class WrittenBytes(ZekpackTest):
    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_same_inputs_give_the_same_bytes(self):
        src = self.make_tree()
        snapshot = self.tree(src)
        order = ["data", "readme.txt", "empty"]
        epoch = {"SOURCE_DATE_EPOCH": "1600000000"}
        # (arguments, environment, put the access times back first); each
        # pair gives the same bytes, and the pairs differ.
        pairs = [(([], None, False), (["--times", "modified"], None, False)),
                 (([], epoch, False), ([], epoch, False)),
                 ((["--times", "all"], None, True), (["--times", "all"], None, True))]
        outputs = []
        for i, pair in enumerate(pairs):
            got = []
            for j, (extra, env, restore) in enumerate(pair):
                if restore:
                    self.restore_times(src, snapshot)
                out = self.path("o%d%d.zek" % (i, j))
                names = order if j == 0 else order[::-1]  # the order of the arguments does not matter
                self.create("-o", out, "-C", src, *names, *extra, env=env)
                got.append(self.read(out))
            with self.subTest(pair=pair):
                self.assertEqual(got[0], got[1])
            outputs.append(got[0])
        self.assertEqual(len(set(outputs)), len(outputs))

    def test_solid_streams_group_files_by_type(self):
        for name in ("b/z.PY", "b/c/y.txt", "b/c/x.py", "a.txt", "a.bin", "noext", "b/c/d/"):
            if name.endswith("/"):
                os.makedirs(self.path("in", name))
            else:
                self.write("in/" + name, name.encode() * 50)
        tree_order = ["a.bin", "a.txt", "b/c/d", "b/c/x.py", "b/c/y.txt", "b/c", "b/z.PY", "b", "noext"]
        for extra, expected in (
                ([], tree_order),
                (["--solid"], ["noext", "a.bin", "b/c/x.py", "b/z.PY", "a.txt", "b/c/y.txt", "b/c/d", "b/c", "b"]),
                (["--solid", "--store"], tree_order)):
            with self.subTest(extra=extra):
                out = self.path("o.zek")
                self.create("-o", out, "-C", self.path("in"), ".", *extra)
                names = [entry_name(h, f).decode().replace("\\", "/") for _, t, f, h, _ in blocks(self.read(out))
                         if t == 0x74]
                self.assertEqual(names, expected)
                self.assertEqual(self.tree(self.path("in")).keys(), self.extracted(out).keys())

    def test_solid_set_in_independent_streams(self):
        # Six files of 1,000 bytes in three streams: each starts where the
        # bytes before reach a third, with an entry that does not continue
        # the one before (the solid flag, 0x10, is off).
        rng = random.Random(3)
        for i in range(1, 7):
            self.write("in/a%d.bin" % i, bytes(rng.getrandbits(8) for _ in range(1000)))
        out = self.path("o.zek")
        self.create("-o", out, "-C", self.path("in"), ".", "--solid", "--level", "5", "--solid-streams", "3")
        flags = [(entry_name(h, f).decode(), bool(f & 0x10)) for _, t, f, h, _ in blocks(self.read(out)) if t == 0x74]
        self.assertEqual(flags, [("a1.bin", False), ("a2.bin", True), ("a3.bin", False), ("a4.bin", True),
                                 ("a5.bin", False), ("a6.bin", True)])
        contents = lambda tree: {rel: t[2] for rel, t in tree.items()}
        self.assertEqual(contents(self.tree(self.path("in"))), contents(self.extracted(out)))
        code, _, err = run("create", "--no-module", "-o", self.path("p.zek"), "--solid-streams", "2", self.path("in"))
        self.assertEqual(code, 2, err)
        self.assertIn("--solid-streams needs --solid", err)

    def extracted(self, archive):
        dest = self.path("x")
        shutil.rmtree(dest, ignore_errors=True)
        code, _, err = run("extract", archive, "-C", dest)
        self.assertEqual(code, 0, err)
        return self.tree(dest)

    def test_first_run_over_fresh_files_gives_the_bytes_of_the_next(self):
        # The first read of a file written just now moves its access time
        # (relatime too); the default stores no access time.
        for rel in ("fresh/a.txt", "fresh/sub/b.bin", "fresh/sub/deep/c.txt"):
            self.write(rel, os.urandom(3000) + b"text " * 500)
        outputs = []
        for i in range(2):
            out = self.path("fresh%d.exe" % i)
            self.create("-o", out, "-C", self.path("fresh"), ".")
            outputs.append(self.read(out))
        self.assertEqual(outputs[0], outputs[1])

    def test_times_option_chooses_the_stored_times(self):
        self.write("in/a.txt", b"a", (SUMMER, WINTER))
        shown = subprocess.run(["stat", "-c", "%w", self.path("in/a.txt")], capture_output=True, text=True).stdout
        has_birth = shown.strip() not in ("", "-")
        winter, summer, pinned = "2023-11-14 22:13:21.1234567", "2023-06-29 00:53:20.0000001", "2020-09-13 12:26:41.0000000"
        # (arguments, modified, created stored, accessed)
        cases = [([], winter, False, ""),
                 (["--times", "modified"], winter, False, ""),
                 (["--times", "accessed"], winter, False, summer),
                 (["--times", "created,accessed"], winter, True, summer),
                 (["--times", "modified,created,accessed"], winter, True, summer),
                 (["--times", "all"], winter, True, summer),
                 (["--times", "all", "--timestamp", "1600000001"], pinned, pinned, pinned),
                 (["--timestamp", "1600000001"], pinned, False, "")]
        for i, (extra, modified, created, accessed) in enumerate(cases):
            with self.subTest(args=extra):
                os.utime(self.path("in/a.txt"), ns=(SUMMER, WINTER))
                archive = self.path("t%d.zek" % i)
                self.create("-o", archive, "-C", self.path("in"), "a.txt", *extra, env={"TZ": "UTC"})
                e = json.loads(run("list", "--json", archive, env={"TZ": "UTC"})[1])["entries"][0]
                self.assertEqual((e["modified"], e["accessed"]), (modified, accessed))
                if isinstance(created, str):
                    self.assertEqual(e["created"], created)
                else:
                    self.assertEqual(bool(e["created"]), created and has_birth)

    def test_pinned_time_replaces_every_time(self):
        src = self.make_tree()
        archive = self.path("out.zek")
        self.create("-o", archive, "-C", src, ".", "--timestamp", "1600000001", env={"TZ": "UTC"})
        listing = json.loads(run("list", "--json", archive)[1])
        for e in listing["entries"]:
            self.assertEqual((e["modified"], e["created"], e["accessed"]), ("2020-09-13 12:26:41.0000000", "", ""))

    def test_installer_is_module_then_archive_with_the_script_first(self):
        src = self.make_tree()
        module = self.write("zeksfx.exe", b"MZ" + b"\x90" * 4094)
        script = self.write("script.txt", b"Title=Caf\xe9\r\nSilent=1\r\n")
        cases = [([], b"Title=Caf\xe9\r\nSilent=1\r\n", 0),
                 (["--script-utf16"], None, 1)]
        for extra, expected, flags in cases:
            with self.subTest(extra=extra):
                if expected is None:
                    script = self.write("script8.txt", "\ufeffTitle=\u65e5\u672c\r\n".encode())
                    expected = "Title=\u65e5\u672c\r\n".encode("utf-16-le")
                out = self.path("setup.exe")
                code, _, err = run("create", "-o", out, "--module", module, "--script", script, *extra,
                                   "-C", src, "readme.txt")
                self.assertEqual(code, 0, err)
                with open(out, "rb") as f:
                    data = f.read()
                self.assertEqual(data.index(MARKER), 4096)
                self.assertEqual(data[:4096], b"MZ" + b"\x90" * 4094)
                parsed = list(blocks(data))
                self.assertEqual([t for _, t, _, _, _ in parsed], [0x73, 0x7A, 0x74, 0x7B])
                _, _, _, cmt, cmt_data = parsed[1]
                self.assertEqual(entry_name(cmt, 0), b"CMT")
                self.assertEqual(cmt_data, expected)
                self.assertEqual(struct.unpack_from("<I", cmt, 16)[0], binascii.crc32(expected))
                self.assertEqual(struct.unpack_from("<I", cmt, 28)[0], flags)
                listing = json.loads(run("list", "--json", out)[1])
                self.assertEqual(listing["archiveOffset"], 4096)
                self.assertEqual(run("test", out)[0], 0)

    def test_translation_block_stands_between_module_and_archive(self):
        src = self.make_tree()
        module = self.write("zeksfx.exe", b"MZ" + b"\x90" * 4094)
        source = self.write("de.txt", "# German\nstring: Close = Schließen\nstring: Clsoe = Zu\n"
                                      "STARTDLG: Install = Installieren\nSTARTDLG scale = 120*100\nrtl\n".encode())
        out = self.path("setup.exe")
        code, _, err = run("create", "-o", out, "--module", module, "--translation", source, "-C", src, "readme.txt")
        self.assertEqual(code, 0, err)
        self.assertIn("dialogs could not be read", err)  # this module has no resources
        self.assertIn("line 3: the string table has no text 'Clsoe'; the entry is left out", err)
        with open(out, "rb") as f:
            data = f.read()
        messages = data[4096:data.index(MARKER)]
        self.assertEqual(messages, b"\r\n".join([
            b"***messages**",
            b'%08x="Schlie\xdfen"' % binascii.crc32(b"sClose"),
            b'%08x="Installieren"' % binascii.crc32(b"$STARTDLGInstall"),
            b'%08x="120*100"' % binascii.crc32(b"$STARTDLG"),
            b'%08x="RTL"' % binascii.crc32(b"$LTRLTR"),
        ]) + b"\r\n\0")
        self.assertEqual(run("test", out)[0], 0)
        self.assertEqual(json.loads(run("list", "--json", out)[1])["archiveOffset"], 4096 + len(messages))

    def test_german_sample_fits_the_module(self):
        module = os.environ.get("ZEK_MODULE", os.path.join(ROOT, "build", "win32", "zeksfx.exe"))
        if not os.path.exists(module):
            self.skipTest("no module built")
        src = self.make_tree()
        code, _, err = run("create", "-o", self.path("de.exe"), "--module", module, "--translation",
                           os.path.join(ROOT, "resources", "translations", "german.txt"), "-C", src, "readme.txt")
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")  # every entry names a text of the module

    def test_default_module_is_the_one_next_to_zekpack(self):
        tool_dir = self.path("bin")
        os.makedirs(tool_dir)
        tool = os.path.join(tool_dir, "zekpack")
        shutil.copy(ZEKPACK, tool)
        self.write("bin/zeksfx.exe", b"MZ" + b"\0" * 998)
        self.write("in/a.txt", b"a")
        out = self.path("setup.exe")
        p = subprocess.run([tool, "create", "-o", out, self.path("in")], capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            self.assertEqual(f.read().index(MARKER), 1000)

    def on_terminal(self, *args, columns=100):
        """Runs zekpack with stdout and stderr on a terminal of `columns`;
        returns its exit code and what the terminal got."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        p = subprocess.Popen([ZEKPACK, *args], stdout=slave, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        return p.wait(timeout=60), shown.decode("utf-8", "replace").replace("\r\n", "\n")

    def test_progress_display_only_on_a_terminal_and_erased_when_done(self):
        self.write("in/a.txt", b"a" * 100000)
        self.write("in/b.txt", b"b" * 100000)
        archive = self.path("a.zek")
        out, err = self.create("-o", archive, self.path("in"))
        self.assertEqual((out, err), ("", ""))

        rc, shown = self.on_terminal("create", "--no-module", "-o", self.path("b.zek"), self.path("in"))
        self.assertEqual(rc, 0, shown)
        # Drawn at once, then at most ten times a second; within the width.
        drawn = shown.split("\r")[1:-2]
        self.assertEqual(drawn[0], "0 B / 195.3 KiB [....................]   0%  --/s  -:-- left  in/a.txt")
        for line in drawn:
            self.assertRegex(line, r"^[0-9.]+ K?i?B / 195.3 KiB \[#*\.*\] +[0-9]+%  (--|[0-9.]+ [KMG]?i?B)/s  "
                                   r"(-:--|[0-9:]+) left  in/[ab].txt *$")
            self.assertLess(len(line), 100)
        # Erased, then the summary.
        self.assertRegex(shown, r"\r {%d}\rzekpack: wrote " % max(len(line.rstrip()) for line in drawn))

        rc, shown = self.on_terminal("test", archive)
        self.assertEqual(rc, 0, shown)
        self.assertRegex(shown, r"^\r0 B / [0-9.]+ K?i?B \[\.+\]   0%.*\r +\rAll OK: 3 entries\n$")

        for args in (["create", "-q", "--no-module", "-o", self.path("c.zek"), self.path("in")],
                     ["test", "-q", archive]):
            with self.subTest(args=args[:2]):
                self.assertEqual(self.on_terminal(*args), (0, ""))

class Errors(ZekpackTest):
    def assert_fails(self, args, code, message, cwd=None):
        rc, out, err = run(*args, cwd=cwd)
        self.assertEqual(rc, code, err)
        self.assertIn(message, err)
        leftovers = [f for f in os.listdir(self.tmp) if f.startswith("out")]
        self.assertEqual(leftovers, [], "no output is left behind")

    def test_bad_inputs(self):
        src = self.make_tree()
        out = self.path("out.zek")
        long_dir = os.path.join(*(["n" * 200] * 6))
        self.write(os.path.join("long", long_dir, "f.txt"), b"x")
        self.write("back\\slash/f.txt", b"x")
        self.write("marked.exe", b"MZ" + MARKER)
        self.write("huge.exe", b"MZ" + b"\0" * 600000)
        self.write("bad8.txt", b"Title=\xc3\r\n")
        self.write("mz.exe", b"MZ" + b"\0" * 100)
        self.write("unmatched.txt", b"string: Extracting %s = Entpacke\n")
        cases = [
            (["create", "--no-module", "-o", out, self.path("missing")], 1, "cannot find"),
            (["create", "--no-module", "-o", out, self.path("long")], 1, "too long for the archive format"),
            (["create", "--no-module", "-o", self.path("src", "out.zek"), src], 1, "lies inside the input folder"),
            (["create", "--no-module", "-o", out, self.path("back\\slash")], 1, "backslash"),
            (["create", "--module", self.path("marked.exe"), "-o", out, src], 1, "already holds an archive"),
            (["create", "--module", self.path("huge.exe"), "-o", out, src], 1, "too large"),
            (["create", "--module", self.path("missing.exe"), "-o", out, src], 1, "cannot find the module"),
            (["create", "--no-module", "--script", self.path("nope.txt"), "-o", out, src], 1, "cannot open the script"),
            (["create", "--no-module", "--script", self.path("bad8.txt"), "--script-utf16", "-o", out, src], 1,
             "not valid UTF-8"),
            (["create", "--module", self.path("mz.exe"), "--translation", self.path("unmatched.txt"), "-o", out, src], 1,
             "line 1: the translation's format specifiers (%s, %d, ...) differ from those of 'Extracting %s'"),
            (["create", "--module", self.path("mz.exe"), "--translation", self.path("nope.txt"), "-o", out, src], 1,
             "cannot open the translation"),
            (["create", "--no-module", "--translation", self.path("unmatched.txt"), "-o", out, src], 2,
             "--translation needs the module"),
            (["create", "--no-module", src], 2, "needs an output"),
            (["create", "--no-module", "-o", out], 2, "needs files or folders"),
            (["create", "--frobnicate", "-o", out, src], 2, "unknown option '--frobnicate'"),
            (["create", "--module", "m", "--no-module", "-o", out, src], 2, "exclude each other"),
            (["create", "--timestamp", "soon", "-o", out, src], 2, "seconds since 1970"),
            (["create", "--ppm-order", "17", "-o", out, src], 2, "--ppm-order takes 2 to 16, or 19 to 64"),
            (["create", "--ppm-order", "1", "-o", out, src], 2, "--ppm-order takes"),
            (["create", "--ppm-memory", "257", "-o", out, src], 2, "--ppm-memory takes 1 to 256"),
            (["create", "--ppm-memory", "0", "-o", out, src], 2, "--ppm-memory takes"),
            (["create", "--ppm", "--store", "-o", out, src], 2, "--ppm and --store exclude each other"),
            (["pack", src], 2, "unknown command 'pack'"),
            (["extract", self.path("x.zek")], 2, "needs a destination"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args[:3]):
                self.assert_fails(args, code, message)
        self.assertFalse(os.path.exists(self.path("src", "out.zek")))
        self.assertEqual([f for f in os.listdir(self.path("src")) if f.endswith(".partial")], [])

    def test_unreadable_folder(self):
        self.write("in/closed/a.txt", b"x")
        os.chmod(self.path("in/closed"), 0)
        args = ["create", "--no-module", "-o", self.path("out.zek"), self.path("in")]
        if os.geteuid() != 0:
            self.assert_fails(args, 1, "cannot read the folder")
            return
        # Root reads every folder: run as nobody.
        if not shutil.which("setpriv"):
            self.skipTest("running as root without setpriv")
        os.chmod(self.tmp, 0o755)
        p = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZEKPACK, *args],
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn(b"cannot read the folder", p.stderr)
        self.assertFalse(os.path.exists(self.path("out.zek")))

    def test_write_failure_leaves_nothing_behind(self):
        self.write("in/big.bin", b"x" * 200000)

        def small_file_limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        p = subprocess.run([ZEKPACK, "create", "--no-module", "--store", "-o", self.path("out.zek"), self.path("in")],
                           capture_output=True, timeout=60, preexec_fn=small_file_limit)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"cannot write the output", p.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["in"])

    def test_damage_is_found_by_list_and_test(self):
        self.write("in/a.txt", b"A" * 1000)
        self.write("in/b.txt", b"B" * 1000)
        archive = self.path("good.zek")
        self.create("-o", archive, "--store", self.path("in"))
        with open(archive, "rb") as f:
            good = f.read()
        parsed = list(blocks(good))
        data_at = [at + len(h) for at, t, _, h, d in parsed if t == 0x74 and d][0]
        header_at = [at for at, t, _, _, _ in parsed if t == 0x74][1]

        def damaged(name, data):
            p = self.path(name)
            with open(p, "wb") as f:
                f.write(data)
            return p

        flipped_data = damaged("data.zek", good[:data_at + 10] + b"X" + good[data_at + 11:])
        flipped_header = damaged("header.zek", good[:header_at + 20] + b"\x01" + good[header_at + 21:])
        cut = damaged("cut.zek", good[:data_at + 500])
        not_archive = damaged("text.zek", b"just some text\n" * 10)

        rc, _, err = run("test", flipped_data)
        self.assertEqual(rc, 3)
        self.assertIn("CRC failed", err)
        self.assertEqual(run("list", flipped_data)[0], 0)  # headers are intact

        rc, _, err = run("list", flipped_header)
        self.assertEqual(rc, 3)
        self.assertIn("header is corrupt", err)
        # The damaged header is still used and its data checks out: a warning.
        self.assertEqual(run("test", flipped_header)[0], 1)

        rc, _, err = run("test", cut)
        self.assertEqual(rc, 3, err)
        self.assertIn("Unexpected end of archive", err)
        rc, _, err = run("list", not_archive)
        self.assertEqual(rc, 1)
        self.assertIn("unknown format or damaged", err)
        self.assertEqual(run("test", not_archive)[0], 1)
        self.assertEqual(run("test", self.path("absent.zek"))[0], 6)


class Extract(ZekpackTest):
    def test_hostile_names_stay_inside_the_destination(self):
        archive = self.path("evil.zek")
        with open(archive, "wb") as f:
            f.write(raw_archive(("..\\..\\escaped.txt", b"1"), ("C:\\rooted.txt", b"2"), ("\\lead.txt", b"3"),
                                ("ok\\..\\..\\up.txt", b"4"), ("\u00e9\\..\\..\\x.txt", b"5"),
                                ("C:\\\u00e9.txt", b"6"), ("a\\..", b"7")))
        dest = self.path("a", "b", "dest")
        rc, _, err = run("extract", archive, "-C", dest)
        # What is left of each name once the parts that lead out are
        # dropped; a\.. cleans to nothing and cannot be created.
        self.assertEqual(rc, 9, err)
        self.assertIn("Cannot create a\\..", err)
        self.assertEqual(sorted(os.listdir(self.path("a", "b"))), ["dest"])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["a", "evil.zek"])
        self.assertEqual(file_contents(dest), {"escaped.txt": b"1", "rooted.txt": b"2", "lead.txt": b"3",
                                               "up.txt": b"4", "x.txt": b"5", "\u00e9.txt": b"6"})

    def test_existing_files_are_kept_unless_overwrite(self):
        self.write("in/a.txt", b"new")
        archive = self.path("a.zek")
        self.create("-o", archive, "-C", self.path("in"), ".")
        dest = self.path("dest")
        self.write("dest/a.txt", b"old")
        rc, _, err = run("extract", archive, "-C", dest)
        self.assertIn("kept the existing", err)
        with open(self.path("dest/a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"old")
        rc, _, err = run("extract", archive, "-C", dest, "--overwrite")
        self.assertEqual(rc, 0, err)
        with open(self.path("dest/a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"new")

    def test_the_archive_being_read_is_never_an_output(self):
        self.write("in/arc.zek", b"inner")
        self.write("in/z.txt", b"after")
        archive = self.path("out", "arc.zek")
        os.makedirs(self.path("out"))
        self.create("-o", archive, "-C", self.path("in"), ".")
        with open(archive, "rb") as f:
            before = f.read()
        rc, _, err = run("extract", archive, "-C", self.path("out"), "--overwrite")
        self.assertEqual(rc, 9, err)
        self.assertIn("Cannot create arc.zek", err)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before)
        with open(self.path("out", "z.txt"), "rb") as f:
            self.assertEqual(f.read(), b"after")

    def test_control_characters_in_names_are_shown_escaped(self):
        # A newline would forge a row of the listing; ESC would reach the terminal.
        self.write("in/evil\nnew row\x1b[31m.txt", b"x")
        archive = self.path("c.zek")
        self.create("-o", archive, "-C", self.path("in"), ".")
        rc, out, err = run("list", archive)
        self.assertEqual(rc, 0, err)
        self.assertIn("evil\\x0anew row\\x1b[31m.txt", out)
        self.assertNotIn("\x1b", out)
        self.assertEqual(json.loads(run("list", "--json", archive)[1])["entries"][0]["name"], "evil\nnew row\x1b[31m.txt")
        rc, _, err = run("test", "-v", archive)
        self.assertNotIn("\x1b", err)

    def test_replace_question_on_the_terminal(self):
        for n in "abcd":
            self.write("in/%s.txt" % n, b"new " + n.encode())
        archive = self.path("q.zek")
        self.create("-o", archive, "-C", self.path("in"), ".")
        dest = self.path("dest")
        for n in "abcd":
            self.write("dest/%s.txt" % n, b"old")
        # a: yes; b: rename, then an empty name asks again, then no; c:
        # rename to sub/c2.txt; d: not understood, then cancel.
        code, shown = self.on_tty(["y", "r", "", "n", "r", "sub/c2.txt", "what", "c"], "extract", archive,
                                  "-C", dest, prompt=rb"ancel: |new name: ")
        self.assertEqual(code, 255, shown)
        self.assertIn("b.txt exists; replace it?", shown)
        self.assertEqual(file_contents(dest), {"a.txt": b"new a", "b.txt": b"old", "c.txt": b"old", "sub/c2.txt": b"new c",
                               "d.txt": b"old"})


class Help(ZekpackTest):
    def test_help_and_version(self):
        for args in (["--help"], ["help", "create"], ["create", "--help"], ["list", "-h"], ["--version"]):
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out.startswith("Usage: zekpack") or out.startswith("zekpack "), out)
        self.assertEqual(run()[0], 2)


class Encryption(ZekpackTest):
    PASSWORD = "s\u00e9same ouvre-toi, 29+ characters long"

    def password_file(self, text=None):
        return self.write("pw.txt", ((text or self.PASSWORD) + "\nsecond line ignored\n").encode())

    def test_round_trip_for_both_key_versions_with_and_without_encrypted_headers(self):
        src = self.make_tree()
        before = self.tree(src)
        pw = self.password_file()
        for version in ("29", "36"):
            for headers in ([], ["--encrypt-headers"]):
                with self.subTest(version=version, headers=bool(headers)):
                    archive = self.path("e%s%d.zek" % (version, len(headers)))
                    self.create("-o", archive, "-C", src, ".", "--password-file", pw, "--key-version", version,
                                *headers)
                    with open(archive, "rb") as f:
                        raw = f.read()
                    self.assertNotIn(b"hello\r\n", raw)
                    self.assertEqual(b"readme.txt" in raw, not headers)
                    code, out, err = run("list", "--json", "--password-file", pw, archive)
                    self.assertEqual(code, 0, err)
                    entries = [e for e in json.loads(out)["entries"] if e["type"] == "file"]
                    # Empty files have nothing to encrypt and are stored plain.
                    self.assertTrue(all((e["version"] == int(version) and e["flags"] & 0x0404 == 0x0404) ==
                                        (e["size"] > 0) for e in entries), entries)
                    self.assertEqual(run("test", "--password-file", pw, archive)[0], 0)
                    dest = self.path("dest" + version + str(len(headers)))
                    code, out, err = run("extract", archive, "-C", dest, "--password-file", pw)
                    self.assertEqual(code, 0, err)
                    after = self.tree(dest)
                    self.assertEqual({r: a[:3] for r, a in after.items()}, {r: b[:3] for r, b in before.items()})

    def test_wrong_or_missing_password(self):
        self.write("in/a.txt", b"secret text")
        pw = self.password_file()
        wrong = self.write("wrong.txt", b"not it\n")
        for headers in ([], ["--encrypt-headers"]):
            with self.subTest(headers=bool(headers)):
                archive = self.path("w%d.zek" % len(headers))
                self.create("-o", archive, self.path("in"), "--password-file", pw, *headers)
                dest = self.path("dest%d" % len(headers))
                code, out, err = run("extract", archive, "-C", dest, "--password-file", wrong)
                self.assertEqual(code, 3, err)
                self.assertIn("wrong password", err)
                self.assertEqual(os.listdir(dest) if os.path.isdir(dest) else [], [] if headers else ["in"])
                self.assertFalse(os.path.exists(os.path.join(dest, "in", "a.txt")))
                self.assertEqual(run("test", "--password-file", wrong, archive)[0], 3)
                # No password and no terminal: a clear message.
                # Encrypted data is skipped with a warning; headers nobody can
                # decrypt end the run as a cancelled question does.
                code, out, err = run("test", archive)
                self.assertEqual(code, 255 if headers else 1, err)
                self.assertIn("needs a password", err)

    def test_password_on_the_terminal_is_asked_twice_and_never_echoed(self):
        self.write("in/a.txt", b"typed")
        archive = self.path("t.zek")
        typed = "tipped-on-the-keys"
        code, shown = self.on_tty([typed, typed], "create", "--no-module", "-q", "-o", archive, self.path("in"),
                                  "--password", "--encrypt-headers")
        self.assertEqual(code, 0, shown)
        self.assertIn("Password again: ", shown)
        self.assertNotIn(typed, shown)
        # list asks on the terminal when it needs a password and none was given.
        code, shown = self.on_tty([typed], "list", archive)
        self.assertEqual(code, 0, shown)
        self.assertIn("a.txt", shown)
        self.assertNotIn(typed, shown)
        code, shown = self.on_tty(["one", "another"], "create", "--no-module", "-o", self.path("u.zek"),
                                  self.path("in"), "--password")
        self.assertEqual(code, 2, shown)
        self.assertIn("the two passwords differ", shown)
        self.assertFalse(os.path.exists(self.path("u.zek")))

    def test_password_options_refused(self):
        self.write("in/a.txt", b"x")
        archive = self.path("a.zek")
        self.create("-o", archive, self.path("in"))
        empty = self.write("empty.txt", b"\n")
        cases = [
            (["list", "--password=hunter2", archive], 2, "visible to other users"),
            (["test", "--password", "hunter2", archive], 2, "visible to other users"),
            (["create", "--no-module", "-o", self.path("o.zek"), self.path("in"), "--encrypt-headers"], 2,
             "--encrypt-headers needs"),
            (["create", "--no-module", "-o", self.path("o.zek"), self.path("in"), "--password-file", empty], 2,
             "empty first line"),
            (["create", "--no-module", "-o", self.path("o.zek"), self.path("in"), "--password"], 2,
             "asks on the terminal"),
            (["create", "--no-module", "-o", self.path("o.zek"), self.path("in"), "--key-version", "30"], 2,
             "29 or 36"),
        ]
        for args, code, message in cases:
            with self.subTest(args=args):
                rc, out, err = run(*args)
                self.assertEqual(rc, code, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.path("o.zek")))

    def test_salts_are_random_unless_pinned_for_tests(self):
        self.write("in/a.txt", b"same input")
        pw = self.password_file()
        outputs = []
        for i, env in enumerate([{}, {}, {"ZEKPACK_TEST_SALT": "0011223344556677"},
                                 {"ZEKPACK_TEST_SALT": "0011223344556677"}]):
            archive = self.path("s%d.zek" % i)
            self.create("-o", archive, self.path("in"), "--password-file", pw, "--timestamp", "1600000000",
                        "--encrypt-headers", env=env)
            with open(archive, "rb") as f:
                outputs.append(f.read())
        self.assertNotEqual(outputs[0], outputs[1])
        self.assertEqual(outputs[2], outputs[3])
        self.assertIn(bytes.fromhex("0011223344556677"), outputs[2])



class Volumes(ZekpackTest):
    """--volume-size: the set's files, the split entries as an independent
    parser reads them, and list/test/extract following the volumes."""

    def make_set(self, name, *extra):
        src = self.make_tree()
        self.write("src/random.bin", os.urandom(150000))
        out = self.path(name)
        self.create("-o", out, "-C", src, ".", "--volume-size", "40k", *extra)
        return src, out

    def check_volumes(self, names):
        """Every volume is marked as one and numbered, all but the last
        announce the next, and each part of a split entry but the last
        carries its packed CRC."""
        split_parts = 0
        for i, n in enumerate(names):
            with open(self.path(n), "rb") as f:
                data = f.read()
            self.assertLessEqual(len(data), 40 * 1024, n)
            found = list(blocks(data))
            main, end = found[0], found[-1]
            self.assertEqual((main[1], main[2] & 0x0001), (0x73, 0x0001), n)
            self.assertEqual(end[1], 0x7B, n)
            self.assertEqual(end[2] & 0x0001, 0 if i + 1 == len(names) else 1, n)
            self.assertEqual((end[2] & 0x000A, struct.unpack_from("<H", end[3], 7)[0]), (0x0008, i), n)
            for at, type_, flags, header, packed in found:
                if type_ == 0x74 and flags & 0x0002:
                    split_parts += 1
                    self.assertEqual(struct.unpack_from("<I", header, 16)[0], binascii.crc32(packed), n)
                if type_ == 0x74 and i == 0:
                    self.assertFalse(flags & 0x0001, "the first volume continues nothing")
        self.assertGreaterEqual(split_parts, 3)  # the random file alone spans four volumes or more
        return found

    def test_round_trip_in_both_schemes(self):
        cases = [
            ("extension scheme", "set.zek", [], lambda i: "set.zek" if i == 0 else "set.z%02d" % (i - 1)),
            ("number scheme", "set.part1.zek", ["--numbered"], lambda i: "set.part%d.zek" % (i + 1)),
        ]
        for what, name, extra, volume_name in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                src, out = self.make_set(name, *extra)
                before = self.tree(src)
                names = [n for n in os.listdir(self.tmp) if n.startswith("set.")]
                self.assertGreaterEqual(len(names), 4)  # 40k volumes of more than 150k of random data
                self.assertEqual(sorted(names), sorted(volume_name(i) for i in range(len(names))))
                with open(out, "rb") as f:
                    main_flags = list(blocks(f.read()))[0][2]
                self.assertEqual(main_flags & 0x0010, 0x0010 if extra else 0)
                self.check_volumes([volume_name(i) for i in range(len(names))])
                code, listing, err = run("list", "--json", out)
                self.assertEqual(code, 0, err)
                listing = json.loads(listing)
                self.assertEqual(listing["volumes"], len(names))
                self.assertEqual({e["name"] for e in listing["entries"] if e["type"] != "sub"}, set(before))
                self.assertEqual(run("test", out)[:3:2], (0, ""))
                dest = self.path("dest")
                code, _, err = run("extract", out, "-C", dest)
                self.assertEqual(code, 0, err)
                self.assertEqual({r: a[:3] for r, a in self.tree(dest).items()},
                                 {r: b[:3] for r, b in before.items()})

    def test_encrypted_set(self):
        pw = self.write("pw.txt", b"volume password\n")
        src, out = self.make_set("e.zek", "--password-file", pw, "--encrypt-headers")
        before = self.tree(src)
        self.assertTrue(os.path.exists(self.path("e.z01")))
        dest = self.path("dest")
        code, _, err = run("extract", out, "-C", dest, "--password-file", pw)
        self.assertEqual(code, 0, err)
        self.assertEqual({r: a[:3] for r, a in self.tree(dest).items()}, {r: b[:3] for r, b in before.items()})

    def test_missing_or_wrong_volume_without_a_terminal(self):
        src, out = self.make_set("m.zek")
        self.write("other/x.bin", os.urandom(60000))
        self.create("-o", self.path("o.zek"), "--volume-size", "40k", self.path("other"))
        os.rename(self.path("m.z00"), self.path("kept.z00"))
        cases = [
            ("missing", None, "the next volume '%s' is missing" % self.path("m.z00")),
            ("another set's volume", "o.z00", "'%s' is not the next volume of the archive" % self.path("m.z00")),
        ]
        for what, stand_in, message in cases:
            with self.subTest(what):
                if stand_in:
                    shutil.copy(self.path(stand_in), self.path("m.z00"))
                dest = self.path("dest-" + what.replace(" ", "_"))
                code, _, err = run("extract", out, "-C", dest)
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                self.assertIn("The required volume is absent", err)
                # The file split into the missing volume is not left behind.
                left = {r for r, a in self.tree(dest).items() if a[0] == "file"}
                complete = {r for r in left if self.tree(dest)[r][2] == self.tree(src)[r][2]}
                self.assertEqual(left, complete)
                self.assertLess(len(left), len([1 for a in self.tree(src).values() if a[0] == "file"]))
                self.assertEqual(run("test", out)[0], 1)
                self.assertEqual(run("list", out)[0], 1)

    def test_next_volume_asked_on_a_terminal(self):
        src, out = self.make_set("t.zek")
        os.makedirs(self.path("elsewhere"))
        for n in os.listdir(self.tmp):
            if n.startswith("t.z") and n != "t.zek":
                os.rename(self.path(n), self.path("elsewhere", n))
        code, shown = self.on_tty([self.path("elsewhere", "t.z00")], "test", "-q", out,
                                  prompt=b"Path of the next volume")
        self.assertEqual(code, 0, shown)
        self.assertIn("the next volume '%s' is missing" % self.path("t.z00"), shown)
        self.assertEqual(shown.count("Path of the next volume"), 1, shown)

    def test_bad_volume_options(self):
        self.write("in/a.txt", b"x")
        module = self.write("module.exe", b"MZ" + b"\0" * 70000)
        o = self.path("o.zek")
        cases = [
            (["--volume-size", "0"], "--volume-size takes"),
            (["--volume-size", "12x"], "--volume-size takes"),
            (["--volume-size", "k"], "--volume-size takes"),
            (["--numbered"], "--numbered needs --volume-size"),
            (["--volume-size", "1M", "--numbered"], "needs a volume number"),
            (["--volume-size", "500"], "--volume-size must be at least"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                code, _, err = run("create", "--no-module", "-o", o, self.path("in"), *extra)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("o.")], [])
        code, _, err = run("create", "--module", module, "-o", o, self.path("in"), "--volume-size", "64k")
        self.assertEqual(code, 2, err)
        self.assertIn("the first volume holds the module", err)


OSSLSIGNCODE = shutil.which("osslsigncode")
REAL_MODULE = os.environ.get("ZEK_MODULE", os.path.join(ROOT, "build", "win32", "zeksfx.exe"))


class Signing(ZekpackTest):
    """Authenticode by osslsigncode: the signature goes after the archive."""

    def setUp(self):
        super().setUp()
        if not OSSLSIGNCODE or not shutil.which("openssl"):
            self.skipTest("osslsigncode and openssl are needed")
        if not os.path.exists(REAL_MODULE):
            self.skipTest("no module built")
        self.cert, self.key = self.path("cert.pem"), self.path("key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                        "-out", self.cert, "-days", "30", "-subj", "/CN=Zekpack Test",
                        "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True, timeout=60)
        self.write("in/a.txt", b"A" * 3000)
        self.write("in/sub/b.bin", bytes(range(256)) * 40)

    def verify(self, path):
        return subprocess.run([OSSLSIGNCODE, "verify", "-in", path, "-CAfile", self.cert],
                              capture_output=True, timeout=60).returncode

    def signed(self, name="setup.exe", *extra):
        out = self.path(name)
        code, _, err = run("create", "-o", out, "--module", REAL_MODULE, "--sign-cert", self.cert,
                           "--sign-key", self.key, "--sign-name", "Test setup", "--sign-url", "https://x.invalid/",
                           *extra, "-C", self.path("in"), ".")
        self.assertEqual(code, 0, err)
        return out

    def fake_tool(self, body):
        """An osslsigncode on a PATH of its own that runs body (Python)."""
        folder = self.path("fakebin")
        os.makedirs(folder, exist_ok=True)
        tool = os.path.join(folder, "osslsigncode")
        with open(tool, "w") as f:
            f.write("#!%s\nimport os, stat, sys\nREAL = %r\nLOG = %r\n%s\n"
                    % (sys.executable, OSSLSIGNCODE, self.path("argv.txt"), body))
        os.chmod(tool, 0o755)
        return {"PATH": folder}

    def test_signed_installer_verifies_extracts_and_every_altered_byte_fails(self):
        out = self.signed()
        self.assertEqual(self.verify(out), 0)
        code, stdout, err = run("test", "--sign-ca", self.cert, out)
        self.assertEqual((code, err), (0, ""))
        self.assertIn("Signature: verified", stdout)
        # The system's store does not trust a self-signed certificate.
        self.assertEqual(run("test", out)[0], 10)
        listing = run("list", "-v", out)[1]
        self.assertRegex(listing, r"Signature: Authenticode, \d+ bytes after the archive")
        self.assertTrue(json.loads(run("list", "--json", out)[1])["signed"])
        self.assertIn("Signature: none", run("list", "-v", self.installer_unsigned())[1])
        code, _, err = run("extract", out, "-C", self.path("x"))
        self.assertEqual(code, 0, err)
        contents = lambda root: {rel: v[:3] for rel, v in self.tree(root).items()}
        self.assertEqual(contents(self.path("x")), contents(self.path("in")))

        with open(out, "rb") as f:
            good = f.read()
        at = good.index(MARKER)
        parsed = list(blocks(good))
        end_block = parsed[-1][0]
        data_at = [o + len(h) for o, t, _, h, d in parsed if t == 0x74 and d][0]
        for where in (100, at, at + 9, data_at + 5, end_block + 3, end_block + 6):
            with self.subTest(where=where):
                altered = self.path("altered.exe")
                with open(altered, "wb") as f:
                    f.write(good[:where] + bytes([good[where] ^ 0x20]) + good[where + 1:])
                code, _, err = run("test", "--sign-ca", self.cert, altered)
                self.assertEqual(code, 10, err)
                self.assertIn("does not verify", err)
                self.assertNotEqual(self.verify(altered), 0)

    def installer_unsigned(self):
        out = self.path("plain.exe")
        code, _, err = run("create", "-o", out, "--module", REAL_MODULE, self.path("in"))
        self.assertEqual(code, 0, err)
        return out

    def test_sign_command_with_pkcs12_and_password_file(self):
        p12, pw = self.path("c.p12"), self.write("pw.txt", b"s3cret pw\r\nsecond line\n")
        subprocess.run(["openssl", "pkcs12", "-export", "-in", self.cert, "-inkey", self.key, "-out", p12,
                        "-passout", "pass:s3cret pw"], check=True, capture_output=True, timeout=60)
        plain = self.installer_unsigned()
        with open(plain, "rb") as f:
            before = f.read()
        code, _, err = run("sign", plain, "-o", self.path("s.exe"), "--sign-cert", p12, "--sign-pass-file", pw)
        self.assertEqual(code, 0, err)
        with open(plain, "rb") as f:
            self.assertEqual(f.read(), before, "-o leaves the installer as it was")
        with open(self.path("s.exe"), "rb") as f:
            self.assertEqual(f.read()[:len(before)][at_archive(before):], before[at_archive(before):])
        self.assertEqual(self.verify(self.path("s.exe")), 0)
        # In place, twice: the second signature replaces the first; the
        # installer keeps its permissions.
        os.chmod(plain, 0o751)
        for _ in range(2):
            code, _, err = run("sign", plain, "--sign-cert", self.cert, "--sign-key", self.key)
            self.assertEqual(code, 0, err)
            self.assertEqual(self.verify(plain), 0)
            self.assertEqual(stat.S_IMODE(os.stat(plain).st_mode), 0o751)
        self.assertEqual(run("test", "--sign-ca", self.cert, plain)[0], 0)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["c.p12", "cert.pem", "in", "key.pem", "plain.exe",
                                                         "pw.txt", "s.exe"])

    def test_only_the_first_volume_is_signed(self):
        self.write("in/big.bin", os.urandom(300000))
        out = self.signed("vol.exe", "--store", "--volume-size", "200k")
        self.assertEqual(self.verify(out), 0)
        with open(self.path("vol.z00"), "rb") as f:
            self.assertFalse(f.read().startswith(b"MZ"))
        self.assertEqual(run("test", "--sign-ca", self.cert, out)[0], 0)
        code, _, err = run("sign", self.path("vol.z00"), "--sign-cert", self.cert, "--sign-key", self.key)
        self.assertEqual(code, 1)
        self.assertIn("not an installer", err)

    def test_options_reach_osslsigncode_and_the_password_never_the_command_line(self):
        pw = self.write("pw.txt", b"first\nsecond\n")
        env = self.fake_tool(r"""
args = sys.argv[1:]
with open(LOG, "w") as f:
    f.write("\n".join(args))
if "-readpass" in args:
    p = args[args.index("-readpass") + 1]
    assert stat.S_IMODE(os.stat(p).st_mode) == 0o600, oct(os.stat(p).st_mode)
    with open(LOG + ".pass", "wb") as f:
        f.write(open(p, "rb").read())
if "-t" in args:  # no time-stamping server in tests
    i = args.index("-t")
    del args[i:i + 2]
i = args.index("-readpass")
del args[i:i + 2]
os.execv(REAL, [REAL] + args)
""")
        out = self.path("setup.exe")
        code, _, err = run("create", "-o", out, "--module", REAL_MODULE, "--sign-cert", self.cert, "--sign-key",
                           self.key, "--sign-pass-file", pw, "--sign-timestamp", "http://tsa.invalid/",
                           "--sign-name", "My setup", "--sign-url", "https://x.invalid/", self.path("in"), env=env)
        self.assertEqual(code, 0, err)
        with open(self.path("argv.txt")) as f:
            args = f.read().split("\n")
        self.assertEqual(args[0], "sign")
        for option, value in (("-certs", self.cert), ("-key", self.key), ("-t", "http://tsa.invalid/"),
                              ("-n", "My setup"), ("-i", "https://x.invalid/")):
            self.assertEqual(args[args.index(option) + 1], value)
        self.assertNotIn("first", " ".join(args))
        with open(self.path("argv.txt.pass"), "rb") as f:
            self.assertEqual(f.read(), b"first")
        self.assertFalse(os.path.exists(args[args.index("-readpass") + 1]), "the password file is removed")
        self.assertEqual(self.verify(out), 0)

    def test_missing_or_failing_osslsigncode_leaves_nothing_behind(self):
        empty = self.path("emptybin")
        os.makedirs(empty)
        plain = self.installer_unsigned()
        with open(plain, "rb") as f:
            before = f.read()
        sign = ["--sign-cert", self.cert, "--sign-key", self.key]
        alters = """
import subprocess
args = sys.argv[1:]
code = subprocess.run([REAL] + args, stdout=subprocess.DEVNULL).returncode
out = args[args.index("-out") + 1]
data = bytearray(open(out, "rb").read())
data[-3000] ^= 1  # in the archive, before the signature
open(out, "wb").write(data)
sys.exit(code)
"""
        for env, message in ((lambda: {"PATH": empty}, "the Debian package osslsigncode"),
                             (lambda: self.fake_tool("print('bad key', file=sys.stderr); sys.exit(1)"), "bad key"),
                             (lambda: self.fake_tool(alters), "it changed the archive")):
            env = env()
            with self.subTest(message=message):
                code, _, err = run("create", "-o", self.path("out.exe"), "--module", REAL_MODULE, *sign,
                                   self.path("in"), env=env)
                self.assertEqual(code, 11, err)
                self.assertIn(message, err)
                code, _, err = run("sign", plain, *sign, env=env)
                self.assertEqual(code, 11, err)
                self.assertIn(message, err)
                with open(plain, "rb") as f:
                    self.assertEqual(f.read(), before)
                left = sorted(n for n in os.listdir(self.tmp) if n not in ("fakebin", "argv.txt"))
                self.assertEqual(left, ["cert.pem", "emptybin", "in", "key.pem", "plain.exe"])
        # A signed installer tested without osslsigncode: reported, not verified.
        out = self.signed()
        code, stdout, err = run("test", out, env={"PATH": empty})
        self.assertEqual((code, err), (0, ""))
        self.assertIn("not verified (osslsigncode is not on PATH)", stdout)

    def test_bad_signing_options(self):
        cases = [
            (["--module", REAL_MODULE, "--sign-key", "key.pem"], 2, "need --sign-cert"),
            (["--no-module", "--sign-cert", "cert.pem", "--sign-key", "key.pem"], 2, "needs the module"),
            (["--module", REAL_MODULE, "--sign-cert", "absent.pem", "--sign-key", "key.pem"], 1, "absent.pem"),
        ]
        for extra, code, message in cases:
            with self.subTest(extra=extra):
                rc, _, err = run("create", "-o", "out.exe", *extra, "in", cwd=self.tmp)
                self.assertEqual(rc, code, err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(self.path("out.exe")))
        self.assertEqual(run("sign", self.path("in", "a.txt"), "--sign-cert", self.cert, "--sign-key",
                             self.key)[0], 1)
        self.assertEqual(run("sign", self.installer_unsigned())[0], 2)


class DamageSweep(ZekpackTest):
    """Archives of every kind cut short at many places and with bytes
    flipped: every run ends by itself with a non-zero code, and what it
    leaves in the destination is only whole, correct files."""

    def setUp(self):
        super().setUp()
        rng = random.Random(11)
        words = b"zek pack installer folder file time archive volume model window".split()
        self.files = {
            "notes.txt": b"\n".join(b" ".join(rng.choice(words) for _ in range(10)) for _ in range(400)),
            "sub/data.bin": bytes(rng.getrandbits(8) for _ in range(3000)) * 3,
            "sub/empty.txt": b"",
            "code.bin": bytes(range(256)) * 40,
        }
        # Fixed times, so the archives and the places damaged are the same
        # on every machine.
        for name, data in self.files.items():
            self.write("in/" + name, data, times=(1_600_000_000 * 10**9, 1_600_000_000 * 10**9))
        os.utime(self.path("in", "sub"), ns=(1_600_000_000 * 10**9, 1_600_000_000 * 10**9))
        with open(self.path("pw.txt"), "w") as f:
            f.write("sweep\n")

    def check(self, archive, *options, encrypted=False, volume=None, count=20):
        """Damages archive (or, in a volume set, the volume named, in place)
        and extracts it (the set from its first volume)."""
        target = volume or archive
        with open(target, "rb") as f:
            whole = f.read()
        rng = random.Random(len(whole))
        cuts = sorted(set([0, 1, 7, len(whole) - 1] + [rng.randrange(len(whole)) for _ in range(count)]))
        flips = [rng.randrange(len(whole)) for _ in range(count)]
        # A volume cut in its end block may still serve: the split entry
        # sends the reader on to the next volume without it.
        damaged = [("cut at %d" % c, whole[:c], volume is not None, False) for c in cuts]
        # A flip may hit bytes that no check covers and that change nothing
        # (the last bytes of a range-coded stream, a model size that is
        # still large enough, the end block): the run may then succeed, but
        # only with the whole tree exact. A flipped block type makes an
        # unknown block, which readers skip by design: that entry alone may
        # be missing.
        type_bytes = set()
        if not encrypted:
            type_bytes = {at + 2 for at, *_ in blocks(whole)}
        damaged += [("byte %d flipped" % i, whole[:i] + bytes([whole[i] ^ 0x5A]) + whole[i + 1:], True,
                     i in type_bytes) for i in flips]
        for what, data, may_pass, may_lose_one in damaged:
            bad = volume or self.path("bad.zek")
            with open(bad, "wb") as f:
                f.write(data)
            dest = self.path("dest")
            shutil.rmtree(dest, ignore_errors=True)
            code, _, err = run("extract", archive if volume else bad, "-C", dest, *options)
            if volume:
                with open(volume, "wb") as f:
                    f.write(whole)
            left = file_contents(dest)
            if code == 0 and may_pass:
                expected = dict(self.files)
                if may_lose_one:
                    expected = {k: v for k, v in expected.items() if k in left}
                    self.assertGreaterEqual(len(expected), len(self.files) - 1, what)
                self.assertEqual(left, expected, "%s of %s succeeded with a different tree" %
                                 (what, os.path.basename(archive)))
                continue
            self.assertNotEqual(code, 0, "%s of %s: %s" % (what, os.path.basename(archive), err))
            self.assertLess(code, 128, "%s of %s ended by a signal: %s" % (what, os.path.basename(archive), err))
            # A file whose header is damaged may still come out (reported,
            # with its data checked), under the name as damaged: what
            # counts is that every file left holds one source's bytes.
            contents = set(self.files.values())
            for rel, data in left.items():
                self.assertIn(data, contents, "%s of %s left a partial %s" % (what, os.path.basename(archive), rel))

    def test_every_kind_of_archive(self):
        kinds = [
            ("stored", ["--store"], []),
            ("lz", ["--level", "3"], []),
            ("solid", ["--level", "5", "--solid"], []),
            ("ppm", ["--ppm"], []),
            ("encrypted", ["--password-file", self.path("pw.txt"), "--encrypt-headers"],
             ["--password-file", self.path("pw.txt")]),
        ]
        for name, create_options, extract_options in kinds:
            with self.subTest(name):
                archive = self.path(name + ".zek")
                self.create("-o", archive, "-C", self.path("in"), ".", *create_options)
                self.check(archive, *extract_options, encrypted=name == "encrypted")

    def test_volume_sets(self):
        # Stored and compressed sets of about a dozen volumes: the first,
        # a middle and the last volume damaged in turn; a volume missing.
        for name, create_options in (("stored", ["--store"]), ("lz", ["--level", "1", "--numbered"])):
            with self.subTest(name):
                folder = self.path("set-" + name)
                os.makedirs(folder)
                archive = os.path.join(folder, "vol.part1.zek" if "--numbered" in create_options else "vol.zek")
                self.create("-o", archive, "-C", self.path("in"), ".", "--volume-size", "3k" if name == "stored" else "1200",
                            *create_options)
                names = sorted(os.listdir(folder))
                self.assertGreaterEqual(len(names), 4 if name == "lz" else 10, names)
                volumes = [os.path.join(folder, n) for n in names]
                first = archive if archive in volumes else volumes[0]
                for v in sorted({first, volumes[len(volumes) // 2], volumes[-1]}):
                    self.check(first, volume=v, count=6)
                middle = volumes[len(volumes) // 2]
                os.rename(middle, middle + ".away")
                dest = self.path("dest")
                shutil.rmtree(dest, ignore_errors=True)
                code, _, err = run("extract", first, "-C", dest)
                os.rename(middle + ".away", middle)
                self.assertEqual(code, 1, err)
                for rel, data in file_contents(dest).items():
                    self.assertIn(data, set(self.files.values()), "a partial " + rel)


class Secrets(ZekpackTest):
    """No copy of the password is left in zekpack's memory when it ends: a
    preloaded library searches every writable mapping at exit (after
    zekpack's own clean-up), for the password's bytes and its UTF-16 form.
    Runs the release build, what users run; the sanitized build keeps freed
    memory in its own pools."""

    # A short one (strings keep it inline) and a long one (on the heap).
    PASSWORDS = ["Wq7-s\u00e9cr\u00e9t", "Wq7-a-much-longer-secret-\u00e9t\u00e9-phrase-of-2026"]
    RELEASE = os.path.join(ROOT, "build", "release", "zekpack")

    def setUp(self):
        super().setUp()
        if not os.path.exists(self.RELEASE):
            self.skipTest("build/release is not built (scripts/build)")
        self.shim = self.path("secretscan.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", self.shim,
                        os.path.join(ROOT, "tests", "zekpack", "secretscan.c")], check=True)
        self.write("in/a.txt", b"secret data " * 500)
        self.write("in/sub/b.bin", bytes(range(256)) * 20)

    def scan_env(self, report):
        # Latin-1 is the code page the core takes the password in here;
        # both it and UTF-8 are searched for, each also as UTF-16.
        env = dict(os.environ, LD_PRELOAD=self.shim, ZEK_SCAN_REPORT=report)
        env.pop("SOURCE_DATE_EPOCH", None)
        return env

    def copies_left(self, run_it):
        found = []
        for form in (self.password.encode("utf-8"), self.password.encode("latin-1")):
            report = self.path("report.txt")
            env = self.scan_env(report)
            env["ZEK_SCAN_SECRET"] = bytes(b ^ 0xFF for b in form).hex()
            code = run_it(env)
            self.assertEqual(code, 0)
            with open(report) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[:1], ["scanned"])
            found += lines[1:]
        return found

    def release_run(self, *args):
        def go(env):
            return subprocess.run([self.RELEASE, *args], env=env, capture_output=True, timeout=120).returncode
        return go

    def test_no_copy_of_the_password_is_left_at_exit(self):
        for password in self.PASSWORDS:
            self.password = password
            with open(self.path("pw.txt"), "w", encoding="utf-8") as f:
                f.write(password + "\r\n")
            self.runs_leave_no_copy()

    def runs_leave_no_copy(self):
        arc = self.path("s.zek")
        pw = ["--password-file", self.path("pw.txt")]
        runs = [
            ("create from a file", self.release_run("create", "--no-module", "-q", "--encrypt-headers", *pw,
                                                    "-o", arc, "-C", self.path("in"), ".")),
            ("list", self.release_run("list", "-v", arc, *pw)),
            ("test", self.release_run("test", arc, *pw)),
            ("extract", self.release_run("extract", arc, "-C", self.path("out"), "--overwrite", *pw)),
            ("create on a terminal", lambda env: self.on_tty(
                [self.password, self.password], "create", "--no-module", "-q", "--password", "--encrypt-headers",
                "-o", self.path("t.zek"), "-C", self.path("in"), ".", exe=self.RELEASE, env=env)[0]),
            ("list on a terminal", lambda env: self.on_tty(
                [self.password], "list", self.path("t.zek"), "--password", exe=self.RELEASE, env=env)[0]),
        ]
        for what, run_it in runs:
            with self.subTest(what, password=len(self.password)):
                self.assertEqual(self.copies_left(run_it), [])
        with open(self.path("out", "a.txt"), "rb") as f:
            self.assertEqual(f.read(), b"secret data " * 500)


def file_contents(root):
    """{relative path: bytes} of the files below root (none when it is missing)."""
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(dirpath, n), "rb") as f:
                out[os.path.relpath(os.path.join(dirpath, n), root)] = f.read()
    return out


def at_archive(data):
    return data.index(MARKER)


if __name__ == "__main__":
    ZEKPACK = os.path.abspath(sys.argv.pop(1))
    os.environ.setdefault("TZ", "Europe/Berlin")
    unittest.main()
