"""Shortcut commands of the script under Wine: .lnk files on the desktop and
in the Start menu, read back by an independent reader (lnkinfo), and hostile
folder and name fields that must not leave the shell folder."""
import glob
import os
import shutil
import subprocess
import unittest

from harness import WineTest, ensure_prefix, run_exe, shell_folder, to_windows

START_MENU = ("AppData", "Roaming", "Microsoft", "Windows", "Start Menu")


def lnk_fields(path):
    """lnkinfo's report as a dict of its 'Name : value' lines."""
    out = subprocess.run(["lnkinfo", path], capture_output=True, text=True, timeout=30).stdout
    fields = {}
    for line in out.splitlines():
        if ":" in line:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    return fields


@unittest.skipUnless(shutil.which("lnkinfo"), "needs lnkinfo (liblnk-utils)")
class Shortcuts(WineTest):
    def setUp(self):
        super().setUp()
        ensure_prefix()
        self.made = []

    def tearDown(self):
        for p in self.made:
            shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else (os.path.exists(p) and os.remove(p))
        super().tearDown()

    def install(self, script):
        src = self.make_tree({"tool.exe": "MZ tool", "My App/app.exe": "MZ app"})
        script_file = self.path("script.txt")
        with open(script_file, "w") as f:
            f.write(script.replace("\n", "\r\n"))
        exe = self.installer(src, extra=["--script", script_file])
        dest = self.path("dest")
        r = run_exe(exe, "-s1", "-d" + to_windows(dest), timeout=60)
        self.assertEqual(r.code, 0, r.stdout + r.stderr)
        return dest

    def test_links_on_the_desktop_and_in_the_start_menu(self):
        desktop = shell_folder("Desktop")
        programs = shell_folder(*START_MENU, "Programs", "Zek Test Tool")
        self.made += [os.path.join(desktop, "tool.exe.lnk"), os.path.join(desktop, "zek app.LNK"), programs]
        dest = self.install(
            'Shortcut=D, "tool.exe"\n'
            'Shortcut=P, "My App\\app.exe" -x --name=z, "Zek Test Tool", "Runs the app", "Start It.lnk"\n'
            'Shortcut=D, My App\\app.exe  --fast, , , "zek app.LNK"\n')
        wdest = to_windows(dest)

        tool = lnk_fields(os.path.join(desktop, "tool.exe.lnk"))
        self.assertEqual(tool.get("Local path"), wdest + "\\tool.exe", tool)
        self.assertEqual(tool.get("Working directory"), wdest, tool)
        self.assertNotIn("Command line arguments", tool)

        start = lnk_fields(os.path.join(programs, "Start It.lnk"))
        self.assertEqual(start.get("Local path"), wdest + "\\My App\\app.exe", start)
        self.assertEqual(start.get("Command line arguments"), "-x --name=z", start)
        self.assertEqual(start.get("Description"), "Runs the app", start)
        self.assertEqual(start.get("Working directory"), wdest + "\\My App", start)

        fast = lnk_fields(os.path.join(desktop, "zek app.LNK"))
        self.assertEqual(fast.get("Local path"), wdest + "\\My App\\app.exe", fast)
        self.assertEqual(fast.get("Command line arguments"), "--fast", fast)

    def test_hostile_folders_and_names_stay_inside(self):
        before = set(glob.glob(os.path.join(shell_folder(), "**"), recursive=True))
        self.install(
            'Shortcut=D, "tool.exe", "..\\..\\..\\escaped"\n'
            'Shortcut=D, "tool.exe", "C:\\escaped"\n'
            'Shortcut=D, "tool.exe", , , "x.lnk:stream"\n'
            'Shortcut=S, "tool.exe", "a\\...\\b"\n')
        after = set(glob.glob(os.path.join(shell_folder(), "**"), recursive=True))
        self.assertEqual(after - before, set())
        self.assertEqual(glob.glob(os.path.join(os.path.dirname(shell_folder()), "**", "escaped*"), recursive=True),
                         [])
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(shell_folder()), "..", "escaped")))


if __name__ == "__main__":
    unittest.main()
