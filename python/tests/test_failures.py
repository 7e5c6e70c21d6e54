"""Every failure of a run is a turtles.Error of its kind, with the message that turtles prints."""

import builtins
import json
import subprocess

import pytest

import turtles
from conftest import EXAMPLE, program, program_environment

KINDS = ["Defect", "ValueError", "IOError", "EOFError", "KeyError", "JsonKindError",
         "JsonParsingError", "IndexDefect", "OverflowDefect", "RangeDefect", "DivByZeroDefect",
         "MemoryError"]


def test_each_kind_is_a_class_under_error_and_under_the_builtin_of_its_name():
    for kind in KINDS:
        cls = getattr(turtles, kind)
        assert cls.__name__ == kind and issubclass(cls, turtles.Error)
        if hasattr(builtins, kind):
            assert issubclass(cls, getattr(builtins, kind))
        assert str(cls("a message")) == "a message"
    assert issubclass(turtles.IOError, OSError)
    assert not issubclass(turtles.Defect, builtins.ValueError)


def turtles_failure(tmp_path, text, seed):
    """The kind and message of the failure that turtles reports for input.json and a seed."""
    if text is not None:
        (tmp_path / "input.json").write_text(text)
    done = subprocess.run([program("TURTLES_BINARY"), seed], cwd=tmp_path, stdin=subprocess.DEVNULL,
                          env=program_environment(), capture_output=True, text=True, timeout=30)
    assert done.returncode == 1, done.stderr
    line = done.stderr.splitlines()[1].removeprefix("Error: unhandled exception: ")
    message, kind = line.rsplit(" [", 1)
    return kind.removesuffix("]"), message


STARTS = [
    ("missing key", json.dumps({"size": 10}), "1"),
    ("float", json.dumps(dict(EXAMPLE, size=10.0)), "1"),
    ("text", json.dumps(dict(EXAMPLE, lifetime="10")), "1"),
    ("null set", json.dumps(dict(EXAMPLE, bits=None)), "1"),
    ("wide literal",
     json.dumps(EXAMPLE).replace('"size": 20', '"size": 99999999999999999999'), "1"),
    ("set kind", json.dumps(dict(EXAMPLE, instruction_set=5)), "1"),
    ("syntax colon", '{"size" 10}', "1"),
    ("syntax comma", '{"size": 10 "lifetime": 5}', "1"),
    ("syntax key", "{size: 10}", "1"),
    ("trailing text", json.dumps(EXAMPLE) + " x", "1"),
    ("empty", "", "1"),
    ("array", "[1, 2]", "1"),
    ("bits", json.dumps(dict(EXAMPLE, bits=40)), "1"),
    ("bits low", json.dumps(dict(EXAMPLE, bits=3)), "1"),
    ("instruction set", json.dumps(dict(EXAMPLE, instruction_set="other")), "1"),
    ("seed text", json.dumps(EXAMPLE), "abc"),
    ("seed form", json.dumps(EXAMPLE), "0x10"),
    ("seed range", json.dumps(EXAMPLE), "9223372036854775808"),
    ("missing file", None, "1"),
]


@pytest.mark.parametrize("case, text, seed", STARTS, ids=[c[0] for c in STARTS])
def test_a_run_that_cannot_start_fails_as_turtles_fails(tmp_path, monkeypatch, case, text, seed):
    kind, message = turtles_failure(tmp_path, text, seed)
    monkeypatch.chdir(tmp_path)
    # The same file by its name, and the same text given as a config where it is an object.
    configs = ["input.json"]
    if text is not None and text.lstrip().startswith("{"):
        configs.append(text)
    for config in configs:
        with pytest.raises(turtles.Error) as raised:
            turtles.Run(config, seed=seed)
        assert (type(raised.value).__name__, str(raised.value)) == (kind, message), config


def test_a_python_seed_outside_64_bits_fails_as_the_seed_argument_does():
    with pytest.raises(turtles.ValueError) as raised:
        turtles.Run(EXAMPLE, seed=2**63)
    assert str(raised.value) == "Parsed integer outside of valid range"
    assert turtles.Run(EXAMPLE, seed=-(2**63)).seed == -(2**63)
    with pytest.raises(TypeError):
        turtles.Run(EXAMPLE, seed=1.5)


def test_a_dict_is_checked_as_the_file_would_be():
    cases = [
        ({}, turtles.KeyError, "key not found: .size"),
        (dict(EXAMPLE, population=True), turtles.JsonKindError,
         "Incorrect JSON kind. Wanted '{JInt}' in '.population' but got 'JBool'."),
        (dict(EXAMPLE, instruction_set=None), turtles.Defect, "Unknown instruction set."),
    ]
    for config, kind, message in cases:
        with pytest.raises(kind) as raised:
            turtles.Run(config, seed=1)
        assert str(raised.value) == message
    with pytest.raises(turtles.KeyError):  # a KeyError of Python too
        turtles.Run({}, seed=1)


def test_a_key_that_no_configuration_has_is_told_of_and_refused_when_strict(tmp_path):
    note = ('{} has the key "mutation_rate", which a configuration does not have (the nearest '
            'is "population")')
    path = tmp_path / "extra.json"
    path.write_text(json.dumps(dict(EXAMPLE, mutation_rate=0.5)))
    for config, name in [(dict(EXAMPLE, mutation_rate=0.5), "the configuration"),
                         (path.read_text(), "the configuration"), (path, str(path))]:
        with pytest.warns(UserWarning) as warned:
            run = turtles.Run(config, seed=1)
        assert [str(w.message) for w in warned] == \
            [note.format(name) + "; it is ignored (strict=True refuses it)"]
        assert run.config == EXAMPLE
        with pytest.raises(turtles.ValueError) as raised:
            turtles.Run(config, seed=1, strict=True)
        assert str(raised.value) == note.format(name)
    with pytest.raises(turtles.ValueError):
        turtles.evaluate([0] * 32, 1, dict(EXAMPLE, mutation_rate=0.5), strict=True)


def test_the_limits_of_a_running_run_are_its_checked_failures():
    run = turtles.Run(EXAMPLE, seed=1)
    cases = [
        (lambda: run.paths(200), turtles.IndexDefect, "index 200 not in 0 .. 199"),
        (lambda: run.history(every=0), turtles.RangeDefect,
         "value out of range: 0 notin 1 .. 9223372036854775807"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as raised:
            call()
        assert str(raised.value) == message
    run.step(1)
    with pytest.raises(turtles.OverflowDefect) as raised:
        run.step(2**63 - 1)
    assert str(raised.value) == "over- or underflow"
    # A step refused before it began leaves the run as it was.
    run.step(1)
    assert run.generation == 2


@pytest.mark.parametrize("config", [
    # 10^9 genomes of 16 KiB: start-up asks for them all at once.
    dict(EXAMPLE, population=10**9, bits=16),
    # A map of 10^12 cells.
    dict(EXAMPLE, size=10**6),
])
def test_memory_that_a_run_cannot_have_is_a_memory_error_and_the_interpreter_goes_on(config):
    # turtles ends the process with "out of memory"; the module raises, and the interpreter (this
    # test) lives on to run the next one.
    with pytest.raises(MemoryError, match="^out of memory$") as raised:
        turtles.Run(config, seed=1)
    assert isinstance(raised.value, turtles.Error)
    run = turtles.Run(EXAMPLE, seed=1)
    run.step(2)
    assert run.generation == 2
