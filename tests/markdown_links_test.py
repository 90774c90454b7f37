#!/usr/bin/env python3
"""Every relative link in the repository's Markdown files names a file that
exists, and every #anchor a heading of the file it points into, by GitHub's
rule (lowercase, spaces to '-', punctuation dropped, a repeated heading's
anchor numbered -1, -2, ...).
  markdown_links_test.py <source-dir>
"""
import collections
import functools
import os
import re
import sys

# Links and images, inline: [text](target) and ![text](target "title").
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
# Reference definitions: [name]: target
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def markdown_files(source_dir):
    for folder, folders, files in os.walk(source_dir):
        # The build trees and git's own are no part of the documents.
        folders[:] = sorted(name for name in folders if not name.startswith(".") and not
                            (folder == source_dir and name.startswith("build")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def outside_fences(path):
    """The numbered lines outside fenced code."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    fence = None
    for number, line in enumerate(lines, 1):
        match = FENCE.match(line)
        if match:
            if fence is None:
                fence = match.group(1)
            elif line.strip().startswith(fence):
                fence = None
            continue
        if fence is None:
            yield number, line


def anchor(heading):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text stays
    text = re.sub(r"<[^>]+>", "", text)
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


@functools.lru_cache(maxsize=None)
def anchors(path):
    names = set()
    repeats = collections.Counter()
    for _, line in outside_fences(path):
        match = HEADING.match(line)
        if match:
            base = anchor(match.group(2))
            names.add(f"{base}-{repeats[base]}" if repeats[base] else base)
            repeats[base] += 1
    return names


def main():
    source_dir = os.path.abspath(sys.argv[1])
    failures = []
    checked = 0
    for path in markdown_files(source_dir):
        where = os.path.relpath(path, source_dir)
        for number, line in outside_fences(path):
            # A link written inside inline code is text, not a link.
            line = re.sub(r"(`+).*?\1", lambda span: " " * len(span.group(0)), line)
            targets = [match.group(1) for match in INLINE_LINK.finditer(line)]
            reference = REFERENCE.match(line)
            if reference:
                targets.append(reference.group(1))
            for target in targets:
                if not target or SCHEME.match(target) or target.startswith("//"):
                    continue
                checked += 1
                file_part, _, fragment = target.partition("#")
                if not file_part:
                    linked = path
                elif file_part.startswith("/"):
                    linked = os.path.join(source_dir, file_part.lstrip("/"))
                else:
                    linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part))
                if not os.path.exists(linked):
                    failures.append(f"{where}:{number}: {target}: no file {os.path.relpath(linked, source_dir)}")
                elif fragment and (not linked.endswith(".md") or fragment not in anchors(linked)):
                    failures.append(f"{where}:{number}: {target}: no heading #{fragment} in "
                                    f"{os.path.relpath(linked, source_dir)}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print(f"checked {checked} relative links")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
