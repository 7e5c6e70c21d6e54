// Restoring a run from its checkpoint: the run's world, population, counters and random state,
// and the observers' sections.
#pragma once

#include <span>
#include <string>

#include "checkpoints/checkpoint.hpp"
#include "driver.hpp"

namespace turtles::lab {

// The run where the checkpoint left it: the world built again from the seed and the
// configuration (and checked against the treasures recorded), the population with its genomes
// in order and the results of the evaluated turtles (run again, not counted), the random source's
// state and the work counts. The random source is set to the recorded state.
RunState restoreRun(const LoadedCheckpoint& checkpoint);

// Hands each observer its section of the restored run. Raises ValueError naming the checkpoint
// when an observer's section is missing, or when a section is left that no observer of the
// resumed run claims. The sections named in `caches` hold what an observer could rebuild from the
// population alone (the genome census): one may be missing, and its observer starts afresh, and
// one that no observer claims is passed over, so that a checkpoint of the Python module and one
// of turtles-lab run each resume in the other.
void restoreObservers(const LoadedCheckpoint& checkpoint, const RunState& run,
                      std::span<CheckpointState* const> observers,
                      std::span<const std::string> caches = {});

}  // namespace turtles::lab
