"""Translated installers and the dialogs' texts under Xvfb, read back by
zekdriver.exe: a German installer's title, buttons, introduction, log
lines and summary; dialog scale and right-to-left layout; the English
fallback for a translation with other format specifiers; HTML shown in
the dialog's own control when the browser has no HTML engine (as here)."""
import os
import unittest
import zlib

import rawarchive as ra
from harness import MODULE, ROOT, run_exe, to_windows, tree_files
from test_dialog import TITLE, DialogBase

GERMAN = os.path.join(ROOT, "resources", "translations", "german.txt")
GERMAN_TITLE = "Zekpack-Installationsprogramm"


def block(entries):
    """A message block as the module reads it: (key string, text) pairs."""
    lines = [b"***messages**"]
    for key, text in entries:
        lines.append(b'%08x="%s"' % (zlib.crc32(key), text))
    return b"\r\n".join(lines) + b"\r\n\0"


class TranslationTest(DialogBase):
    def built(self, name, source=None, script=None):
        """An installer of a small tree made by zekpack, translated by source (a file or its text)."""
        src = self.make_tree({"docs/a.txt": "abc", "b.bin": "x" * 5000}, root="src-" + name)
        extra = []
        if source is not None:
            if not os.path.exists(source):
                path = self.path(name + ".translation")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(source)
                source = path
            extra += ["--translation", source]
        if script is not None:
            path = self.path(name + ".script")
            with open(path, "wb") as f:
                f.write(script.encode("latin-1"))
            extra += ["--script", path]
        return self.installer(src, name=name, extra=extra)

    def with_archive(self, name, translated, *blocks):
        """The module and message block of a translated installer before a raw archive."""
        with open(translated, "rb") as f:
            data = f.read()
        out = self.path(name)
        with open(out, "wb") as f:
            f.write(data[:data.index(ra.MARKER)] + ra.archive(*blocks))
        return out

    def size(self, lines):
        line = [l for l in lines if l.startswith("size ")][-1]
        fields = dict(f.split("=") for f in line.split()[1:])
        return [int(v) for v in fields["client"].split(",")], fields["rtl"] == "1"

    def rect(self, lines, control):
        line = [l for l in lines if l.startswith("%d rect=" % control)][0]
        return [int(v) for v in line.split()[1][len("rect="):].split(",")]

    # ---- a German installer ----

    def test_german_installer_shows_translated_title_buttons_text_and_log(self):
        exe = self.built("de.exe", GERMAN)
        dest = self.path("dest")
        module = self.start(exe, "-d" + to_windows(dest))
        lines = self.drive("wait=" + GERMAN_TITLE, "texts", "sel=103", "click=1", "gone")
        self.assertEqual(self.text_of(lines, 1), ["Installieren"])
        self.assertEqual(self.text_of(lines, 2), ["Abbrechen"])
        self.assertEqual(self.text_of(lines, 102), ["Durch&suchen..."])
        self.assertEqual(self.text_of(lines, -1), ["&Zielordner", "Fortschritt der Installation"])
        intro = self.text_of(lines, 103)[0]
        self.assertTrue(intro.startswith("Klicken Sie auf Installieren, um das Entpacken zu starten."), intro)
        self.assertIn("Entpacken automatisch angelegt.", intro)
        self.assertIn("103 sel=0,0", lines)  # nothing selected, the caret at the top
        code, out = self.finish(module)
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(out), ["Entpacke b.bin", "Entpacke docs", "Entpacke docs\\a.txt"])
        self.assertEqual(tree_files(dest), {"docs/", "docs/a.txt", "b.bin"})

    def test_german_installer_reports_failures_in_german(self):
        exe = self.with_archive("bad.exe", self.built("de.exe", GERMAN), ra.stored_file("ok.txt", b"fine"),
                                ra.stored_file("bad.txt", b"hello", file_crc=1))
        module = self.start(exe, "-s2", "-d" + to_windows(self.path("dest")))
        box = self.drive("wait=Fehler", "texts", "click=1", "gone")
        self.assertIn("65535=Einige Installationsdateien sind besch\xe4digt.\\nBitte laden Sie eine neue Kopie "
                      "herunter und wiederholen Sie die Installation", box)
        lines = self.drive("wait=" + GERMAN_TITLE, "text=1", "text=103", "click=1", "gone")
        self.assertEqual(self.text_of(lines, 1), ["Schlie\xdfen"])
        log = self.text_of(lines, 103)[0]
        self.assertIn("Entpacke ok.txt", log)
        self.assertIn("CRC-Fehler in bad.txt", log)
        code, out = self.finish(module)
        self.assertEqual(code, 3, out)

    def test_translation_with_other_format_specifiers_falls_back_to_english(self):
        messages = block([(b"sExtracting %s", b"Entpacke %s nach %s"),  # one argument too many: not used
                          (b"sCRC failed in %s", b"CRC-Fehler in %s")])
        with open(MODULE, "rb") as f:
            module = f.read()
        exe = self.path("mixed.exe")
        with open(exe, "wb") as f:
            f.write(module + messages + ra.archive(ra.stored_file("good.txt", b"fine"),
                                                   ra.stored_file("bad.txt", b"hello", file_crc=1)))
        r = run_exe(exe, "-s", "-d" + to_windows(self.path("dest")), timeout=30)
        self.assertEqual(r.code, 3, r.stdout)
        self.assertEqual(r.lines, ["Extracting good.txt", "Extracting bad.txt", "error: CRC-Fehler in bad.txt"])

    # ---- layout ----

    def test_scale_entry_widens_the_dialog_and_its_controls(self):
        steps = ["size", "rect=1", "rect=103", "rect=104", "rect=101", "click=2", "gone"]
        sizes = {}
        for name, source in (("plain.exe", None), ("wide.exe", "STARTDLG scale = 120*100\n")):
            module = self.start(self.built(name, source), "-d" + to_windows(self.path("dest")))
            sizes[name] = self.drive("wait=" + TITLE, *steps)
            self.assertEqual(self.finish(module)[0], 255)
        plain, wide = sizes["plain.exe"], sizes["wide.exe"]
        (pw, ph), _ = self.size(plain)
        (ww, wh), _ = self.size(wide)
        self.assertEqual(wh, ph)
        self.assertAlmostEqual(ww, pw * 1.2, delta=1)
        for control in (1, 103, 104, 101):
            px, py, pwidth, pheight = self.rect(plain, control)
            wx, wy, wwidth, wheight = self.rect(wide, control)
            with self.subTest(control=control):
                self.assertAlmostEqual(wx, px * 1.2, delta=2)
                self.assertAlmostEqual(wwidth, pwidth * 1.2, delta=2)
                self.assertEqual((wy, wheight), (py, pheight))

    def test_rtl_entry_mirrors_every_dialog(self):
        script = "License=Lizenz\r\n{\r\nYou agree.\r\n}\r\n"
        for name, source, rtl in (("ltr.exe", None, False), ("rtl.exe", "rtl\n", True)):
            with self.subTest(name):
                module = self.start(self.built(name, source, script), "-d" + to_windows(self.path("dest")))
                lines = self.drive("wait=Lizenz", "size", "text=101", "click=1", "wait=" + TITLE, "size", "click=2",
                                   "gone")
                self.assertEqual([self.size(lines[:3])[1], self.size(lines)[1]], [rtl, rtl])
                self.assertEqual(self.text_of(lines, 101), ["You agree.\\n"])
                self.assertEqual(self.finish(module)[0], 255)

    # ---- texts in the dialog's own control ----

    def test_html_license_shows_as_plain_text_with_nothing_selected(self):
        script = ("Text\r\n{\r\nPlain  text,\r\nits lines kept.\r\n}\r\n"
                  "License=Terms\r\n{\r\n<html><p>First <b>term</b></p>\r\n<p>Second&nbsp;term &amp; more</p>"
                  "<script>x</script></html>\r\n}\r\n")
        module = self.start(self.built("html.exe", script=script), "-d" + to_windows(self.path("dest")))
        lines = self.drive("wait=Terms", "text=101", "sel=101", "click=1", "wait=" + TITLE, "text=103", "sel=103",
                           "click=2", "gone")
        self.assertEqual(self.text_of(lines, 101), ["First term\\n\\nSecond term & more\\n\\n"])
        self.assertIn("101 sel=0,0", lines)
        self.assertEqual(self.text_of(lines, 103), ["Plain  text,\\nits lines kept.\\n"])
        self.assertIn("103 sel=0,0", lines)
        self.assertEqual(self.finish(module)[0], 255)


if __name__ == "__main__":
    unittest.main()
