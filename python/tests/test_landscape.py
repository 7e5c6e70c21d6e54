"""A genome's mutational landscape is what running each mutant by itself gives, in Python and in
turtles-lab landscape alike."""

import json

import pandas
import pytest

import turtles
from conftest import EXAMPLE

# Eight words of 6 bits: 504 mutants, few enough to run every one of them from Python.
SMALL = dict(EXAMPLE, size=12, treasure_count=6, lifetime=60, population=60, bits=6)
COLUMNS = ["site", "old", "new", "score", "steps", "delta"]


def best_genome(config, seed, generations):
    run = turtles.Run(config, seed)
    run.step(generations)
    population = run.population
    return [int(w) for w in population.genomes[int(population.scores.argmax())]]


def mutant_row(config, seed, genome, site, new):
    """The row of one mutant, from its own run."""
    mutant = list(genome)
    mutant[site] = new
    result = turtles.evaluate(mutant, seed, config)
    original = turtles.evaluate(genome, seed, config)["score"]
    return (site, genome[site], new, result["score"], result["steps"], result["score"] - original)


def rows_of(frame):
    return [tuple(int(v) for v in row) for row in frame[COLUMNS].itertuples(index=False)]


def test_every_mutant_and_knockout_of_a_small_genome_is_its_own_run():
    seed = 11
    genome = best_genome(SMALL, seed, 25)
    frame = turtles.landscape(SMALL, seed, genome, threads=2)
    assert list(frame.columns) == COLUMNS
    expected = [mutant_row(SMALL, seed, genome, site, new)
                for site in range(len(genome)) for new in range(64) if new != genome[site]]
    assert rows_of(frame) == expected
    assert frame.attrs["values_per_site"] == 63 and not frame.attrs["sampled"]
    executed = {row["pc"] for row in turtles.trace(genome, seed, SMALL)}
    assert frame.attrs["never_executed"] == [s for s in range(8) if s not in executed]
    for site, robustness in enumerate(frame.attrs["robustness"]):
        assert robustness == pytest.approx((frame[frame.site == site].delta >= 0).mean())

    knockouts = turtles.landscape(SMALL, seed, genome, knockouts=True)
    # Jump, opcode 2, to the next word of the ring of eight.
    assert rows_of(knockouts) == [mutant_row(SMALL, seed, genome, site, 2 << 3 | (site + 1) % 8)
                                  for site in range(8)]


def test_a_sample_is_of_distinct_other_values_drawn_from_its_own_seed():
    seed = 42
    genome = best_genome(EXAMPLE, seed, 40)
    sample = turtles.landscape(EXAMPLE, seed, genome, budget=32 * 10 + 31, sample_seed=3,
                               threads=1)
    assert sample.attrs["sampled"] and sample.attrs["values_per_site"] == 10
    assert len(sample) == 320
    for site, values in sample.groupby("site").new:
        assert len(values) == 10 and values.is_monotonic_increasing and values.is_unique
        assert genome[site] not in set(values)
    assert rows_of(sample) == [mutant_row(EXAMPLE, seed, genome, s, n)
                               for s, n in zip(sample.site, sample.new)]
    pandas.testing.assert_frame_equal(
        sample, turtles.landscape(EXAMPLE, seed, genome, budget=351, sample_seed=3, threads=4))
    other = turtles.landscape(EXAMPLE, seed, genome, budget=351, sample_seed=4)
    assert list(other.new) != list(sample.new)
    # Sampling draws nothing from the run's own stream: the run goes on as it would have.
    assert best_genome(EXAMPLE, seed, 40) == genome


def test_the_command_writes_the_frame_and_its_summary_for_any_thread_count(lab):
    seed = 42
    genome = best_genome(EXAMPLE, seed, 40)
    frame = turtles.landscape(EXAMPLE, seed, genome)
    words = ",".join(f"{w:02x}" for w in genome)
    outputs = []
    for threads in ["1", "3"]:
        done = lab(EXAMPLE, "landscape", "--genome", words, "--seed", str(seed), "-o", "m.csv",
                   "--summary", "m.json", "--threads", threads)
        outputs.append(((lab.dir / "m.csv").read_text(), done.stdout))
    assert outputs[0] == outputs[1]
    written = pandas.read_csv(lab.dir / "m.csv")
    pandas.testing.assert_frame_equal(written, frame, check_dtype=False)
    summary = json.loads((lab.dir / "m.json").read_text())
    assert summary["mutants"] == len(frame) == 32 * 255
    assert summary["beneficial"] == pytest.approx((frame.delta > 0).mean())
    assert summary["neutral"] == pytest.approx((frame.delta == 0).mean())
    assert summary["deleterious"] == pytest.approx((frame.delta < 0).mean())
    assert summary["robustness"] == pytest.approx(frame.attrs["robustness"])
    assert summary["never_executed"] == frame.attrs["never_executed"]
    assert f"mutants {len(frame)}: all 255 other values at each site" in outputs[0][1]


# A usage error has a status above 100, as the other commands' have.
USAGE = "usage"


@pytest.mark.parametrize("args, status, message", [
    (["-o", "m.csv"], USAGE, "Exactly 1 option from [--best,--lineage,--genome] is required"),
    (["--genome", "00", "--seed", "1", "-o", "m.csv", "--budget", "0"], USAGE,
     "--budget: Value 0 not in range 1"),
    (["--genome", "00", "--seed", "1", "-o", "m.csv", "--budget", "100000001"], USAGE,
     "--budget: Value 100000001 not in range 1 to 100000000"),
    (["--best", "none.jsonl", "-o", "m.csv"], 1, "none.jsonl"),
    (["--genome", *["00"] * 32, "--seed", "1", "-o", "m.csv", "--budget", "31"], 1,
     "--budget 31 is less than one mutant at each of 32 sites"),
])
def test_the_command_refuses_bad_input_with_a_message(lab, args, status, message):
    done = lab(EXAMPLE, "landscape", *args, check=False)
    assert done.returncode > 100 if status == USAGE else done.returncode == status
    assert message in done.stderr
    assert not (lab.dir / "m.csv").exists()


def test_a_budget_below_one_mutant_per_site_or_beyond_the_most_is_refused_in_python():
    with pytest.raises(turtles.ValueError, match="less than one mutant at each of 8 sites"):
        turtles.landscape(SMALL, 1, [0] * 8, budget=7)
    with pytest.raises(turtles.ValueError, match="is more than the most, 100000000"):
        turtles.landscape(SMALL, 1, [0] * 8, budget=100_000_001)


def test_the_knockouts_of_the_readme_example_are_its_hand_written_study():
    # docs/example.py: seed 42, the best of the population that generation 300 selects from.
    run = turtles.Run(EXAMPLE, seed=42)
    run.step(300)
    population = run.population
    best = population.genomes[population.scores.argmax()]
    knockouts = turtles.landscape(EXAMPLE, 42, best, knockouts=True)
    assert knockouts.attrs["score"] == 757
    worst = knockouts.sort_values(["delta", "site"], kind="stable").head(5)
    assert list(zip(worst.site, worst.delta)) == [(15, -430), (19, -430), (23, -369), (22, -357),
                                                  (21, -349)]
    assert all(knockouts.new == [turtles.assemble(f"Jump {(k + 1) % 32}", 8) for k in range(32)])
