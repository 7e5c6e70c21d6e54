// The diversity measures on phylogenies small enough to work by hand.
#include "history/diversity.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "history/genome_census.hpp"
#include "instruction_sets/any_bit.hpp"

namespace turtles::lab {
namespace {

// Two turtles of the first population, a and b, born into generation 0; a's children c and d
// born into 1, c's children e into 3 and f into 4. Then who is alive decides what is measured.
struct SmallTree {
  explicit SmallTree(bool keep_all) : phylogeny(keep_all) {
    const Genome genome(4, std::vector<std::uint32_t>(anybitGeometry(4).length, 0));
    a = phylogeny.addRoot(0, genome);
    b = phylogeny.addRoot(0, genome);
    c = phylogeny.addChild(a, 1);
    d = phylogeny.addChild(a, 1);
    e = phylogeny.addChild(c, 3);
    f = phylogeny.addChild(c, 4);
  }
  Phylogeny phylogeny;
  TaxonSlot a, b, c, d, e, f;
};

TEST(DiversityTest, MeasuresTheAncestryOfTheLivingAsWorkedByHand) {
  enum Who { A, B, C, D, E, F };
  struct Case {
    const char* what;
    std::vector<Who> dead;
    std::vector<Who> living;
    DiversityMeasures expected;  // but the entropy
  };
  const Case kCases[] = {
      // Branches a-c 1, a-d 1, c-e 2, c-f 3. d-e 4, d-f 5, e-f 5.
      {"three leaves under a", {B, A, C}, {D, E, F}, {0, 5, 7, 14.0 / 3.0, 0}},
      // d gone, the living meet at c; the branch a-c still counts in the tree's length.
      {"two leaves under c", {B, A, C, D}, {E, F}, {0, 4, 6, 5.0, 1}},
      // A living ancestor is as far from its child as their branch: c-e 2, c-f 3, e-f 5.
      {"an ancestor alive", {B, A, D}, {C, E, F}, {0, 4, 6, 10.0 / 3.0, 1}},
      // b and d meet at the run's start only: no common ancestor, b to d is a-d's 1.
      {"two roots alive", {A, C, E, F}, {B, D}, {0, 3, 1, 1.0, -1}},
      {"one turtle", {A, B, C, D, E}, {F}, {0, 3, 4, 0.0, 4}},
  };
  for (const bool keep_all : {false, true}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + (keep_all ? ", every taxon kept" : ", pruned"));
      SmallTree tree(keep_all);
      const TaxonSlot slots[] = {tree.a, tree.b, tree.c, tree.d, tree.e, tree.f};
      // The dead go in the order given, each pruned as a run prunes them.
      for (const Who who : c.dead) tree.phylogeny.destroy(slots[who], 5);
      std::vector<TaxonSlot> living;
      for (const Who who : c.living) living.push_back(slots[who]);
      DiversityMeter meter;
      const DiversityMeasures measured = meter.measure(tree.phylogeny, living);
      EXPECT_EQ(measured.ancestry_taxa, c.expected.ancestry_taxa);
      EXPECT_EQ(measured.phylogenetic_diversity, c.expected.phylogenetic_diversity);
      EXPECT_DOUBLE_EQ(measured.mean_pairwise_distance, c.expected.mean_pairwise_distance);
      EXPECT_EQ(measured.mrca_depth, c.expected.mrca_depth);
      // The meter's buffers from one phylogeny do not leak into the next measure.
      EXPECT_EQ(meter.measure(tree.phylogeny, living), measured);
    }
  }
}

// Taxa loaded from a checkpoint stand in other slots: the measures are the same.
TEST(DiversityTest, ASavedAndLoadedPhylogenyMeasuresTheSame) {
  SmallTree tree(false);
  tree.phylogeny.destroy(tree.b, 0);
  tree.phylogeny.destroy(tree.a, 2);
  const std::vector<TaxonSlot> living = {tree.f, tree.d, tree.c, tree.e};
  DiversityMeter meter;
  const DiversityMeasures before = meter.measure(tree.phylogeny, living);
  Phylogeny loaded(false);
  const std::vector<TaxonSlot> loaded_living = loaded.load(tree.phylogeny.save(living), 4);
  EXPECT_NE(loaded_living, living);  // the slots moved
  EXPECT_EQ(meter.measure(loaded, loaded_living), before);
}

TEST(DiversityTest, GenotypeEntropyIsInBits) {
  struct Case {
    std::vector<std::uint32_t> copies;  // of each distinct genome
    double bits;
  };
  const Case kCases[] = {
      {{}, 0.0},
      {{1}, 0.0},
      {{3}, 0.0},
      {{1, 1}, 1.0},
      {{2, 2}, 1.0},
      {{1, 1, 1, 1}, 2.0},
      {{3, 1}, -(0.75 * std::log2(0.75) + 0.25 * std::log2(0.25))},
      {{1, 2, 1}, 1.5},
  };
  // One scratch for every case: what one leaves does not leak into the next.
  std::vector<std::int64_t> scratch;
  for (const Case& c : kCases) {
    EXPECT_NEAR(genotypeEntropy(c.copies, scratch), c.bits, 1e-12) << c.copies.size();
    const std::vector<std::uint32_t> reversed(c.copies.rbegin(), c.copies.rend());
    EXPECT_EQ(genotypeEntropy(reversed, scratch), genotypeEntropy(c.copies, scratch));
  }
}

// The census counts each genome's turtles, which the entropy is taken from.
TEST(DiversityTest, TheCensusCountsTheCopiesOfEachGenome) {
  const auto turtleOf = [](std::uint32_t word) {
    auto turtle = std::make_shared<Turtle>();
    turtle->instructions = Genome(4, std::vector<std::uint32_t>(anybitGeometry(4).length, word));
    return turtle;
  };
  Population turtles = {turtleOf(1), turtleOf(2), turtleOf(1),
                        turtleOf(3), turtleOf(1), turtleOf(2)};
  GenomeCensus census;
  census.countCopies();
  EXPECT_EQ(census.distinctGenomes(turtles), 3);
  EXPECT_EQ(std::vector<std::uint32_t>(census.copies().begin(), census.copies().end()),
            (std::vector<std::uint32_t>{3, 2, 1}));
  // The next count starts afresh.
  turtles.resize(2);
  EXPECT_EQ(census.distinctGenomes(turtles), 2);
  EXPECT_EQ(census.copies().size(), 2U);
}

}  // namespace
}  // namespace turtles::lab
