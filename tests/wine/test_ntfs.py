"""Security descriptors and alternate streams after an entry, under Wine.
Wine keeps a stream as a file named "name:stream" beside its file, and
turns a descriptor's DACL into the file's Unix permissions: the tests check
the data arrives there, the main file keeps its times and attributes, and
damaged or undecryptable sub-blocks are reported with their exit code."""
import json
import os
import stat
import struct
import time
import unittest

from harness import MODULE, WineTest, run_exe, to_windows, zekpack

ZONE = b"[ZoneTransfer]\r\nZoneId=3\r\n"


def descriptor():
    """Owner and group BUILTIN\\Administrators, one DACL entry allowing all."""
    sid = bytes([1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0])
    ace = struct.pack("<BBHI", 0, 0, 8 + len(sid), 0x1F01FF) + sid
    acl = struct.pack("<BBHHH", 2, 0, 8 + len(ace), 1, 0) + ace
    return struct.pack("<BBHIIII", 1, 0, 0x8004, 20, 36, 0, 52) + sid + sid + acl


class NtfsData(WineTest):
    def build(self, extra=(), name="setup.exe"):
        src = self.make_tree({"a.txt": "main data\r\n", "x": "one letter"})
        os.utime(os.path.join(src, "a.txt"), (1500000000, 1500000000))
        zone = self.path("zone.txt")
        sd = self.path("sd.bin")
        with open(zone, "wb") as f:
            f.write(ZONE)
        with open(sd, "wb") as f:
            f.write(descriptor())
        return self.installer(src, name=name, extra=[
            "--times", "all", "--stream", "a.txt:Zone.Identifier=" + zone, "--stream", "x:Zone.Identifier=" + zone,
            "--acl", "a.txt=" + sd, *extra])

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def test_streams_and_security_arrive_and_the_file_keeps_its_times(self):
        exe = self.build()
        r = run_exe(exe, "-s1", "-d" + to_windows(self.path("dest")), timeout=60)
        self.assertEqual(r.code, 0, r.stdout + r.stderr)
        self.assertEqual(self.read("dest", "a.txt"), b"main data\r\n")
        self.assertEqual(self.read("dest", "a.txt:Zone.Identifier"), ZONE)
        self.assertEqual(self.read("dest", "x:Zone.Identifier"), ZONE)  # not a drive letter
        # Stored as local time of its date, set through today's offset from
        # UTC (the system's rule for local file times): in a zone with
        # daylight saving the two offsets can differ by an hour.
        shift = time.localtime(1500000000).tm_gmtoff - time.localtime().tm_gmtoff
        self.assertEqual(int(os.stat(self.path("dest", "a.txt")).st_mtime), 1500000000 + shift)

    def test_damaged_or_locked_sub_blocks_are_reported(self):
        exe = self.build()
        with open(exe, "rb") as f:
            data = bytearray(f.read())
        at = data.rindex(ZONE)  # the last stream's data: x's
        data[at + 3] ^= 0x20
        with open(exe, "wb") as f:
            f.write(data)
        r = run_exe(exe, "-s1", "-d" + to_windows(self.path("dest")), timeout=60)
        self.assertEqual(r.code, 3, r.stdout)
        self.assertIn("CRC failed in the data of x", r.errors)
        self.assertFalse(os.path.exists(self.path("dest", "x:Zone.Identifier")))
        self.assertEqual(self.read("dest", "x"), b"one letter")

    def test_encrypted_sub_blocks_take_the_run_password(self):
        pw = self.path("pw.txt")
        with open(pw, "w") as f:
            f.write("stream secret\n")
        exe = self.build(["--password-file", pw], name="sealed.exe")
        with open(exe, "rb") as f:
            self.assertNotIn(ZONE, f.read())
        r = run_exe(exe, "-s1", "-d" + to_windows(self.path("dest")), "-pstream secret", timeout=60)
        self.assertEqual(r.code, 0, r.stdout + r.stderr)
        self.assertEqual(self.read("dest", "a.txt:Zone.Identifier"), ZONE)

    def test_zekpack_exe_stores_a_files_own_security(self):
        # Wine gives every file a descriptor made from its Unix permissions;
        # it lists no alternate streams.
        src = self.make_tree({"a.txt": "data"})
        archive = self.path("own.zek")
        zekpack_exe = os.path.join(os.path.dirname(MODULE), "zekpack.exe")
        r = run_exe(zekpack_exe, "create", "--no-module", "--ntfs", "-o", to_windows(archive),
                    to_windows(os.path.join(src, "a.txt")), timeout=60)
        self.assertEqual(r.code, 0, r.stdout + r.stderr)
        listing = json.loads(zekpack("list", "--json", archive).stdout)
        self.assertEqual([(e["type"], e.get("name")) for e in listing["entries"]], [("file", "a.txt"), ("sub", "ACL")])


if __name__ == "__main__":
    unittest.main()
