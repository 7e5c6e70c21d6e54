"""docs/example.py, the README's notebook, and the README's Python blocks run as the README shows
them."""

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

import turtles
from conftest import SOURCE_DIR


def test_the_example_runs_and_plots(tmp_path):
    plot = tmp_path / "statistics.png"
    # The module these tests import, wherever the example runs from.
    module_dir = str(pathlib.Path(turtles.__file__).resolve().parent)
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "docs" / "example.py"), str(plot)],
                          cwd=tmp_path, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=module_dir))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].split() == ["generation", "top_score", "mean_score", "distinct_genomes"]
    assert [line.split()[0] for line in lines[1:4]] == ["0", "100", "200"]
    assert lines[4].startswith("generation 300: best score ")
    assert lines[5].startswith("words whose knockout costs most: ")
    assert plot.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def readme_python_blocks():
    """The README's Python code blocks that use the module."""
    readme = (SOURCE_DIR / "README.md").read_text()
    blocks = re.findall(r"^```python\n(.*?)^```$", readme, re.MULTILINE | re.DOTALL)
    return [block for block in blocks if "import turtles" in block]


def test_the_readmes_python_block_runs_and_leaves_its_picture(tmp_path):
    (blocks,) = readme_python_blocks()
    (tmp_path / "input.json").write_text((SOURCE_DIR / "input.json").read_text())
    module_dir = str(pathlib.Path(turtles.__file__).resolve().parent)
    done = subprocess.run([sys.executable, "-c", blocks], cwd=tmp_path, capture_output=True,
                          text=True, env=dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=module_dir),
                          timeout=120)
    assert done.returncode == 0, done.stderr
    # Run in a plain interpreter, a plot that is neither shown nor saved is lost.
    assert (tmp_path / "scores.png").read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    assert turtles.Run.from_checkpoint(tmp_path / "run.ckpt").generation == 400


def test_the_readmes_dendropy_block_reads_the_tree_of_the_run_it_describes(lab):
    pytest.importorskip("dendropy")
    readme = (SOURCE_DIR / "README.md").read_text()
    (block,) = [b for b in re.findall(r"^```python\n(.*?)^```$", readme, re.MULTILINE | re.DOTALL)
                if "import dendropy" in b]
    config = json.loads((SOURCE_DIR / "input.json").read_text())
    lab(config, "run", "--generations", "2000", "--seed", "42", "--phylogeny", "phylogeny.csv")
    subprocess.run(["/usr/bin/python3", str(SOURCE_DIR / "scripts" / "phylogeny"),
                    "phylogeny.csv", "--newick", "tree.nwk"], cwd=lab.dir, check=True, timeout=120)
    done = subprocess.run([sys.executable, "-c", block], cwd=lab.dir, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    root, colless = done.stdout.splitlines()
    assert root == "66062 1746.0"
    assert float(colless) >= 0
    # Before the polytomies are resolved, the statistic is refused, as the README says.
    refused = subprocess.run(
        [sys.executable, "-c", block.replace("tree.resolve_polytomies()", "pass")],
        cwd=lab.dir, capture_output=True, text=True, timeout=120)
    assert "requires strictly bifurcating trees" in refused.stderr
