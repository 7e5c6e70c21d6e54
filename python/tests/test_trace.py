"""The trace of a genome from Python is the trace that turtles-lab shows."""

import re

import numpy
import pytest

import turtles
from conftest import EXAMPLE, WIDE


def lab_trace(lab, config, genome, seed):
    """The rows of turtles-lab trace as (step, pc, word, instruction, position, event), and the
    closing steps and score."""
    width = (config["bits"] + 3) // 4
    words = ",".join(f"{w:0{width}x}" for w in genome)
    out = lab(config, "trace", "--genome", words, "--seed", str(seed), "--no-map",
              "--color", "never").stdout.splitlines()
    rows = []
    for line in out[3:]:
        if line.startswith("steps ") or "repeat it" in line:
            break
        step, pc, word, rest = line.split(maxsplit=3)
        instruction, after = re.split(r"  +(?=\()", rest, maxsplit=1)
        position, _, event = after.partition(")")
        rows.append((int(step), int(pc), word, instruction.strip(), position + ")", event.strip()))
    steps = int(next(l for l in out if l.startswith("steps ")).split()[1])
    score = int(next(l for l in out if l.startswith("score ")).split()[1])
    return rows, steps, score


@pytest.mark.parametrize("config, seed, generations",
                         [(EXAMPLE, 42, 0), (EXAMPLE, 42, 120), (WIDE, 5, 30)])
def test_trace_rows_and_evaluate_are_the_lab_trace(lab, config, seed, generations):
    run = turtles.Run(config, seed)
    run.step(generations)
    population = run.population
    best = int(population.scores.argmax())
    genome = population.genomes[best]
    rows, steps, score = lab_trace(lab, config, genome, seed)
    width = (config["bits"] + 3) // 4
    got = [(r["step"], r["pc"], f"{r['word']:0{width}x}", r["instruction"], f"({r['x']}, {r['y']})",
            r["event"]) for r in turtles.trace(genome, seed, config)]
    assert got == rows
    evaluated = turtles.evaluate(genome, seed, config)
    assert (evaluated["steps"], evaluated["score"]) == (steps, score)
    assert (steps, score) == (population.steps[best], population.scores[best])
    numpy.testing.assert_array_equal(evaluated["path"], run.paths(best))
    frame = turtles.to_frame(turtles.trace(genome, seed, config))
    assert list(frame.columns) == ["step", "pc", "word", "instruction", "x", "y", "found", "event"]
    assert len(frame) == len(rows)


def test_a_trace_refuses_what_is_no_genome_of_its_configuration():
    with pytest.raises(turtles.ValueError) as raised:
        turtles.trace([0] * 31, 1, EXAMPLE)
    assert str(raised.value) == "the genome has 31 words; bits 8 needs 32"
    with pytest.raises(turtles.Defect) as raised:
        turtles.evaluate([0] * 32, 1, dict(EXAMPLE, bits=33))
    assert str(raised.value) == "bits in input json must be between 4 and 32 (inclusive)."
