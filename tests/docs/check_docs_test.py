#!/usr/bin/env python3
"""The checker must refuse what the pages may not hold: each case spoils one copy of the
real pages in one way and expects a failure naming the fault.

    check_docs_test.py DOCS_DIR
"""

import contextlib
import io
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402

DOCS = None
USER = "Zandoric_USER_GUIDE.html"
GLOSSARY = "Zandoric_GLOSSARY.html"


def replace(old, new, count=1):
    def edit(text):
        assert old in text, f"fixture text {old!r} not found"
        return text.replace(old, new, count)
    return edit


# (name, page, edit of the page's text, words expected in the report)
CASES = [
    ("broken page link", USER, replace('href="index.html"', 'href="Index.html"'),
     "not one of the pages"),
    ("missing anchor", USER, replace('#workspace"', '#workplace"'), "no such id"),
    ("local anchor", USER, replace('href="#folders"', 'href="#nowhere"'), "no such id"),
    ("glossary anchor gone", GLOSSARY, replace('id="zip64"', 'id="zip-64"'), "no anchor #zip64"),
    ("term never linked", "Zandoric_ARCHIVE_GUIDE.html",
     replace('href="Zandoric_GLOSSARY.html#zip64"', 'href="Zandoric_GLOSSARY.html#zip"'),
     "#zip64 is linked from no guide"),
    ("script", USER, replace("</main>", "<script>alert(1)</script></main>"), "<script>"),
    ("image", USER, replace("</main>", '<img alt="x"></main>'), "<img>"),
    ("form", USER, replace("</main>", "<form></form></main>"), "<form>"),
    ("event attribute", USER, replace('<a href="index.html"', '<a onclick="x()" href="index.html"'),
     "event attribute onclick"),
    ("remote link", USER, replace('href="index.html"', 'href="https://example.org/"'),
     "https: address"),
    ("remote text", GLOSSARY, replace("</footer>", " http://example.org</footer>"),
     "http: address"),
    ("windows program", USER, replace("<code>zandoric-cli</code>", "<code>zandoric-cli.exe</code>"),
     "Windows program name"),
    ("backslash path", USER, replace("/home/user/work/Line7", "C:" + "\\" + "work"),
     "backslash path"),
    ("language", USER, replace('lang="ru"', 'lang="en"'), "lang"),
    ("charset", USER, replace('<meta charset="utf-8">', ""), "charset"),
    ("title", USER, replace("<title>Zandoric — руководство пользователя",
                            "<title>Zandoric — руководство"), "title"),
    ("contents not first", USER, replace("<h2>Содержание</h2>", "<h2>Оглавление</h2>"),
     "want 'Содержание'"),
    ("chapter not in contents", USER, replace('<li><a href="#cli">', '<li><a href="#cli-x">'),
     "missing from the contents"),
    ("no print style", USER, replace("@media print", "@media screen"), "@media print"),
    ("print keeps background", USER, replace("body, main, nav.toc", "main, nav.toc"),
     "keeps the page background"),
    ("print keeps frame", USER, replace("max-width: none; border: 0;", "max-width: none;"),
     "keeps the frame"),
    ("style attribute", USER, replace("<main>", '<main style="color:red">'), "style attribute"),
    ("remote style", USER, replace("</style>", "body { background: url(x.png); }</style>"),
     "url()"),
    ("too large", GLOSSARY, replace("</main>", "<p>" + "я" * 160000 + "</p></main>"), "limit"),
]


class CheckerRefuses(unittest.TestCase):
    def run_checker(self, folder, *extra):
        out = io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
            rc = check_docs.main(["check_docs.py", folder, *extra])
        return rc, out.getvalue()

    def spoiled_copy(self):
        tmp = tempfile.mkdtemp(prefix="zandoric-docs-")
        self.addCleanup(shutil.rmtree, tmp)
        for name in check_docs.PAGES:
            shutil.copy(os.path.join(DOCS, name), tmp)
        return tmp

    def test_real_pages_pass(self):
        rc, out = self.run_checker(DOCS)
        self.assertEqual(rc, 0, out)

    def test_each_fault_is_reported(self):
        for name, page, edit, want in CASES:
            with self.subTest(name):
                tmp = self.spoiled_copy()
                path = os.path.join(tmp, page)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                with open(path, "w", encoding="utf-8") as f:
                    f.write(edit(text))
                rc, out = self.run_checker(tmp)
                self.assertEqual(rc, 1, out)
                self.assertIn(want, out)

    def test_invalid_utf8(self):
        tmp = self.spoiled_copy()
        with open(os.path.join(tmp, USER), "ab") as f:
            f.write(b"\xff\xfe")
        rc, out = self.run_checker(tmp)
        self.assertEqual(rc, 1)
        self.assertIn("not valid UTF-8", out)

    def test_missing_page(self):
        tmp = self.spoiled_copy()
        os.remove(os.path.join(tmp, "Zandoric_SCENARIOS.html"))
        rc, out = self.run_checker(tmp)
        self.assertEqual(rc, 1)
        self.assertIn("Zandoric_SCENARIOS.html: cannot be read", out)

    def test_built_folder_needs_filled_placeholders(self):
        # The source pages still hold the placeholders that the build fills.
        rc, out = self.run_checker(DOCS, "--built", "1.2.3")
        self.assertEqual(rc, 1)
        self.assertIn("placeholder is left unfilled", out)
        self.assertIn("'версия 1.2.3'", out)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    DOCS = sys.argv.pop(1)
    unittest.main(verbosity=1)
