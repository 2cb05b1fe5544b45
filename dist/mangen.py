# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Brickweave developers
#
# Writes the manual pages brickweave-cli(1) and brickweave(1) from the documents' chapters on the
# two programs (docs/command-line.md and docs/windows.md), so that their options, exit statuses
# and file formats are written down once:
#   python3 mangen.py PAGE VERSION OUTPUT DOCUMENT...
# The chapters (## headings) of all the documents are taken together; a title may appear once.
# The Markdown is the plain kind they use: headings, paragraphs, tables, lists, indented or fenced
# code, `code`, **bold**, *emphasis* and [links](...), of which the text is kept.
import re
import sys

# What each page takes from the documents: the chapter whose text is the description, the
# subsections that become sections of their own, those gathered under FILE FORMATS, and
# subsections of other chapters that the page shows too.
PAGES = {
    "brickweave-cli": {
        "summary": "convert a picture to Game Boy Advance tiles, map and palette",
        "synopsis": "PICTURE [options]",
        "chapter": "The command-line tool",
        "sections": {"Options": "OPTIONS", "Exit status": "EXIT STATUS", "Examples": "EXAMPLES"},
        "formats": ["Pictures it reads", "The raw files", "The 16-colour modes", "The GBA exports",
                    "The weights file"],
        "borrowed": [("Using the program", "Pictures it reads")],
        "see_also": "brickweave(1)",
    },
    "brickweave": {
        "summary": "the windows for Game Boy Advance background graphics",
        "synopsis": "[options] [PICTURE]",
        "chapter": "Using the program",
        "sections": {"Options of the program": "OPTIONS"},
        "formats": ["Pictures it reads"],
        "borrowed": [],
        "see_also": "brickweave-cli(1)",
    },
}
ORDER = ["DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILE FORMATS", "EXAMPLES"]


def chapters(lines):
    """{chapter title: (intro lines, [(subsection title, lines)])} of the ## and ### headings."""
    result = {}
    chapter = None
    fenced = False
    for line in lines:
        if line.startswith("```"):
            fenced = not fenced
        heading = None if fenced else re.match(r"(#{2,3}) (.*)", line)
        if heading and heading.group(1) == "##":
            chapter = heading.group(2).strip()
            result[chapter] = ([], [])
        elif heading and chapter:
            result[chapter][1].append((heading.group(2).strip(), []))
        elif chapter:
            intro, subsections = result[chapter]
            (subsections[-1][1] if subsections else intro).append(line)
    return result


def escaped(text):
    """Plain text as roff reads it: backslashes escaped, characters beyond ASCII named."""
    text = text.replace("\\", "\\e")
    return "".join(c if ord(c) < 128 else "\\[u%04X]" % ord(c) for c in text)


def code(text, option=False):
    """A `code` span in bold; an option's value (`--tiles N`) in italics after its name."""
    text = escaped(text).replace("-", "\\-")
    if option and " " in text and text.startswith("\\-"):
        name, value = text.split(" ", 1)
        return "\\fB%s\\fR \\fI%s\\fR" % (name, value)
    return "\\fB%s\\fR" % text


def inline(text, option=False):
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) > 1:
            out.append(code(part[1:-1], option))
            continue
        part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
        part = escaped(part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part)
        part = re.sub(r"(?<![\w*])\*(\S[^*]*?)\*(?![\w*])", r"\\fI\1\\fR", part)
        out.append(part)
    return "".join(out).strip()


def textline(text):
    """One line of running text; a leading dot or quote would read as a request."""
    return "\\&" + text if text[:1] in (".", "'") else text


def cells(row):
    """The cells of a table row, split at bars outside `code`."""
    result, cell, incode = [], "", False
    for c in row.strip().strip("|"):
        if c == "`":
            incode = not incode
        if c == "|" and not incode:
            result.append(cell.strip())
            cell = ""
        else:
            cell += c
    result.append(cell.strip())
    return result


def table(rows, options):
    """A table as tagged paragraphs: the first cell the tag, the others its text."""
    header = cells(rows[0])
    out = []
    for row in rows[2:]:
        values = cells(row)
        out += [".TP", textline(inline(values[0], options))]
        if len(values) == 2:
            out.append(textline(inline(values[1])))
        else:
            out.append(textline("; ".join(
                "%s: %s" % (inline(h), inline(v)) for h, v in zip(header[1:], values[1:]))))
    return out


def body(lines, options=False):
    """Markdown blocks as man(7) requests."""
    out = []
    i = 0
    paragraph = []

    def flush():
        if paragraph:
            out.extend([".PP", textline(inline(" ".join(paragraph)))])
            paragraph.clear()

    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        if not stripped or stripped.startswith("<!--"):
            flush()
            i += 1
        elif line.startswith("```") or line.startswith("    "):
            flush()
            block = []
            if line.startswith("```"):
                i += 1
                while i < len(lines) and not lines[i].startswith("```"):
                    block.append(lines[i])
                    i += 1
                i += 1
            else:
                while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                    block.append(lines[i][4:])
                    i += 1
                while block and not block[-1].strip():
                    block.pop()
            out += [".PP", ".RS 4", ".nf"]
            out += [textline(escaped(b).replace("-", "\\-")) for b in block]
            out += [".fi", ".RE"]
        elif stripped.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].strip().startswith("|"):
                rows.append(lines[i])
                i += 1
            out += table(rows, options)
        elif line.startswith("- "):
            flush()
            item = [line[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                item.append(lines[i].strip())
                i += 1
            out += [".IP \\(bu 2", textline(inline(" ".join(item)))]
        else:
            paragraph.append(stripped)
            i += 1
    flush()
    return out


def page(book, name, version):
    info = PAGES[name]
    intro, subsections = book[info["chapter"]]
    subsections = subsections + [
        (title, lines) for chapter, wanted in info["borrowed"]
        for title, lines in book[chapter][1] if title == wanted]
    sections = {key: [] for key in ORDER}
    # The synopsis is shown once, above.
    synopsis = "    %s %s" % (name, info["synopsis"])
    sections["DESCRIPTION"] = body([line for line in intro if line.rstrip() != synopsis])
    for title, lines in subsections:
        lines = [line for line in lines if line.rstrip() != synopsis]
        if title in info["sections"]:
            own = info["sections"][title]
            sections[own] += body(lines, own == "OPTIONS")
        else:
            where = "FILE FORMATS" if title in info["formats"] else "DESCRIPTION"
            sections[where] += [".SS " + escaped(title)] + body(lines)
    out = [
        '.TH %s 1 "" "Brickweave %s" "User Commands"' % (name.upper().replace("-", "\\-"),
                                                         version),
        # No hyphenation and a ragged right edge: option and file names stay whole.
        ".nh",
        ".ad l",
        ".SH NAME",
        "%s \\- %s" % (name.replace("-", "\\-"), info["summary"]),
        ".SH SYNOPSIS",
        "\\fB%s\\fR %s" % (name.replace("-", "\\-"),
                           re.sub(r"([A-Z]+)", r"\\fI\1\\fR", info["synopsis"])),
    ]
    for key in ORDER:
        if sections[key]:
            out += [".SH " + key] + sections[key]
    out += [".SH SEE ALSO", "\\fB" + info["see_also"].replace("(", "\\fR(")]
    # A paragraph request right after a heading only adds space.
    cleaned = []
    for line in out:
        if line == ".PP" and cleaned and cleaned[-1].startswith((".SH", ".SS", ".PP")):
            continue
        cleaned.append(line)
    return "\n".join(cleaned) + "\n"


def main():
    name, version, output = sys.argv[1:4]
    book = {}
    for document in sys.argv[4:]:
        with open(document, encoding="utf-8") as f:
            for title, content in chapters(f.read().splitlines()).items():
                if title in book:
                    sys.exit("mangen.py: %s: the chapter '%s' is in another document too"
                             % (document, title))
                book[title] = content
    text = page(book, name, version)
    with open(output, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
