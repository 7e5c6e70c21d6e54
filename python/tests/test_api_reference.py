"""docs/python/turtles.md is the module's reference as its docstrings give it, and every public
name of the module has a docstring of its own."""

import importlib.util
import inspect

import turtles
from conftest import SOURCE_DIR

REFERENCE = SOURCE_DIR / "docs" / "python" / "turtles.md"


def api_reference():
    spec = importlib.util.spec_from_file_location("api_reference",
                                                  SOURCE_DIR / "python" / "api_reference.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_checked_in_reference_is_the_modules():
    written = api_reference().reference()
    assert REFERENCE.read_text() == written, (
        "docs/python/turtles.md is behind the module: run PYTHONPATH=build/release/python "
        "/usr/bin/python3 python/api_reference.py docs/python/turtles.md")


def test_every_public_name_has_a_docstring_in_the_reference():
    reference = api_reference()
    text = REFERENCE.read_text()
    undocumented = []
    for name in reference.public_names(vars(turtles)):
        value = getattr(turtles, name)
        if inspect.isclass(value):
            assert f"`turtles.{name}" in text, name
            if not inspect.getdoc(value):
                undocumented.append(name)
            if issubclass(value, turtles.Error):
                continue
            for member_name, member in reference.members(value):
                entry = reference.member_entry(name, member_name, member)
                assert entry in text, entry
                if entry.rstrip().endswith(":"):
                    undocumented.append(f"{name}.{member_name}")
        elif callable(value):
            if not reference.split_doc(value)[1]:
                undocumented.append(name)
            assert f"`turtles.{name}(" in text, name
        else:
            assert f"`turtles.{name}`" in text, name
    assert undocumented == []
