"""Completes the docstrings of the package's methods and functions: after each one's own
words (what it does and returns, in Python's terms), what it raises, and last, for reference,
the header's documentation of the export(s) it calls."""

import inspect

from ._header_docs import DOCS

_RAISES = """Raises:
    KovaxError: the reader or the library answered with a nonzero status (its code and
        name are on the exception).
    ValueError: an argument is out of its range; nothing was sent.
    TypeError: an argument is of the wrong type (bytes where text goes, or text where
        bytes go); nothing was sent."""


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
    lines.append(_RAISES)
    # The header's words come last, as reference: they speak of the C call, not of the method.
    for name in exports:
        lines.append("The library's %s (in the C header's terms): %s" % (name, DOCS[name]))
    function.__doc__ = "\n\n".join(lines)
    return function


def complete_class(cls):
    for name, member in vars(cls).items():
        if not name.startswith("_") and inspect.isfunction(member):
            complete(member)
    return cls
