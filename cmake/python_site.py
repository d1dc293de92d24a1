"""Prints where this Python interpreter looks for packages under PREFIX, relative to PREFIX:
a folder of sys.path under the prefix (Debian's /usr/local/lib/python3.X/dist-packages),
else the purelib path of the prefix scheme (a venv's lib/python3.X/site-packages)."""
import os
import sys
import sysconfig

prefix = os.path.realpath(sys.argv[1])
for entry in sys.path:
    path = os.path.realpath(entry) if entry else ""
    if path.startswith(prefix + os.sep) and os.path.basename(path) in ("site-packages",
                                                                       "dist-packages"):
        print(os.path.relpath(path, prefix))
        sys.exit(0)
scheme = "nt" if os.name == "nt" else "posix_prefix"
purelib = sysconfig.get_path("purelib", scheme, vars={"base": prefix, "platbase": prefix})
print(os.path.relpath(purelib, prefix))
