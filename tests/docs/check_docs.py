#!/usr/bin/env python3
"""Checks the five help pages of the desktop program in one folder.

    check_docs.py DIR                       the source folder (placeholders left as written)
    check_docs.py DIR --built VERSION       a built folder: placeholders filled, VERSION shown

The pages are opened from a folder on the user's disk in whatever browser is the default,
so each must stand alone: UTF-8, Russian, inline styles, no scripts, images, forms or
addresses outside the folder, and every link must land on a page and an id that exist.
Prints one line per problem and exits 1 when there is any.
"""

import html.parser
import os
import re
import sys

PAGES = {
    "index.html": "Zandoric — руководства",
    "Zandoric_USER_GUIDE.html": "Zandoric — руководство пользователя",
    "Zandoric_ARCHIVE_GUIDE.html": "Zandoric — руководство по архивации, хранилищам и hub",
    "Zandoric_SCENARIOS.html": "Zandoric — сценарии обмена архивами через hub",
    "Zandoric_GLOSSARY.html": "Zandoric — глоссарий",
}
GUIDES = [p for p in PAGES if p != "index.html"]
GLOSSARY = "Zandoric_GLOSSARY.html"
GLOSSARY_ANCHORS = [
    "project", "project-folder", "archive-folder", "run", "run-id", "manifest", "parts",
    "sha", "zip", "zip64", "storage", "copy", "hub", "inbox", "delivery", "snapshot",
    "syncall", "worker", "environment", "unc", "filesystems", "session", "status", "trash",
    "backup", "glossary",
]
# The index cards, in order, as the user reads them.
INDEX_CARDS = ["Zandoric_USER_GUIDE.html", "Zandoric_ARCHIVE_GUIDE.html",
               "Zandoric_SCENARIOS.html", GLOSSARY]
MAX_BYTES = 300 * 1024
FORBIDDEN_TAGS = {"script", "img", "form", "input", "button", "select", "textarea", "iframe",
                  "frame", "object", "embed", "link", "base", "picture", "svg", "video",
                  "audio", "source", "canvas"}
HEADINGS = {"h1", "h2", "h3", "h4"}


class Page(html.parser.HTMLParser):
    """Collects what the checks need from one document."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.problems = []
        self.ids = []
        self.links = []          # (href, line)
        self.title = None
        self.lang = None
        self.charset = False
        self.styles = []
        self.headings = []       # (tag, id, text)
        self.tags = set()
        self._text = None        # list of text pieces while inside <title> or a heading
        self._heading = None
        self._in_style = False

    def handle_starttag(self, tag, attrs):
        line = self.getpos()[0]
        a = dict(attrs)
        if tag in FORBIDDEN_TAGS:
            self.problems.append(f"line {line}: <{tag}> is not allowed")
        for name, _ in attrs:
            if name.lower().startswith("on"):
                self.problems.append(f"line {line}: event attribute {name} on <{tag}>")
        if "style" in a:
            self.problems.append(f"line {line}: style attribute on <{tag}>; use the <style> block")
        if a.get("id"):
            self.ids.append(a["id"])
        self.tags.add(tag)
        if tag == "html":
            self.lang = a.get("lang")
        if tag == "meta" and (a.get("charset") or "").lower() == "utf-8":
            self.charset = True
        if tag == "a" and "href" in a:
            self.links.append((a["href"] or "", line))
        for name in ("src", "action", "formaction", "srcset", "poster", "data"):
            if name in a:
                self.problems.append(f"line {line}: attribute {name} on <{tag}>")
        if tag == "title":
            self._text = []
        if tag in HEADINGS:
            self._text = []
            self._heading = (tag, a.get("id"))
        if tag == "style":
            self._in_style = True
            self.styles.append("")

    def handle_endtag(self, tag):
        if tag == "title" and self._text is not None:
            self.title = " ".join("".join(self._text).split())
            self._text = None
        if tag in HEADINGS and self._heading and self._heading[0] == tag:
            text = " ".join("".join(self._text or []).split())
            self.headings.append((tag, self._heading[1], text))
            self._heading = None
            self._text = None
        if tag == "style":
            self._in_style = False

    def handle_data(self, data):
        if self._text is not None:
            self._text.append(data)
        if self._in_style:
            self.styles[-1] += data


def check_raw(name, raw, problems):
    """Checks of the file's bytes and text that do not need the document tree."""
    if len(raw) >= MAX_BYTES:
        problems.append(f"{name}: {len(raw)} bytes, the limit is {MAX_BYTES}")
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as e:
        problems.append(f"{name}: not valid UTF-8 ({e})")
        return None
    if text.startswith("\ufeff"):
        problems.append(f"{name}: starts with a byte order mark")
    for lineno, line in enumerate(text.splitlines(), 1):
        low = line.lower()
        for bad, why in (("http:", "an http: address"), ("https:", "an https: address"),
                         ("file:", "a file: address"), ("//www.", "a remote address"),
                         (".exe", "a Windows program name"), ("\\", "a backslash path"),
                         ("url(", "a url() in the styles"), ("@import", "an @import"),
                         ("javascript:", "a javascript: address")):
            if bad in low:
                problems.append(f"{name} line {lineno}: {why}: {line.strip()[:120]}")
    return text


def media_block(style, query):
    """The body of the first @media block whose query matches, or None."""
    m = re.search(r"@media\s+" + query + r"\s*\{", style)
    if not m:
        return None
    depth, i = 1, m.end()
    while i < len(style) and depth:
        depth += {"{": 1, "}": -1}.get(style[i], 0)
        i += 1
    return style[m.end():i - 1]


def check_print_style(name, style, problems):
    """Printed, a page loses its backgrounds and the frames of its card and boxes."""
    block = media_block(style, "print")
    if block is None:
        problems.append(f"{name}: the styles have no @media print block")
        return
    rules = dict((sel.strip(), body) for sel, body in re.findall(r"([^{}]+)\{([^{}]*)\}", block))
    def has(selector, decl):
        return any(selector in [s.strip() for s in sel.split(",")] and re.search(decl, body)
                   for sel, body in rules.items())
    if not has("body", r"background\s*:\s*none"):
        problems.append(f"{name}: the print style keeps the page background")
    if not has("main", r"border\s*:\s*(0|none)\b"):
        problems.append(f"{name}: the print style keeps the frame of the content card")


def parse(name, text, problems):
    page = Page()
    page.feed(text)
    page.close()
    problems.extend(f"{name} {p}" for p in page.problems)
    if page.title != PAGES[name]:
        problems.append(f"{name}: title {page.title!r}, want {PAGES[name]!r}")
    if page.lang != "ru":
        problems.append(f"{name}: <html lang> is {page.lang!r}, want 'ru'")
    if not page.charset:
        problems.append(f'{name}: no <meta charset="utf-8">')
    style = "\n".join(page.styles)
    if not style.strip():
        problems.append(f"{name}: no inline <style>")
    else:
        check_print_style(name, style, problems)
    seen = set()
    for i in page.ids:
        if i in seen:
            problems.append(f"{name}: id {i!r} appears twice")
        seen.add(i)
    h1 = [h for h in page.headings if h[0] == "h1"]
    if len(h1) != 1 or not h1[0][2]:
        problems.append(f"{name}: wants exactly one non-empty <h1>, has {len(h1)}")
    return page


def check_guide(name, page, problems):
    """A guide opens with its contents, which list every chapter."""
    h2 = [h for h in page.headings if h[0] == "h2"]
    if not h2 or h2[0][2] != "Содержание":
        first = h2[0][2] if h2 else None
        problems.append(f"{name}: the first chapter heading is {first!r}, want 'Содержание'")
        return
    linked = {href[1:] for href, _ in page.links if href.startswith("#")}
    for _, hid, text in h2[1:]:
        if not hid:
            problems.append(f"{name}: chapter {text!r} has no id")
        elif hid not in linked:
            problems.append(f"{name}: chapter {text!r} (#{hid}) is missing from the contents")
    if "table" not in page.tags:
        problems.append(f"{name}: no table")
    if not any(href.startswith(GLOSSARY + "#") for href, _ in page.links) and name != GLOSSARY:
        problems.append(f"{name}: no term is linked to the glossary")


def check_links(pages, problems):
    for name, page in pages.items():
        for href, line in page.links:
            if not href:
                problems.append(f"{name} line {line}: empty link")
                continue
            if re.match(r"^[A-Za-z][A-Za-z0-9+.-]*:", href) or href.startswith("//"):
                problems.append(f"{name} line {line}: link outside the folder: {href}")
                continue
            target, _, anchor = href.partition("#")
            target = target or name
            if target not in pages:
                problems.append(f"{name} line {line}: link to {target!r}, not one of the pages")
                continue
            if anchor and anchor not in pages[target].ids:
                problems.append(f"{name} line {line}: link to {target}#{anchor}, no such id")


def check_index(page, text, version, problems):
    hrefs = [h for h, _ in page.links]
    cards = [h for h in hrefs if h in INDEX_CARDS]
    if cards != INDEX_CARDS:
        problems.append(f"index.html: the cards link {cards}, want {INDEX_CARDS}")
    for label in ("Руководство пользователя", "Справочник по архивации", "Глоссарий"):
        if label not in text:
            problems.append(f"index.html: no card {label!r}")
    if version is None:
        if "@ZANDORIC_VERSION@" not in text:
            problems.append("index.html: the version line lacks @ZANDORIC_VERSION@")
    elif f"версия {version}" not in text:
        problems.append(f"index.html: the version line does not show 'версия {version}'")


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--built"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = argv[1]
    version = argv[3] if len(argv) == 4 else None
    problems = []
    pages, texts = {}, {}
    for name in PAGES:
        path = os.path.join(folder, name)
        try:
            with open(path, "rb") as f:
                raw = f.read()
        except OSError as e:
            problems.append(f"{name}: cannot be read ({e.strerror})")
            continue
        text = check_raw(name, raw, problems)
        if text is None:
            continue
        if version is not None and "@ZANDORIC_" in text:
            problems.append(f"{name}: a build placeholder is left unfilled")
        texts[name] = text
        pages[name] = parse(name, text, problems)
    check_links(pages, problems)
    for name in GUIDES:
        if name in pages:
            check_guide(name, pages[name], problems)
    if GLOSSARY in pages:
        ids = set(pages[GLOSSARY].ids)
        linked = {href.partition("#")[2] for name in GUIDES if name != GLOSSARY and name in pages
                  for href, _ in pages[name].links if href.startswith(GLOSSARY + "#")}
        for anchor in GLOSSARY_ANCHORS:
            if anchor not in ids:
                problems.append(f"{GLOSSARY}: no anchor #{anchor}")
            elif anchor != "glossary" and anchor not in linked:
                problems.append(f"{GLOSSARY}: the term #{anchor} is linked from no guide")
    if "index.html" in pages:
        check_index(pages["index.html"], texts["index.html"], version, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) in {folder}", file=sys.stderr)
        return 1
    print(f"{folder}: {len(pages)} pages, "
          f"{sum(len(p.links) for p in pages.values())} links checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
