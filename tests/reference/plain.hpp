// Plain versions of the hot paths, written as directly from their definitions as possible,
// against which the fast paths of the library are compared.
#pragma once

#include <cstdint>

#include "driver.hpp"
#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles::reference {

// One run: a copy of the genome put back at the end, one instruction per step through
// executeInstruction, the path and flags recorded by a search of the treasure list.
void plainExecute(Turtle& turtle, const Map& map, const Input& input);

// The walk × treasures double loop with exp evaluated for every treasure.
void plainScore(Turtle& turtle, const Map& map);

// Selection with a stable sort over the turtles themselves and exp for every turtle.
void plainSelect(Population& turtles);

// Runs and scores every turtle anew.
void plainRunAndScore(RunState& run);

// Selects, then refills with mutate from parents drawn among the survivors; with no survivor
// the parent draw's bound of -1 raises RangeDefect.
void plainSelectAndRefill(RunState& run);

// A generation that runs and scores every turtle anew, reports every 500th, selects and refills.
void plainGeneration(RunState& run, std::int64_t g, const ReportFunction& report);

}  // namespace turtles::reference
