"""The archive comment as installation script, end to end: destinations,
overwrite rules, setup programs with the probe, Delete, temporary mode, and
the texts and dialogs that the script sets."""
import os
import re
import shutil
import signal
import struct
import subprocess
import time
import unittest

import harness
import rawarchive as ra
from harness import MODULE, WineTest, to_windows, tree_files

PROBE = os.path.join(os.path.dirname(MODULE), "probe.exe")
DRIVER = os.path.join(os.path.dirname(MODULE), "zekdriver.exe")
START_TITLE = "Zekpack self-extracting archive"
_display = {}


def setUpModule():
    # One private X server for the tests that look at windows.
    try:
        proc, name = harness.start_xvfb()
    except unittest.SkipTest:
        return
    _display.update(proc=proc, name=name)


def tearDownModule():
    if "proc" in _display:
        _display["proc"].kill()
        _display["proc"].wait()


def run_exe(exe, *args, **kw):
    """The module on the private display: a run that is silent only by its
    script still makes its (hidden) dialog."""
    return harness.run_exe(exe, *args, display=_display.get("name"), **kw)


def wine(*args, **kw):
    env = harness.wine_env(kw.pop("display", None))
    env.update(kw.pop("extra_env", {}))
    return subprocess.run(["timeout", "-k", "5", "60", "wine", *args], env=env, capture_output=True, timeout=90)


def linux_path(windows_path):
    """A Windows path of the test prefix as a Linux path."""
    drive, rest = windows_path[0].upper(), windows_path[2:].replace("\\", "/").lstrip("/")
    if drive == "Z":
        return "/" + rest
    return os.path.join(harness.PREFIX, "drive_" + drive.lower(), rest)


def read_log(path, timeout=20):
    """The probe's records once it has written "done" (lists of values by key)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            with open(path, "rb") as f:
                text = f.read().decode("latin-1")
            if "done=" in text:
                records = []
                for block in text.split("start=")[1:]:
                    rec = {}
                    for line in block.splitlines():
                        if "=" in line:
                            k, v = line.split("=", 1)
                            rec.setdefault(k, []).append(v)
                    records.append(rec)
                return records
        time.sleep(0.2)
    return None


class ScriptTest(WineTest):
    def setUp(self):
        super().setUp()
        self.cleanup = []

    def tearDown(self):
        for p in self.cleanup:
            shutil.rmtree(p, ignore_errors=True)
        super().tearDown()

    def build(self, script, files=None, name="setup.exe", utf16=False):
        src = self.make_tree(files or {"app.txt": "application\r\n", "docs/readme.txt": "read me"},
                             root="src-" + name)
        script_file = self.path(name + ".script")
        with open(script_file, "wb") as f:
            f.write(script.encode("utf-8") if utf16 else script.encode("latin-1"))
        extra = ["--script", script_file] + (["--script-utf16"] if utf16 else [])
        return self.installer(src, name=name, extra=extra)

    def run_probe_env(self, exe, *args, log, sleep=None, display=None):
        extra = {"PROBE_LOG": to_windows(log)}
        if sleep:
            extra["PROBE_SLEEP"] = str(sleep)
        p = wine(exe, *args, extra_env=extra, display=display or _display.get("name"))
        return p.returncode, p.stdout.decode("latin-1")

    def program_files(self, name):
        path = os.path.join(harness.PREFIX, "drive_c", "Program Files", name)
        self.cleanup.append(path)
        shutil.rmtree(path, ignore_errors=True)
        return path


class Destinations(ScriptTest):
    def test_path_uses_the_program_folder_and_d_beats_it(self):
        app = "ZekScriptPath%d" % os.getpid()
        target = self.program_files(app)
        exe = self.build("Silent=1\r\nPath=%s\r\n" % app)
        r = run_exe(exe)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertEqual(tree_files(target), {"app.txt", "docs/", "docs/readme.txt"})

        shutil.rmtree(target)
        r = harness.run_exe(exe, "-s")  # no display at all: no window can be made
        self.assertEqual(r.code, 0, r.stdout)
        self.assertEqual(tree_files(target), {"app.txt", "docs/", "docs/readme.txt"})

        shutil.rmtree(target)
        dest = self.path("given")
        r = run_exe(exe, "-s", "-d" + to_windows(dest))
        self.assertEqual(r.code, 0, r.stdout)
        self.assertEqual(tree_files(dest), {"app.txt", "docs/", "docs/readme.txt"})
        self.assertFalse(os.path.exists(target))

    def test_relative_and_quoted_paths(self):
        work = self.path("cwd")
        os.makedirs(work)
        exe = self.build('Silent=1\r\nPath=.\\sub dir\r\n', name="rel.exe")
        r = run_exe(exe, cwd=work)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertIn("app.txt", tree_files(os.path.join(work, "sub dir")))
        quoted = self.path("quoted place")
        exe = self.build('Silent=1\r\nPath="%s"\r\n' % to_windows(quoted), name="quoted.exe")
        r = run_exe(exe)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertIn("app.txt", tree_files(quoted))

    def test_save_path_stores_and_reuses_the_destination(self):
        key = "HKCU\\Software\\Zekpack SFX"
        script_path = "C:\\ZekSaved%d" % os.getpid()
        value_name = script_path.replace(":", "%").replace("\\", "%")
        self.cleanup.append(linux_path(script_path))
        exe = self.build("Silent=1\r\nSavePath\r\nPath=%s\r\n" % script_path)
        wine("reg", "delete", key, "/v", value_name, "/f")
        r = run_exe(exe)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertIn("app.txt", tree_files(linux_path(script_path)))
        q = wine("reg", "query", key, "/v", value_name).stdout.decode("latin-1")
        self.assertIn(script_path, q)

        # A remembered destination replaces the script's.
        elsewhere = self.path("remembered")
        wine("reg", "add", key, "/v", value_name, "/d", to_windows(elsewhere), "/f")
        r = run_exe(exe)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertIn("app.txt", tree_files(elsewhere))
        wine("reg", "delete", key, "/v", value_name, "/f")


class Overwrite(ScriptTest):
    def test_overwrite_2_keeps_and_empty_replaces(self):
        for script, kept in (("Overwrite=2\r\n", True), ("Overwrite\r\n", False), ("Overwrite=\r\n", False)):
            with self.subTest(script):
                dest = self.path("dest-%d" % len(script))
                os.makedirs(dest)
                with open(os.path.join(dest, "app.txt"), "w") as f:
                    f.write("old")
                exe = self.build("Silent=1\r\n" + script, name="o%d.exe" % len(script))
                r = run_exe(exe, "-d" + to_windows(dest))
                self.assertEqual(r.code, 0, r.stdout)
                with open(os.path.join(dest, "app.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"old" if kept else b"application\r\n")


class SetupPrograms(ScriptTest):
    def probe_files(self):
        with open(PROBE, "rb") as f:
            return {"probe.exe": f.read(), "app.txt": "application"}

    def test_setup_and_presetup_start_with_their_parameters(self):
        log = self.path("probe.log")
        outside_probe = to_windows(PROBE)
        exe = self.build('Presetup="%s" pre "two words"\r\nSetup=probe.exe /S "x y"\r\n' % outside_probe,
                         files=self.probe_files())
        dest = self.path("dest")
        code, out = self.run_probe_env(exe, "-s", "-d" + to_windows(dest), "-pSecret", log=log)
        self.assertEqual(code, 0, out)
        records = read_log(log)
        self.assertIsNotNone(records)
        self.assertEqual(len(records), 2)
        pre, setup = records
        self.assertTrue(pre["cmdline"][0].endswith('pre "two words"'), pre["cmdline"])
        self.assertEqual(pre["cwd"], [to_windows(dest)])
        self.assertNotIn("app.txt", pre.get("entry", []))  # before extraction
        self.assertTrue(setup["cmdline"][0].endswith('/S "x y"'), setup["cmdline"])
        self.assertEqual(setup["self"], [to_windows(os.path.join(dest, "probe.exe"))])
        self.assertIn("app.txt", setup["entry"])
        for rec in records:
            self.assertEqual(rec["sfxname"], [to_windows(exe)])
            self.assertNotIn("Secret", rec["sfxcmd"][0])
            self.assertIn("-d" + to_windows(dest), rec["sfxcmd"][0])

    def test_sp_switch_replaces_the_parameters(self):
        log = self.path("probe.log")
        exe = self.build("Setup=probe.exe /S\r\n", files=self.probe_files())
        dest = self.path("dest")
        code, out = self.run_probe_env(exe, "-s", "-d" + to_windows(dest), "-sp/quiet /norestart", log=log)
        self.assertEqual(code, 0, out)
        records = read_log(log)
        self.assertIsNotNone(records)
        self.assertTrue(records[0]["cmdline"][0].endswith("/quiet /norestart"), records[0]["cmdline"])
        self.assertNotIn("/S", records[0]["cmdline"][0])

    def test_presetup_of_a_missing_program_starts_nothing(self):
        log = self.path("probe.log")
        exe = self.build("Presetup=probe.exe early\r\nSetup=probe.exe late\r\n", files=self.probe_files())
        dest = self.path("dest")
        code, out = self.run_probe_env(exe, "-s", "-d" + to_windows(dest), log=log)
        self.assertEqual(code, 0, out)
        records = read_log(log)
        self.assertEqual([r["cmdline"][0].split()[-1] for r in records], ["late"])


class Delete(ScriptTest):
    def test_delete_removes_only_entries_inside_the_destination(self):
        root = self.path("area")
        dest = os.path.join(root, "dest")
        for name in ("old.tmp", "old2.tmp", "keep.txt", "cache/a.bin", "sub/x.tmp"):
            os.makedirs(os.path.dirname(os.path.join(dest, name)), exist_ok=True)
            with open(os.path.join(dest, name), "w") as f:
                f.write("x")
        for name in ("outside.tmp", "other/victim.tmp"):
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as f:
                f.write("x")
        script = ("Silent=1\r\nDelete=*.tmp\r\nDelete=cache\r\nDelete=..\\outside.tmp\r\n"
                  "Delete=sub\\..\\..\\other\\victim.tmp\r\nDelete=%s\r\nDelete=%s\r\n" %
                  (to_windows(os.path.join(root, "outside.tmp")), to_windows(root)[2:] + "\\other\\*.tmp"))
        exe = self.build(script)
        r = run_exe(exe, "-d" + to_windows(dest))
        self.assertEqual(r.code, 0, r.stdout)
        self.assertEqual(tree_files(root), {"dest/", "dest/keep.txt", "dest/sub/", "dest/sub/x.tmp", "dest/app.txt",
                                            "dest/docs/", "dest/docs/readme.txt", "outside.tmp", "other/",
                                            "other/victim.tmp"})


class TempMode(ScriptTest):
    def temp_folder(self):
        p = wine("cmd", "/c", "echo", "%TEMP%")
        return linux_path(p.stdout.decode("latin-1").strip())

    def test_temp_mode_uses_a_new_folder_waits_and_removes_it(self):
        temp = self.temp_folder()
        os.makedirs(temp, exist_ok=True)
        # A folder of that name that another run left: it is not this run's.
        taken = [os.path.join(temp, "ZekSFX%d" % n) for n in range(3)]
        for t in taken:
            os.makedirs(t, exist_ok=True)
            with open(os.path.join(t, "mine.txt"), "w") as f:
                f.write("not the installer's")
        self.cleanup.extend(taken)
        log = self.path("probe.log")
        with open(PROBE, "rb") as f:
            exe = self.build("TempMode\r\nSetup=probe.exe go\r\n", files={"probe.exe": f.read(), "data.txt": "d"})
        before = set(os.listdir(temp))
        code, out = self.run_probe_env(exe, "-s", log=log, sleep=1500)
        self.assertEqual(code, 0, out)
        # The module waited: the probe had finished when the module ended.
        with open(log, "rb") as f:
            self.assertIn(b"done=", f.read())
        records = read_log(log, timeout=1)
        cwd = records[0]["cwd"][0]
        self.assertRegex(cwd, r"\\ZekSFX\d+$")
        self.assertNotIn(os.path.basename(linux_path(cwd)), before)
        self.assertIn("data.txt", records[0]["entry"])
        self.assertFalse(os.path.exists(linux_path(cwd)))
        for t in taken:
            self.assertTrue(os.path.exists(os.path.join(t, "mine.txt")))


class SilentFromScript(ScriptTest):
    def test_silent_from_the_script_needs_no_window(self):
        dest = self.path("dest")
        exe = self.build("Silent=1\r\n")
        r = run_exe(exe, "-d" + to_windows(dest))
        self.assertEqual(r.code, 0, r.stdout)
        self.assertEqual(tree_files(dest), {"app.txt", "docs/", "docs/readme.txt"})

    def test_compressed_and_utf16_comments_are_read(self):
        app = "ZekScriptLong%d" % os.getpid()
        target = self.program_files(app)
        script = "Silent=1\r\n" + "".join("Text=line %d of a long and repetitive text\r\n" % i for i in range(60))
        script += "Path=%s\r\n" % app
        exe = self.build(script)
        with open(exe, "rb") as f:
            data = f.read()
        # The comment's sub-block follows the main header: look from the
        # archive's marker on, not in the module before it.
        cmt = data.find(b"CMT", data.find(ra.MARKER))
        self.assertGreater(cmt, data.find(ra.MARKER), "no comment block in the archive")
        method = data[cmt - 32 + 25]  # the method byte of the sub-block header
        self.assertNotEqual(method, 0x30, "a long script is written compressed")
        r = run_exe(exe)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertIn("app.txt", tree_files(target))

        shutil.rmtree(target)
        exe = self.build("Silent=1\r\nPath=%s\r\n" % app, name="wide.exe", utf16=True)
        r = run_exe(exe)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertIn("app.txt", tree_files(target))


@unittest.skipUnless(os.path.exists(DRIVER), "needs the dialog driver")
class Dialogs(ScriptTest):
    def setUp(self):
        super().setUp()
        if "name" not in _display:
            self.skipTest("needs Xvfb")
        self.display = _display["name"]

    def drive(self, exe, module_args, steps, timeout=60):
        env = harness.wine_env(self.display)
        module = subprocess.Popen(["timeout", "-k", "5", str(timeout), "wine", exe, *module_args], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            d = subprocess.run(["timeout", "-k", "5", str(timeout), "wine", DRIVER, *steps], env=env,
                               capture_output=True, timeout=timeout + 20)
            code = module.wait(timeout=timeout + 20)
        finally:
            if module.poll() is None:  # the wrapper, Wine and the module alike
                os.killpg(module.pid, signal.SIGKILL)
                module.wait()
        return code, d.returncode, d.stdout.decode("latin-1").replace("\r", "")

    def test_title_and_text_are_shown(self):
        exe = self.build("Title=Tool Setup\r\nText=Welcome to the tool.\r\nText\r\n{\r\nSecond part.\r\n}\r\n")
        dest = self.path("dest")
        code, dcode, out = self.drive(exe, ["-d" + to_windows(dest)],
                                      ["wait=Tool Setup", "waittext=103:Welcome to the tool.", "text=103",
                                       "click=2", "gone"])
        self.assertEqual(dcode, 0, out)
        self.assertIn("Second part.", out)
        self.assertEqual(code, 255)
        self.assertFalse(os.path.exists(dest) and os.listdir(dest))

    def test_temp_mode_question_answered_no_ends_the_run(self):
        temp = linux_path(wine("cmd", "/c", "echo", "%TEMP%").stdout.decode("latin-1").strip())
        os.makedirs(temp, exist_ok=True)
        before = set(os.listdir(temp))
        exe = self.build("TempMode=Unpack tool 5\\\\6?\\nIt is removed afterwards.@Tool question\r\n")
        code, dcode, out = self.drive(exe, [], ["wait=Tool question", "texts", "click=7", "gone"])
        self.assertEqual(dcode, 0, out)
        # Two lines (the driver prints a line feed as \\n); "\\\\" became one backslash.
        self.assertIn("=Unpack tool 5\\6?\\nIt is removed afterwards.\n", out)
        self.assertEqual(code, 255)
        # Only what this run would make is compared: Wine keeps files there too.
        made = {n for n in set(os.listdir(temp)) - before if n.startswith("ZekSFX")}
        self.assertEqual(made, set())

    def test_license_accepted_installs_and_declined_extracts_nothing(self):
        script = "Silent=2\r\nLicense=Terms of use\r\n{\r\nYou agree.\r\n}\r\n"
        for accept, expected in ((True, 0), (False, 255)):
            with self.subTest(accept=accept):
                exe = self.build(script, name="lic%d.exe" % accept)
                dest = self.path("dest%d" % accept)
                code, dcode, out = self.drive(exe, ["-d" + to_windows(dest)],
                                              ["wait=Terms of use", "waittext=101:You agree.",
                                               "click=%d" % (1 if accept else 2), "gone"])
                self.assertEqual(dcode, 0, out)
                self.assertEqual(code, expected)
                if accept:
                    self.assertEqual(tree_files(dest), {"app.txt", "docs/", "docs/readme.txt"})
                else:
                    self.assertFalse(os.path.exists(dest) and os.listdir(dest))


if __name__ == "__main__":
    unittest.main()
