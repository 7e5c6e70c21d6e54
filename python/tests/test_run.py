"""A run driven from Python is the run of turtles-lab, generation for generation."""

import json
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy
import pandas
import pytest

import turtles
from conftest import EXAMPLE, SOURCE_DIR, WIDE, without_clock


@pytest.mark.parametrize("config, seed", [(EXAMPLE, 42), (EXAMPLE, -7), (WIDE, 3)])
def test_history_equals_the_lab_csv_at_every_generation(lab, config, seed):
    expected = lab.statistics(config, seed, 40)
    frame = turtles.to_frame(turtles.Run(config, seed).history(generations=40))
    assert list(frame.columns) == list(expected.columns) == list(turtles.STATISTICS_COLUMNS)
    pandas.testing.assert_frame_equal(without_clock(frame), without_clock(expected))
    assert (frame["cpu_seconds"] >= 0).all()


def test_statistics_after_each_step_are_the_rows_of_the_generations_stepped(lab):
    expected = lab.statistics(EXAMPLE, 11, 30)
    run = turtles.Run(EXAMPLE, seed=11)
    assert run.statistics() is None
    rows = []
    for count in [1, 4, 1, 7, 2, 15]:
        run.step(count)
        rows.append(run.statistics())
        assert rows[-1]["generation"] == run.generation - 1
    got = without_clock(turtles.to_frame(rows))
    want = without_clock(expected).iloc[[row["generation"] for row in rows]].reset_index(drop=True)
    pandas.testing.assert_frame_equal(got, want)


def test_history_with_a_cadence_takes_the_lab_rows_of_that_cadence(lab):
    expected = without_clock(lab.statistics(EXAMPLE, 5, 30, every=4))
    assert expected["generation"].tolist() == [0, 4, 8, 12, 16, 20, 24, 28, 29]
    frame = turtles.to_frame(turtles.Run(EXAMPLE, seed=5).history(every=4, generations=30))
    pandas.testing.assert_frame_equal(without_clock(frame), expected)

    run = turtles.Run(EXAMPLE, seed=5)
    run.step(3)  # from where the run stands: generations 4, 8, ..., 28 and the last, 29
    frame = turtles.to_frame(run.history(every=4, generations=27))
    assert run.generation == 30
    pandas.testing.assert_frame_equal(without_clock(frame),
                                      expected.iloc[1:].reset_index(drop=True))
    assert list(run.history(every=4, generations=0)) == []


def test_looking_at_a_run_changes_nothing_it_computes():
    watched, plain = turtles.Run(EXAMPLE, 9), turtles.Run(EXAMPLE, 9)
    for _ in range(25):
        population = watched.population
        watched.paths(int(population.scores.argmin()))
        watched.statistics()
        watched.step()
    plain.step(25)
    rows = [without_clock(turtles.to_frame(r.history(generations=10))) for r in (watched, plain)]
    pandas.testing.assert_frame_equal(*rows)
    numpy.testing.assert_array_equal(watched.population.genomes, plain.population.genomes)


# Bits 8 and 12 (the medium configuration's) are kept in 16-bit words, 17 in 32-bit ones.
@pytest.mark.parametrize("config, dtype", [(EXAMPLE, numpy.uint16),
                                           (dict(EXAMPLE, bits=12), numpy.uint16),
                                           (WIDE, numpy.uint32)])
def test_the_best_of_the_population_is_the_lab_best_record(lab, config, dtype):
    generations = 12
    lab(config, "run", "--generations", str(generations), "--seed", "21", "--best", "best.jsonl",
        "--best-walk")
    records = [json.loads(line) for line in (lab.dir / "best.jsonl").read_text().splitlines()]
    run = turtles.Run(config, seed=21)
    words = 2 ** (config["bits"] - 3)
    for record in records:
        population = run.population
        assert population.genomes.dtype == dtype
        assert population.genomes.shape == (config["population"], words)
        assert population.scores.dtype == population.steps.dtype == numpy.int64
        best = int(population.scores.argmax())  # the first of the highest: the stable sort's first
        assert record["generation"] == run.generation
        assert [int(w, 16) for w in record["genome"]] == population.genomes[best].tolist()
        assert record["score"] == population.scores[best]
        assert record["steps"] == population.steps[best]
        path = run.paths(best)
        assert path.dtype == numpy.int32 and path.shape == (len(record["path"]), 2)
        assert path.tolist() == record["path"]
        run.step()


def records_of(population):
    """A population as the lab's population records: in order of id, (id, parent, score, steps,
    genome words)."""
    return sorted(zip(population.ids.tolist(), population.parents.tolist(),
                      population.scores.tolist(), population.steps.tolist(),
                      population.genomes.tolist()))


@pytest.mark.parametrize("config, seed, steps",
                         [(EXAMPLE, 42, [1] * 12), (EXAMPLE, -7, [3, 1, 8]), (WIDE, 3, [2, 5, 1])])
def test_ids_and_parents_are_those_of_the_lab_population_records(lab, config, seed, steps):
    generations = sum(steps) + 1
    expected = lab.populations(config, seed, generations)
    # The lab's own run, without a history: the run that keeps ids is the same run.
    statistics = without_clock(lab.statistics(config, seed, generations))
    run = turtles.Run(config, seed)
    rows = []
    for count in [0, *steps]:
        run.step(count)
        if count > 0:
            rows.append(run.statistics())
        population = run.population
        assert population.ids.dtype == population.parents.dtype == numpy.int64
        assert len(population.ids) == len(population.parents) == len(population)
        assert records_of(population) == expected[run.generation]
    assert expected[0] == records_of(turtles.Run(config, seed).population)
    assert [record[:2] for record in expected[0]] == [(k, -1) for k in range(config["population"])]
    generations_stepped = [row["generation"] for row in rows]
    pandas.testing.assert_frame_equal(
        without_clock(turtles.to_frame(rows)),
        statistics.iloc[generations_stepped].reset_index(drop=True))


def test_a_turtle_keeps_its_id_when_its_genome_is_set():
    run = turtles.Run(EXAMPLE, seed=8)
    run.step(3)
    before = run.population
    child = int(numpy.flatnonzero(before.parents >= 0)[-1])
    for index in (0, child):
        run.set_genome(index, before.genomes[index][::-1].copy())
    after = run.population
    numpy.testing.assert_array_equal(after.ids, before.ids)
    numpy.testing.assert_array_equal(after.parents, before.parents)
    assert (after.genomes[[0, child]] != before.genomes[[0, child]]).any()


def test_a_population_is_a_copy_that_the_run_leaves_alone():
    run = turtles.Run(EXAMPLE, seed=2)
    before = run.population
    kept = before.genomes.copy()
    before.genomes[:] = 0
    before.scores[:] = 0
    run.step(5)
    numpy.testing.assert_array_equal(before.genomes, 0)
    assert run.population.scores.max() > 0
    fresh = turtles.Run(EXAMPLE, seed=2).population
    numpy.testing.assert_array_equal(fresh.genomes, kept)


def test_a_changed_genome_is_run_in_the_next_generation():
    strong = turtles.Run(EXAMPLE, seed=4)
    strong.step(60)
    best = strong.population
    genome = best.genomes[best.scores.argmax()]
    expected = turtles.evaluate(genome, 8, EXAMPLE)

    run = turtles.Run(EXAMPLE, seed=8)
    run.step(3)
    survivor_score = run.population.scores[0]  # a survivor, run and scored already
    run.set_genome(0, genome)
    population = run.population
    assert population.scores[0] == expected["score"] != survivor_score
    assert population.steps[0] == expected["steps"]
    numpy.testing.assert_array_equal(run.paths(0), expected["path"])
    numpy.testing.assert_array_equal(population.genomes[0], genome)
    run.step()
    row = run.statistics()
    assert row["top_score"] == population.scores.max()
    assert row["distinct_genomes"] == len(numpy.unique(population.genomes, axis=0))

    # The census counts the new genome, not the one it had kept of the turtle: a turtle of a
    # genome of its own given another's leaves one genome fewer.
    population = run.population
    genomes, index, counts = numpy.unique(population.genomes, axis=0, return_index=True,
                                          return_counts=True)
    alone = int(index[counts == 1][0])
    other = next(k for k in range(len(population)) if k != alone)
    run.set_genome(alone, population.genomes[other])
    run.step()
    assert run.statistics()["distinct_genomes"] == len(genomes) - 1


def test_set_genome_refuses_what_is_no_genome_of_the_run():
    run = turtles.Run(EXAMPLE, seed=1)
    genome = run.population.genomes[0]
    cases = [
        (0, genome[:-1], turtles.ValueError, "the genome has 31 words; bits 8 needs 32"),
        (0, numpy.append(genome[:-1], 256), turtles.ValueError,
         "word 31 of the genome, 256, is not a word of 8 bits (0 … 255)"),
        (0, numpy.append(genome[:-1], -1), turtles.ValueError,
         "word 31 of the genome, -1, is not a word of 8 bits (0 … 255)"),
        # A word beyond int64 is named as it was given, never as a cast to int64 makes it.
        (0, numpy.append(genome[:-1], 2**64 - 1).astype(numpy.uint64), turtles.ValueError,
         "word 31 of the genome, 18446744073709551615, is not a word of 8 bits (0 … 255)"),
        (0, [0, 2**64 - 1] + [0] * 30, turtles.ValueError,
         "word 1 of the genome, 18446744073709551615, is not a word of 8 bits (0 … 255)"),
        (0, [0, 2**70] + [0] * 30, turtles.ValueError,
         "word 1 of the genome, 1180591620717411303424, is not a word of 8 bits (0 … 255)"),
        (200, genome, turtles.IndexDefect, "index 200 not in 0 .. 199"),
        (-1, genome, turtles.IndexDefect, "index -1 not in 0 .. 199"),
    ]
    for index, words, kind, message in cases:
        with pytest.raises(kind) as raised:
            run.set_genome(index, words)
        assert str(raised.value) == message
    with pytest.raises(TypeError):
        run.set_genome(0, genome.astype(float))
    numpy.testing.assert_array_equal(run.population.genomes[0], genome)


def test_numpy_integers_are_taken_wherever_an_int_is():
    """Whatever operator.index takes is an int: a seed, a configuration's value, a step's count,
    an index, a genome's word."""
    as_numpy = {key: numpy.int64(value) if isinstance(value, int) else value
                for key, value in EXAMPLE.items()}
    run = turtles.Run(as_numpy, seed=numpy.int64(42))
    reference = turtles.Run(EXAMPLE, seed=42)
    assert (run.seed, run.config) == (42, EXAMPLE)
    run.step(numpy.int32(3))
    reference.step(3)
    without = lambda row: {k: v for k, v in row.items() if k != "cpu_seconds"}  # noqa: E731
    assert without(run.statistics()) == without(reference.statistics())
    genome = [numpy.uint8(word) for word in reference.population.genomes[0]]
    run.set_genome(numpy.int16(0), genome)
    numpy.testing.assert_array_equal(run.population.genomes[0], reference.population.genomes[0])
    words = reference.population.genomes[0]
    assert turtles.trace(words, numpy.uint64(9), EXAMPLE) == turtles.trace(words, 9, EXAMPLE)
    assert turtles.evaluate(words, numpy.int8(9), EXAMPLE)["score"] == \
        turtles.evaluate(words, 9, EXAMPLE)["score"]
    for seed in (True, numpy.float64(1.0)):
        with pytest.raises(TypeError):
            turtles.Run(EXAMPLE, seed=seed)
    with pytest.raises(TypeError, match="a configuration value must be an int, a str or None, "
                                        "not complex"):
        turtles.Run(dict(EXAMPLE, size=1j), seed=1)


def test_a_text_that_is_json_but_no_object_is_no_path():
    with pytest.raises(ValueError, match=r"config is the text of a JSON array; a configuration "
                                         r"is a JSON object \(a dict, the text of a JSON object, "
                                         r"or a path\)"):
        turtles.Run("  [1]", seed=1)


# A run of the medium configuration stepped for ever, in a process of its own, and SIGINT from a
# thread of that process once the step has begun: the step ends between two generations with
# KeyboardInterrupt, and the run goes on from there as the same run stepped to that generation.
INTERRUPTED_STEP = """
import json, os, signal, sys, threading, time
import numpy, turtles
config = json.load(open(sys.argv[1]))
run = turtles.Run(config, seed=5)
run.step(1)
threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
try:
    run.step(10**9)
    print("not interrupted")
except KeyboardInterrupt:
    stopped = run.generation
    run.step(1)
    again = turtles.Run(config, seed=5)
    again.step(stopped + 1)
    same = numpy.array_equal(run.population.genomes, again.population.genomes)
    row, want = run.statistics(), again.statistics()
    same = same and row["generation"] == want["generation"] == stopped
    print("interrupted", stopped > 1, same)
"""


def test_sigint_ends_a_long_step_between_two_generations():
    config = SOURCE_DIR / "configs" / "medium.json"
    result = subprocess.run([sys.executable, "-c", INTERRUPTED_STEP, str(config)],
                            capture_output=True, text=True, timeout=120)
    assert result.stdout == "interrupted True True\n", result.stderr


def test_a_configuration_as_dict_text_path_or_pathlike_is_one_run(tmp_path):
    path = tmp_path / "input.json"
    path.write_text("// a comment, as turtles allows\n" + json.dumps(EXAMPLE))
    runs = [turtles.Run(c, seed="4_2") for c in (EXAMPLE, json.dumps(EXAMPLE), str(path), path)]
    for run in runs:
        assert run.seed == 42 and run.config == EXAMPLE
        run.step(5)
    assert len({json.dumps(without_clock_row(r.statistics())) for r in runs}) == 1
    numpy.testing.assert_array_equal(runs[0].map.treasures, runs[3].map.treasures)


def without_clock_row(row):
    return {k: v for k, v in row.items() if k != "cpu_seconds"}


def test_the_map_lists_the_treasures_that_the_trace_finds():
    run = turtles.Run(EXAMPLE, seed=13)
    run.step(80)
    population = run.population
    treasures = run.map.treasures
    assert treasures.shape == (EXAMPLE["treasure_count"], 2)
    cells = [tuple(c) for c in treasures.tolist()]
    assert sorted(cells, key=lambda c: (c[1], c[0])) == cells and len(set(cells)) == len(cells)
    found = 0
    for row in turtles.trace(population.genomes[population.scores.argmax()], 13, EXAMPLE):
        if row["event"].startswith("found treasure "):
            k = int(row["event"].split()[2])
            assert treasures[k].tolist() == [row["x"], row["y"]]
            found += 1
    assert found > 0


def test_runs_in_threads_are_the_runs_stepped_alone():
    seeds = [1, 2, 3, 4]

    def rows(seed):
        run = turtles.Run(EXAMPLE, seed)
        return without_clock(turtles.to_frame(run.history(generations=60)))

    alone = [rows(seed) for seed in seeds]
    with ThreadPoolExecutor(max_workers=4) as pool:
        together = list(pool.map(rows, seeds))
    for a, b in zip(alone, together):
        pandas.testing.assert_frame_equal(a, b)

    # One run stepped from several threads at once takes the steps one at a time.
    shared, plain = turtles.Run(EXAMPLE, 6), turtles.Run(EXAMPLE, 6)
    with ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(lambda _: shared.step(10), range(4)))
    plain.step(40)
    assert shared.generation == 40
    assert without_clock_row(shared.statistics()) == without_clock_row(plain.statistics())


def test_a_step_lets_other_threads_run():
    # No thread is made to give up the interpreter's lock by the clock, so the main thread runs
    # while the worker is inside the step only if the step itself lets the lock go.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        run = turtles.Run(EXAMPLE, seed=3)
        marks = {}
        counter = [0]
        started, done = threading.Event(), threading.Event()

        def step():
            started.set()
            marks["before"] = counter[0]
            run.step(3000)
            marks["after"] = counter[0]
            done.set()

        worker = threading.Thread(target=step, daemon=True)
        worker.start()
        assert started.wait(30)
        # A step that never ends fails the test in seconds rather than hanging it.
        deadline = time.monotonic() + 30
        while not done.is_set() and time.monotonic() < deadline:
            counter[0] += 1
            time.sleep(0.0005)  # lets the worker have the lock back once its step is over
        worker.join(30)
        assert done.is_set()
    finally:
        sys.setswitchinterval(interval)
    assert marks["after"] > marks["before"]


def test_an_extinct_run_ends_its_record_with_its_last_row_and_raises_its_end_again(lab):
    tiny = dict(EXAMPLE, population=2)
    finished = lab(tiny, "run", "--generations", "1000", "--seed", "1", "--stats", "s.csv",
                   check=False)
    assert finished.returncode == 3
    message = finished.stderr.splitlines()[1].removeprefix("Error: unhandled exception: ")
    expected = pandas.read_csv(lab.dir / "s.csv").iloc[-1].to_dict()

    stepped, recorded = turtles.Run(tiny, seed=1), turtles.Run(tiny, seed=1)
    with pytest.raises(turtles.Defect) as raised:
        stepped.step(1000)
    assert f"{raised.value} [Defect]" == message
    # The step's record ends where the run did, as the lab's does, whatever it asked for.
    assert without_clock_row(stepped.statistics()) == without_clock_row(expected)
    assert stepped.outcome == "extinct"
    with pytest.raises(turtles.Defect) as again:
        stepped.step()
    assert str(again.value) == str(raised.value)
    with pytest.raises(turtles.Defect):
        stepped.population

    # The history yields the row of the generation that died out, then stops.
    assert recorded.outcome == "running"
    rows = list(recorded.history(every=7))
    assert recorded.outcome == "extinct"
    assert [row["generation"] for row in rows[:-1]] == list(range(0, len(rows) * 7 - 7, 7))
    assert without_clock_row(rows[-1]) == without_clock_row(expected)
    assert without_clock_row(recorded.statistics()) == without_clock_row(expected)
    assert f"generation {int(expected['generation'])}." in message
    with pytest.raises(turtles.Defect):
        list(recorded.history())
