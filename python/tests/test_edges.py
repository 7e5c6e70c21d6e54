"""The module's edges: statistics that travel with a run, a step that refuses a negative count, a
readable repr, instructions written and read by the library's table, and the phylogeny."""

import copy
import pickle
import random
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import numpy
import pandas
import pytest

import turtles
from conftest import EXAMPLE, SOURCE_DIR, WIDE, program, program_environment


def without_cpu(row):
    return {column: value for column, value in row.items() if column != "cpu_seconds"}


def stepped(run):
    run.step(3)
    return run


def test_statistics_travel_with_pickles_copies_and_process_pools(tmp_path):
    fresh = turtles.Run(EXAMPLE, seed=4)
    assert pickle.loads(pickle.dumps(fresh)).statistics() is None
    run = turtles.Run(EXAMPLE, seed=4)
    run.step(7)
    last = run.statistics()
    assert last["generation"] == 6
    run.save_checkpoint(tmp_path / "run.ckpt")
    for back in (pickle.loads(pickle.dumps(run)), copy.deepcopy(run),
                 turtles.Run.from_checkpoint(tmp_path / "run.ckpt")):
        assert back.statistics() == last
    with ProcessPoolExecutor(max_workers=2) as pool:
        there = list(pool.map(stepped, [run, fresh]))
    run.step(3)
    fresh.step(3)
    # The same rows but for the CPU time, which differs from process to process.
    assert ([without_cpu(r.statistics()) for r in there] ==
            [without_cpu(run.statistics()), without_cpu(fresh.statistics())])
    assert there[0].statistics()["generation"] == 9


def test_a_negative_step_is_refused_and_runs_nothing():
    run = turtles.Run(EXAMPLE, seed=4)
    run.step(2)
    before = run.statistics()
    for count in (-1, -(2 ** 62)):
        with pytest.raises(ValueError) as raised:
            run.step(count)
        assert isinstance(raised.value, turtles.ValueError)
        assert str(raised.value) == f"a step runs 0 or more generations, not {count}"
    run.step(0)
    assert (run.generation, run.statistics()) == (2, before)


def test_the_repr_shows_the_seed_the_generation_and_the_configuration():
    run = turtles.Run(EXAMPLE, seed=-12)
    assert repr(run) == f"<turtles.Run seed=-12 generation=0 config={EXAMPLE!r}>"
    run.step(5)
    assert repr(run) == f"<turtles.Run seed=-12 generation=5 config={EXAMPLE!r}>"
    extinct = turtles.Run(dict(EXAMPLE, population=2), seed=1)
    with pytest.raises(turtles.Defect):
        extinct.step(1000)
    assert repr(extinct).startswith("<turtles.Run seed=1 generation=")
    assert " ended config=" in repr(extinct)


@pytest.mark.parametrize("bits", [4, 5, 8, 12, 17, 32])
def test_every_instruction_reads_back_as_the_word_it_was_written_as(bits):
    words = range(2 ** bits) if bits <= 12 else random.Random(bits).sample(range(2 ** bits), 3000)
    for word in words:
        text = turtles.disassemble(word, bits)
        assembled = turtles.assemble(text, bits)
        # The bits that an instruction does not read come back as 0; the instruction is the same.
        assert turtles.disassemble(assembled, bits) == text, (word, text)
        assert assembled >> (bits - 3) == word >> (bits - 3)
        if text.split()[0] not in ("Step", "Move"):
            assert assembled == word, text


@pytest.mark.parametrize("bits, dtype", [(10, numpy.uint16), (18, numpy.uint32)])
def test_a_genome_reads_as_the_lab_listing_shows_it(bits, dtype):
    genome = random.Random(bits).choices(range(2 ** bits), k=2 ** (bits - 3))
    listing = subprocess.run([program("TURTLES_LAB_BINARY"), "disasm", "--bits", str(bits),
                              "--genome", *[format(word, "x") for word in genome]],
                             env=program_environment(), capture_output=True, text=True,
                             check=True, timeout=60).stdout
    texts = [line.split(None, 2)[2] for line in listing.splitlines()[1:]]
    assert turtles.disassemble(genome, bits) == texts
    assert turtles.disassemble(numpy.array(genome)[3], bits) == texts[3]
    assembled = turtles.assemble(texts, bits)
    assert assembled.dtype == dtype and len(assembled) == len(genome)
    assert turtles.disassemble(assembled, bits) == texts
    assert turtles.assemble(["Jump 3", "Step left"], 8).dtype == numpy.uint16
    # The README's knockout: a Jump to the next word.
    assert turtles.assemble("Jump 8", 8) == (2 << 5) | 8
    assert turtles.assemble("inc 5", 8) == turtles.assemble("Inc [5]", 8) == 5


@pytest.mark.parametrize("text, bits, why", [
    ("Jmp 3", 8, "the instructions are Inc, Dec, Jump, Step, Move, Branch, Nand, Xor"),
    ("Jump 32", 8, "a is the index of a word, 0 … 31"),
    ("Inc [-1]", 8, "a is the index of a word, 0 … 31"),
    ("Step", 8, "it is written Step d"),
    ("Move down", 8, "it is written Move d n"),
    ("Step sideways", 8, "d is down, up, right or left"),
    ("Move down 9", 8, "n is a distance, 1 … 8"),
    ("Step right", 4, "its 1 operand bits cannot hold right"),
    ("Move up 5", 6, "its 3 operand bits cannot hold up 5"),
    ("", 8, "it is empty"),
])
def test_what_is_no_instruction_is_refused_with_the_reason(text, bits, why):
    with pytest.raises(turtles.ValueError) as raised:
        turtles.assemble(text, bits)
    assert str(raised.value) == f'"{text}" is not an anybit instruction of {bits} bits: {why}'


def test_what_is_no_word_is_refused():
    with pytest.raises(turtles.ValueError, match="256 is not a word of 8 bits"):
        turtles.disassemble(256, 8)
    with pytest.raises(turtles.ValueError, match=f"{2 ** 70} is not a word of 8 bits"):
        turtles.disassemble(2 ** 70, 8)
    with pytest.raises(turtles.ValueError, match="-1 is not a word of 8 bits"):
        turtles.disassemble([3, -1], 8)
    with pytest.raises(turtles.RangeDefect):
        turtles.disassemble(3, 33)
    with pytest.raises(TypeError):
        turtles.assemble(5, 8)


@pytest.mark.parametrize("config, seed, generations", [(EXAMPLE, 42, 60), (WIDE, 3, 9)])
def test_the_phylogeny_is_the_labs(lab, config, seed, generations):
    lab(config, "run", "--generations", str(generations), "--seed", str(seed),
        "--phylogeny", "phylogeny.csv")
    expected = pandas.read_csv(lab.dir / "phylogeny.csv")
    run = turtles.Run(config, seed)
    run.step(generations - 1)  # the lab writes it once the last generation is scored
    frame = run.phylogeny()
    assert list(frame.columns) == ["id", "ancestor_list", "origin_time", "destruction_time",
                                   "score", "steps"]
    pandas.testing.assert_frame_equal(frame, expected[frame.columns])
    living = frame[frame["destruction_time"].isna()]
    assert sorted(living["id"]) == sorted(run.population.ids.tolist())
    # Asking changed nothing: the next generations are those of a run never asked.
    plain = turtles.Run(config, seed)
    plain.step(generations - 1)
    run.step(5)
    plain.step(5)
    assert run.statistics()["top_score"] == plain.statistics()["top_score"]
    numpy.testing.assert_array_equal(run.population.genomes, plain.population.genomes)


def test_the_phylogeny_becomes_a_dendropy_tree_through_the_script(tmp_path):
    dendropy = pytest.importorskip("dendropy")
    run = turtles.Run(EXAMPLE, seed=8)
    run.step(80)
    run.phylogeny().to_csv(tmp_path / "phylogeny.csv", index=False)
    subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "scripts" / "phylogeny"),
                    str(tmp_path / "phylogeny.csv"), "--newick", str(tmp_path / "tree.nwk")],
                   check=True, timeout=60)
    tree = dendropy.Tree.get(path=str(tmp_path / "tree.nwk"), schema="newick",
                             rooting="force-rooted")
    leaves = sorted(int(leaf.taxon.label) for leaf in tree.leaf_node_iter())
    assert leaves == sorted(run.population.ids.tolist())


@pytest.mark.parametrize("config, seed, generations", [(EXAMPLE, 42, 60), (WIDE, 3, 9)])
def test_the_phylogeny_as_a_dendropy_tree_is_the_scripts_tree_of_the_labs_file(
        lab, config, seed, generations):
    dendropy = pytest.importorskip("dendropy")
    lab(config, "run", "--generations", str(generations), "--seed", str(seed),
        "--phylogeny", "phylogeny.csv")
    subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "scripts" / "phylogeny"),
                    str(lab.dir / "phylogeny.csv"), "--newick", str(lab.dir / "tree.nwk")],
                   check=True, timeout=60)
    run = turtles.Run(config, seed)
    run.step(generations - 1)
    frame = run.phylogeny()
    tree = run.phylogeny(format="dendropy")
    assert isinstance(tree, dendropy.Tree) and tree.is_rooted
    assert (tree.as_string(schema="newick", suppress_rooting=False)
            == (lab.dir / "tree.nwk").read_text())
    # Its length is the frame's: every branch from a birth of the living's ancestry back to the
    # birth before it, the first population's from generation 0.
    parent = {taxon: (None if ancestors == "[]" else int(ancestors[1:-1]))
              for taxon, ancestors in zip(frame["id"], frame["ancestor_list"])}
    origin = dict(zip(frame["id"], frame["origin_time"]))
    kept = set()
    for taxon in frame.loc[frame["destruction_time"].isna(), "id"]:
        while taxon is not None and taxon not in kept:
            kept.add(taxon)
            taxon = parent[taxon]
    length = sum(origin[t] - (0 if parent[t] is None else origin[parent[t]]) for t in kept)
    assert length > 0
    assert tree.length() == pytest.approx(length)
    assert sorted(int(leaf.taxon.label) for leaf in tree.leaf_node_iter()) == sorted(
        run.population.ids.tolist())


def test_a_phylogeny_of_an_unknown_format_or_without_dendropy_is_refused(monkeypatch):
    run = turtles.Run(EXAMPLE, seed=8)
    run.step(3)
    with pytest.raises(ValueError, match='"pandas" or "dendropy", not "newick"'):
        run.phylogeny(format="newick")
    # An import that fails, as where DendroPy is not installed.
    monkeypatch.setitem(sys.modules, "dendropy", None)
    with pytest.raises(ImportError, match="needs DendroPy"):
        run.phylogeny(format="dendropy")
