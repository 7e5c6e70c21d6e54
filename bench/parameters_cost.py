"""The cost of the evolution parameters, in CPU seconds per run of turtles-lab run --threads 1 on
the medium configuration with one seed (ROUNDS rounds, 3, side by side, the least of each):

- the rules' parameters left alone, and the same given by --set (one path: the two must agree);
- a mutation rate that is not 3/101 (0.03: nearly the same rate, drawn one child after another
  instead of in lanes), and a selection curve that is not the rules' (its table filled at start);
- with BASE_BUILD set to the build of another revision, that revision's turtles-lab at the
  defaults: the plumbing's cost, as the ratio of this build to that one.

    /usr/bin/python3 bench/parameters_cost.py [BUILD_DIR]
    BASE_BUILD=/path/to/other/build /usr/bin/python3 bench/parameters_cost.py build/release
"""

import os
import pathlib
import resource
import subprocess
import sys

root = pathlib.Path(__file__).resolve().parents[1]
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else root / "build" / "release").resolve()
GENERATIONS = int(os.environ.get("GENERATIONS", "300"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SEED = 42
config = root / "configs" / "medium.json"
DEFAULTS = ["mutation_rate=3/101", "selection_steepness=0.08", "selection_scale=0.98",
            "selection_floor=0.02"]


def seconds(lab, settings):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    args = [word for setting in settings for word in ("--set", setting)]
    subprocess.run([str(lab), "run", "--generations", str(GENERATIONS), "--seed", str(SEED),
                    "--config", str(config), "--threads", "1", *args], check=True,
                   stderr=subprocess.DEVNULL)  # its note that nothing is recorded
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


lab = build / "lab" / "turtles-lab"
cases = {"defaults": (lab, []), "defaults by --set": (lab, DEFAULTS),
         "mutation_rate=0.03": (lab, ["mutation_rate=0.03"]),
         "selection_steepness=0.09": (lab, ["selection_steepness=0.09"])}
base = os.environ.get("BASE_BUILD")
if base:
    cases["base build, defaults"] = (pathlib.Path(base).resolve() / "lab" / "turtles-lab", [])
times = {name: [] for name in cases}
for _ in range(ROUNDS):
    for name, (program, settings) in cases.items():
        times[name].append(seconds(program, settings))
least = {name: min(values) for name, values in times.items()}
print(f"medium, {GENERATIONS} generations, seed {SEED}, --threads 1, least of {ROUNDS} (CPU s):")
for name, value in least.items():
    print(f"  {name:26} {value:8.3f} s   / defaults = {value / least['defaults']:.3f}")
