"""What the tests of the module share: the programs of the same build, and a run of turtles-lab."""

import json
import os
import pathlib
import subprocess

import pandas
import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("TURTLES_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
EXAMPLE = json.loads((SOURCE_DIR / "configs" / "example.json").read_text())
# The example's map with 17-bit words, which genomes keep in 32 bits.
WIDE = dict(EXAMPLE, bits=17, population=40, lifetime=60)


def program(name):
    path = os.environ.get(name)
    if not path:
        pytest.skip(f"{name} is not set: run the tests through ctest")
    return path


def program_environment():
    """The environment for the programs, which carry their own sanitizer runtime when built with
    one: the interpreter's preloaded one would be a second."""
    environment = dict(os.environ)
    environment.pop("LD_PRELOAD", None)
    return environment


class Lab:
    """turtles-lab, run in a directory of its own with a configuration written to a file there."""

    def __init__(self, directory):
        self.dir = directory

    def __call__(self, config, *args, check=True):
        config_path = self.dir / "config.json"
        config_path.write_text(json.dumps(config))
        return subprocess.run(
            [program("TURTLES_LAB_BINARY"), *args, "--config", str(config_path)],
            cwd=self.dir,
            env=program_environment(),
            capture_output=True,
            text=True,
            check=check,
            timeout=60,
        )

    def statistics(self, config, seed, generations, every=1):
        """The statistics CSV of a run as a frame."""
        self(config, "run", "--generations", str(generations), "--seed", str(seed),
             "--stats", "stats.csv", "--every", str(every))
        return pandas.read_csv(self.dir / "stats.csv")

    def populations(self, config, seed, generations):
        """The population records of every generation of a run: by generation, a list in order
        of id of (id, parent, score, steps, genome words)."""
        self(config, "run", "--generations", str(generations), "--seed", str(seed),
             "--population", "population.jsonl", "--population-every", "1")
        lines = (self.dir / "population.jsonl").read_text().splitlines()
        populations = {}
        for line in lines[1:]:  # after the run's world
            record = json.loads(line)
            populations.setdefault(record["generation"], []).append(
                (record["id"], record["parent"], record["score"], record["steps"],
                 [int(word, 16) for word in record["genome"]]))
        return populations


@pytest.fixture
def lab(tmp_path):
    return Lab(tmp_path)


def without_clock(frame):
    """A frame's columns but the CPU time, which no two runs share."""
    return frame.drop(columns=["cpu_seconds"])
