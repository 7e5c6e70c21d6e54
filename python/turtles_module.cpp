// The Python module `turtles`: runs of the library driven from Python, their populations as
// NumPy arrays and their statistics as dicts and pandas frames. A thin layer: every rule of a run
// is the library's, and this file only turns values into Python's and back.
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/landscape.hpp"
#include "commands/listing.hpp"
#include "commands/trace.hpp"
#include "config.hpp"
#include "driver.hpp"
#include "instruction_sets/any_bit.hpp"
#include "map_type.hpp"
#include "options/configuration.hpp"
#include "options/settings.hpp"
#include "outputs/records.hpp"
#include "running/stepped_run.hpp"
#include "runtime/failure.hpp"
#include "runtime/memory.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace turtles::python {

namespace {

using lab::StatisticsRow;
using lab::SteppedRun;

// The exception class of each failure kind, by the kind's place in kFailureKinds. The
// references are kept for the life of the process: released at its exit, they would be released
// after the interpreter that they belong to.
std::vector<PyObject*>& exceptionClasses() {
  static std::vector<PyObject*> classes;
  return classes;
}

// Makes turtles.Error and a class for every kind under it. A kind named after a Python built-in
// derives from the built-in too, so that `except KeyError` catches it; the text of every one is
// the message alone (a plain KeyError would put it in quotes).
void addExceptions(py::module_& module) {
  // Runs in the module's own dictionary, which is how the class becomes the attribute `Error` read
  // back below.
  py::exec(R"(
class Error(Exception):
    """A failure of turtles: its class is the failure's kind, its text the message."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""
)",
           module.attr("__dict__"));
  const py::object base = module.attr("Error");
  base.attr("__module__") = "turtles";
  const py::module_ builtins = py::module_::import("builtins");
  // Python's `type`, called with a name, bases and a dict, makes a new class at run time.
  const py::object type = builtins.attr("type");
  for (const FailureKind kind : kFailureKinds) {
    const std::string name(failureKindName(kind));
    // Error has to come first among the bases: Python looks methods up in that order, so its
    // __str__ is found before that of the built-in. A kind named KeyError gets the bases (Error,
    // KeyError).
    py::tuple bases = py::hasattr(builtins, name.c_str())
                          ? py::make_tuple(base, builtins.attr(name.c_str()))
                          : py::make_tuple(base);
    py::object cls = type(name, bases,
                          py::dict("__module__"_a = "turtles",
                                   "__doc__"_a = "The failure kind " + name + " of turtles."));
    module.attr(name.c_str()) = cls;
    // The added reference keeps the class alive after `cls` goes out of scope. Classes are
    // appended in the order of kFailureKinds, and the translator finds them by that index.
    exceptionClasses().push_back(cls.inc_ref().ptr());
  }
}

// Run.phylogeny(format="dendropy"): the tree that scripts/phylogeny writes as Newick by default,
// built from the frame. DendroPy is imported only when a tree is asked for, so that the module
// needs it no more than the rest of the lab does.
void addPhylogenyTree(py::module_& module) {
  py::exec(R"py(
def _phylogeny_tree(frame):
    try:
        import dendropy
    except ImportError as error:
        raise ImportError("Run.phylogeny(format='dendropy') needs DendroPy, which this Python "
                          "cannot import: install it (Debian's python3-dendropy, which "
                          "scripts/install-deps installs, or pip install DendroPy)") from error
    taxa = {}
    for taxon, ancestors, origin, destruction in zip(frame["id"], frame["ancestor_list"],
                                                     frame["origin_time"],
                                                     frame["destruction_time"].isna()):
        inside = ancestors.strip()[1:-1].strip()
        taxa[int(taxon)] = (int(inside) if inside else None, int(origin), bool(destruction))
    kept = set()
    for taxon, (_, _, alive) in taxa.items():
        while alive and taxon is not None and taxon not in kept:
            kept.add(taxon)
            taxon = taxa[taxon][0]
    namespace = dendropy.TaxonNamespace()
    tree = dendropy.Tree(taxon_namespace=namespace, is_rooted=True)
    nodes = {}
    # Ids are the order of birth: a parent is made before its children.
    for taxon in sorted(kept):
        parent, origin, alive = taxa[taxon]
        node = dendropy.Node(label=str(taxon))
        (tree.seed_node if parent is None else nodes[parent]).add_child(node)
        node.edge.length = origin - (0 if parent is None else taxa[parent][1])
        nodes[taxon] = node
    for taxon, node in nodes.items():
        if node.is_leaf():
            node.taxon = namespace.require_taxon(label=str(taxon))
            node.label = None
        elif taxa[taxon][2]:
            # A living turtle with descendants is also a leaf of its own, of length 0.
            leaf = dendropy.Node(taxon=namespace.require_taxon(label=str(taxon)))
            node.add_child(leaf)
            leaf.edge.length = 0
    tree.suppress_unifurcations()
    return tree
)py",
           module.attr("__dict__"));
}

// Only a Failure is caught here. Any other exception leaves the lambda again, which pybind11 takes
// as the sign to try the next translator, so its own exception types keep their usual Python
// classes.
void translateFailures() {
  // pybind11's translators take the exception by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const Failure& failure) {
      for (std::size_t k = 0; k < std::size(kFailureKinds); ++k) {
        if (kFailureKinds[k] == failure.kind()) {
          // Python builds the exception from the class and this text, which becomes args[0], the
          // value that Error.__str__ returns.
          PyErr_SetObject(exceptionClasses()[k], py::str(failure.message()).ptr());
          return;
        }
      }
    }
  });
}

// A configuration and its text, from a dict of the values, the text of a JSON object, or a path
// to a file.
struct Configuration {
  Input input;
  std::string text;
  std::string name = "the configuration";  // a file's path
};

// An integer of any type that operator.index takes (a NumPy int64, say), as a Python int; bool,
// which operator.index takes too, is refused as the rest of the module refuses it.
std::optional<py::int_> indexOf(const py::handle& value) {
  if (py::isinstance<py::bool_>(value) || !PyIndex_Check(value.ptr())) return std::nullopt;
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::int_>(index);
}

Configuration configurationFrom(const py::object& config) {
  Configuration configuration;
  if (py::isinstance<py::dict>(config)) {
    // json.dumps knows only Python's own ints; a NumPy integer goes through operator.index.
    const py::cpp_function as_int([](const py::handle& value) -> py::object {
      if (std::optional<py::int_> index = indexOf(value)) return *index;
      throw py::type_error("a configuration value must be an int, a str or None, not " +
                           py::str(py::type::of(value).attr("__name__")).cast<std::string>());
    });
    configuration.text =
        py::module_::import("json").attr("dumps")(config, "default"_a = as_int).cast<std::string>();
    configuration.input = parseInput(configuration.text);
    return configuration;
  }
  const py::object os = py::module_::import("os");
  if (py::isinstance<py::str>(config)) {
    std::string text = config.cast<std::string>();
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] == '{') {
      configuration.input = parseInput(text);
      configuration.text = std::move(text);
      return configuration;
    }
    // Not a file's name: the text of a JSON value other than an object.
    if (first != std::string::npos && text[first] == '[') {
      throw py::value_error(
          "config is the text of a JSON array; a configuration is a JSON object (a dict, the "
          "text of a JSON object, or a path)");
    }
  } else if (!py::isinstance(config, os.attr("PathLike"))) {
    throw py::type_error("config must be a dict, the text of a JSON object or a path");
  }
  configuration.name = os.attr("fspath")(config).cast<std::string>();
  configuration.input = loadInput(configuration.name, configuration.text);
  return configuration;
}

// The same, with a key that no configuration has (which turtles ignores) told of as a
// UserWarning, or, when `strict`, refused with a ValueError.
Configuration configurationOf(const py::object& config, bool strict) {
  Configuration configuration = configurationFrom(config);
  for (const std::string& note : lab::unknownKeyNotes(configuration.text, configuration.name)) {
    if (strict) raise(FailureKind::ValueError, note);
    const std::string warning = note + "; it is ignored (strict=True refuses it)";
    if (PyErr_WarnEx(PyExc_UserWarning, warning.c_str(), 1) != 0) throw py::error_already_set();
  }
  return configuration;
}

Input inputOf(const py::object& config, bool strict) {
  return configurationOf(config, strict).input;
}

// A seed: an int, or a text as turtles reads its argument; None for the clock's.
std::int64_t seedOf(const py::object& seed) {
  if (seed.is_none()) return clockSeed();
  if (py::isinstance<py::str>(seed)) return parseSeed(seed.cast<std::string>());
  if (std::optional<py::int_> index = indexOf(seed)) {
    return parseSeed(py::str(index->ptr()).cast<std::string>());
  }
  throw py::type_error("seed must be an int or a str");
}

// A keyword's value as the text that --set would take: a str as it is, an int or a Fraction as
// str() writes it, a float as repr() does (the shortest text that reads back to it).
std::string settingText(const py::handle& value) {
  if (py::isinstance<py::bool_>(value)) throw py::type_error("a parameter is no bool");
  if (py::isinstance<py::str>(value)) return value.cast<std::string>();
  if (py::isinstance<py::float_>(value)) return py::repr(value).cast<std::string>();
  const py::object fraction = py::module_::import("fractions").attr("Fraction");
  if (py::isinstance<py::int_>(value) || py::isinstance(value, fraction)) {
    return py::str(value).cast<std::string>();
  }
  throw py::type_error("a parameter is a str, an int, a float or a fractions.Fraction, not " +
                       py::type::of(value).attr("__name__").cast<std::string>());
}

py::dict configDict(const Input& input) {
  py::dict dict;
  for (const ConfigurationKey& key : configurationKeys()) {
    const py::str name(key.name.data(), key.name.size());
    if (key.integer != nullptr) {
      dict[name] = input.*key.integer;
    } else {
      dict[name] = input.*key.text;
    }
  }
  return dict;
}

py::dict statisticsDict(const std::vector<lab::StatisticsValue>& values) {
  py::dict dict;
  const std::span<const lab::StatisticsColumn> columns = lab::statisticsColumns();
  for (std::size_t k = 0; k < columns.size(); ++k) {
    dict[py::str(columns[k].name.data(), columns[k].name.size())] =
        std::visit([](auto v) -> py::object { return py::cast(v); }, values[k]);
  }
  return dict;
}

py::dict statisticsDict(const StatisticsRow& row) {
  std::vector<lab::StatisticsValue> values;
  for (const lab::StatisticsColumn& column : lab::statisticsColumns()) {
    values.push_back(column.value(row));
  }
  py::dict dict = statisticsDict(values);
  if (row.diversity) {
    for (const lab::StatisticsColumn& column : lab::diversityColumns()) {
      dict[py::str(column.name.data(), column.name.size())] =
          std::visit([](auto v) -> py::object { return py::cast(v); }, column.value(row));
    }
  }
  return dict;
}

// A genome given from Python for a run of `bits`: any sequence or array of integers. A word that
// no int64 holds (a uint64 above 2^63 − 1, a Python int of any size) is named as it was given,
// never as the number that a cast to int64 makes of it.
std::vector<std::int64_t> wordsOf(const py::object& genome, std::int64_t bits) {
  const auto refuse = [bits](std::size_t k, const std::string& word) {
    raise(FailureKind::ValueError, "word " + std::to_string(k) + " of the genome, " + word +
                                       ", is not a word of " + std::to_string(bits) +
                                       " bits (0 … " +
                                       std::to_string(anybitGeometry(bits).word_mask) + ")");
  };
  // A sequence that is no array is taken item by item: NumPy would guess a float64 array for a
  // list that mixes small ints with one beyond int64, and lose its digits.
  const py::array array = py::isinstance<py::array>(genome)
                              ? py::array::ensure(genome)
                              : py::array::ensure(py::module_::import("numpy").attr("asarray")(
                                    genome, "dtype"_a = "O"));
  const char kind = array ? array.dtype().kind() : '?';
  if (!array || array.ndim() != 1 || (kind != 'i' && kind != 'u' && kind != 'O')) {
    throw py::type_error("a genome must be a one-dimensional sequence of integers");
  }
  std::vector<std::int64_t> words;
  words.reserve(static_cast<std::size_t>(array.size()));
  if (kind == 'O') {
    // Integers too large for NumPy's own types.
    for (const py::handle item : py::iterable(array)) {
      const std::optional<py::int_> index = indexOf(item);
      if (!index) throw py::type_error("a genome must be a one-dimensional sequence of integers");
      int overflow = 0;
      const long long word = PyLong_AsLongLongAndOverflow(index->ptr(), &overflow);
      if (overflow != 0) refuse(words.size(), py::str(index->ptr()).cast<std::string>());
      words.push_back(word);
    }
    return words;
  }
  if (kind == 'u' && array.itemsize() == 8) {
    const auto wide = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>(array);
    for (py::ssize_t k = 0; k < wide.size(); ++k) {
      const std::uint64_t word = wide.data()[k];
      if (word > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        refuse(static_cast<std::size_t>(k), std::to_string(word));
      }
      words.push_back(static_cast<std::int64_t>(word));
    }
    return words;
  }
  const auto narrow = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(array);
  return {narrow.data(), narrow.data() + narrow.size()};
}

// The walk of a turtle as (n, 2) int32 rows of x and y.
py::array_t<std::int32_t> walkOf(const Turtle& turtle) {
  // Bounded by the shorter list, since the accessor below does not check its indices. A walk from
  // (5, 5) to (5, 6) gives the rows [5, 5] and [5, 6].
  const std::size_t n = std::min(turtle.path_x.size(), turtle.path_y.size());
  py::array_t<std::int32_t> walk({static_cast<py::ssize_t>(n), py::ssize_t{2}});
  auto cells = walk.mutable_unchecked<2>();
  for (std::size_t k = 0; k < n; ++k) {
    cells(k, 0) = turtle.path_x[k];
    cells(k, 1) = turtle.path_y[k];
  }
  return walk;
}

// A run from Python: the run, and a lock so that only one thread steps it or reads it at a time.
struct PythonRun {
  // Set by both ways of making a Run, the constructor and unpickling, before Python gets the
  // object, so the methods use it without a test for null.
  std::unique_ptr<SteppedRun> run;
  std::mutex mutex;

  // The lock, waited for without the interpreter's lock, which a step in another thread does
  // not need.
  std::unique_lock<std::mutex> lock() {
    // The mutex is tried first, so the interpreter's lock is given up only when another thread
    // holds the run. Waiting with it in hand could block both threads for good: History::next
    // takes it back while still holding the mutex. For the same reason, getting it back at the end
    // of the inner block works only as long as no thread waits for this mutex with the
    // interpreter's lock held.
    std::unique_lock<std::mutex> held(mutex, std::defer_lock);
    if (!held.try_lock()) {
      py::gil_scoped_release free;
      held.lock();
    }
    return held;
  }
};

// The population at one moment, copied into arrays that stay as they are when the run goes on.
struct PopulationArrays {
  py::array scores;
  py::array steps;
  py::array genomes;
  py::object ids;  // None for a run without ids
  py::object parents;
};

// Word must be the type in which the genomes store their words, since the rows are filled by
// copying bytes, and each genome must hold at least `length` words. A new array is contiguous, so
// advancing `out` by `length` moves it to the next row.
template <typename Word>
py::array genomeArray(const Population& turtles, std::size_t length) {
  py::array_t<Word> genomes(
      {static_cast<py::ssize_t>(turtles.size()), static_cast<py::ssize_t>(length)});
  Word* out = genomes.mutable_data();
  for (const TurtleRef& turtle : turtles) {
    std::memcpy(out, turtle->instructions.data<Word>(), length * sizeof(Word));
    out += length;
  }
  return genomes;
}

PopulationArrays populationOf(PythonRun& self) {
  const auto held = self.lock();
  const Population& turtles = self.run->scoredPopulation();
  const auto count = static_cast<py::ssize_t>(turtles.size());
  py::array_t<std::int64_t> scores(count);
  py::array_t<std::int64_t> steps(count);
  for (py::ssize_t k = 0; k < count; ++k) {
    scores.mutable_at(k) = turtles[k]->score;
    steps.mutable_at(k) = turtles[k]->steps;
  }
  py::object ids = py::none();
  py::object parents = py::none();
  if (self.run->hasIds()) {
    py::array_t<std::int64_t> born_ids(count);
    py::array_t<std::int64_t> born_parents(count);
    for (py::ssize_t k = 0; k < count; ++k) {
      const lab::HistoryRecorder::Ids born = self.run->idsOf(*turtles[k]);
      born_ids.mutable_at(k) = born.id;
      born_parents.mutable_at(k) = born.parent;
    }
    ids = std::move(born_ids);
    parents = std::move(born_parents);
  }
  const Input& input = self.run->input();
  const std::size_t length = anybitGeometry(input.bits).length;
  // The copy of every genome, as large as the population's own.
  requireMemory(saturatingProduct(saturatingProduct(turtles.size(), length),
                                  Genome::bytesPerWord(input.bits)));
  py::array genomes = Genome::narrowFor(input.bits) ? genomeArray<std::uint16_t>(turtles, length)
                                                    : genomeArray<std::uint32_t>(turtles, length);
  return {std::move(scores), std::move(steps), std::move(genomes), std::move(ids),
          std::move(parents)};
}

// The map's side and treasures.
struct MapArrays {
  std::int64_t size = 0;
  py::array treasures;
};

// Takes no lock itself, and the `map` property calls it without one, which is right only while no
// step changes the run's map or input.
MapArrays mapOf(const SteppedRun& run) {
  const std::vector<Location> cells = getTreasures(run.map());
  py::array_t<std::int64_t> treasures({static_cast<py::ssize_t>(cells.size()), py::ssize_t{2}});
  auto at = treasures.mutable_unchecked<2>();
  for (std::size_t k = 0; k < cells.size(); ++k) {
    at(k, 0) = cells[k].x;
    at(k, 1) = cells[k].y;
  }
  return {run.input().size, std::move(treasures)};
}

// The signal handlers of Python, run between generations of a long step. Python runs them only
// in its main thread and with the interpreter's lock, which a step does without; so a step in
// the main thread takes the lock for them every 20 ms (a step in another thread never needs to).
// A handler that raises (SIGINT's KeyboardInterrupt) ends the step there, the run at the
// boundary of a generation, and the step raises its exception.
class SignalCheck {
 public:
  // With the interpreter's lock.
  SignalCheck() {
    const py::module_ threading = py::module_::import("threading");
    main_thread_ = threading.attr("current_thread")().is(threading.attr("main_thread")());
  }

  lab::SteppedRun::StopCheck check() {
    if (!main_thread_) return {};
    return [this] {
      const auto now = std::chrono::steady_clock::now();
      if (now - last_ < std::chrono::milliseconds(20)) return false;
      last_ = now;
      const py::gil_scoped_acquire interpreter;
      interrupted_ = PyErr_CheckSignals() != 0;
      return interrupted_;
    };
  }

  // With the interpreter's lock: the handler's exception, once the step has ended.
  void raiseIfInterrupted() const {
    if (interrupted_) throw py::error_already_set();
  }

 private:
  bool main_thread_ = false;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  bool interrupted_ = false;
};

// run.history(): steps to each recorded generation in turn and yields its statistics.
struct History {
  py::object owner;  // the Run, kept alive while its history is read
  PythonRun* run;
  lab::Cadence cadence;
  bool ended = false;

  py::dict next() {
    if (ended) throw py::stop_iteration();
    const auto held = run->lock();
    const bool ended_before = run->run->ended();
    bool stepped = false;
    SignalCheck signals;
    try {
      py::gil_scoped_release free;
      stepped = run->run->stepToRecorded(cadence, signals.check());
    } catch (const Failure& failure) {
      // A population that died out ends the history with the row of its last generation, as the
      // lab's record ends; the run's outcome says why.
      if (ended_before || run->run->outcome() != RunOutcome::Extinct || !run->run->statistics()) {
        throw;
      }
      ended = true;
      return statisticsDict(*run->run->statistics());
    }
    signals.raiseIfInterrupted();
    if (!stepped) throw py::stop_iteration();
    return statisticsDict(*run->run->statistics());
  }
};

py::list traceRows(const py::object& genome, const py::object& seed, const py::object& config,
                   bool strict) {
  const Input input = inputOf(config, strict);
  const std::int64_t run_seed = seedOf(seed);
  checkInput(input);
  const std::vector<std::int64_t> words = wordsOf(genome, input.bits);
  const std::vector<std::uint32_t> checked = lab::genomeOfWords(words, input.bits);
  const Map map = lab::mapOfRun(input, run_seed);
  const std::size_t treasures = getTreasures(map).size();
  const AnybitGeometry geometry = anybitGeometry(input.bits);
  py::list rows;
  lab::replayRun(input, map, checked, [&](const lab::TraceStep& step) {
    rows.append(py::dict("step"_a = step.step, "pc"_a = step.pc, "word"_a = step.word,
                         "instruction"_a = lab::describeWord(step.word, geometry), "x"_a = step.x,
                         "y"_a = step.y, "found"_a = step.found,
                         "event"_a = lab::traceEventText(step, input, treasures)));
  });
  return rows;
}

py::dict evaluate(const py::object& genome, const py::object& seed, const py::object& config,
                  bool strict) {
  const Input input = inputOf(config, strict);
  const std::int64_t run_seed = seedOf(seed);
  checkInput(input);
  const std::vector<std::uint32_t> checked =
      lab::genomeOfWords(wordsOf(genome, input.bits), input.bits);
  const Turtle turtle =
      lab::replayRun(input, lab::mapOfRun(input, run_seed), checked, [](const lab::TraceStep&) {});
  return py::dict("score"_a = turtle.score, "steps"_a = turtle.steps, "path"_a = walkOf(turtle));
}

// The landscape as a frame of turtles-lab landscape's columns, its summary in the frame's attrs.
py::object landscapeFrame(const py::object& config, const py::object& seed,
                          const py::object& genome, std::int64_t budget, std::uint64_t sample_seed,
                          bool knockouts, int threads, bool strict) {
  const Input input = inputOf(config, strict);
  const std::int64_t run_seed = seedOf(seed);
  checkInput(input);
  const std::vector<std::uint32_t> checked =
      lab::genomeOfWords(wordsOf(genome, input.bits), input.bits);
  lab::Landscape landscape;
  {
    py::gil_scoped_release free;
    landscape = lab::mutationalLandscape(input, lab::mapOfRun(input, run_seed), checked,
                                         {budget, sample_seed, knockouts, threads});
  }
  const auto rows = static_cast<py::ssize_t>(landscape.mutants.size());
  py::array_t<std::uint32_t> site(rows), old_word(rows), new_word(rows);
  py::array_t<std::int64_t> score(rows), steps(rows), delta(rows);
  for (py::ssize_t k = 0; k < rows; ++k) {
    const lab::Mutant& mutant = landscape.mutants[static_cast<std::size_t>(k)];
    site.mutable_at(k) = mutant.site;
    old_word.mutable_at(k) = mutant.old_word;
    new_word.mutable_at(k) = mutant.new_word;
    score.mutable_at(k) = mutant.score;
    steps.mutable_at(k) = mutant.steps;
    delta.mutable_at(k) = mutant.delta;
  }
  py::object frame = py::module_::import("pandas").attr("DataFrame")(
      py::dict("site"_a = site, "old"_a = old_word, "new"_a = new_word, "score"_a = score,
               "steps"_a = steps, "delta"_a = delta));
  const lab::LandscapeSummary summary = lab::summarize(landscape);
  frame.attr("attrs") =
      py::dict("score"_a = landscape.score, "steps"_a = landscape.steps,
               "values_per_site"_a = landscape.values_per_site,
               "other_values"_a = landscape.other_values, "sampled"_a = landscape.sampled,
               "robustness"_a = summary.robustness, "never_executed"_a = summary.never_executed);
  return frame;
}

// The genome array of a width: uint16 up to 16 bits, uint32 above, as the population gives.
template <typename Word>
py::array wordArray(const std::vector<std::uint32_t>& words) {
  py::array_t<Word> array(static_cast<py::ssize_t>(words.size()));
  for (std::size_t k = 0; k < words.size(); ++k) array.mutable_at(k) = static_cast<Word>(words[k]);
  return array;
}

// turtles.assemble: one instruction's text to its word, or texts to an array of words.
py::object assemble(const py::object& text, std::int64_t bits) {
  if (py::isinstance<py::str>(text)) {
    return py::int_(lab::assembleWord(text.cast<std::string>(), bits));
  }
  if (!py::isinstance<py::iterable>(text) || py::isinstance<py::bytes>(text)) {
    throw py::type_error("assemble takes an instruction's text or a sequence of them");
  }
  std::vector<std::uint32_t> words;
  for (const py::handle item : text) {
    if (!py::isinstance<py::str>(item)) {
      throw py::type_error("assemble takes an instruction's text or a sequence of them");
    }
    words.push_back(lab::assembleWord(item.cast<std::string>(), bits));
  }
  anybitGeometry(bits);  // an empty sequence's width is checked too
  return Genome::narrowFor(bits) ? wordArray<std::uint16_t>(words)
                                 : wordArray<std::uint32_t>(words);
}

// turtles.disassemble: a word's instruction as the listings show it, or a list for a genome.
py::object disassemble(const py::object& words, std::int64_t bits) {
  const AnybitGeometry geometry = anybitGeometry(bits);
  const auto refuse = [&](const std::string& word) {
    raise(FailureKind::ValueError, word + " is not a word of " + std::to_string(bits) +
                                       " bits (0 … " + std::to_string(geometry.word_mask) + ")");
  };
  const auto text = [&](std::int64_t word) {
    if (word < 0 || static_cast<std::uint64_t>(word) > geometry.word_mask) {
      refuse(std::to_string(word));
    }
    return lab::describeWord(static_cast<std::uint32_t>(word), geometry);
  };
  if (py::isinstance<py::bool_>(words)) throw py::type_error("a word is an integer");
  // One word: a Python int or a NumPy integer, such as an element of a genome array.
  if (py::isinstance<py::int_>(words) ||
      py::isinstance(words, py::module_::import("numpy").attr("integer"))) {
    const py::int_ index = *indexOf(words);
    int overflow = 0;
    const long long word = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0) refuse(py::str(index.ptr()).cast<std::string>());
    return py::str(text(word));
  }
  py::list texts;
  for (const std::int64_t word : wordsOf(words, bits)) texts.append(text(word));
  return texts;
}

std::string reprOf(PythonRun& self) {
  const auto held = self.lock();
  const SteppedRun& run = *self.run;
  const py::object config = py::repr(configDict(run.input()));
  return "<turtles.Run seed=" + std::to_string(run.seed()) +
         " generation=" + std::to_string(run.generation()) + (run.ended() ? " ended" : "") +
         " config=" + config.cast<std::string>() + ">";
}

}  // namespace

}  // namespace turtles::python

PYBIND11_MODULE(turtles, module) {
  using namespace turtles;
  using namespace turtles::python;
  module.doc() =
      "Runs of turtles driven from Python: step a run, look at its population as NumPy arrays, "
      "change genomes between generations, and read its statistics as dicts or pandas frames.";
  addExceptions(module);
  addPhylogenyTree(module);
  translateFailures();
  // Memory that a run cannot have raises turtles.MemoryError (a MemoryError) and leaves the
  // interpreter alive, where turtles would end.
  raiseOutOfMemory(true);

  py::tuple columns;
  {
    py::list names;
    for (const lab::StatisticsColumn& column : lab::statisticsColumns()) {
      names.append(py::str(column.name.data(), column.name.size()));
    }
    columns = py::tuple(names);
  }
  module.attr("STATISTICS_COLUMNS") = columns;
  {
    py::list names;
    for (const lab::StatisticsColumn& column : lab::diversityColumns()) {
      names.append(py::str(column.name.data(), column.name.size()));
    }
    module.attr("DIVERSITY_COLUMNS") = py::tuple(names);
  }
  module.attr("__version__") = TURTLES_VERSION;

  py::class_<PopulationArrays>(module, "Population",
                               "The population at the moment it was asked for, in population "
                               "order. The arrays are copies: later steps leave them as they are, "
                               "and writing to them changes nothing in the run.")
      .def_readonly("scores", &PopulationArrays::scores, "Each turtle's score, int64.")
      .def_readonly("steps", &PopulationArrays::steps, "Each turtle's steps, int64.")
      .def_readonly("genomes", &PopulationArrays::genomes,
                    "The genomes, population x words: uint16 up to 16 bits, uint32 above.")
      .def_readonly("ids", &PopulationArrays::ids,
                    "Each turtle's id, int64: its place in the order of birth, as turtles-lab "
                    "run --population and --phylogeny give it. None for a run taken from the "
                    "checkpoint of a turtles-lab run that kept no history.")
      .def_readonly("parents", &PopulationArrays::parents,
                    "The id of each turtle's parent, int64; -1 for a turtle of generation 0. None "
                    "when ids is None.")
      .def(
          "__len__", [](const PopulationArrays& p) { return p.scores.shape(0); },
          "The number of turtles.");

  py::class_<MapArrays>(module, "Map", "The run's map, built once from the seed and never changed.")
      .def_readonly("size", &MapArrays::size, "The side of the playing area.")
      .def_readonly("treasures", &MapArrays::treasures,
                    "The treasure cells as (k, 2) int64 rows of x and y, in row-major order.");

  py::class_<History>(module, "History",
                      "What Run.history gives: an iterator that steps its run to each generation "
                      "it records and yields that generation's statistics.")
      .def(
          "__iter__", [](History& self) -> History& { return self; }, "The iterator itself.")
      .def("__next__", &History::next,
           "Steps the run to the next generation recorded and gives its statistics, a dict of "
           "STATISTICS_COLUMNS; StopIteration when none is left.");

  py::class_<PythonRun>(module, "Run",
                        "A run of turtles: Run(config, seed=None, strict=False, diversity=False), "
                        "config a dict of the six values, the text of a JSON object or a path; "
                        "seed an int or a str as turtles reads its argument, None for the "
                        "clock's. A key that no configuration has is ignored with a UserWarning, "
                        "refused with ValueError when strict. With diversity, the statistics have "
                        "DIVERSITY_COLUMNS too, as turtles-lab run --diversity writes them. "
                        "Keyword arguments set evolution parameters (and configuration values) by "
                        "the names and checks of turtles-lab run --set: Run(config, 42, "
                        "mutation_rate=0.05) or mutation_rate='1/20' or fractions.Fraction(1, 20); "
                        "an unknown name raises ValueError with the name meant.")
      .def(py::init([](const py::object& config, const py::object& seed, bool strict,
                       bool diversity, const py::kwargs& settings) {
             Configuration configuration = configurationOf(config, strict);
             const std::int64_t run_seed = seedOf(seed);
             EvolutionParameters parameters;
             for (const auto& [name, value] : settings) {
               lab::applySetting(configuration.input, parameters,
                                 py::str(name).cast<std::string>() + "=" + settingText(value));
             }
             auto self = std::make_unique<PythonRun>();
             self->run = std::make_unique<lab::SteppedRun>(
                 run_seed, configuration.input, std::move(configuration.text), parameters);
             if (diversity) self->run->measureDiversity();
             return self;
           }),
           "config"_a, "seed"_a = py::none(), "strict"_a = false, "diversity"_a = false)
      .def(py::pickle(
          [](PythonRun& self) {
            const auto held = self.lock();
            const std::string bytes = self.run->checkpoint();
            return py::make_tuple(py::bytes(bytes));
          },
          [](const py::tuple& pickled) {
            if (pickled.size() != 1 || !py::isinstance<py::bytes>(pickled[0])) {
              throw py::value_error("not the pickled state of a turtles.Run");
            }
            auto self = std::make_unique<PythonRun>();
            self->run = std::make_unique<lab::SteppedRun>(pickled[0].cast<std::string>(),
                                                          "the pickled run");
            return self;
          }))
      .def_static(
          "from_checkpoint",
          [](const py::object& path) {
            const std::string file =
                py::module_::import("os").attr("fspath")(path).cast<std::string>();
            auto self = std::make_unique<PythonRun>();
            self->run = std::make_unique<lab::SteppedRun>(lab::readCheckpoint(file));
            return self;
          },
          "path"_a,
          "The run of a checkpoint file that turtles-lab run --checkpoint, turtles-lab resume or "
          "Run.save_checkpoint wrote, where it stood then; it goes on as that run goes on.")
      .def(
          "fork",
          [](PythonRun& self, const py::object& seed) {
            if (seed.is_none()) throw py::type_error("fork needs a seed: a replay is made again");
            const std::int64_t fork_seed = seedOf(seed);
            const auto held = self.lock();
            auto forked = std::make_unique<PythonRun>();
            forked->run = self.run->fork(fork_seed);
            return forked;
          },
          "seed"_a,
          "A replay in memory: a new Run of this run's state (its generation, population and "
          "map), its random stream seeded afresh from seed (an int, or a str as turtles reads "
          "its argument), as turtles-lab replay forks a checkpoint of this run with --seed. The "
          "same state and seed make the same fork; this run is left as it is.")
      .def(
          "save_checkpoint",
          [](PythonRun& self, const py::object& path) {
            const std::string file =
                py::module_::import("os").attr("fspath")(path).cast<std::string>();
            const auto held = self.lock();
            self.run->saveCheckpoint(file);
          },
          "path"_a,
          "Writes the run's whole state as a checkpoint file (replaced whole, never half "
          "written): the bytes of its pickle, which Run.from_checkpoint reads back and "
          "turtles-lab resume PATH --generations G takes on to generation G - 1.")
      .def("__repr__", &reprOf,
           "The seed, the generation the next step runs and the configuration.")
      .def(
          "step",
          [](PythonRun& self, std::int64_t n) {
            SignalCheck signals;
            {
              py::gil_scoped_release free;
              const std::lock_guard<std::mutex> held(self.mutex);
              self.run->step(n, signals.check());
            }
            signals.raiseIfInterrupted();
          },
          "n"_a = 1,
          "Runs n generations, as turtles runs them, without the interpreter's lock, so that "
          "runs in other threads go on meanwhile. n = 0 runs none; a negative n raises "
          "ValueError. Ctrl-C (any signal whose handler raises) ends the step between two "
          "generations with KeyboardInterrupt; the run stands at the generation after the last "
          "one done, ready for the next step.")
      .def_property_readonly(
          "generation",
          [](PythonRun& self) {
            const auto held = self.lock();
            return self.run->generation();
          },
          "The generation that the next step runs.")
      .def_property_readonly(
          "seed", [](PythonRun& self) { return self.run->seed(); }, "The seed of the run, an int.")
      .def_property_readonly(
          "config", [](PythonRun& self) { return configDict(self.run->input()); },
          "The configuration: a dict of the six values of input.json, after any set by keyword.")
      .def_property_readonly(
          "parameters",
          [](PythonRun& self) {
            return py::module_::import("json").attr("loads")(
                lab::parametersJson(self.run->parameters()).dump());
          },
          "The evolution parameters: a dict by name, mutation_rate as the fraction 'A/B' in "
          "lowest terms, the others as floats; Run(config, seed, **run.parameters) runs the "
          "same run.")
      .def_property_readonly(
          "map", [](PythonRun& self) { return mapOf(*self.run); },
          "The run's map (a Map): its size and its treasures.")
      .def_property_readonly("population", &populationOf,
                             "The population that the next step selects from, every turtle run "
                             "and scored (the next generation's own runs, done ahead), as copies.")
      .def(
          "paths",
          [](PythonRun& self, std::int64_t i) {
            const auto held = self.lock();
            const Population& turtles = self.run->scoredPopulation();
            return walkOf(*turtles[checkedIndex(i, turtles.size())]);
          },
          "i"_a, "The walk of turtle i of the population as (n, 2) int32 rows of x and y.")
      .def(
          "statistics",
          [](PythonRun& self) -> py::object {
            const auto held = self.lock();
            const auto values = self.run->statisticsValues();
            if (!values) return py::none();
            return statisticsDict(*values);
          },
          "The statistics of the last generation that the last step ran, the columns of "
          "turtles-lab run --stats (of the generation that died out, for a step that ended so); "
          "None before the first step.")
      .def_property_readonly(
          "outcome",
          [](PythonRun& self) {
            const auto held = self.lock();
            return std::string(runOutcomeName(self.run->outcome()));
          },
          "How the run stands: 'running' while it can go on, 'extinct' once its population died "
          "out, 'failed' after any other failure, as a lab manifest's outcome.")
      .def(
          "history",
          [](py::object owner, std::int64_t every, std::optional<std::int64_t> generations) {
            PythonRun& self = owner.cast<PythonRun&>();
            lab::Cadence cadence{checkedRange(every, 1, std::numeric_limits<std::int64_t>::max())};
            cadence.last = -1;
            if (generations) {
              const auto held = self.lock();
              cadence.last = checkedSub(checkedAdd(self.run->generation(), *generations), 1);
              cadence.to = cadence.last;
            }
            return History{std::move(owner), &self, cadence};
          },
          "every"_a = 1, "generations"_a = py::none(),
          "Steps the run and yields the statistics of each generation g with g % every == 0; "
          "given generations, of those before the run's generation + generations, and of the "
          "last of them, as turtles-lab run --every records them. A population that dies out "
          "ends it with the row of its last generation (outcome then says 'extinct').")
      .def(
          "set_genome",
          [](PythonRun& self, std::int64_t i, const py::object& genome) {
            const std::vector<std::int64_t> words = wordsOf(genome, self.run->input().bits);
            const auto held = self.lock();
            self.run->setGenome(i, words);
          },
          "i"_a, "genome"_a,
          "Gives turtle i of the population a genome of the run's width, for the next step to "
          "run.")
      .def(
          "phylogeny",
          [module](PythonRun& self, const std::string& format) {
            if (format != "pandas" && format != "dendropy") {
              throw py::value_error("a phylogeny's format is \"pandas\" or \"dendropy\", not \"" +
                                    format + "\"");
            }
            std::string csv;
            {
              const auto held = self.lock();
              csv = self.run->phylogenyCsv();
            }
            const py::object text = py::module_::import("io").attr("StringIO")(csv);
            py::object frame = py::module_::import("pandas").attr("read_csv")(text);
            if (format == "pandas") return frame;
            return module.attr("_phylogeny_tree")(frame);
          },
          "format"_a = "pandas",
          "The phylogeny as it stands, a pandas DataFrame in the ALife data standard's columns "
          "as turtles-lab run --phylogeny writes them (id, ancestor_list, origin_time, "
          "destruction_time, score, steps), a row per turtle kept: the living population, every "
          "turtle scored, and its ancestors. mutations and genome_hash are left out: a run "
          "stepped from Python does not compare a child's genome with its parent's. "
          "format=\"dendropy\" gives it as a rooted dendropy.Tree instead, the tree that "
          "scripts/phylogeny writes as Newick: the living turtles are the leaves, labelled by "
          "id, each branch as long as the generations between two births, the ancestors where "
          "no lines part left out; ImportError when DendroPy cannot be imported.");

  module.def(
      "to_frame",
      [](const py::iterable& rows) {
        return py::module_::import("pandas").attr("DataFrame")(py::list(rows));
      },
      "rows"_a, "A pandas DataFrame of rows: statistics, history or trace rows.");
  module.def("trace", &traceRows, "genome"_a, "seed"_a, "config"_a, "strict"_a = false,
             "The steps of one turtle's run on the map of the seed, a dict each, as "
             "turtles-lab trace shows them.");
  module.def("evaluate", &evaluate, "genome"_a, "seed"_a, "config"_a, "strict"_a = false,
             "The score, steps and walk of one genome's run on the map of the seed.");
  module.def("assemble", &assemble, "text"_a, "bits"_a,
             "The anybit word of an instruction as the listings write it (\"Inc [5]\", "
             "\"Jump 12\", \"Step right\", \"Move down 3\"), for words of the given bits; "
             "a sequence of them gives an array of words (uint16 up to 16 bits, uint32 above). "
             "The operand bits that an instruction does not read are 0.");
  module.def("disassemble", &disassemble, "words"_a, "bits"_a,
             "The instruction of an anybit word of the given bits as turtles-lab disasm shows "
             "it, or a list of them for a genome.");
  module.def("landscape", &landscapeFrame, "config"_a, "seed"_a, "genome"_a,
             "budget"_a = lab::kDefaultLandscapeBudget, "sample_seed"_a = 0, "knockouts"_a = false,
             "threads"_a = 0, "strict"_a = false,
             "The single-word mutants of one genome run on the map of the seed, as a pandas "
             "DataFrame of turtles-lab landscape's columns site, old, new, score, steps and "
             "delta: every other value at every site when that is at most `budget` runs, else "
             "a sample of the same size at each site drawn from `sample_seed`; with `knockouts`, "
             "each word replaced by a Jump to the next word. The frame's attrs hold the "
             "original's score and steps, the values run per site, the robustness of each site "
             "and the sites that the original never executed. `threads` 0 takes every processor; "
             "the rows are the same for any number.");
}
