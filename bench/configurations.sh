# shellcheck shell=bash disable=SC2034,SC2154  # sourced, with $root set; the sourcing scripts read config
# The whole-run benchmarks' configurations by name, for the scripts that source this file with
# $root set to the repository: config[NAME] is the text of its input.json.
declare -A config
config[example]=$(cat "$root/input.json")
config[medium]='{"size": 100, "treasure_count": 50, "lifetime": 2000, "population": 1000, "instruction_set": "anybit", "bits": 12}'
# What a user tries after the example: a bigger map and population, a 16-bit genome.
config[large]='{"size": 300, "treasure_count": 200, "lifetime": 10000, "population": 5000, "instruction_set": "anybit", "bits": 16}'
# A large population of 13-bit genomes on a map of 200: most of a generation is its runs, and
# it is the size at which the threads are held to their speed-up.
config[large13]='{"size": 200, "treasure_count": 100, "lifetime": 10000, "population": 5000, "instruction_set": "anybit", "bits": 13}'
# The medium map with half the population and 17-bit genomes: 16,384 words of 32 bits each.
config[wide]='{"size": 100, "treasure_count": 50, "lifetime": 2000, "population": 500, "instruction_set": "anybit", "bits": 17}'
