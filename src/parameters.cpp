/*
 * Turns parameter texts into checked values and back through one static table, whose entries pair
 * a setter with a getter. A caller finds an entry by name or walks the table, then calls its
 * functions on an EvolutionParameters. The mutation rate is parsed in whole numbers to stay an
 * exact fraction, while the selection values are doubles. A text that fails its check ends in
 * badValue before anything is stored.
 */
#include "parameters.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "runtime/failure.hpp"

namespace turtles {

namespace {

[[noreturn]] void badValue(std::string_view name, std::string_view text, std::string_view what) {
  raise(FailureKind::ValueError,
        std::string(name) + " is " + std::string(text) + ", not " + std::string(what));
}

// Digits only, no sign and no spaces, within 64 bits.
std::optional<std::uint64_t> wholeNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so the end check is what refuses "12x";
  // an overflow shows up as the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Needs out_of above 0, as the gcd of 0 and 0 is 0 and would be divided by. A fresh of 0 gives
// 0/1, since gcd(0, 5) is 5.
MutationRate lowestTerms(std::uint64_t fresh, std::uint64_t out_of) {
  const std::uint64_t divisor = std::gcd(fresh, out_of);
  return {fresh / divisor, out_of / divisor};
}

// A decimal number d.ddd, maybe with an exponent, as the exact fraction it writes.
std::optional<MutationRate> decimalFraction(std::string_view text) {
  // The value read so far is mantissa · 10^exponent: "2.5e-1" gives 25 and −1, then −2 after the
  // power, so 25/100 and finally 1/4.
  std::uint64_t mantissa = 0;
  std::int64_t exponent = 0;
  std::size_t k = 0;
  bool digits = false;
  bool point = false;
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    digits = true;
    // A digit past the 64 bits of the mantissa is a zero or the number is no rate we can hold.
    if (mantissa > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
      if (c != '0') return std::nullopt;
      // A dropped zero before the point still multiplies the value by ten; one after the point
      // changes nothing.
      if (!point) ++exponent;
      continue;
    }
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    if (point) --exponent;
  }
  if (!digits) return std::nullopt;
  if (k < text.size()) {
    if (text[k] != 'e' && text[k] != 'E') return std::nullopt;
    std::string_view power = text.substr(k + 1);
    bool negative = false;
    if (power.starts_with('-') || power.starts_with('+')) {
      negative = power.front() == '-';
      power.remove_prefix(1);
    }
    const std::optional<std::uint64_t> magnitude = wholeNumber(power);
    // The bound is tested before the cast, so the exponent sum can't overflow.
    if (!magnitude || *magnitude > 1000) return std::nullopt;
    exponent +=
        negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
  }
  // Zero must leave here, because the loop below would never end on it.
  if (mantissa == 0) return MutationRate{0, 1};
  // Trimming zeros first keeps them from counting as decimal places: 0.030 becomes 3 and −2, and
  // 10e-1 becomes 1 and 0.
  while (mantissa % 10 == 0) {
    mantissa /= 10;
    ++exponent;
  }
  if (exponent >= 0) {
    // Only 1 is a whole number in [0, 1].
    if (mantissa == 1 && exponent == 0) return MutationRate{1, 1};
    return std::nullopt;
  }
  // 10^19 is the largest power of ten in 64 bits.
  if (exponent < -19) return std::nullopt;
  std::uint64_t out_of = 1;
  for (std::int64_t e = exponent; e < 0; ++e) out_of *= 10;
  // Refuses values above 1, such as 1.5, where 15 > 10. The two can't be equal, as the trimmed
  // mantissa is no multiple of ten.
  if (mantissa > out_of) return std::nullopt;
  return lowestTerms(mantissa, out_of);
}

void setMutationRate(EvolutionParameters& parameters, std::string_view text) {
  constexpr std::string_view kWhat =
      "a probability: a fraction A/B of whole numbers with A ≤ B, or a decimal number in [0, 1] "
      "with at most 19 decimal places";
  // A slash selects the fraction form for good; "1/2/3" fails because "2/3" is no whole number.
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::optional<std::uint64_t> fresh = wholeNumber(text.substr(0, slash));
    const std::optional<std::uint64_t> out_of = wholeNumber(text.substr(slash + 1));
    if (!fresh || !out_of || *out_of == 0 || *fresh > *out_of) {
      badValue("mutation_rate", text, kWhat);
    }
    parameters.mutation_rate = lowestTerms(*fresh, *out_of);
    return;
  }
  const std::optional<MutationRate> rate = decimalFraction(text);
  if (!rate) badValue("mutation_rate", text, kWhat);
  parameters.mutation_rate = *rate;
}

std::string mutationRateText(const EvolutionParameters& parameters) {
  return std::to_string(parameters.mutation_rate.fresh) + "/" +
         std::to_string(parameters.mutation_rate.out_of);
}

// A finite decimal number from `low` to `high`.
double realIn(std::string_view name, std::string_view text, double low, double high,
              std::string_view what) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan". A NaN would pass both range comparisons, so isfinite
  // has to catch it.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < low || value > high) {
    badValue(name, text, what);
  }
  // -0 reads as 0, so that equal values are one value.
  return value == 0.0 ? 0.0 : value;
}

// The largest finite double, so as an upper bound it turns no finite value away.
constexpr double kUnbounded = std::numeric_limits<double>::max();

// The default texts repeat the member initializers of MutationRate and SelectionCurve, so a
// changed default must be changed in both places.
constexpr ParameterEntry kParameters[] = {
    {"mutation_rate", "probability", "3/101", "[0, 1], as A/B or a decimal",
     "The probability that a gene of a child takes its fresh random word instead of its parent's",
     setMutationRate, mutationRateText},
    {"selection_steepness", "real", "0.08", "[0, inf)",
     "How sharply the odds of survival rise with the distance of a score above the mean",
     [](EvolutionParameters& p, std::string_view text) {
       p.selection.steepness =
           realIn("selection_steepness", text, 0.0, kUnbounded, "a finite number of at least 0");
     },
     [](const EvolutionParameters& p) { return shortestDecimal(p.selection.steepness); }},
    {"selection_scale", "real", "0.98", "[0, 1]",
     "How far the odds of survival rise above the floor, for a score far above the mean",
     [](EvolutionParameters& p, std::string_view text) {
       p.selection.scale = realIn("selection_scale", text, 0.0, 1.0, "a number in [0, 1]");
     },
     [](const EvolutionParameters& p) { return shortestDecimal(p.selection.scale); }},
    {"selection_floor", "real", "0.02", "[0, 1]",
     "The odds of survival of a score far below the mean",
     [](EvolutionParameters& p, std::string_view text) {
       p.selection.floor = realIn("selection_floor", text, 0.0, 1.0, "a number in [0, 1]");
     },
     [](const EvolutionParameters& p) { return shortestDecimal(p.selection.floor); }},
};

}  // namespace

std::span<const ParameterEntry> parameterTable() {
  return kParameters;
}

// Matches the exact name, case included. The pointer leads into the static table and stays valid
// for the whole run.
const ParameterEntry* findParameter(std::string_view name) {
  for (const ParameterEntry& entry : kParameters) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::string shortestDecimal(double value) {
  // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
  // writes no terminating null, hence the string is built from the range up to end.
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

}  // namespace turtles
