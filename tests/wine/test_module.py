"""The module under Wine: finding its archive, extracting stored entries,
exit codes, and names that try to leave the destination."""
import os
import unittest

import harness
import rawarchive as ra
from harness import MODULE, WineTest, run_exe, to_windows, tree_files


class ModuleBasics(WineTest):
    def test_module_never_holds_the_archive_marker(self):
        with open(MODULE, "rb") as f:
            data = f.read()
        self.assertNotIn(ra.MARKER, data)
        self.assertNotIn(b"***messages**", data)  # the translation block's marker
        # Growth past 140 KB is a fault (a runtime library pulled in, say)
        # until the trimming pass brings the module down. Volumes, the
        # prompts, shortcuts, NTFS data, the browser view and translations
        # took it from 106.5 to 133 KB.
        self.assertLess(len(data), 140 * 1024)

    def test_module_without_archive_ends_with_a_warning(self):
        r = run_exe(MODULE, "-s", timeout=30)
        self.assertEqual(r.code, 1)
        self.assertEqual(r.errors, ["The archive is either in unknown format or damaged"])

    def test_damaged_main_header_is_reported_and_read_on(self):
        exe = ra.installer(MODULE, ra.archive(ra.stored_file("a.txt", b"abc"), main=ra.main_header(crc=0x1234)),
                           self.path("setup.exe"))
        dest = self.path("dest")
        r = run_exe(exe, "-s", "-d" + to_windows(dest))
        self.assertIn("The archive header is corrupt", r.errors)
        self.assertEqual(tree_files(dest), {"a.txt"})
        self.assertEqual(r.code, 1)


    def test_archive_of_only_a_main_header_is_an_empty_archive(self):
        # Opened as an archive without entries (no "unknown format" error):
        # nothing processed in the whole run is a warning.
        for name, data in (("bare", ra.MARKER + ra.main_header()),
                           ("ended", ra.MARKER + ra.main_header() + ra.end_header())):
            with self.subTest(name):
                exe = ra.installer(MODULE, data, self.path(name + ".exe"))
                dest = self.path("dest-" + name)
                r = run_exe(exe, "-s", "-d" + to_windows(dest))
                self.assertEqual((r.code, r.errors), (1, []), r.stdout)
                self.assertEqual(tree_files(dest) if os.path.isdir(dest) else set(), set())


class StoredExtraction(WineTest):
    def test_tree_is_reproduced_in_a_folder_with_spaces(self):
        files = [
            ra.folder("docs"),
            ra.stored_file("docs/readme.txt", b"read me\r\n"),
            ra.stored_file("empty.dat", b""),
            ra.stored_file("ro.txt", b"locked", attributes=0x21),
            ra.stored_file("\u00e4rger/\u4e2d\u6587.txt", b"unicode"),
            ra.stored_file("big.bin", os.urandom(300000)),
        ]
        exe = ra.installer(MODULE, ra.archive(*files), self.path("setup.exe"))
        dest = self.path("dest with spaces", "sub")
        r = run_exe(exe, "-s", "-d" + to_windows(dest))
        self.assertEqual(r.code, 0, r.stdout)
        self.assertEqual(tree_files(dest), {"docs/", "docs/readme.txt", "empty.dat", "ro.txt", "\u00e4rger/",
                                            "\u00e4rger/\u4e2d\u6587.txt", "big.bin"})
        with open(os.path.join(dest, "docs", "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"read me\r\n")
        self.assertEqual(os.path.getsize(os.path.join(dest, "big.bin")), 300000)
        self.assertEqual(os.stat(os.path.join(dest, "ro.txt")).st_mode & 0o222, 0)
        # 2025-04-12 12:00:00 local time, converted the way the system does:
        # with the offset from UTC in force now, not the one of that date.
        import calendar
        import time
        expected = calendar.timegm((2025, 4, 12, 12, 0, 0)) - time.localtime().tm_gmtoff
        self.assertEqual(int(os.stat(os.path.join(dest, "docs", "readme.txt")).st_mtime), expected)

    def test_failures_give_their_exit_codes(self):
        cases = [
            ("bad CRC", [ra.stored_file("bad.txt", b"hello", file_crc=1)], 3, "CRC failed in bad.txt", set()),
            ("unknown method", [ra.stored_file("p.bin", b"zz", method=0x33)], 1, "Unknown method in p.bin", set()),
            ("empty archive", [], 1, None, set()),
            ("device name", [ra.stored_file("con.txt", b"x")], 5,
             "Write error in the file con.txt. Probably the disk is full", set()),
        ]
        for what, blocks, code, error, left in cases:
            with self.subTest(what):
                exe = ra.installer(MODULE, ra.archive(*blocks), self.path(what.replace(" ", "_") + ".exe"))
                dest = self.path("dest-" + what.replace(" ", "_"))
                r = run_exe(exe, "-s", "-d" + to_windows(dest))
                self.assertEqual(r.code, code, r.stdout)
                if error:
                    self.assertIn(error, r.errors)
                self.assertEqual(tree_files(dest), left)

    def test_file_where_a_folder_must_go_is_a_create_error(self):
        exe = ra.installer(MODULE, ra.archive(ra.folder("d"), ra.stored_file("d/x.txt", b"x")), self.path("s.exe"))
        dest = self.path("dest")
        os.makedirs(dest)
        with open(os.path.join(dest, "d"), "wb") as f:
            f.write(b"keep")
        r = run_exe(exe, "-s", "-d" + to_windows(dest))
        self.assertEqual(r.code, 9)
        self.assertIn("Cannot create folder d", r.errors)
        with open(os.path.join(dest, "d"), "rb") as f:
            self.assertEqual(f.read(), b"keep")


class SameTreeEverywhere(WineTest):
    def test_zekpack_extract_on_linux_matches_the_module_under_wine(self):
        src = self.make_tree({
            "readme.txt": "hello\r\n",
            "bin/tool.dat": os.urandom(70000),
            "bin/empty": b"",
            "caf\u00e9/na\u00efve \u00fcber.txt": "accents",
            "\u65e5\u672c/\u8a9e.txt": "cjk",
            "empty folder/": None,
        })
        os.chmod(os.path.join(src, "readme.txt"), 0o444)
        exe = self.path("setup.exe")
        harness.zekpack("create", "-q", "-o", exe, "--module", MODULE, "-C", src, ".")
        dest = self.path("wine dest")
        r = run_exe(exe, "-s", "-d" + to_windows(dest))
        self.assertEqual(r.code, 0, r.stdout)
        linux = self.path("linux")
        harness.zekpack("extract", exe, "-C", linux)
        self.assert_same_tree(dest, linux)
        self.assert_same_tree(src, dest)
        for rel in ("readme.txt", "bin/tool.dat"):
            a, b = os.stat(os.path.join(src, rel)), os.stat(os.path.join(dest, rel))
            self.assertEqual(a.st_mtime_ns // 100, b.st_mtime_ns // 100, rel)
        self.assertEqual(os.stat(os.path.join(dest, "readme.txt")).st_mode & 0o222, 0)


HOSTILE = [
    "../escape1.txt", "..\\escape2.txt", "a/../../escape3.txt", "/escape4.txt", "\\escape5.txt",
    "C:\\escape6.txt", "C:escape7.txt", "Z:\\tmp\\escape8.txt", "\\\\server\\share\\escape9.txt",
    "\\\\?\\Z:\\tmp\\escape10.txt", "\\\\.\\Z:\\tmp\\escape11.txt", "a/..", "..", ".", "./x/./y.txt",
    "a.txt:stream", "b.txt::$DATA", "sub/..\\..\\escape12.txt", "...\\escape13.txt", "trail. /dots .txt",
    "x/../../../../../../../../tmp/escape14.txt", "..\\..\\..\\..\\..\\..\\..\\windows\\escape15.txt",
    ".. /escape16.txt", " ../escape17.txt", "..../escape18.txt", "dir\\..", "dir/.. /escape19.txt",
    "\\??\\Z:\\tmp\\escape20.txt", "//server/share/escape21.txt", "C:/escape22.txt", "q<>|\"?*.txt",
    # Names that travel in the Unicode form.
    "\u00e9\\..\\..\\escape23.txt", "C:\\\u00e9.txt",
]


class HostileNames(WineTest):
    def test_traversal_corpus_writes_only_inside_the_destination(self):
        marker_dir = self.path("outside")
        os.makedirs(marker_dir)
        blocks = [ra.stored_file(n, b"x") for n in HOSTILE]
        exe = ra.installer(MODULE, ra.archive(*blocks), self.path("evil.exe"))
        dest = os.path.join(marker_dir, "dest")
        prefix_before = tree_files(harness.PREFIX)
        r = run_exe(exe, "-s", "-d" + to_windows(dest))
        # Every name lands inside as what is left once the parts that lead
        # out are dropped and the characters Windows refuses are replaced;
        # the four that clean to nothing cannot be created: exit code 9.
        self.assertEqual(r.code, 9, r.stdout)
        self.assertEqual(r.errors, ["Cannot create a\\..", "Cannot create ..", "Cannot create .",
                                    "Cannot create dir\\.."])
        self.assertEqual(tree_files(dest), {
            "__/", "__/Z_/", "__/Z_/tmp/", "__/Z_/tmp/escape20.txt", "a.txt_stream", "b.txt__$DATA", "dir/",
            "dir/escape19.txt", "escape1.txt", "escape2.txt", "escape3.txt", "escape4.txt", "escape5.txt",
            "escape6.txt", "escape7.txt", "escape9.txt", "escape12.txt", "escape13.txt", "escape16.txt",
            "escape17.txt", "escape18.txt", "escape21.txt", "escape22.txt", "escape23.txt", "q______.txt", "tmp/",
            "tmp/escape8.txt", "tmp/escape10.txt", "tmp/escape11.txt", "tmp/escape14.txt", "trail/",
            "trail/dots .txt", "windows/", "windows/escape15.txt", "x/", "x/y.txt", "\u00e9.txt"})
        self.assertEqual(set(os.listdir(marker_dir)), {"dest"})
        self.assertEqual(set(os.listdir(self.work)), {"outside", "evil.exe"})
        self.assertEqual(tree_files(harness.PREFIX) - prefix_before, set())
        for n in range(1, 24):
            self.assertFalse(os.path.exists("/tmp/escape%d.txt" % n))


if __name__ == "__main__":
    unittest.main()
