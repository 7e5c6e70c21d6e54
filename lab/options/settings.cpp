/*
 * Reads NAME=VALUE texts into a run's configuration or evolution parameters, and turns the
 * parameters into JSON and back. A text is split and its name checked against both tables; the
 * name is then looked up among the configuration keys first and the parameters second. The
 * command-line validator makes the same split before anything is applied, so a bad name fails
 * while the options are parsed. Values pass as text through parseInput or a parameter entry's own
 * setter, which keeps the rules for a value in one place.
 */
#include "options/settings.hpp"

#include "config.hpp"
#include "options/nearest_name.hpp"
#include "runtime/failure.hpp"
#include "turtle.hpp"

namespace turtles::lab {

namespace {

// Both members are views into the text that was split, so that text must outlive the Setting.
struct Setting {
  std::string_view name;
  std::string_view value;
};

// NAME=VALUE with a known NAME, or a ValueError that says what is wrong.
Setting splitSetting(std::string_view setting) {
  // The first '=' splits, so a value may hold more of them: "a=b=c" gives the name "a" and the
  // value "b=c". An empty value passes here, an empty name does not.
  const std::size_t equals = setting.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    raise(FailureKind::ValueError, "is not NAME=VALUE");
  }
  const Setting split{setting.substr(0, equals), setting.substr(equals + 1)};
  const std::vector<std::string> names = settingNames();
  for (const std::string& name : names) {
    if (name == split.name) return split;
  }
  std::string message = "no configuration value or parameter is named " + std::string(split.name);
  if (const std::optional<std::string> meant = closestName(split.name, names)) {
    message += " (did you mean " + *meant + "?)";
  }
  raise(FailureKind::ValueError, message);
}

// The configuration with `key` given as `value`, read back as the configuration reads a file.
void setConfigurationValue(Input& input, const ConfigurationKey& changed, std::string_view value) {
  std::string text = "{";
  for (const ConfigurationKey& key : configurationKeys()) {
    if (text.size() > 1) text += ',';
    text += nlohmann::json(key.name).dump();
    text += ':';
    // Keys are compared by address, so `changed` must be an element of the table walked here, not
    // a copy of one.
    if (&key != &changed) {
      text += configurationValueJson(input, key);
    } else if (nlohmann::json::accept(value)) {
      // Goes in unquoted: 12 stays a number, while abc is no JSON and becomes the string "abc"
      // below. As accept takes only one complete JSON value, the text cannot add members of its
      // own.
      text += value;
    } else {
      // The replace handler puts U+FFFD for bytes that are not UTF-8, where dump would otherwise
      // throw.
      text += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
  }
  text += '}';
  // Assigned only once the parse has succeeded, so a refused value leaves `input` as it was.
  input = parseInput(text);
}

void applySplit(Input& input, EvolutionParameters& parameters, const Setting& setting) {
  for (const ConfigurationKey& key : configurationKeys()) {
    if (key.name == setting.name) return setConfigurationValue(input, key, setting.value);
  }
  // The pointer is not tested: splitSetting has let through only known names, and one that is no
  // configuration key comes from the parameter table.
  findParameter(setting.name)->set(parameters, setting.value);
}

}  // namespace

std::vector<std::string> settingNames() {
  std::vector<std::string> names;
  for (const ConfigurationKey& key : configurationKeys()) names.emplace_back(key.name);
  for (const ParameterEntry& entry : parameterTable()) names.emplace_back(entry.name);
  return names;
}

void applySetting(Input& input, EvolutionParameters& parameters, std::string_view setting) {
  const FailureContext context("In --set " + std::string(setting) + ":");
  applySplit(input, parameters, splitSetting(setting));
}

void applySettings(Input& input, EvolutionParameters& parameters,
                   const std::vector<std::string>& settings) {
  // Applied in order, so a later setting of the same name wins; when one fails, those before it
  // stay applied.
  for (const std::string& setting : settings) applySetting(input, parameters, setting);
}

void checkSetConfiguration(const Input& input, const std::string& path,
                           const std::vector<std::string>& settings) {
  if (settings.empty()) return;
  std::string line = "In the configuration " + path + " with";
  for (const std::string& setting : settings) line += " --set " + setting;
  // With the path a.json and the settings x=1 and y=2 the line reads "In the configuration a.json
  // with --set x=1 --set y=2:".
  const FailureContext context(line + ":");
  checkInput(input);
  checkInstructionSet(input);
}

CLI::Validator settingValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        try {
          const Setting setting = splitSetting(text);
          if (const ParameterEntry* entry = findParameter(setting.name)) {
            // A scratch set that only tries the value. A configuration value is not tried here,
            // since it is read together with the rest of the configuration.
            EvolutionParameters parameters;
            entry->set(parameters, setting.value);
          }
        } catch (const Failure& failure) {
          return failure.message();
        }
        // CLI11 takes an empty string as a pass and any other as the error to show.
        return "";
      },
      "");
}

void addSetOption(CLI::App& command, std::vector<std::string>& settings) {
  std::string names;
  for (const std::string& name : settingNames()) names += (names.empty() ? "" : ", ") + name;
  command
      .add_option("--set", settings,
                  "A configuration value in place of the configuration's, or an evolution "
                  "parameter in place of the rules' own (repeatable; the last of a name counts): " +
                      names)
      ->type_name("NAME=VALUE")
      ->take_all()
      ->allow_extra_args(false)
      ->check(settingValidator());
}

nlohmann::ordered_json parametersJson(const EvolutionParameters& parameters) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const ParameterEntry& entry : parameterTable()) {
    const std::string text = entry.get(parameters);
    if (entry.type == "real") {
      // The entry's text must be a valid JSON number, or parse throws.
      json[std::string(entry.name)] = nlohmann::ordered_json::parse(text);
    } else {
      json[std::string(entry.name)] = text;
    }
  }
  return json;
}

EvolutionParameters parametersFrom(const CheckedJson& json) {
  EvolutionParameters parameters;
  for (const ParameterEntry& entry : parameterTable()) {
    const std::string name(entry.name);
    if (!json.has(name.c_str())) continue;
    const CheckedJson member = json[name.c_str()];
    const nlohmann::json& value = member.value();
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_number()) {
      // Back to text, so that a number meets the same checks as a --set value.
      text = value.dump();
    } else {
      member.fail("is neither a number nor a string");
    }
    try {
      entry.set(parameters, text);
    } catch (const Failure& failure) {
      member.fail(failure.message());
    }
  }
  return parameters;
}

}  // namespace turtles::lab
