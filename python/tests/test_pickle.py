"""A pickled run is the lab's checkpoint of it, and the run taken back goes on identically."""

import pickle
from concurrent.futures import ProcessPoolExecutor

import numpy
import pandas
import pytest

import turtles
from conftest import EXAMPLE, WIDE, without_clock


def rows(run, generations):
    return without_clock(turtles.to_frame(run.history(generations=generations)))


@pytest.mark.parametrize("config, seed, before",
                         [(EXAMPLE, 42, 37), (EXAMPLE, 8, 0), (WIDE, 3, 11)])
def test_a_restored_run_goes_on_as_the_lab_run(lab, config, seed, before):
    expected = without_clock(lab.statistics(config, seed, before + 30))
    run = turtles.Run(config, seed)
    run.step(before)
    run.population  # the next generation's runs, made ahead, count in its row all the same
    restored = pickle.loads(pickle.dumps(run))
    assert (restored.generation, restored.seed, restored.config) == (before, seed, config)
    numpy.testing.assert_array_equal(restored.map.treasures, run.map.treasures)
    numpy.testing.assert_array_equal(restored.population.genomes, run.population.genomes)
    numpy.testing.assert_array_equal(restored.population.scores, run.population.scores)
    got = rows(restored, 30)
    pandas.testing.assert_frame_equal(got, expected.iloc[before:].reset_index(drop=True))
    pandas.testing.assert_frame_equal(rows(run, 30), got)


@pytest.mark.parametrize("config, seed, before",
                         [(EXAMPLE, 42, 0), (EXAMPLE, 8, 23), (WIDE, 3, 11)])
def test_ids_travel_with_the_pickle_and_the_births_go_on_from_them(config, seed, before):
    run = turtles.Run(config, seed)
    run.step(before)
    restored = pickle.loads(pickle.dumps(run))
    last_born = restored.population.ids.max()
    for _ in range(3):
        here, there = run.population, restored.population
        numpy.testing.assert_array_equal(there.ids, here.ids)
        numpy.testing.assert_array_equal(there.parents, here.parents)
        run.step(7)
        restored.step(7)
    assert there.ids.max() > last_born  # births after the pickle were compared too


def test_a_changed_genome_travels_with_the_pickle():
    run = turtles.Run(EXAMPLE, seed=5)
    run.step(10)
    genome = run.population.genomes[3][::-1].copy()
    run.set_genome(0, genome)
    restored = pickle.loads(pickle.dumps(run))
    numpy.testing.assert_array_equal(restored.population.genomes[0], genome)
    pandas.testing.assert_frame_equal(rows(restored, 15), rows(run, 15))


def test_the_pickle_is_the_labs_checkpoint_and_is_checked():
    run = turtles.Run(EXAMPLE, seed=1)
    run.step(3)
    state = run.__getstate__()[0]
    assert state.startswith(b"turtles-lab checkpoint")
    flipped = state[:-40] + bytes([state[-40] ^ 1]) + state[-39:]
    cases = [
        (flipped, "the pickled run is corrupt: its checksum does not match its content"),
        (state[:100], f"the pickled run is truncated: it holds 100 of {len(state)} bytes"),
        (b"not a run", "the pickled run is not a turtles-lab checkpoint"),
    ]
    for payload, message in cases:
        with pytest.raises(turtles.ValueError) as raised:
            turtles.Run.__new__(turtles.Run).__setstate__((payload,))
        assert str(raised.value) == message


def test_a_state_of_another_shape_is_refused():
    state = turtles.Run(EXAMPLE, seed=1).__getstate__()
    for wrong in [(), state + state, (state[0], b""), ("text",)]:
        with pytest.raises(ValueError):
            turtles.Run.__new__(turtles.Run).__setstate__(wrong)


def test_an_extinct_run_cannot_be_pickled():
    run = turtles.Run(dict(EXAMPLE, population=2), seed=1)
    with pytest.raises(turtles.Defect):
        run.step(1000)
    with pytest.raises(turtles.Defect):
        pickle.dumps(run)


def stepped(run):
    run.step(25)
    return run


def test_runs_stepped_in_other_processes_come_back_as_stepped_here():
    runs = [turtles.Run(EXAMPLE, seed) for seed in (1, 2, 3)]
    with ProcessPoolExecutor(max_workers=2) as pool:
        back = list(pool.map(stepped, runs))
    for here, there in zip(runs, back):
        here.step(25)
        assert there.generation == here.generation == 25
        pandas.testing.assert_frame_equal(rows(there, 5), rows(here, 5))
