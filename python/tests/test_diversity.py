"""The statistics' diversity columns of a real run against DendroPy's own computations on the
phylogeny that the same run wrote, and the genotypes' entropy against its population."""

import csv
import json
import math
from collections import Counter

import dendropy
import pandas
import turtles
from dendropy.calculate.phylogeneticdistance import PhylogeneticDistanceMatrix

from conftest import EXAMPLE


def tree_of(rows):
    """The ALife phylogeny as a DendroPy tree: a branch as long as the generations between a
    parent's birth and its child's, the roots joined at the run's start by branches of no length,
    and each living turtle that has children standing also as a leaf of its own at no distance,
    since a distance matrix measures leaves."""
    tree = dendropy.Tree()
    namespace = tree.taxon_namespace
    nodes, living = {}, []
    for row in rows:  # parents come before their children
        node = dendropy.Node()
        parents = json.loads(row["ancestor_list"])
        origin = int(row["origin_time"])
        parent = nodes[parents[0]][0] if parents else tree.seed_node
        parent_origin = nodes[parents[0]][1] if parents else origin
        node.edge.length = origin - parent_origin
        parent.add_child(node)
        nodes[int(row["id"])] = (node, origin)
        if row["destruction_time"] == "":
            living.append(node)
    taxa = []
    for node in living:
        taxon = namespace.require_taxon(label=f"t{len(taxa)}")
        taxa.append(taxon)
        if node.child_nodes():
            leaf = dendropy.Node(taxon=taxon)
            leaf.edge.length = 0
            node.add_child(leaf)
        else:
            node.taxon = taxon
    return tree, taxa, nodes


def test_the_diversity_columns_are_dendropys_on_the_runs_own_phylogeny(lab):
    config = dict(EXAMPLE, population=60)
    lab(config, "run", "--generations", "400", "--seed", "8", "--stats", "stats.csv",
        "--diversity", "--phylogeny", "phylogeny.csv", "--population", "population.jsonl",
        "--population-every", "1000")
    last = pandas.read_csv(lab.dir / "stats.csv").iloc[-1]
    with open(lab.dir / "phylogeny.csv", newline="") as file:
        rows = list(csv.DictReader(file))
    tree, taxa, nodes = tree_of(rows)
    # The phylogeny written at the end is the one that the last row measured.
    assert last["ancestry_taxa"] == len(rows)
    assert last["phylogenetic_diversity"] == tree.length()
    distances = PhylogeneticDistanceMatrix.from_tree(tree)
    assert math.isclose(last["mean_pairwise_distance"], distances.mean_pairwise_distance(),
                        rel_tol=1e-12)
    # 400 generations of 60 turtles coalesce: the common ancestor is DendroPy's MRCA, which it
    # finds among the nodes that branch (a taxon with one child kept is a point on a branch).
    tree.suppress_unifurcations()
    mrca = tree.mrca(taxa=taxa)
    origin = {node: born for node, born in nodes.values()}
    assert last["mrca_depth"] == origin[mrca] > 0
    # The entropy of the last generation's genomes, from its snapshot.
    records = [json.loads(line)
               for line in (lab.dir / "population.jsonl").read_text().splitlines()[1:]]
    genomes = [tuple(record["genome"]) for record in records if record["generation"] == 399]
    counts = Counter(genomes)
    entropy = -sum(c / len(genomes) * math.log2(c / len(genomes)) for c in counts.values())
    assert len(genomes) == 60 and 1 < len(counts) < 60
    assert math.isclose(last["genotype_entropy"], entropy, rel_tol=1e-12)


def test_the_modules_statistics_have_the_labs_diversity_columns(lab):
    lab(EXAMPLE, "run", "--generations", "60", "--seed", "8", "--stats", "stats.csv",
        "--every", "7", "--diversity")
    written = pandas.read_csv(lab.dir / "stats.csv", float_precision="round_trip")
    run = turtles.Run(EXAMPLE, seed=8, diversity=True)
    stepped = pandas.DataFrame(list(run.history(generations=60, every=7)))
    columns = list(turtles.DIVERSITY_COLUMNS)
    assert columns == list(written.columns[-6:-1])  # before the CPU time
    pandas.testing.assert_frame_equal(stepped[columns], written[columns])
    assert "genotype_entropy" not in next(turtles.Run(EXAMPLE, seed=8).history(generations=1))
