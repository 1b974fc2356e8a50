"""Checks the relative links of README.md and docs/*.md: each names a file or
folder of the source tree, and each #anchor a heading of its Markdown file,
with the anchor a heading gets on GitHub. Links to other sites are left
alone. Prints every broken link as FILE:LINE and fails if there is one.

    python3 tests/docs_links.py SOURCE_DIR
"""

import re
import sys
from pathlib import Path

FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}(#{1,6})[ \t]+(.*?)[ \t]*#*[ \t]*$")
# [text](target) and ![alt](target); the text may run over lines.
LINK = re.compile(r"!?\[[^\[\]]*\]\(\s*<?([^()<>\s]*)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def blank(text):
    return re.sub(r"[^\n]", " ", text)


def prose(text):
    """The text with code blocks and code spans blanked out, so that offsets
    keep their lines, and the headings outside code."""
    out = []
    headings = []
    fence = None
    previous_blank = True
    indented = False
    for line in text.split("\n"):
        opening = FENCE.match(line)
        if fence:
            code = True
            if line.lstrip().startswith(fence):
                fence = None
        elif opening:
            code = True
            fence = opening.group(1)
        else:
            # An indented code block starts after a blank line and runs on
            # over blank lines.
            indented = (line.startswith("    ") or line.startswith("\t")) and (previous_blank or indented) \
                       or (indented and not line.strip())
            code = indented
        if not code:
            heading = HEADING.match(line)
            if heading:
                headings.append(heading.group(2))
        out.append(blank(line) if code else line)
        previous_blank = not line.strip()
    joined = "\n".join(out)
    joined = re.sub(r"(`+)(?:(?!\1).)+?\1", lambda m: blank(m.group(0)), joined, flags=re.S)
    return joined, headings


def slug(heading):
    """The anchor GitHub gives a heading: its text without markup,
    lowercased, with punctuation left out and spaces made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading).replace("`", "")
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors(headings):
    seen = {}
    result = set()
    for heading in headings:
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def main():
    root = Path(sys.argv[1]).resolve()
    documents = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    parsed = {}
    for document in documents:
        if not document.is_file():
            print(f"{document}: missing")
            return 1
        parsed[document] = prose(document.read_text(encoding="utf-8"))

    problems = []
    checked = 0
    for document, (text, _) in parsed.items():
        for link in LINK.finditer(text):
            target = link.group(1)
            line = text.count("\n", 0, link.start()) + 1
            where = f"{document.relative_to(root)}:{line}: {target}"
            if not target or SCHEME.match(target):
                continue
            checked += 1
            path, _, anchor = target.partition("#")
            destination = (document.parent / path).resolve() if path else document
            if root != destination and root not in destination.parents:
                problems.append(f"{where}: leads out of the source tree")
                continue
            if not destination.exists():
                problems.append(f"{where}: no such file")
                continue
            if not anchor:
                continue
            if destination.suffix != ".md":
                problems.append(f"{where}: an anchor into a file that is not Markdown")
                continue
            if destination not in parsed:
                parsed[destination] = prose(destination.read_text(encoding="utf-8"))
            if anchor not in anchors(parsed[destination][1]):
                problems.append(f"{where}: no heading of {destination.relative_to(root)} has this anchor")

    for problem in problems:
        print(problem)
    if checked == 0:
        print("no relative link found: the documents were not read as they should be")
        return 1
    print(f"{checked} relative links in {len(documents)} documents, {len(problems)} broken")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
