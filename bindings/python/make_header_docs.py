#!/usr/bin/env python3
"""Writes kovax_qj/_header_docs.py: each export's documentation comment from kovax_qj.h, so
that every method of the package says what it sends and returns in the header's own words.

usage: make_header_docs.py HEADER OUT      (writes OUT)
       make_header_docs.py --check HEADER OUT   (exit 1 when OUT is not what HEADER gives)
"""
import re
import sys


def header_docs(text):
    docs = {}
    pattern = re.compile(r"/\*\*(.*?)\*/\s*(?:[\w\s\*]+?)\bKQ_API\s+(\w+)\s*\(", re.S)
    for comment, name in pattern.findall(text):
        lines = [re.sub(r"^\s*\*\s?", "", line).strip() for line in comment.strip().splitlines()]
        docs[name] = " ".join(line for line in lines if line)
    return docs


def render(docs):
    out = ['"""Each export\'s documentation from kovax_qj.h (made by make_header_docs.py; a test',
           'of the build checks that it matches the header)."""', "", "DOCS = {"]
    for name in sorted(docs):
        out.append("    %r: %r," % (name, docs[name]))
    out.append("}")
    return "\n".join(out) + "\n"


def main(argv):
    check = argv[:1] == ["--check"]
    if check:
        argv = argv[1:]
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[0]) as f:
        text = render(header_docs(f.read()))
    if check:
        with open(argv[1]) as f:
            if f.read() != text:
                print("%s is not what %s gives: run make_header_docs.py" % (argv[1], argv[0]),
                      file=sys.stderr)
                return 1
        return 0
    with open(argv[1], "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
