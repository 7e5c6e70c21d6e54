"""docs/example.py, the README's notebook, runs as the README shows it."""

import os
import pathlib
import subprocess
import sys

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
