"""The cost of driving a run from Python: run.step(G) against turtles-lab run --generations G
--threads 1, on the medium configuration with one seed, in CPU seconds: ROUNDS rounds (3) of one
run each, side by side, and the least of each.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_step.py [BUILD_DIR]

The lab's figure is its whole process (start-up included, which is small beside the generations);
the module's is its start-up and steps in this process, the interpreter's own start left out.
"""

import os
import pathlib
import resource
import subprocess
import sys
import time

root = pathlib.Path(__file__).resolve().parents[1]
build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else root / "build" / "release").resolve()
sys.path.insert(0, str(build / "python"))
import turtles  # noqa: E402

GENERATIONS = int(os.environ.get("GENERATIONS", "1000"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SEED = 42
config = root / "configs" / "medium.json"


def lab_seconds():
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    # One thread, as the module steps: the lab's default is every processor of the machine.
    subprocess.run([str(build / "lab" / "turtles-lab"), "run", "--generations", str(GENERATIONS),
                    "--seed", str(SEED), "--config", str(config), "--threads", "1"], check=True,
                   stderr=subprocess.DEVNULL)  # its note that nothing is recorded
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def module_seconds():
    start = time.process_time()
    run = turtles.Run(str(config), seed=SEED)
    run.step(GENERATIONS)
    return time.process_time() - start


labs, modules = [], []
for _ in range(ROUNDS):
    labs.append(lab_seconds())
    modules.append(module_seconds())
lab, module = min(labs), min(modules)
print(f"medium, {GENERATIONS} generations, seed {SEED}, least of {ROUNDS}: turtles-lab run "
      f"{lab:.3f} s, Run.step {module:.3f} s CPU; module / lab = {module / lab:.3f}")
