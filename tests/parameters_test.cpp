// The evolution parameters: how their values are read, and what a value other than the rules'
// does to the draws of a mutation and the odds of a selection.
#include "parameters.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "failure_of.hpp"
#include "instruction_sets/any_bit.hpp"
#include "mutate.hpp"
#include "refill.hpp"
#include "runtime/random.hpp"
#include "select.hpp"
#include "turtle.hpp"

namespace turtles {
namespace {

// Starts from the defaults and changes one parameter. findParameter gives null for an unknown name
// and its result is used unchecked, so the name has to be one in the table.
EvolutionParameters withSetting(std::string_view name, std::string_view text) {
  EvolutionParameters parameters;
  findParameter(name)->set(parameters, text);
  return parameters;
}

// A ValueError whose message names the parameter and the text, then what a value must be.
::testing::AssertionResult refused(std::string_view name, std::string_view text) {
  const std::optional<Failure> failure = testing::failureOf([&] { withSetting(name, text); });
  // For mutation_rate and 2/1 the message has to begin "mutation_rate is 2/1, not "; the wording
  // after that is left open.
  const std::string begins = std::string(name) + " is " + std::string(text) + ", not ";
  if (failure && failure->kind() == FailureKind::ValueError &&
      failure->message().starts_with(begins)) {
    return ::testing::AssertionSuccess();
  }
  // Shows the message that did come, or says that the value was accepted, so a failed expectation
  // explains itself.
  return ::testing::AssertionFailure() << (failure ? failure->message() : "no failure");
}

TEST(ParametersTest, AMutationRateIsReadAsTheFractionItWritesInLowestTerms) {
  struct Case {
    const char* text;
    MutationRate rate;
  };
  // 10^19 still fits in 64 unsigned bits and 10^20 does not, which is why nineteen decimal places
  // are read below and twenty are refused.
  constexpr std::uint64_t kTenTo19 = 10'000'000'000'000'000'000ULL;
  // Different spellings must end in the same pair: 6/202 divides by 2 to 3/101, 0.05 is 5/100 and
  // so 1/20, and every zero becomes 0/1.
  for (const Case& c :
       {Case{"3/101", {3, 101}}, Case{"6/202", {3, 101}}, Case{"0.05", {1, 20}},
        Case{"5/100", {1, 20}}, Case{"5e-2", {1, 20}}, Case{".5", {1, 2}}, Case{"0", {0, 1}},
        Case{"0/7", {0, 1}}, Case{"0.000", {0, 1}}, Case{"1", {1, 1}}, Case{"1.000", {1, 1}},
        Case{"7/7", {1, 1}}, Case{"10E-1", {1, 1}}, Case{"0.0000000000000000001", {1, kTenTo19}},
        Case{"18446744073709551615/18446744073709551615", {1, 1}}}) {
    EXPECT_EQ(withSetting("mutation_rate", c.text).mutation_rate, c.rate) << c.text;
  }
  // Refused are values above one (2/1, 1e1), a zero denominator, signs, spaces, trailing text,
  // hexadecimal, and numbers too large for 64 bits, even where the fraction itself would be below
  // one.
  for (const char* bad : {"", "/", "1/0", "2/1", "-0.1", "+0.1", "1.5", "abc", "1/2/3", " 0.1",
                          "0.1 ", "0.1x", "1e1", "0..1", "e-1", "0.00000000000000000001",
                          "18446744073709551616/18446744073709551617", "3/101.0", "0x1p-4"}) {
    EXPECT_TRUE(refused("mutation_rate", bad)) << bad;
  }
}

TEST(ParametersTest, TheCurveTakesFiniteNumbersInItsRanges) {
  EXPECT_EQ(withSetting("selection_steepness", "0.08").selection, SelectionCurve{});
  EXPECT_EQ(withSetting("selection_steepness", "2.5e1").selection.steepness, 25.0);
  EXPECT_EQ(withSetting("selection_scale", "1").selection.scale, 1.0);
  // Negative zero compares equal to zero, so only the sign bit shows that it was stored as plain
  // zero.
  EXPECT_FALSE(std::signbit(withSetting("selection_floor", "-0").selection.floor));
  struct Bad {
    const char* name;
    const char* text;
  };
  // 1e400 is beyond the range of a double, 1.0000001 lies just above the largest scale, and the
  // form 1/2 is for the mutation rate, not for the curve.
  for (const Bad& c : {Bad{"selection_steepness", "-0.1"}, Bad{"selection_steepness", "inf"},
                       Bad{"selection_steepness", "nan"}, Bad{"selection_steepness", "1e400"},
                       Bad{"selection_scale", "1.0000001"}, Bad{"selection_floor", "-0.5"},
                       Bad{"selection_floor", ""}, Bad{"selection_scale", "0.5 "},
                       Bad{"selection_floor", "1/2"}}) {
    EXPECT_TRUE(refused(c.name, c.text)) << c.name << "=" << c.text;
  }
}

TEST(ParametersTest, EveryEntryReadsItsDefaultAndItsOwnTextBack) {
  EvolutionParameters changed;
  changed.mutation_rate = {7, 1000};
  // Long and tiny values, so that text with too few digits would lose something on the way back.
  changed.selection = {0.123456789012345, 0.3, 1e-300};
  for (const ParameterEntry& entry : parameterTable()) {
    EXPECT_TRUE(withSetting(entry.name, entry.default_value).isDefault()) << entry.name;
    EXPECT_EQ(entry.get(EvolutionParameters{}), entry.default_value) << entry.name;
    EvolutionParameters read;
    // Carries each parameter over as text into a default object. A field that no entry covered
    // would keep its default and make the comparison fail.
    for (const ParameterEntry& other : parameterTable()) other.set(read, other.get(changed));
    EXPECT_EQ(read, changed) << entry.name;
    // Compares addresses, so findParameter has to point into the same table that parameterTable
    // returns, not at a copy.
    EXPECT_EQ(findParameter(entry.name), &entry);
  }
  // The beginning of a name is not enough to find it.
  EXPECT_EQ(findParameter("mutation"), nullptr);
}

// What a mutation and a refill read of a configuration: the instruction set, the word width and
// the population.
Input genomeInput(std::int64_t bits) {
  return Input{.population = 100, .instruction_set = "anybit", .bits = bits};
}

// Replays the draws of mutateInto from a copy of the generator and rebuilds the child gene by
// gene. The replay has to draw in the same order as the mutation, or each later value would
// differ.
TEST(ParametersTest, AnotherMutationRateDrawsOneBoundedDrawPerGene) {
  for (const std::int64_t bits : {8, 16, 17}) {
    const Input input = genomeInput(bits);
    randomize(5);
    const TurtleRef parent = genTurtle(input);
    struct Case {
      MutationRate rate;
      bool draws;  // whether a gene takes a draw at all
    };
    for (const Case& c :
         {Case{{1, 20}, true}, Case{{0, 1}, false}, Case{{1, 1}, false}, Case{{3, 101}, true}}) {
      // Copied after the parent is made and before the mutation, so the replay begins at the
      // mutation's first draw.
      const Rand start = state;
      Turtle child;
      mutateInto(child, *parent, InstructionSet::Anybit, bits, c.rate);
      Rand replay = start;
      const AnybitGeometry g = anybitGeometry(bits);
      // The fresh words for the whole genome are drawn first, even at rate 0/1, where none of them
      // is kept.
      std::vector<std::uint32_t> fresh(g.length);
      for (std::uint32_t& word : fresh) {
        word = static_cast<std::uint32_t>(rand(replay, g.word_mask));
      }
      std::size_t kept_fresh = 0;
      for (std::size_t i = 0; i < g.length; ++i) {
        // The limit passed is the largest value wanted: at 1/20 it is 19, and only a draw of 0
        // keeps the fresh word. At 0/1 and 1/1 the limit is 0, so the outcome is fixed.
        const bool keep_fresh = rand(replay, c.rate.out_of - 1) < c.rate.fresh;
        kept_fresh += keep_fresh ? 1 : 0;
        ASSERT_EQ(child.instructions[i], keep_fresh ? fresh[i] : parent->instructions[i])
            << "gene " << i << " at " << bits << " bits, rate " << c.rate.fresh << "/"
            << c.rate.out_of;
      }
      // Equal states mean that the mutation used up exactly what the replay did; one draw more or
      // less would shift everything drawn later.
      EXPECT_EQ(state, replay);
      if (!c.draws) {
        // At rate 0/1 the child is the parent, and at 1/1 it is wholly fresh.
        EXPECT_EQ(kept_fresh, c.rate.fresh == 0 ? 0U : g.length);
      }
    }
  }
}

TEST(ParametersTest, OnlyTheRulesRateDrawsInLanes) {
  const Input input = genomeInput(8);
  // Serves as the yardstick, so the test assumes no particular lane count.
  const std::size_t lanes = Breeder(input, InstructionSet::Anybit).lanes();
  EXPECT_EQ(Breeder(input, InstructionSet::Anybit, kMostRefillLanes, MutationRate{}).lanes(),
            lanes);
  // Any rate but the default leaves the lanes unused, which the Breeder reports as 0.
  EXPECT_EQ(Breeder(input, InstructionSet::Anybit, kMostRefillLanes, MutationRate{1, 20}).lanes(),
            0U);
}

TEST(ParametersTest, TheSelectorFollowsItsCurve) {
  // The scores lie on both sides of zero and run past 2048, and the two overloads must agree
  // exactly, not nearly.
  for (const std::int64_t d : {-5000, -2048, -100, -1, 0, 1, 37, 2048, 2049, 9000}) {
    EXPECT_EQ(survivalProbability(d, SelectionCurve{}), survivalProbability(d)) << d;
  }
  // With zero steepness the score has no influence, so -300 and 300 give the same odds.
  const SelectionCurve flat{0.0, 0.5, 0.25};
  EXPECT_EQ(survivalProbability(-300, flat), 0.5);
  EXPECT_EQ(survivalProbability(300, flat), 0.5);
  // With a floor of zero, a score of 0 gets half the scale, 0.9 / 2 = 0.45, while 5000 is certain
  // to survive although the scale is below one.
  const SelectionCurve steep{1.0, 0.9, 0.0};
  EXPECT_DOUBLE_EQ(survivalProbability(0, steep), 0.45);
  EXPECT_EQ(survivalProbability(5000, steep), 1.0);

  // A curve that drops everyone and one that keeps everyone, whatever the scores.
  for (const bool keeps : {false, true}) {
    Population turtles;
    for (std::int64_t score = 0; score < 50; ++score) {
      turtles.push_back(std::make_shared<Turtle>());
      // Gives fifty distinct scores out of order, beginning 0, 37, 74, 10, because 37 and 101
      // share no factor.
      turtles.back()->score = score * 37 % 101;
    }
    Population dropped;
    // Steepness and scale are zero in both curves, so the floor alone decides: 1.0 keeps everyone
    // and 0.0 no one.
    Selector selector(keeps ? SelectionCurve{0.0, 0.0, 1.0} : SelectionCurve{0.0, 0.0, 0.0});
    EXPECT_EQ(selector.curve().floor, keeps ? 1.0 : 0.0);
    // Works in place: survivors stay in turtles and the others go to dropped, so the two sizes
    // still add up to 50.
    selector.select(turtles, dropped);
    EXPECT_EQ(turtles.size(), keeps ? 50U : 0U);
    EXPECT_EQ(dropped.size(), keeps ? 0U : 50U);
  }
}

}  // namespace
}  // namespace turtles
