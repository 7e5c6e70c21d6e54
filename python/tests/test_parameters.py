"""Evolution parameters by keyword: Run(config, seed, **parameters) is the lab's run with --set, by
the same names and checks, and run.parameters gives them back."""

import fractions

import pandas
import pytest

import turtles
from conftest import EXAMPLE, without_clock


def rows(run, generations):
    return without_clock(turtles.to_frame(run.history(generations=generations)))


def lab_rows(lab, seed, generations, *settings):
    args = [word for setting in settings for word in ("--set", setting)]
    lab(EXAMPLE, "run", "--generations", str(generations), "--seed", str(seed), "--stats",
        "stats.csv", *args)
    return without_clock(pandas.read_csv(lab.dir / "stats.csv"))


def test_the_defaults_are_the_rules_and_are_given_back():
    run = turtles.Run(EXAMPLE, 42)
    assert run.parameters == {"mutation_rate": "3/101", "selection_steepness": 0.08,
                              "selection_scale": 0.98, "selection_floor": 0.02}
    explicit = turtles.Run(EXAMPLE, 42, **run.parameters)
    pandas.testing.assert_frame_equal(rows(explicit, 30), rows(turtles.Run(EXAMPLE, 42), 30))


@pytest.mark.parametrize("keywords, setting", [
    ({"mutation_rate": 0.05}, "mutation_rate=1/20"),
    ({"mutation_rate": fractions.Fraction(1, 20)}, "mutation_rate=0.05"),
    ({"mutation_rate": "5/100", "selection_floor": 0.1}, "mutation_rate=1/20"),
    ({"selection_steepness": 1}, "selection_steepness=1"),
    ({"population": 50}, "population=50"),
])
def test_a_keyword_is_the_lab_run_with_set(lab, keywords, setting):
    settings = [setting] + (["selection_floor=0.1"] if "selection_floor" in keywords else [])
    expected = lab_rows(lab, 7, 40, *settings)
    run = turtles.Run(EXAMPLE, 7, **keywords)
    pandas.testing.assert_frame_equal(rows(run, 40), expected)
    assert expected.ne(lab_rows(lab, 7, 40)).any().any()
    # The parameters survive a pickle, as a checkpoint keeps them.
    import pickle
    again = pickle.loads(pickle.dumps(run))
    assert again.parameters == run.parameters and again.config == run.config


@pytest.mark.parametrize("keywords, kind, message", [
    ({"mutation_rat": 0.1}, turtles.ValueError, r"did you mean mutation_rate\?"),
    ({"mutation_rate": 1.5}, turtles.ValueError, "mutation_rate is 1.5, not a probability"),
    ({"selection_scale": -1}, turtles.ValueError, r"selection_scale is -1, not a number in \[0, 1\]"),
    ({"selection_floor": True}, TypeError, "no bool"),
    ({"selection_floor": [0.1]}, TypeError, "not list"),
    ({"size": "abc"}, turtles.JsonKindError, "Wanted '{JInt}' in '.size'"),
    ({"bits": 40}, turtles.Defect, "bits in input json must be between 4 and 32"),
])
def test_a_bad_keyword_is_refused_with_the_labs_message(keywords, kind, message):
    with pytest.raises(kind, match=message):
        turtles.Run(EXAMPLE, 1, **keywords)
