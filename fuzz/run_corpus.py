#!/usr/bin/env python3
"""Writes the seed corpus of run_fuzz:  python3 fuzz/run_corpus.py fuzz/corpus/run

Each case is encoded the way run_fuzz's planOf reads its input through libFuzzer's
FuzzedDataProvider: integers from the back of the input, each in as few bytes as its range
needs, most significant first; strings and the genome words from the front. Change planOf and
this file together."""
import os
import sys


class Encoder:
    def __init__(self):
        self.front = b""
        self.back = []  # in the order planOf consumes them

    def integer(self, value, low, high):
        assert low <= value <= high
        width = 0
        while width < 8 and ((high - low) >> (8 * width)) > 0:
            width += 1
        offset = value - low
        self.back += [(offset >> (8 * (width - 1 - k))) & 0xFF for k in range(width)]

    def boolean(self, value):
        self.integer(1 if value else 0, 0, 255)

    def data(self, genomes):
        return self.front + genomes + bytes(reversed(self.back))


def case(name, size, treasures, lifetime, population, bits, instruction_set="anybit", seed=42,
         whole=False, follow_on=(True, True), lines=("", "", ""), last_line_feed=True,
         output_limit=None, long_lifetime=None, genomes=b""):
    e = Encoder()
    e.integer(size, 0, 12)
    e.integer(treasures, -1, size * size + 1)
    e.integer(lifetime, -2, 200)
    e.integer(population, 0, 40)
    e.integer(bits, 3, 10)
    e.integer({"Anybit": 0, "anybit": 2}.get(instruction_set, 1), 0, 31)
    if instruction_set not in ("anybit", "Anybit"):
        # A backslash and another byte end the string.
        e.front = instruction_set.encode() + b"\\x"
    if long_lifetime is None:
        e.integer(1, 0, 63)
    else:
        e.integer(0, 0, 63)
        e.integer(long_lifetime, 65530, 65600)
    e.integer(seed + (1 << 63), 0, (1 << 64) - 1)
    e.boolean(whole)
    e.integer(len(follow_on), 1, 3)
    for follows in follow_on:
        e.boolean(follows)
    e.integer(len(lines), 0, 3)
    for k, text in enumerate(lines):
        e.boolean(text == "")
        if k + 1 == len(lines) and text != "":
            e.boolean(last_line_feed)
    if output_limit is None:
        e.integer(1, 0, 15)
    else:
        e.integer(0, 0, 15)
        e.integer(output_limit, 0, 4096)
    with open(os.path.join(sys.argv[1], name), "wb") as out:
        out.write(e.data(genomes))


os.makedirs(sys.argv[1], exist_ok=True)
case("shipped_like", 8, 5, 100, 20, 8, follow_on=(True, True, True))
case("reports_every_500", 8, 5, 100, 20, 8, whole=True, follow_on=(False, False, False))
case("eof_at_first_pause", 6, 3, 50, 10, 6, lines=())
case("eof_at_second_report", 6, 3, 50, 10, 6, follow_on=(False, False), lines=("x",),
     last_line_feed=False)
case("one_cell_lifetime_zero", 1, 1, 0, 1, 4)
case("negative_lifetime", 5, 2, -2, 7, 5)
case("bits_too_small", 8, 5, 100, 20, 3)
case("population_zero", 8, 5, 100, 0, 8)
case("size_zero", 0, 0, 100, 20, 8)
case("treasures_beyond_cells", 3, 10, 100, 20, 8)
case("unknown_instruction_set", 8, 5, 100, 20, 8, instruction_set="Anybit")
case("odd_instruction_set", 8, 5, 100, 20, 8, instruction_set="anybi")
case("full_output", 8, 5, 100, 20, 8, output_limit=300)
case("every_cell_a_treasure", 12, 144, 200, 40, 10, whole=True)
case("lone_turtle", 4, 2, 30, 1, 7, follow_on=(True, True, True))
case("no_treasures", 10, 0, 200, 30, 9, seed=-7)
case("seed_zero", 7, 49, 150, 25, 10, seed=0)
# Step down, step up: a walk that moves at every step, past the runner's first scratch space.
case("bouncing_long_walk", 5, 3, 0, 2, 4, long_lifetime=65600,
     genomes=bytes([0, 6, 0, 7, 0, 6, 0, 7]))
# Xor and Nand rewriting words of the genome, then a jump back to the start.
case("self_rewriting_loop", 6, 4, 200, 3, 5, genomes=bytes([0, 28, 0, 25, 0, 8, 0, 12]))
