// Arbitrary bytes as a checkpoint, as a resume or an unpickled run reads one: the checksum is
// recomputed here first, so that the input reaches past it into the sections, as a checkpoint
// edited on purpose would. Reading it back (the sections, the run, the observers' states, the
// manifest) either succeeds or raises a ValueError or an IOError with a message that names it;
// anything else (another failure, an exception of a library, a crash, undefined behaviour)
// aborts, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "checkpoints/checkpoint.hpp"
#include "checkpoints/digest.hpp"
#include "checkpoints/manifest.hpp"
#include "config.hpp"
#include "outputs/checked_json.hpp"
#include "running/stepped_run.hpp"
#include "runtime/failure.hpp"

namespace turtles {
namespace {

constexpr std::string_view kWhat = "the fuzzed checkpoint";

[[noreturn]] void broken(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "checkpoint_fuzz: %.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// The bytes with their last 32 made the SHA-256 of the rest, as the writer makes them.
std::string resealed(std::string_view input) {
  std::string bytes(input);
  if (bytes.size() < 32) return bytes;
  const lab::Sha256 digest = lab::sha256(std::string_view(bytes).substr(0, bytes.size() - 32));
  bytes.replace(bytes.size() - 32, 32, reinterpret_cast<const char*>(digest.data()), 32);
  return bytes;
}

// Whether running the checkpoint's turtles again would take long: the fuzzer looks for faults,
// not for configurations that are slow by their own rules.
bool costly(const lab::LoadedCheckpoint& checkpoint) {
  const auto configuration = checkpoint.run.find("configuration");
  if (configuration == checkpoint.run.end() || !configuration->is_string()) return false;
  try {
    const Input input = parseInput(configuration->get<std::string>());
    return input.lifetime > 2000 || input.population > 2000 || input.size > 200 ||
           input.treasure_count > 1000 || input.bits > 20;
  } catch (const Failure&) {
    return false;
  }
}

void read(std::string_view bytes) {
  const std::string what(kWhat);
  const lab::LoadedCheckpoint checkpoint = lab::decodeCheckpoint(bytes, what);
  lab::manifestFrom(lab::CheckedJson(checkpoint.manifest, what + "'s manifest"));
  if (costly(checkpoint)) return;
  // The run, its census and its history, as the module's unpickling takes them back.
  lab::SteppedRun run(bytes, what);
  run.checkpoint();
}

}  // namespace
}  // namespace turtles

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using turtles::Failure;
  using turtles::FailureKind;
  const std::string bytes =
      turtles::resealed(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    turtles::read(bytes);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::ValueError && failure.kind() != FailureKind::IOError) {
      turtles::broken("a failure of another kind", failure.message());
    }
    if (failure.message().find(turtles::kWhat) == std::string::npos) {
      turtles::broken("a refusal that names no checkpoint", failure.message());
    }
  } catch (const std::exception& error) {
    turtles::broken("an exception not of this program", error.what());
  }
  return 0;
}
