# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Every relative link of the documents (README.md, CONTRIBUTING.md, docs/*.md) leads to a file of
# the tree and, with a #fragment into a Markdown file, to one of its headings as the hosting
# site names them ("The 16-colour modes" is #the-16-colour-modes). Prints each broken link with
# its file and line, and fails when there is one.
#   python3 links.py SOURCE
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def prose(lines):
    """(line number, text) of the lines outside fenced code, with `code` spans removed."""
    fenced = False
    for number, line in enumerate(lines, 1):
        if line.startswith("```"):
            fenced = not fenced
            continue
        if not fenced and not line.startswith("    "):
            yield number, re.sub(r"`[^`]*`", "", line)


def anchors(path):
    """The fragments of a Markdown file's headings: lower case, punctuation dropped, spaces made
    hyphens, a repeated one numbered from -1."""
    seen = {}
    result = set()
    with open(path, encoding="utf-8") as f:
        for _, line in prose(f.read().splitlines()):
            heading = re.match(r"#{1,6} (.*)", line)
            if not heading:
                continue
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            result.add(slug if count == 0 else "%s-%d" % (slug, count))
    return result


def main():
    source = os.path.abspath(sys.argv[1])
    documents = ["README.md", "CONTRIBUTING.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir(os.path.join(source, "docs"))
        if name.endswith(".md"))
    broken = []
    for document in documents:
        path = os.path.join(source, document)
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, text in prose(lines):
            for target in LINK.findall(text):
                if re.match(r"[a-z]+:", target):
                    continue
                name, _, fragment = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
                where = "%s:%d: %s" % (document, number, target)
                if not os.path.exists(linked) or not linked.startswith(source + os.sep):
                    broken.append(where + " (no such file in the tree)")
                elif fragment and linked.endswith(".md") and fragment not in anchors(linked):
                    broken.append(where + " (no such heading)")
    for line in broken:
        print(line)
    if broken:
        sys.exit(1)
    print("%d documents, every relative link leads somewhere" % len(documents))


if __name__ == "__main__":
    main()
