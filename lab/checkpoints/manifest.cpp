/*
 * Turns the record of a run into ordered JSON and takes back the part that a resumed run carries
 * on. The two directions are not mirror images: manifestFrom fills the command line, resumes,
 * seed, start and start time, and leaves the other fields at their defaults. A change to how
 * manifestJson writes one of these five must be matched in manifestFrom.
 */
#include "checkpoints/manifest.hpp"

#include <chrono>
#include <ctime>

#include "checkpoints/digest.hpp"
#include "config.hpp"
#include "options/settings.hpp"

namespace turtles::lab {

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  // A four-digit year makes 20 characters and the closing null.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

nlohmann::ordered_json manifestJson(const Manifest& manifest) {
  nlohmann::ordered_json treasures = nlohmann::ordered_json::array();
  // A treasure at x 3, y 5 becomes the pair [3,5].
  for (const Location& treasure : manifest.treasures) treasures.push_back({treasure.x, treasure.y});
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (const ManifestOutput& output : manifest.outputs) {
    outputs.push_back(nlohmann::ordered_json{{"option", output.option},
                                             {"path", output.path},
                                             {"rows", output.rows},
                                             {"bytes", output.bytes}});
  }
  nlohmann::ordered_json configuration = nlohmann::ordered_json::object();
  for (const ConfigurationKey& key : configurationKeys()) {
    // Parsed, so that the value keeps its JSON type instead of becoming a quoted string.
    configuration[std::string(key.name)] =
        nlohmann::ordered_json::parse(configurationValueJson(manifest.input, key));
  }
  // The hash covers the configuration's text, not the members gathered above from the input.
  // Without a checkpoint the member stays, as null.
  nlohmann::ordered_json json{
      {"program", "turtles-lab"},
      {"version", TURTLES_VERSION},
      {"command_line", manifest.command_line},
      {"resumes", manifest.resumes},
      {"seed", manifest.seed},
      {"configuration", configuration},
      {"configuration_sha256", hexOf(sha256(manifest.configuration))},
      {"parameters", parametersJson(manifest.parameters)},
      {"at", manifest.schedule},
      {"treasures", treasures},
      {"generations_asked", manifest.generations_asked},
      {"generations_done", manifest.generations_done},
      {"outcome", std::string(runOutcomeName(manifest.outcome))},
      {"start_time", manifest.start_time},
      {"end_time", manifest.end_time},
      {"outputs", outputs},
      {"checkpoint", manifest.checkpoint.empty() ? nlohmann::ordered_json()
                                                 : nlohmann::ordered_json(manifest.checkpoint)},
  };
  if (manifest.start.is_null()) return json;
  // Beside the seed, which it says is not the whole story.
  nlohmann::ordered_json started;
  // An ordered object appends new members at its end, so placing one after the seed means building
  // the object again. The values are moved out, and `json` is not used afterwards.
  for (auto& [key, value] : json.items()) {
    started[key] = std::move(value);
    if (key == "seed") started["start"] = manifest.start;
  }
  return started;
}

Manifest manifestFrom(const CheckedJson& json) {
  Manifest manifest;
  const CheckedJson command_line = json["command_line"];
  for (std::size_t k = 0; k < command_line.size(); ++k) {
    manifest.command_line.push_back(command_line[k].text());
  }
  // Kept as they are, but only as resumes: each a command line, a generation and a time.
  const CheckedJson resumes = json["resumes"];
  for (std::size_t k = 0; k < resumes.size(); ++k) {
    const CheckedJson resume = resumes[k];
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    const CheckedJson line = resume["command_line"];
    for (std::size_t w = 0; w < line.size(); ++w) words.push_back(line[w].text());
    manifest.resumes.push_back(
        nlohmann::ordered_json{{"command_line", std::move(words)},
                               {"from_generation", resume["from_generation"].integer(0)},
                               {"time", resume["time"].text()}});
  }
  manifest.seed = json["seed"].integer();
  // Absent for a run from its seed; the field then stays null and manifestJson leaves the member
  // out again.
  if (json.has("start")) {
    const CheckedJson start = json["start"];
    if (!start.value().is_object()) start.fail("is not an object");
    // Going through text turns the checked value into the ordered type that the field has.
    manifest.start = nlohmann::ordered_json::parse(start.value().dump());
  }
  manifest.start_time = json["start_time"].text();
  return manifest;
}

}  // namespace turtles::lab
