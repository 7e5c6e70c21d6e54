/*
 * Turns a run's manifest into JSON and takes back the part that a resumed run carries on. Writing
 * covers the whole structure, in a fixed member order, while reading restores four members and
 * leaves the rest at their defaults for the caller to set.
 */
#include "manifest.hpp"

#include <chrono>
#include <ctime>

#include "digest.hpp"

namespace turtles::lab {

namespace {

// Indexed by the enumerator's value, so the names must stand in the order of Outcome, and a new
// outcome needs its name at the same place.
constexpr const char* kOutcomeNames[] = {"running", "completed", "interrupted", "extinct",
                                         "failed"};

}  // namespace

std::string outcomeName(Outcome outcome) {
  return kOutcomeNames[static_cast<int>(outcome)];
}

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  // The text takes 20 characters and a terminator for a four-digit year, so 32 leaves room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

nlohmann::ordered_json manifestJson(const Manifest& manifest) {
  nlohmann::ordered_json treasures = nlohmann::ordered_json::array();
  // The inner braces make each cell an array of two numbers, [x, y].
  for (const Location& treasure : manifest.treasures) treasures.push_back({treasure.x, treasure.y});
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (const ManifestOutput& output : manifest.outputs) {
    outputs.push_back(nlohmann::ordered_json{{"option", output.option},
                                             {"path", output.path},
                                             {"rows", output.rows},
                                             {"bytes", output.bytes}});
  }
  const Input& input = manifest.input;
  // The digest is taken over the configuration's text, not over the member built here. An empty
  // checkpoint path is written as null, so the member is present either way.
  return nlohmann::ordered_json{
      {"program", "turtles-lab"},
      {"version", TURTLES_VERSION},
      {"command_line", manifest.command_line},
      {"resumes", manifest.resumes},
      {"seed", manifest.seed},
      {"configuration", nlohmann::ordered_json{{"size", input.size},
                                               {"treasure_count", input.treasure_count},
                                               {"lifetime", input.lifetime},
                                               {"population", input.population},
                                               {"instruction_set", input.instruction_set},
                                               {"bits", input.bits}}},
      {"configuration_sha256", hexOf(sha256(manifest.configuration))},
      {"treasures", treasures},
      {"generations_asked", manifest.generations_asked},
      {"generations_done", manifest.generations_done},
      {"outcome", outcomeName(manifest.outcome)},
      {"start_time", manifest.start_time},
      {"end_time", manifest.end_time},
      {"outputs", outputs},
      {"checkpoint", manifest.checkpoint.empty() ? nlohmann::ordered_json()
                                                 : nlohmann::ordered_json(manifest.checkpoint)},
  };
}

Manifest manifestFrom(const nlohmann::json& json) {
  Manifest manifest;
  // at() throws when a member is absent, so an incomplete manifest does not pass as one with
  // defaults.
  manifest.command_line = json.at("command_line").get<std::vector<std::string>>();
  // The source and the target are different JSON types, so the value crosses between them as text.
  manifest.resumes = nlohmann::ordered_json::parse(json.at("resumes").dump());
  manifest.seed = json.at("seed").get<std::int64_t>();
  manifest.start_time = json.at("start_time").get<std::string>();
  return manifest;
}

}  // namespace turtles::lab
