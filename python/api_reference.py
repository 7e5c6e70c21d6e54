"""Writes the reference of the Python module turtles, made from its docstrings with pydoc, as
Markdown: every public class with its public members, every function, every constant.

    PYTHONPATH=build/release/python /usr/bin/python3 python/api_reference.py docs/python/turtles.md

A test holds docs/python/turtles.md to what this writes for the module of the build, and every
public name to a docstring of its own.
"""

import inspect
import pydoc
import sys

import turtles

# The special methods that say something of their class; the others are Python's own.
SPECIAL = ("__len__", "__iter__", "__next__", "__repr__")


def public_names(namespace):
    return sorted(name for name in namespace if not name.startswith("_"))


def members(cls):
    """The public members that the class itself defines, in name order."""
    names = public_names(vars(cls)) + [name for name in SPECIAL if name in vars(cls)]
    return [(name, vars(cls)[name]) for name in names]


def split_doc(obj):
    """A pybind11 docstring starts with the signature: (signature, text)."""
    doc = pydoc.getdoc(obj)
    first, _, rest = doc.partition("\n")
    name = getattr(obj, "__name__", "")
    if name and first.startswith(name + "("):
        return first, rest.strip()
    return "", doc.strip()


def member_entry(class_name, name, member):
    if isinstance(member, property):
        return f"- `{class_name}.{name}` (read-only): {pydoc.getdoc(member)}"
    if isinstance(member, staticmethod):
        member = member.__func__
    signature, text = split_doc(member)
    signature = signature.replace("self: turtles.", "self: ") if signature else name
    return f"- `{class_name}.{signature}`: {text}"


def reference():
    lines = [f"# The Python module `turtles` {turtles.__version__}", "",
             pydoc.getdoc(turtles), "",
             "Made from the module's docstrings by `python/api_reference.py`; "
             "`help(turtles)` or `pydoc3 turtles` show the same.", ""]
    classes = [(n, getattr(turtles, n)) for n in public_names(vars(turtles))
               if inspect.isclass(getattr(turtles, n))]
    failures = [(n, c) for n, c in classes if issubclass(c, turtles.Error)]
    lines += ["## Classes", ""]
    for name, cls in classes:
        if issubclass(cls, turtles.Error):
            continue
        lines += [f"### `turtles.{name}`", "", pydoc.getdoc(cls), ""]
        lines += [member_entry(name, member_name, member) for member_name, member in members(cls)]
        lines += [""]
    lines += ["## Functions", ""]
    for name in public_names(vars(turtles)):
        function = getattr(turtles, name)
        if inspect.isbuiltin(function) or inspect.isfunction(function):
            signature, text = split_doc(function)
            lines += [f"- `turtles.{signature or name}`: {text}"]
    lines += ["", "## Failures", ""]
    for name, cls in failures:
        bases = ", ".join(base.__name__ if base.__module__ == "builtins" else base.__qualname__
                          for base in cls.__bases__)
        lines += [f"- `turtles.{name}({bases})`: {pydoc.getdoc(cls)}"]
    lines += ["", "## Constants", "",
              f"- `turtles.__version__`: `{turtles.__version__!r}`, the version of the project "
              "(`turtles-lab --version`).",
              f"- `turtles.STATISTICS_COLUMNS`: the columns of the statistics, those of "
              f"`turtles-lab run --stats`: `{turtles.STATISTICS_COLUMNS!r}`.",
              f"- `turtles.DIVERSITY_COLUMNS`: the columns that a run made with "
              f"`diversity=True` adds, those of `turtles-lab run --diversity`: "
              f"`{turtles.DIVERSITY_COLUMNS!r}`.", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    text = reference()
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w") as file:
            file.write(text)
    else:
        sys.stdout.write(text)
