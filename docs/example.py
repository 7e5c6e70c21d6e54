"""A notebook in a file: a run of turtles stepped from Python, its statistics plotted with pandas,
and a knockout study of its best genome, word by word.

    PYTHONPATH=build/release/python /usr/bin/python3 docs/example.py [PLOT.png]
"""

import sys

import matplotlib

matplotlib.use("Agg")  # no display needed: the plot goes to a file

import turtles

config = {"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200,
          "instruction_set": "anybit", "bits": 8}
run = turtles.Run(config, seed=42)

# 300 generations, a row of statistics each: the columns of `turtles-lab run --stats`.
frame = turtles.to_frame(run.history(generations=300))
shown = frame[["generation", "top_score", "mean_score", "distinct_genomes"]].iloc[::100]
print(shown.to_string(index=False))
axes = frame.plot(x="generation", y=["top_score", "mean_score"], title="seed 42")
axes.figure.savefig(sys.argv[1] if len(sys.argv) > 1 else "statistics.png")

# The best turtle of the population that generation 300 selects from.
population = run.population
best = population.genomes[population.scores.argmax()]
baseline = turtles.evaluate(best, run.seed, config)["score"]
print(f"generation {run.generation}: best score {baseline}, {len(best)} words")

# Knock out each word in turn: a Jump to the next word does nothing but move on. The drop in
# score says how much the turtle needs that word.
def knockout(genome, k):
    knocked = genome.copy()
    knocked[k] = turtles.assemble(f"Jump {(k + 1) % len(genome)}", config["bits"])
    return knocked


drops = [baseline - turtles.evaluate(knockout(best, k), run.seed, config)["score"]
         for k in range(len(best))]
essential = sorted(range(len(best)), key=lambda k: -drops[k])[:5]
print("words whose knockout costs most:", ", ".join(f"{k} (-{drops[k]})" for k in essential))

# A knockout put back into the run: the next generation runs it.
run.set_genome(int(population.scores.argmax()), knockout(best, essential[0]))
run.step()
print(f"generation {run.generation - 1}, word {essential[0]} of one best turtle knocked out: "
      f"top score {run.statistics()['top_score']}")
