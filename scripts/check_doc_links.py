#!/usr/bin/env python3
"""Checks that every relative link of the docs resolves: the file it names
exists, and the anchor after '#' is a heading of that file as GitHub names
it (lower case, punctuation dropped, blanks as '-', a repeated heading with
"-1", "-2", ...) or an explicit <a name=...>/id=... of it.

    scripts/check_doc_links.py [FILE.md ...]

Without files: README.md, docs/*.md and every other Markdown file of the
checkout outside build/. Links to other sites (a scheme such as https:) and
inside code blocks or code spans are not checked. Prints each broken link
as FILE:LINE: TARGET (why) and exits 1 when there is one.
"""
import os
import re
import sys
import unicodedata

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# [text](target) and ![alt](target), the target up to a blank or ')'; and
# reference definitions "[name]: target".
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEF = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
EXPLICIT_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"|\sid=\"([^\"]+)\"")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def github_slug(heading):
    """The anchor GitHub gives a heading's text."""
    text = re.sub(r"<[^>]+>", "", heading)  # inline HTML
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link's text stays
    text = text.replace("`", "").strip().lower()
    kept = []
    for ch in text:
        category = unicodedata.category(ch)
        if ch in "-_ " or category[0] in "LN" or category == "Mn":
            kept.append("-" if ch == " " else ch)
    return "".join(kept)


def prose_lines(path):
    """(line number, text) of the lines outside fenced and indented code
    blocks, with code spans blanked out."""
    fence = None
    previous_blank = True
    in_indented = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            stripped = line.lstrip()
            if fence:
                if stripped.startswith(fence):
                    fence = None
                continue
            if stripped.startswith("```") or stripped.startswith("~~~"):
                fence = stripped[:3]
                continue
            blank = not line.strip()
            if line.startswith("    ") and (previous_blank or in_indented) and not blank:
                in_indented = True
                previous_blank = False
                continue
            if not blank:
                in_indented = False
            previous_blank = blank
            yield number, re.sub(r"`[^`]*`", "``", line)


def anchors_of(path, cache={}):
    """The anchors a file offers: its headings' slugs and its explicit anchors."""
    if path not in cache:
        with open(path, encoding="utf-8") as f:
            raw = f.read().split("\n")
        seen = {}
        anchors = set()
        for number, line in prose_lines(path):
            for a, b in EXPLICIT_ANCHOR.findall(line):
                anchors.add(a or b)
            # The heading as written: its code spans are part of its anchor.
            m = HEADING.match(raw[number - 1])
            if not m:
                continue
            slug = github_slug(m.group(2))
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            anchors.add(slug if count == 0 else "%s-%d" % (slug, count))
        cache[path] = anchors
    return cache[path]


def links_of(path):
    """(line number, target) of every link, a link's text may run over lines
    of its paragraph."""
    paragraph = []  # (line number, text) of the paragraph so far

    def flush():
        text = "\n".join(line for _, line in paragraph)
        starts = []
        offset = 0
        for number, line in paragraph:
            starts.append((offset, number))
            offset += len(line) + 1
        for m in INLINE_LINK.finditer(text):
            yield max(n for o, n in starts if o <= m.start()), m.group(1)
        paragraph.clear()

    previous = None
    for number, line in prose_lines(path):
        m = REFERENCE_DEF.match(line)
        if m:
            yield from flush()
            yield number, m.group(1)
            continue
        if not line.strip() or (previous is not None and number != previous + 1):
            yield from flush()
        if line.strip():
            paragraph.append((number, line))
        previous = number
    yield from flush()


def problems(path):
    for number, target in links_of(path):
        if not target or SCHEME.match(target):
            continue
        file_part, _, anchor = target.partition("#")
        if file_part:
            resolved = os.path.normpath(os.path.join(os.path.dirname(path), file_part))
            if not os.path.exists(resolved):
                yield number, target, "no such file"
                continue
        else:
            resolved = path
        if not anchor:
            continue
        if os.path.isdir(resolved) or not resolved.endswith(".md"):
            yield number, target, "an anchor into a file that is not Markdown"
        elif anchor not in anchors_of(resolved):
            yield number, target, "no heading or anchor '%s' in %s" % (anchor, os.path.relpath(resolved, HERE))


def markdown_files():
    found = []
    for top, dirs, files in os.walk(HERE):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build" and d != "node_modules"]
        found += [os.path.join(top, f) for f in files if f.endswith(".md")]
    return sorted(found)


def main(argv):
    files = [os.path.abspath(a) for a in argv[1:]] or markdown_files()
    broken = 0
    for path in files:
        for number, target, why in problems(path):
            print("%s:%d: %s (%s)" % (os.path.relpath(path, HERE), number, target, why))
            broken += 1
    if broken:
        print("%d broken link(s) in %d file(s)" % (broken, len(files)))
        return 1
    print("every relative link of %d Markdown file(s) resolves" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
