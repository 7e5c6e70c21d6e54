"""One checkpoint for both faces: a checkpoint that turtles-lab writes goes on in Python, and one
that Python writes goes on in turtles-lab resume, to the bytes of the run never stopped."""

import pickle
import subprocess

import pandas
import pytest

import turtles
from conftest import EXAMPLE, WIDE, program, program_environment, without_clock


def rows(run, generations):
    return without_clock(turtles.to_frame(run.history(generations=generations)))


def records_of(population):
    """A population as the lab's population records: in order of id, (id, parent, score, steps,
    genome words)."""
    return sorted(zip(population.ids.tolist(), population.parents.tolist(),
                      population.scores.tolist(), population.steps.tolist(),
                      population.genomes.tolist()))


def resume(lab, checkpoint, *args):
    return subprocess.run([program("TURTLES_LAB_BINARY"), "resume", str(checkpoint), *args],
                          cwd=lab.dir, env=program_environment(), capture_output=True, text=True,
                          timeout=120)


@pytest.mark.parametrize("config, seed, done, history",
                         [(EXAMPLE, 6, 40, True), (EXAMPLE, 13, 1, False), (WIDE, 4, 17, True)])
def test_a_lab_checkpoint_goes_on_in_python_as_the_lab_run(lab, config, seed, done, history):
    total = done + 25
    expected = without_clock(lab.statistics(config, seed, total))
    populations = lab.populations(config, seed, total + 1)
    recorded = ["--population", "checkpoint-population.jsonl"] if history else []
    lab(config, "run", "--generations", str(done), "--seed", str(seed), "--stats", "part.csv",
        "--checkpoint", "run.ckpt", *recorded)
    run = turtles.Run.from_checkpoint(lab.dir / "run.ckpt")
    assert (run.generation, run.seed, run.config) == (done, seed, config)
    if history:
        assert records_of(run.population) == populations[done]
    else:
        # A lab run without a history never numbered its turtles.
        assert run.population.ids is None and run.population.parents is None
        with pytest.raises(turtles.ValueError, match="no ids"):
            run.phylogeny()
    pandas.testing.assert_frame_equal(rows(run, 25),
                                      expected.iloc[done:].reset_index(drop=True))
    if history:
        assert records_of(run.population) == populations[total]


@pytest.mark.parametrize("config, seed, before, after", [(EXAMPLE, 6, 25, 50), (WIDE, 9, 0, 12)])
def test_a_python_checkpoint_goes_on_in_the_lab_and_back(lab, config, seed, before, after):
    total = after + 20
    expected = without_clock(lab.statistics(config, seed, total))
    populations = lab.populations(config, seed, total)
    run = turtles.Run(config, seed)
    run.step(before)
    run.population  # the next generation's runs, made ahead, still count in its row
    run.save_checkpoint(lab.dir / "python.ckpt")
    # What a pickle holds is the same checkpoint.
    (lab.dir / "pickled.ckpt").write_bytes(run.__getstate__()[0])
    for name in ("python.ckpt", "pickled.ckpt"):
        resumed = resume(lab, lab.dir / name, "--generations", str(after))
        assert resumed.returncode == 0, resumed.stderr
        back = turtles.Run.from_checkpoint(lab.dir / name)
        assert back.generation == after
        # The lab kept the ids for Python, and made the next births' as Python would.
        assert records_of(back.population) == populations[after]
        pandas.testing.assert_frame_equal(rows(back, 20),
                                          expected.iloc[after:].reset_index(drop=True))


def test_a_python_checkpoint_goes_on_in_python(tmp_path):
    run = turtles.Run(EXAMPLE, seed=2)
    run.step(12)
    run.save_checkpoint(tmp_path / "run.ckpt")
    back = turtles.Run.from_checkpoint(str(tmp_path / "run.ckpt"))
    assert back.statistics() == run.statistics()
    pandas.testing.assert_frame_equal(rows(back, 10), rows(run, 10))
    # A pickle of the run taken back is the same run too.
    pandas.testing.assert_frame_equal(rows(pickle.loads(pickle.dumps(back)), 5), rows(run, 5))


def test_a_file_that_is_no_checkpoint_is_refused_by_name(tmp_path):
    path = tmp_path / "stats.csv"
    path.write_text("generation,population\n")
    with pytest.raises(turtles.ValueError) as raised:
        turtles.Run.from_checkpoint(path)
    assert str(raised.value) == f"{path} is not a turtles-lab checkpoint"
    with pytest.raises(turtles.IOError):
        turtles.Run.from_checkpoint(tmp_path / "absent.ckpt")


def test_forks_of_a_checkpoint_are_the_replays_of_the_lab(lab):
    """A replay experiment of three seeds: the forks differ from each other, each is the same
    fork when made again and the same run as turtles-lab replay of the same checkpoint and seed."""
    lab(EXAMPLE, "run", "--generations", "20", "--seed", "42", "--checkpoint", "run.ckpt")
    original = turtles.Run.from_checkpoint(lab.dir / "run.ckpt")
    forks = []
    for seed in (1, 2, 3):
        replayed = subprocess.run(
            [program("TURTLES_LAB_BINARY"), "replay", "run.ckpt", "--seed", str(seed),
             "--generations", "45", "--stats", f"fork-{seed}.csv"],
            cwd=lab.dir, env=program_environment(), capture_output=True, text=True, timeout=120)
        assert replayed.returncode == 0, replayed.stderr
        expected = without_clock(pandas.read_csv(lab.dir / f"fork-{seed}.csv"))
        fork = rows(original.fork(seed), 25)
        pandas.testing.assert_frame_equal(fork, expected)
        pandas.testing.assert_frame_equal(rows(original.fork(str(seed)), 25), fork)
        forks.append(fork)
    for a in range(3):
        for b in range(a + 1, 3):
            assert not forks[a].equals(forks[b]), (a + 1, b + 1)
    assert original.generation == 20, "the run forked is left as it is"
    with pytest.raises(TypeError, match="needs a seed"):
        original.fork(None)
