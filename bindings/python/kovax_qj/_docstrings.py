"""Completes the docstrings of the package's methods and functions with what they send and
return: the documentation of the export(s) each one calls, from the header."""

import inspect

from ._header_docs import DOCS

_RAISES = "Raises KovaxError for a nonzero status, ValueError or TypeError for a bad argument."


def _exports(function):
    """The exports a function calls, by the names in its code (nested code included)."""
    found, codes = [], [function.__code__]
    while codes:
        code = codes.pop()
        for const in code.co_consts:
            if isinstance(const, str) and const in DOCS and const not in found:
                found.append(const)
            elif inspect.iscode(const):
                codes.append(const)
    return found


def complete(function):
    """Adds to `function`'s docstring each export it calls with the header's words for it."""
    exports = _exports(function)
    if not exports:
        return function
    own = inspect.cleandoc(function.__doc__) if function.__doc__ else ""
    lines = [own] if own else []
    for name in exports:
        lines.append("Calls %s: %s" % (name, DOCS[name]))
    lines.append(_RAISES)
    function.__doc__ = "\n\n".join(lines)
    return function


def complete_class(cls):
    for name, member in vars(cls).items():
        if not name.startswith("_") and inspect.isfunction(member):
            complete(member)
    return cls
