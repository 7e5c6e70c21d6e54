// Memory that a configuration makes the program want: a run takes what its genomes and walks
// need, however long its lifetime, and a configuration that needs more than the system can give
// ends with "out of memory" at start-up instead of being killed later without a word. Each case
// runs the real binary under an address-space limit and must end, within the time stated, with
// its run or its clear message.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/process.hpp"
#include "memory_cgroup.hpp"
#include "sanitizer.hpp"

namespace turtles::testing {
namespace {

constexpr long kMiB = 1L << 20;

std::string configuration(long size, long lifetime, long population, const std::string& name,
                          int bits) {
  return "{\"size\": " + std::to_string(size) +
         ", \"treasure_count\": 0, \"lifetime\": " + std::to_string(lifetime) +
         ", \"population\": " + std::to_string(population) + ", \"instruction_set\": \"" + name +
         "\", \"bits\": " + std::to_string(bits) + "}";
}

// MemAvailable plus SwapFree in bytes, or 0 when the kernel does not say.
long availableBytes() {
  std::FILE* file = std::fopen("/proc/meminfo", "r");
  if (file == nullptr) return 0;
  long available = 0;
  long swap_free = 0;
  char line[256];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    long kib = 0;
    if (std::sscanf(line, "MemAvailable: %ld kB", &kib) == 1) available = kib;
    if (std::sscanf(line, "SwapFree: %ld kB", &kib) == 1) swap_free = kib;
  }
  std::fclose(file);
  return (available + swap_free) * 1024;
}

struct MemoryCase {
  std::string name;
  std::string input_json;
  std::string seed;
  long limit;       // the address-space limit, 0 for none
  int seconds;      // the time within which the run must end
  std::string err;  // all of standard error, or its last line when it holds a failure report
};

const std::string kEndOfInput = "Error: unhandled exception: EOF reached [EOFError]";

void expectEnding(const MemoryCase& c) {
  ProcessOptions options;
  options.args = {c.seed};
  options.input_json = c.input_json;
  options.address_space_limit = c.limit;
  options.timeout_seconds = c.seconds;
  const ProcessResult result = runTurtles(options);
  EXPECT_EQ(result.signal, 0) << c.name << " did not end within " << c.seconds << " s";
  EXPECT_EQ(result.exit_status, 1) << c.name << "\n" << result.err;
  if (c.err.ends_with("\n")) {
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  } else {
    EXPECT_EQ(lastLine(result.err), c.err) << c.name;
    // A run that fits reaches its first report before the end of input stops it.
    if (c.err == kEndOfInput) {
      EXPECT_NE(result.out.find("Generation number: 0"), std::string::npos) << c.name;
    }
  }
}

TEST(MemoryTest, LongRunsTakeWhatTheirGenomesAndWalksNeed) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  const std::vector<MemoryCase> cases = {
      // With seed 1 some of these two-word genomes loop for ever, rewriting a word every other
      // step: the words they overwrote once took 8 bytes a write, 1.5 GiB in all.
      {"genomes that rewrite themselves 10^8 times", configuration(1, 100'000'000, 10, "anybit", 4),
       "1", 64 * kMiB, 120, kEndOfInput},
      // With seed 2 three genomes step down and up for ever: three walks of 80 MB each, once held
      // beside a copy of the longest one in scratch space.
      {"three walks of 10^7 steps", configuration(10, 10'000'000, 30, "anybit", 4), "2", 430 * kMiB,
       120, kEndOfInput},
  };
  for (const MemoryCase& c : cases) expectEnding(c);
}

TEST(MemoryTest, WhatCannotFitEndsAtStartUpInTheOrderOfStartUp) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  // A 32-bit genome takes 2 GiB: a population a quarter larger than the memory available now,
  // which the system would hand out page by page until it killed the process.
  const long genomes = availableBytes() / (2048 * kMiB) * 5 / 4 + 2;
  const std::vector<MemoryCase> cases = {
      {"genomes beyond the memory available", configuration(10, 20, genomes, "anybit", 32), "42", 0,
       60, "out of memory\n"},
      // The instruction set's name is checked at the first new turtle, before its genome.
      {"an unknown instruction set with genomes beyond any machine",
       configuration(10, 20, 100, "Anybit", 32), "42", 0, 60,
       "Error: unhandled exception: Unknown instruction set. [Defect]"},
      // The map comes before the first turtle.
      {"an unknown instruction set on a map beyond any machine",
       configuration(1'000'000, 20, 100, "Anybit", 8), "42", 0, 60, "out of memory\n"},
      {"a map beyond the address-space limit", configuration(5'000, 20, 10, "anybit", 8), "42",
       256 * kMiB, 60, "out of memory\n"},
  };
  for (const MemoryCase& c : cases) expectEnding(c);
}

// A run whose walks keep their size takes nothing more after its first generations, so it runs on
// however little the system has left beyond that: the shipped configuration under 133 MiB of
// address space, and the medium one under 98 MiB, were once stopped after 64 MiB of walks had come
// and gone, because less than 128 MiB was left.
TEST(MemoryTest, RunsWhoseWalksKeepTheirSizeGoOnUnderATightLimit) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  struct Case {
    std::string name;
    std::string config;  // under configs/
    long limit_kib;      // as ulimit -v takes it
    int newlines;        // each one a report more
  };
  const Case cases[] = {
      {"the shipped configuration, 50 000 generations", "example.json", 136000, 100},
      {"the medium configuration, 501 generations", "medium.json", 100000, 1},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.args = {"42"};
    options.input_json = fileText(std::string(TURTLES_SOURCE_DIR) + "/configs/" + c.config);
    ASSERT_FALSE(options.input_json->empty()) << c.name;
    options.stdin_text = std::string(static_cast<std::size_t>(c.newlines), '\n');
    options.address_space_limit = c.limit_kib * 1024;
    options.timeout_seconds = 120;
    const ProcessResult result = runTurtles(options);
    EXPECT_EQ(lastLine(result.err), kEndOfInput) << c.name;
    std::size_t reports = 0;
    for (std::size_t at = 0; (at = result.out.find("Generation number: ", at)) != std::string::npos;
         ++at) {
      ++reports;
    }
    EXPECT_EQ(reports, static_cast<std::size_t>(c.newlines) + 1) << c.name;
  }
}

// A container's memory limit is what the system can give: what needs more ends with "out of
// memory" and status 1, where the kernel would kill the process without a word. Each case runs
// in a cgroup made for it.
TEST(MemoryTest, ACgroupsLimitEndsWhatOutgrowsItWithOutOfMemory) {
  struct Case {
    std::string name;
    std::string input_json;
    std::string seed;
    long limit;
  };
  const std::vector<Case> cases = {
      // 100 000 genomes of 16 KiB each: 1.6 GB, checked at start-up.
      {"genomes beyond the cgroup's limit", configuration(20, 100, 100'000, "anybit", 16), "42",
       512 * kMiB},
      // With seed 2 a genome steps down and up for ever: a walk of 160 MB, grown block by block
      // while the run goes on.
      {"a walk beyond the cgroup's limit", configuration(10, 20'000'000, 10, "anybit", 4), "2",
       128 * kMiB},
  };
  for (const Case& c : cases) {
    const MemoryCgroup cgroup(static_cast<std::size_t>(c.limit));
    if (!cgroup.made()) GTEST_SKIP() << "no memory cgroup can be made here: " << cgroup.whyNot();
    ProcessOptions options;
    options.args = {c.seed};
    options.input_json = c.input_json;
    options.cgroup_procs = cgroup.procsFile();
    options.timeout_seconds = 120;
    const ProcessResult result = runTurtles(options);
    EXPECT_EQ(result.signal, 0) << c.name << ": killed";
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.err, "out of memory\n") << c.name;
  }
}

}  // namespace
}  // namespace turtles::testing
