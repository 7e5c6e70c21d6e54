/*
 * Holds the configuration reader and the seed parser to exact results: the parsed values, or the
 * kind and full message of the failure. Most tests walk a table of cases, building JSON text by
 * altering one shared example, so that a case shows only what differs from a good configuration.
 * Parsing from text, loading from a path and checking ranges are tested apart, because parsing
 * accepts values that the range check refuses. The loading tests share a fixture that gives a test
 * its own temporary directory and clears it afterwards from a list of the paths made.
 */
#include "config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "failure_of.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"

namespace turtles {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Must agree with kExampleInput and exampleMembers(): tests parse text built from any of these and
// compare it with kExampleInput, so a changed value has to be changed in all three.
const std::string kExample =
    R"({"size": 20, "treasure_count": 10, "lifetime": 100, "population": 200, )"
    R"("instruction_set": "anybit", "bits": 8})";
const Input kExampleInput{20, 10, 100, 200, "anybit", 8};

// Both parts go into the text as they stand, unescaped. A JSON string therefore brings its own
// quotes in value, and value may even carry further members after a comma.
struct Member {
  std::string key;
  std::string value;  // JSON text
};

std::vector<Member> exampleMembers() {
  return {{"size", "20"},        {"treasure_count", "10"},          {"lifetime", "100"},
          {"population", "200"}, {"instruction_set", "\"anybit\""}, {"bits", "8"}};
}

// Joins the members in the order given, without checking them, so duplicate keys and broken JSON
// come through for the tests that want them.
std::string objectText(const std::vector<Member>& members) {
  std::string text = "{";
  for (const Member& member : members) {
    // A length above 1 means that a member already follows the opening brace, so the comma goes
    // before every member but the first.
    if (text.size() > 1) text += ", ";
    text += "\"" + member.key + "\": " + member.value;
  }
  return text + "}";
}

// The example with `key`'s value text replaced, or with `key` left out when `value` is empty.
std::string exampleWith(const std::string& key, const std::string& value) {
  // The new value takes the old one's place, so member order is kept; a key the example lacks
  // leaves the text unchanged. Since value is spliced in raw, exampleWith("size", "10, \"size\":
  // 20") yields {"size": 10, "size": 20, "treasure_count": 10, ...}, a duplicate key.
  std::vector<Member> members;
  for (Member& member : exampleMembers()) {
    if (member.key != key) {
      members.push_back(member);
    } else if (!value.empty()) {
      members.push_back({key, value});
    }
  }
  return objectText(members);
}

// Relies on exampleWith() taking an empty value as the sign to drop the member.
std::string exampleWithout(const std::string& key) {
  return exampleWith(key, "");
}

TEST(ConfigTest, ExampleAndItsEquivalentsLoad) {
  struct Case {
    std::string name;
    std::string text;
  };
  // The texts differ only in ways the reader must overlook, so one expected value serves them all.
  // The unread "colour" member has nested content that must be skipped whole, and 0020 must be
  // read as decimal 20.
  const Case kCases[] = {
      {"example", kExample},
      {"reordered",
       R"({"bits": 8, "instruction_set": "anybit", "population": 200, "lifetime": 100, )"
       R"("treasure_count": 10, "size": 20})"},
      {"extra key", exampleWith("size", R"(20, "colour": [1, {"x": null}])")},
      {"comments and trailing comma",
       "\xEF\xBB\xBF// run configuration\r\n{\n  \"size\": /* side */ 20,\n"
       "  \"treasure_count\": 10, \"lifetime\": 100, \"population\": 200,\n"
       "  \"instruction_set\": \"anybit\", \"bits\": 8, // width\n}\n"},
      {"leading zeros", exampleWith("size", "0020")},
      {"duplicate key, last wins", exampleWith("size", R"(10, "size": 20)")},
  };
  for (const Case& c : kCases) EXPECT_EQ(parseInput(c.text), kExampleInput) << c.name;
}

// Range rules belong to checkInput(), so a negative size, a population of 0 and 99 bits must all
// come through parsing untouched.
TEST(ConfigTest, FieldsTakeTheirValuesUnchecked) {
  // The empty string here is what a JSON null for instruction_set turns into.
  Input expected{-3, -1, 0, 0, "", 99};
  const std::string text = R"({"size": -3, "treasure_count": -1, "lifetime": 0, "population": 0, )"
                           R"("instruction_set": null, "bits": 99})";
  EXPECT_EQ(parseInput(text), expected);

  expected = {kMax, kMin, 1, 2, "other \u00e9", 4};
  EXPECT_EQ(parseInput(R"({"size": 9223372036854775807, "treasure_count": -9223372036854775808, )"
                       R"("lifetime": 1, "population": 2, "instruction_set": "other \u00e9", )"
                       R"("bits": 4})"),
            expected);
}

TEST(ConfigTest, WrongKindsNameTheFieldAndBothKinds) {
  struct Case {
    std::string key;
    std::string value;
    std::string message;
  };
  // Stops just before the kind found, so that the size cases add only that kind and the closing
  // quote.
  const std::string kInt = "Incorrect JSON kind. Wanted '{JInt}' in '.size' but got '";
  // The kind follows from how the number is written, not from its value: 10.0 and 1e3 are JFloat
  // though whole, and an integer too large for 64 bits is reported as JString. Null is refused for
  // the integer fields but is among the wanted kinds for instruction_set.
  const Case kCases[] = {
      {"size", "10.0", kInt + "JFloat'."},
      {"size", "1e3", kInt + "JFloat'."},
      {"size", "\"10\"", kInt + "JString'."},
      {"size", "99999999999999999999", kInt + "JString'."},
      {"size", "null", kInt + "JNull'."},
      {"size", "true", kInt + "JBool'."},
      {"size", "[]", kInt + "JArray'."},
      {"size", "{}", kInt + "JObject'."},
      {"treasure_count", "false",
       "Incorrect JSON kind. Wanted '{JInt}' in '.treasure_count' but got 'JBool'."},
      {"lifetime", "\"5\"",
       "Incorrect JSON kind. Wanted '{JInt}' in '.lifetime' but got 'JString'."},
      {"population", "2.5",
       "Incorrect JSON kind. Wanted '{JInt}' in '.population' but got 'JFloat'."},
      {"bits", "8.0", "Incorrect JSON kind. Wanted '{JInt}' in '.bits' but got 'JFloat'."},
      {"instruction_set", "5",
       "Incorrect JSON kind. Wanted '{JNull, JString}' in '.instruction_set' but got 'JInt'."},
      {"instruction_set", "[\"anybit\"]",
       "Incorrect JSON kind. Wanted '{JNull, JString}' in '.instruction_set' but got 'JArray'."},
  };
  for (const Case& c : kCases) {
    const std::string text = exampleWith(c.key, c.value);
    EXPECT_TRUE(
        testing::failsWith([&] { parseInput(text); }, FailureKind::JsonKindError, c.message))
        << text;
  }
}

// Fields are looked up in the order size, treasure_count, lifetime, population, instruction_set,
// bits, and the first one at fault is reported. With lifetime 1.5, no population and bits "x", the
// failure names lifetime.
TEST(ConfigTest, FirstMissingOrWrongFieldInOrderIsReported) {
  struct Case {
    std::string text;
    FailureKind kind;
    std::string message;
  };
  // Top-level values that are not objects act like an object without the key. In syntax errors the
  // column is that of the last character of the unexpected token: in {"size": 10 "lifetime": 5}
  // the string "lifetime" fills columns 13 to 22, hence (1, 22). Empty text gives column 0.
  const Case kCases[] = {
      {"[]", FailureKind::KeyError, "key not found: .size"},
      {"20", FailureKind::KeyError, "key not found: .size"},
      {"\"size\"", FailureKind::KeyError, "key not found: .size"},
      {"{}", FailureKind::KeyError, "key not found: .size"},
      {R"([{"size": 20}])", FailureKind::KeyError, "key not found: .size"},
      {R"({"Size": 20})", FailureKind::KeyError, "key not found: .size"},
      {exampleWithout("size"), FailureKind::KeyError, "key not found: .size"},
      {exampleWithout("treasure_count"), FailureKind::KeyError, "key not found: .treasure_count"},
      {exampleWithout("lifetime"), FailureKind::KeyError, "key not found: .lifetime"},
      {exampleWithout("population"), FailureKind::KeyError, "key not found: .population"},
      {exampleWithout("instruction_set"), FailureKind::KeyError, "key not found: .instruction_set"},
      {exampleWithout("bits"), FailureKind::KeyError, "key not found: .bits"},
      {R"({"size": 20, "lifetime": 100, "population": 200, "instruction_set": "anybit", )"
       R"("bits": 99})",
       FailureKind::KeyError, "key not found: .treasure_count"},
      {R"({"size": 20, "treasure_count": 1, "lifetime": 1.5, "bits": "x"})",
       FailureKind::JsonKindError,
       "Incorrect JSON kind. Wanted '{JInt}' in '.lifetime' but got 'JFloat'."},
      {R"({"size": 20, "treasure_count": "1"})", FailureKind::JsonKindError,
       "Incorrect JSON kind. Wanted '{JInt}' in '.treasure_count' but got 'JString'."},
      {R"({"size": 10 "lifetime": 5})", FailureKind::JsonParsingError,
       "input(1, 22) Error: } expected"},
      {"", FailureKind::JsonParsingError, "input(1, 0) Error: { expected"},
      // A syntax error in a member that is not read still comes before any missing or wrong field.
      {R"({"x": [1 2]})", FailureKind::JsonParsingError, "input(1, 10) Error: ] expected"},
      {R"({"size": 1.5, "ignored": {"a" 1}})", FailureKind::JsonParsingError,
       "input(1, 31) Error: : expected"},
      {exampleWith("bits", R"(8, "x": tru)"), FailureKind::JsonParsingError,
       "input(1, " + std::to_string(exampleWith("bits", R"(8, "x": tru)").size() - 1) +
           ") Error: { expected"},
      {kExample + " x", FailureKind::JsonParsingError,
       "input(1, " + std::to_string(kExample.size() + 2) + ") Error: EOF expected"},
  };
  for (const Case& c : kCases) {
    EXPECT_TRUE(testing::failsWith([&] { parseInput(c.text); }, c.kind, c.message)) << c.text;
  }
}

class ConfigLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "config_test_XXXXXX";
    // mkdtemp() writes the chosen name over the X's in place, so it needs the writable buffer, and
    // dir_ can be set only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  // The directory goes only once it is empty, so whatever a test puts there must be listed in
  // created_. The one exception is a directory called input.json, which unlink() cannot remove and
  // which has its own rmdir(); where there is none, that call fails and is ignored.
  void TearDown() override {
    for (const std::string& path : created_) ::unlink(path.c_str());
    ::rmdir((dir_ + "/input.json").c_str());
    ::rmdir(dir_.c_str());
  }

  std::string write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
    created_.push_back(path);
    return path;
  }

  std::string dir_;
  // Paths for TearDown() to unlink. Tests that make a link, a socket or a FIFO themselves must add
  // it here.
  std::vector<std::string> created_;
};

TEST_F(ConfigLoadTest, ReadsTheFileAsIs) {
  EXPECT_EQ(loadInput(write("input.json", kExample)), kExampleInput);
  // Bytes a text-mode read could alter: a BOM, CR LF line ends, a NUL inside a string.
  const std::string raw =
      "\xEF\xBB\xBF{\"size\": 20,\r\n\"treasure_count\": 10, \"lifetime\": 100,"
      "\r\n\"population\": 200, \"instruction_set\": \"any\\u0000bit\","
      " \"bits\": 8}\r\n";
  Input expected = kExampleInput;
  // The explicit length keeps the characters after the NUL; without it the string would end at
  // "any".
  expected.instruction_set = std::string("any\0bit", 7);
  EXPECT_EQ(loadInput(write("raw.json", raw)), expected);
}

TEST_F(ConfigLoadTest, FailuresOfOpeningReadingAndParsing) {
  const std::string missing = dir_ + "/missing.json";
  EXPECT_TRUE(testing::failsWith([&] { loadInput(missing); }, FailureKind::IOError,
                                 "cannot open: " + missing))
      << "missing file";
  EXPECT_TRUE(testing::failsWith([&] { loadInput("input.json/../no/such"); }, FailureKind::IOError,
                                 "cannot open: input.json/../no/such"))
      << "path kept as given";

  // The name matters: TearDown() removes a directory only under this one.
  const std::string directory = dir_ + "/input.json";
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  EXPECT_TRUE(testing::failsWith([&] { loadInput(directory); }, FailureKind::IOError,
                                 "cannot open: " + directory))
      << "directory";

  // The unexpected 10 ends at column 9 of the second line. The message says "input" whatever the
  // file is called.
  const std::string broken = write("broken.json", "{\n\"size\" 10}");
  EXPECT_TRUE(testing::failsWith([&] { loadInput(broken); }, FailureKind::JsonParsingError,
                                 "input(2, 9) Error: : expected"))
      << "syntax error in a file";
}

TEST_F(ConfigLoadTest, OnlyARegularFileOrAFifoHoldsAConfiguration) {
  // The link itself looks harmless by name; it must be judged by the device it leads to, while the
  // message still quotes the link's own path.
  const std::string link = dir_ + "/zero.json";
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0) << std::strerror(errno);
  created_.push_back(link);
  const std::string socket_path = dir_ + "/socket.json";
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0) << std::strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The length must be strictly less than its size, because the
  // copy below takes the terminating NUL as well.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  created_.push_back(socket_path);

  std::vector<std::string> paths = {"/dev/null", "/dev/zero", link, socket_path};
  // Any block device will do: it is refused before it is opened.
  for (const char* device : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1", "/dev/ram0"}) {
    struct stat status;
    // The first block device found is enough. On a machine with none of these names the test goes
    // on with the other paths.
    if (::stat(device, &status) == 0 && S_ISBLK(status.st_mode)) {
      paths.push_back(device);
      break;
    }
  }
  for (const std::string& path : paths) {
    EXPECT_TRUE(
        testing::failsWith([&] { loadInput(path); }, FailureKind::IOError, "cannot open: " + path))
        << path;
  }
  ::close(socket_fd);
}

TEST_F(ConfigLoadTest, AFifoThatDeliversAConfigurationAndClosesLoads) {
  const std::string path = dir_ + "/input.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  created_.push_back(path);
  // More than a pipe holds at once, so that the text comes in many reads.
  const std::string text =
      exampleWith("bits", "8, \"padding\": \"" + std::string(1 << 20, 'p') + "\"");
  std::thread writer([&] {
    // Opening without waiting fails until the reader has opened its end; a reader that never
    // comes must not leave the test waiting for ever.
    int fd = -1;
    // 3000 attempts with 10 ms between them give the reader about 30 seconds.
    for (int attempt = 0; fd < 0 && attempt < 3000; ++attempt) {
      fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) ::usleep(10000);
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor is blocking again by now, so a full pipe makes write() wait for the reader
    // instead of failing. A write may take fewer bytes than offered, so the offset moves on by
    // what was really sent.
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t count =
          ::write(fd, text.data() + sent, std::min<std::size_t>(text.size() - sent, 1000));
      if (count <= 0) break;
      sent += static_cast<std::size_t>(count);
    }
    ::close(fd);
  });
  std::optional<Input> loaded;
  // The failure is kept as a value rather than thrown through the test, because the writer must be
  // joined first: destroying a thread that is still joinable ends the whole program. The assertion
  // waits until after the join for the same reason, as it returns from the test when it fails.
  const std::optional<Failure> failure = testing::failureOf([&] { loaded = loadInput(path); });
  writer.join();
  ASSERT_FALSE(failure.has_value()) << failure->message();
  EXPECT_EQ(loaded, kExampleInput);
}

TEST_F(ConfigLoadTest, AFileLargerThanMemoryCanHoldIsTooLarge) {
  // A sparse file takes no room on the disk, and is larger than any machine's memory.
  constexpr off_t kSize = off_t{1} << 40;
  // Skips from 2 TiB available upwards, and also where no limit at all is known, since
  // availableMemoryBytes() then gives SIZE_MAX.
  if (availableMemoryBytes() / 2 >= static_cast<std::size_t>(kSize)) {
    GTEST_SKIP() << "this machine could hold a terabyte of text";
  }
  // The file begins with a good configuration and truncate() extends it with zero bytes. The
  // expected failure is EFBIG, not a parsing error, so size has to be what refuses it.
  const std::string path = write("huge.json", kExample);
  if (::truncate(path.c_str(), kSize) != 0) {
    GTEST_SKIP() << "no sparse file of a terabyte here: " << std::strerror(errno);
  }
  EXPECT_TRUE(
      testing::failsWith([&] { loadInput(path); }, FailureKind::IOError,
                         "errno: " + std::to_string(EFBIG) + " `" + std::strerror(EFBIG) + "`"))
      << "1 TiB";
}

TEST(ConfigReadErrorTest, ReportsErrnoAndItsDescription) {
  // Reading this file from offset 0 touches the unmapped first page, so the read itself fails.
  const int probe = ::open("/proc/self/mem", O_RDONLY);
  // Where opening is forbidden, loadInput() would fail at the open and never reach the read error
  // wanted here.
  if (probe < 0) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  ::close(probe);
  EXPECT_TRUE(testing::failsWith([] { loadInput("/proc/self/mem"); }, FailureKind::IOError,
                                 "errno: " + std::to_string(EIO) + " `" + std::strerror(EIO) + "`"))
      << "EIO";
}

// Cases that break several rules at once pin the order. Size 0 with 999 treasures, population 0
// and 40 bits reports the bits; with 8 bits it reports the population; with population 1 as well,
// the size. Lifetime has no rule, and a negative treasure_count passes.
TEST(ConfigCheckTest, BitsFirstThenPopulationSizeAndTreasures) {
  struct Case {
    std::int64_t size;
    std::int64_t treasure_count;
    std::int64_t lifetime;
    std::int64_t population;
    std::int64_t bits;
    std::string message;  // empty: the configuration passes
  };
  const std::string kBits = "bits in input json must be between 4 and 32 (inclusive).";
  const std::string kPopulation = "population in input json must be at least 1.";
  const std::string kSize = "size in input json must be at least 1.";
  const std::string kTreasures = "treasure_count in input json must be at most size * size.";
  // For the large sizes, 4000000000² is 16 * 10^18, which wrapped to a signed 64-bit number would
  // be negative and refuse even one treasure. From 3037000500 upwards the square exceeds the int64
  // maximum, so any treasure_count fits.
  const Case kCases[] = {
      {20, 10, 100, 200, 8, ""},
      {20, 10, 100, 200, 4, ""},
      {20, 10, 100, 200, 32, ""},
      {20, 10, 100, 200, 3, kBits},
      {20, 10, 100, 200, 33, kBits},
      {20, 10, 100, 200, 0, kBits},
      {20, 10, 100, 200, -1, kBits},
      {20, 10, 100, 200, kMin, kBits},
      {0, 999, 100, 0, 40, kBits},
      {20, 10, 100, 0, 8, kPopulation},
      {20, 10, 100, -5, 8, kPopulation},
      {0, 999, 100, 0, 8, kPopulation},
      {0, 0, 100, 1, 8, kSize},
      {-1, -1, 100, 1, 8, kSize},
      {0, 999, 100, 1, 8, kSize},
      {3, 9, 100, 1, 8, ""},
      {3, 10, 100, 1, 8, kTreasures},
      {1, 1, 100, 1, 8, ""},
      {1, 2, 100, 1, 8, kTreasures},
      {20, -5, 100, 1, 8, ""},
      {20, 10, -1, 1, 8, ""},
      {20, 10, 0, 1, 8, ""},
      {20, 10, kMin, 1, 8, ""},
      // Squares beyond int64 must not wrap round into a small bound.
      {4000000000, 1, 100, 1, 8, ""},
      {3037000500, kMax, 100, 1, 8, ""},
      {kMax, kMax, 100, 1, 8, ""},
      // 3037000499² = 9223372030926249001, the largest square within int64.
      {3037000499, 9223372030926249001, 100, 1, 8, ""},
      {3037000499, 9223372030926249002, 100, 1, 8, kTreasures},
  };
  for (const Case& c : kCases) {
    const Input input{c.size, c.treasure_count, c.lifetime, c.population, "anybit", c.bits};
    const std::string context = "size " + std::to_string(c.size) + ", treasures " +
                                std::to_string(c.treasure_count) + ", population " +
                                std::to_string(c.population) + ", bits " + std::to_string(c.bits);
    if (c.message.empty()) {
      EXPECT_NO_THROW(checkInput(input)) << context;
    } else {
      EXPECT_TRUE(testing::failsWith([&] { checkInput(input); }, FailureKind::Defect, c.message))
          << context;
    }
  }
}

TEST(SeedTest, AcceptedArguments) {
  struct Case {
    std::string argument;
    std::int64_t seed;
  };
  // One optional sign, then a digit, then digits and underscores in any mix, the underscores being
  // dropped: "-1_2__" gives -12. Length alone is no ground for refusal, as the 3000 leading zeros
  // show. The minimum must parse although its magnitude does not fit a positive int64.
  const Case kCases[] = {
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"007", 7},
      {"1_000", 1000},
      {"12_", 12},
      {"1__2", 12},
      {"-1_2__", -12},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"+9_223_372_036_854_775_807", kMax},
      {"-9223372036854775807", kMin + 1},
      {std::string(3000, '0') + "123", 123},
      {"1" + std::string(3000, '_'), 1},
  };
  for (const Case& c : kCases) {
    // The cut to 40 characters only keeps the 3000-character cases from flooding the test's
    // output.
    EXPECT_EQ(parseSeed(c.argument), c.seed) << c.argument.substr(0, 40);
  }
}

TEST(SeedTest, RefusedArguments) {
  const std::string kRange = "Parsed integer outside of valid range";
  struct Case {
    std::string argument;
    std::string message;  // empty: "invalid integer: " + the argument
  };
  // Form is judged over the whole argument before range, so twenty nines followed by x is an
  // invalid integer, not one out of range. 18446744073709551616 and the number after it are 2^64
  // and 2^64 + 1, which would wrap round to 0 and 1 if overflow went unnoticed.
  const Case kCases[] = {
      {"", ""},
      {"_1", ""},
      {"+_1", ""},
      {"-", ""},
      {"+", ""},
      {"--1", ""},
      {"+-1", ""},
      {" 5", ""},
      {"5 ", ""},
      {"0x10", ""},
      {"4.0", ""},
      {"1e3", ""},
      {"1-2", ""},
      {"abc", ""},
      {"\xD9\xA1", ""},  // ARABIC-INDIC DIGIT ONE
      {std::string("1\0", 2), ""},
      {std::string(2999, '1') + "x", ""},
      {"99999999999999999999x", ""},
      {"9223372036854775808", kRange},
      {"-9223372036854775809", kRange},
      {"9_223_372_036_854_775_808", kRange},
      {"18446744073709551616", kRange},
      {"18446744073709551617", kRange},
      {std::string(3000, '9'), kRange},
      {"-" + std::string(3000, '9'), kRange},
  };
  for (const Case& c : kCases) {
    // The invalid-integer message repeats the argument in full, however long, and for an empty
    // argument ends after the colon and blank. The range message leaves the argument out.
    const std::string message = c.message.empty() ? "invalid integer: " + c.argument : c.message;
    EXPECT_TRUE(
        testing::failsWith([&] { parseSeed(c.argument); }, FailureKind::ValueError, message))
        << c.argument.substr(0, 40);
  }
}

}  // namespace
}  // namespace turtles
