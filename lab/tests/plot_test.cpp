// scripts/plot, run for real on CSVs of the built turtles-lab.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "lab_process.hpp"
#include "script_testing.hpp"

namespace turtles::lab {
namespace {

namespace fs = std::filesystem;
using namespace script_testing;
using turtles::testing::fileText;
using turtles::testing::ProcessResult;
using turtles::testing::TempDir;

const std::string kPlot = std::string(TURTLES_SOURCE_DIR) + "/scripts/plot";

// The width and height that a PNG's header gives, or nothing when it is no PNG.
std::optional<std::array<std::uint32_t, 2>> pngSize(const fs::path& path) {
  const std::string bytes = fileText(path);
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    return std::nullopt;
  }
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k)
      value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
    return value;
  };
  return std::array<std::uint32_t, 2>{word(16), word(20)};
}

// A directory with a sweep's CSV of two configurations and a run's stats CSV; skipped without
// matplotlib for /usr/bin/python3.
class PlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shellSucceeds("/usr/bin/python3 -c 'import matplotlib'")) {
      GTEST_SKIP() << "matplotlib is not installed for /usr/bin/python3";
    }
    std::string sweep = "config,seed,generation,mean_score,top_score\n";
    for (const char* config : {"small", "wide"}) {
      for (int seed = 1; seed <= 3; ++seed) {
        for (int g = 0; g < 20; ++g) {
          sweep += std::string(config) + "," + std::to_string(seed) + "," + std::to_string(g) +
                   "," + std::to_string(100 + g * seed) + "," + std::to_string(200 + 2 * g) + "\n";
        }
      }
    }
    writeFile(dir_.path() / "sweep.csv", sweep);
    // A grid's sweep: three conditions of one configuration, a column for the value varied.
    std::string grid = "config,seed,outcome,mutation_rate,generation,mean_score,top_score\n";
    const char* kRates[] = {"0.1", "3/101", "0.01"};
    for (int condition = 0; condition < 3; ++condition) {
      for (int seed = 1; seed <= 2; ++seed) {
        for (int g = 0; g < 10; ++g) {
          grid += "small-g" + std::to_string(condition + 1) + "," + std::to_string(seed) +
                  ",completed," + kRates[condition] + "," + std::to_string(g) + "," +
                  std::to_string(100 + g * condition) + "," + std::to_string(200 + g) + "\n";
        }
      }
    }
    writeFile(dir_.path() / "grid.csv", grid);
    writeFile(dir_.path() / "input.json", kConfigs.at("small"));
    const ProcessResult run =
        runIn(dir_.path(), TURTLES_LAB_BINARY,
              {"run", "--generations", "30", "--seed", "5", "--stats", "stats.csv"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
  }

  TempDir dir_;
};

TEST_F(PlotTest, WritesAPngOfTheRequestedSize) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case kCases[] = {
      // 500 pixels per column plotted, a row of panels each, and 600 per configuration past 2.
      {{"sweep.csv", "-o", "a.png"}, 1200, 1000},
      {{"stats.csv", "-o", "b.png"}, 1200, 1000},
      {{"stats.csv", "-o", "e.png", "--y", "top_score"}, 1200, 500},
      {{"stats.csv", "-o", "f.png", "--y", "sd_score", "mean_steps", "distinct_genomes"},
       1200,
       1500},
      {{"stats.csv", "sweep.csv", "-o", "g.png", "--y", "mean_score"}, 1800, 500},
      {{"sweep.csv", "-o", "c.png", "--width", "640", "--height", "480"}, 640, 480},
      {{"stats.csv", "sweep.csv", "-o", "d.png", "--width", "900", "--height", "1350", "--dpi",
        "150", "--title", "three configurations"},
       900,
       1350},
  };
  for (const Case& c : kCases) {
    const ProcessResult result = runIn(dir_.path(), kPlot, c.args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const auto written =
        pngSize(dir_.path() / *(std::find(c.args.begin(), c.args.end(), "-o") + 1));
    ASSERT_TRUE(written.has_value()) << c.args[0];
    EXPECT_EQ((*written)[0], c.width) << c.args[0];
    EXPECT_EQ((*written)[1], c.height) << c.args[0];
  }
}

TEST_F(PlotTest, BadInputGivesAnErrorAndWritesNoFile) {
  writeFile(dir_.path() / "columns.csv", "generation,top_score\n0,1\n");
  writeFile(dir_.path() / "words.csv", "generation,mean_score,top_score\n0,1,2\n1,two,3\n");
  writeFile(dir_.path() / "empty.csv", "generation,mean_score,top_score\n");
  writeFile(dir_.path() / "again.csv", "generation,mean_score,top_score\n0,1,2\n1,1,2\n1,1,2\n");
  fs::create_directory(dir_.path() / "other");
  fs::copy_file(dir_.path() / "sweep.csv", dir_.path() / "other" / "sweep.csv");
  writeFile(dir_.path() / "nan.csv", "generation,mean_score,top_score\n0,1,2\nnan,1,2\n");
  writeFile(dir_.path() / "cut.csv", "generation,mean_score,top_score\n0,1,2\n1,1\n");
  writeFile(dir_.path() / "unended.csv", "generation,mean_score,top_score\n0,1,2\n1,1,2");
  writeFile(dir_.path() / "latin1.csv", "generation,mean_score,top_score\n0,1,2\xe9\n");
  writeFile(dir_.path() / "bad.json", "{\"size\": 10,\n \"treasure_count\" 5}\n");
  writeFile(dir_.path() / "nocount.json", "{\"size\": 10, \"treasure_count\": 2.5}\n");
  std::string many = "config,seed,generation,mean_score,top_score\n";
  for (int seed = 1; seed <= 21; ++seed) many += "c," + std::to_string(seed) + ",0,1,2\n";
  writeFile(dir_.path() / "many.csv", many);
  writeFile(dir_.path() / "shifty.csv",
            "config,seed,rate,generation,mean_score,top_score\nc,1,1,0,1,2\nc,1,2,1,1,2\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case kCases[] = {
      {{"-o", "out.png"}, 2, "the following arguments are required: csv"},
      {{"sweep.csv", "-o", "out.png", "--width", "0"}, 2, "argument --width"},
      {{"sweep.csv", "-o", "out.png", "--height", "tall"}, 2, "argument --height"},
      {{"sweep.csv", "-o", "out.png", "--colour"}, 2, "unrecognized arguments: --colour"},
      {{"absent.csv", "-o", "out.png"}, 1, "plot: cannot read absent.csv"},
      {{"columns.csv", "-o", "out.png"}, 1, "plot: columns.csv has no column mean_score"},
      {{"words.csv", "-o", "out.png"}, 1, "plot: words.csv line 3 is not a row of numbers"},
      {{"empty.csv", "-o", "out.png"}, 1, "plot: the CSVs hold no rows"},
      {{"again.csv", "-o", "out.png"},
       1,
       "plot: again.csv line 4: generation 1 does not come after 1"},
      {{"sweep.csv", "other/sweep.csv", "-o", "out.png"},
       1,
       "plot: other/sweep.csv and sweep.csv both hold seed 1 of small"},
      {{"sweep.csv", "-o", "absent/out.png"}, 1, "plot: cannot write absent/out.png"},
      // A file named twice, under one name or two, is one run drawn twice.
      {{"stats.csv", "stats.csv", "-o", "out.png"}, 1, "plot: stats.csv is given twice"},
      {{"sweep.csv", "./sweep.csv", "-o", "out.png"},
       1,
       "plot: ./sweep.csv and sweep.csv are the same file"},
      {{"nan.csv", "-o", "out.png"}, 1, "plot: nan.csv line 3: generation 'nan' is not a whole"},
      {{"cut.csv", "-o", "out.png"}, 1, "plot: cut.csv line 3 has 2 fields, the header 3"},
      {{"unended.csv", "-o", "out.png"},
       1,
       "plot: unended.csv line 3 is cut short: the file ends in the middle of a row"},
      {{"latin1.csv", "-o", "out.png"}, 1, "plot: latin1.csv line 2 is not UTF-8 text"},
      {{"sweep.csv", "-o", "out.png", "--y", "p50", "steps"},
       1,
       "sweep.csv has no column p50, steps"},
      {{"sweep.csv", "-o", "out.png", "--y", "seed"},
       1,
       "--y seed: the column seed is not a measure"},
      {{"sweep.csv", "-o", "out.jpg"}, 1, "cannot tell the picture format of out.jpg"},
      {{"stats.csv", "-o", "out.png", "--config", "absent.json"}, 1, "cannot read absent.json"},
      {{"stats.csv", "-o", "out.png", "--config", "bad.json"}, 1, "bad.json line 2 is not JSON"},
      {{"stats.csv", "-o", "out.png", "--config", "columns.csv"},
       1,
       "columns.csv line 1 is not JSON"},
      {{"stats.csv", "-o", "out.png", "--config", "nocount.json"},
       1,
       "nocount.json gives no treasure_count"},
      {{"sweep.csv", "-o", "out.png", "--config", "input.json"},
       1,
       "--config input.json: no configuration input is plotted"},
      {{"many.csv", "-o", "out.png", "--label-seeds"},
       1,
       "--label-seeds tells at most 20 seeds apart, and the CSVs hold 21"},
      {{"sweep.csv", "-o", "out.png", "--smooth", "0"}, 2, "argument --smooth"},
      {{"grid.csv", "-o", "out.png", "--by", "population"},
       1,
       "plot: grid.csv has no column population"},
      {{"grid.csv", "-o", "out.png", "--by", "mutation_rate", "--label-seeds"},
       1,
       "give one of them"},
      {{"shifty.csv", "-o", "out.png", "--by", "rate"},
       1,
       "plot: shifty.csv line 3: rate is 2, where the rows of seed 1 of c before had 1"},
  };
  writeFile(dir_.path() / "out.png", "an earlier picture");
  for (const Case& c : kCases) {
    const ProcessResult result = runIn(dir_.path(), kPlot, c.args);
    EXPECT_EQ(result.exit_status, c.status) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Traceback"), std::string::npos) << result.err;
    EXPECT_EQ(fileText(dir_.path() / "out.png"), "an earlier picture") << c.message;
  }
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".plot-")) << entry.path();
  }
}

// What an output name points at decides how the picture is written: a file is replaced whole
// (through a name of its own beside it, so that two plots at once never share one), a symbolic
// link is followed to the file it names, and a FIFO or a device is written in place, never
// replaced.
TEST_F(PlotTest, AnOutputIsWrittenAsWhatItNames) {
  const fs::path dir = dir_.path();
  const auto isPng = [](const fs::path& path) { return pngSize(path).has_value(); };

  writeFile(dir / "target.png", "an earlier picture");
  fs::permissions(dir / "target.png", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("target.png", dir / "link.png");
  ASSERT_EQ(runIn(dir, kPlot, {"stats.csv", "-o", "link.png"}).exit_status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
  EXPECT_TRUE(isPng(dir / "target.png"));
  EXPECT_EQ(fs::status(dir / "target.png").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write)
      << "a file replaced keeps its permissions";

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string reader =
      "timeout 60 cat " + (dir / "fifo").string() + " >" + (dir / "read.png").string();
  std::FILE* cat = ::popen(reader.c_str(), "r");
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(runIn(dir, kPlot, {"stats.csv", "-o", "fifo"}).exit_status, 0);
  ::pclose(cat);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_TRUE(isPng(dir / "read.png"));

  fs::create_symlink("/dev/null", dir / "null-link");
  EXPECT_EQ(runIn(dir, kPlot, {"stats.csv", "-o", "null-link"}).exit_status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "null-link"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  // A device node of the test's own, where one can be made (as root), stands for /dev/null.
  if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    EXPECT_EQ(runIn(dir, kPlot, {"stats.csv", "-o", "null"}).exit_status, 0);
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
  }

  fs::create_directory(dir / "folder");
  const ProcessResult folder = runIn(dir, kPlot, {"stats.csv", "-o", "folder"});
  EXPECT_EQ(folder.exit_status, 1);
  EXPECT_NE(folder.err.find("plot: cannot write folder: Is a directory"), std::string::npos)
      << folder.err;

  // Two plots at once onto one name: each writes a whole picture, the last one stays.
  const std::string both = "cd " + dir.string() + " && { " + kPlot + " sweep.csv -o same.png & " +
                           kPlot + " stats.csv -o same.png & wait; }";
  EXPECT_EQ(std::system(both.c_str()), 0);
  EXPECT_TRUE(isPng(dir / "same.png"));
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".plot-")) << entry.path();
  }
}

// The words a picture shows, read from its SVG: the legend says what each line is, for a sweep
// and for a single run, and the best possible score appears where the configuration is known.
TEST_F(PlotTest, TheLegendAndLabelsSayWhatIsDrawn) {
  fs::create_directories(dir_.path() / "sweep" / "configs");
  fs::copy_file(dir_.path() / "sweep.csv", dir_.path() / "sweep" / "sweep.csv");
  writeFile(dir_.path() / "sweep" / "configs" / "small.json", kConfigs.at("small"));
  writeFile(dir_.path() / "extinct.csv",
            "config,seed,outcome,generation,mean_score,top_score\n"
            "p,1,completed,0,1,2\np,1,completed,1,1,2\np,2,extinct,0,1,2\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  const Case kCases[] = {
      {{"sweep/sweep.csv"},
       {"median of 3 seeds", "25th to 75th percentile of the seeds", "one seed",
        "best possible: 100 × 5 treasures", "top score", "mean score", ">small<", ">wide<"},
       {"seed 1", "rolling median"}},
      {{"sweep.csv", "--label-seeds", "--smooth", "5", "--y", "mean_score"},
       {"seed 1", "seed 2", "seed 3", "median of 3 seeds", "mean score, rolling median of 5"},
       {"one seed", "best possible", "top score"}},
      {{"stats.csv", "--config", "input.json", "--y", "top_score", "distinct_genomes"},
       {">stats.csv<", "best possible: 100 × 5 treasures", "distinct genomes"},
       {"median", "percentile", "one seed", "seed"}},
      {{"extinct.csv"}, {"population died out", "median of 2 seeds"}, {"best possible"}},
      {{"sweep.csv"}, {"median of 3 seeds"}, {"population died out"}},
      {{"grid.csv", "--by", "mutation_rate"},
       {"by mutation_rate", "mutation_rate = 0.01: median of 2 runs",
        "mutation_rate = 3/101: median of 2 runs", "mutation_rate = 0.1: median of 2 runs",
        "25th to 75th percentile of the runs"},
       {"one seed", ">small-g1<"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "words.svg"});
    const ProcessResult result = runIn(dir_.path(), kPlot, args);
    ASSERT_EQ(result.exit_status, 0) << c.args[0] << ": " << result.err;
    const std::string svg = fileText(dir_.path() / "words.svg");
    ASSERT_NE(svg.find("<svg"), std::string::npos) << c.args[0];
    for (const std::string& text : c.shown) {
      EXPECT_NE(svg.find(text), std::string::npos) << c.args[0] << ": " << text;
    }
    for (const std::string& text : c.not_shown) {
      EXPECT_EQ(svg.find(text), std::string::npos) << c.args[0] << ": " << text;
    }
  }
  // The bands of --by are in the order of their values, 3/101 a fraction.
  ASSERT_EQ(
      runIn(dir_.path(), kPlot, {"grid.csv", "--by", "mutation_rate", "-o", "by.svg"}).exit_status,
      0);
  const std::string by = fileText(dir_.path() / "by.svg");
  EXPECT_LT(by.find("= 0.01:"), by.find("= 3/101:"));
  EXPECT_LT(by.find("= 3/101:"), by.find("= 0.1:"));
  ASSERT_EQ(runIn(dir_.path(), kPlot, {"stats.csv", "-o", "scores.PDF"}).exit_status, 0);
  EXPECT_TRUE(fileText(dir_.path() / "scores.PDF").starts_with("%PDF-"));
}
// Files that no statistics CSV is: a device or a file too large for memory is refused before it is
// read, and the picture never replaces one of its own inputs, under its name or through a link.
// Within a bounded address space, a script that read on would fail with a traceback.
TEST_F(PlotTest, HostileFilesAreRefusedBeforeTheyAreRead) {
  fs::copy_file(dir_.path() / "stats.csv", dir_.path() / "s.png");
  fs::create_symlink("stats.csv", dir_.path() / "link.png");
  makeHugeFile(dir_.path() / "huge.csv");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"/dev/zero", "-o", "out.png"}, "plot: cannot read /dev/zero: not a file of text"},
      {{"stats.csv", "--config", "/dev/urandom", "-o", "out.png"},
       "plot: cannot read /dev/urandom: not a file of text"},
      {{"huge.csv", "-o", "out.png"}, "plot: huge.csv is too large to read: 1099511627776 bytes"},
      {{"s.png", "-o", "s.png"}, "plot: s.png is an input of the picture: give the picture"},
      {{"stats.csv", "-o", "link.png"}, "plot: link.png is an input of the picture (stats.csv)"},
  };
  const std::string stats = fileText(dir_.path() / "stats.csv");
  for (const Case& c : kCases) expectRefused(dir_.path(), kPlot, c.args, c.message);
  EXPECT_TRUE(fileText(dir_.path() / "s.png") == stats) << "s.png was replaced";
  EXPECT_TRUE(fileText(dir_.path() / "stats.csv") == stats) << "stats.csv was replaced";
  EXPECT_FALSE(fs::exists(dir_.path() / "out.png"));
}

// What a file or the command line names is drawn as it is written, dollar signs and all, though
// matplotlib would read the text between two of them as mathematics; a CSV that a spreadsheet
// saved with a byte-order mark is read as the CSV it is.
TEST_F(PlotTest, NamesAreDrawnAsTheyAreWritten) {
  fs::copy_file(dir_.path() / "stats.csv", dir_.path() / "x$^$y.csv");
  writeFile(dir_.path() / "bom.csv", "\xef\xbb\xbf" + fileText(dir_.path() / "stats.csv"));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const Case kCases[] = {
      {{"x$^$y.csv", "--title", "$\\frac$ of a run"}, {"x$^$y.csv", "$\\frac$ of a run"}},
      {{"bom.csv", "--y", "top_score"}, {">bom.csv<", "top score"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "names.svg"});
    const ProcessResult result = runIn(dir_.path(), kPlot, args);
    ASSERT_EQ(result.exit_status, 0) << c.args[0] << ": " << result.err;
    const std::string svg = fileText(dir_.path() / "names.svg");
    for (const std::string& text : c.shown) {
      EXPECT_NE(svg.find(text), std::string::npos) << c.args[0] << ": " << text;
    }
  }
}

}  // namespace
}  // namespace turtles::lab
