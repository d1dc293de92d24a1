#!/usr/bin/env python3
"""The status codes live once, as the KQ_E_* of the public header. This check fails when the
library's internal constants, the tool's table (`kovax codes --json`), the Python package's
table or docs/status-codes.md disagree with that list or with each other.

usage: status_tables_check.py HEADER LINK_H KOVAX STATUS_PY STATUS_MD
"""
import json
import re
import runpy
import subprocess
import sys


def fail(problems):
    for p in problems:
        print("status tables: " + p, file=sys.stderr)
    sys.exit(1 if problems else 0)


def main(header, link_h, kovax, status_py, status_md):
    problems = []
    with open(header) as f:
        text = f.read()
    public = {name: int(code) for name, code in
              re.findall(r"#define (KQ_E_[A-Z0-9_]+) \((-[0-9]+)\)", text)}
    if len(public) < 20:
        fail(["found only %d KQ_E_* codes in %s" % (len(public), header)])
    names = set(public) | {"KQ_OK"}

    # The internal names take their values from the public list, never from a number.
    with open(link_h) as f:
        for line in f:
            m = re.match(r"\s*inline constexpr Status (k\w+) = (.*);", line)
            if m and m.group(2).strip() not in names:
                problems.append("%s: %s = %s is not one of the public codes"
                                % (link_h, m.group(1), m.group(2)))

    ran = subprocess.run([kovax, "--json", "codes"], capture_output=True, text=True)
    tool = {row["name"]: row for row in json.loads(ran.stdout)["codes"]}
    mismatch = sorted(set(tool) ^ set(public)) + [
        n for n in public if n in tool and tool[n]["code"] != public[n]]
    if mismatch:
        problems.append("kovax codes differs from the header at " + ", ".join(mismatch))

    codes = runpy.run_path(status_py)["CODES"]
    python = {name: (code, meaning) for code, (name, meaning) in codes.items()}
    for name, code in public.items():
        if name not in python:
            problems.append("%s lacks %s" % (status_py, name))
        elif python[name][0] != code:
            problems.append("%s gives %s as %d, the header %d" % (status_py, name,
                                                                   python[name][0], code))
        elif name in tool and python[name][1] != tool[name]["meaning"]:
            problems.append("%s: the meaning of %s differs from kovax codes" % (status_py, name))
    for name in set(python) - set(public):
        problems.append("%s names %s, which the header does not define" % (status_py, name))

    with open(status_md) as f:
        rows = re.findall(r"^\| (-[0-9]+) \| `(KQ_E_[A-Z0-9_]+)` \| ([0-9]) \| (.*) \|$",
                          f.read(), re.M)
    docs = {name: (int(code), int(exit_code), meaning) for code, name, exit_code, meaning in rows}
    for name, code in public.items():
        if name not in docs:
            problems.append("%s lacks %s" % (status_md, name))
            continue
        d_code, d_exit, d_meaning = docs[name]
        if d_code != code:
            problems.append("%s gives %s as %d, the header %d" % (status_md, name, d_code, code))
        if name in tool and (d_exit, d_meaning) != (tool[name]["exit"], tool[name]["meaning"]):
            problems.append("%s: the exit or meaning of %s differs from kovax codes"
                            % (status_md, name))
    for name in set(docs) - set(public):
        problems.append("%s names %s, which the header does not define" % (status_md, name))
    fail(problems)


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(*sys.argv[1:])
