// The anybit instruction set: a ring of 2^(bits − 3) words, each a 3-bit opcode over an operand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input_type.hpp"
#include "map_type.hpp"
#include "turtle_type.hpp"

namespace turtles {

// The eight instructions, by opcode.
enum class AnybitOp : std::uint32_t { Inc, Dec, Jump, Step, Move, Branch, Nand, Xor };

// What an instruction reads its operand a as.
enum class AnybitOperand : std::uint8_t {
  Rewritten,  // the index of the word that it rewrites
  Target,     // the index of the word that it may go to
  Direction,  // the direction d of a one-cell step: bits 0–1
  Move,       // the direction d and, from bits 2–4 plus one, the distance n
};

// One instruction as a reader meets it: its name, its operand and what it does.
struct AnybitInstruction {
  AnybitOp op;
  std::string_view mnemonic;
  AnybitOperand operand;
  std::string_view effect;  // on the turtle and its genome
  std::string_view next;    // the instruction that comes after it
};

// The instruction set, one entry per opcode in opcode order: the one source of the names and
// effects that the listings, the trace and the README show.
inline constexpr std::array<AnybitInstruction, 8> kAnybitInstructions{{
    {AnybitOp::Inc, "Inc", AnybitOperand::Rewritten, "word a + 1, modulo 2^bits", "the next word"},
    {AnybitOp::Dec, "Dec", AnybitOperand::Rewritten, "word a − 1, modulo 2^bits", "the next word"},
    {AnybitOp::Jump, "Jump", AnybitOperand::Target, "none", "word a"},
    {AnybitOp::Step, "Step", AnybitOperand::Direction, "one cell in direction d", "the next word"},
    {AnybitOp::Move, "Move", AnybitOperand::Move,
     "n cells in direction d, straight to the last (the cells between are not entered)",
     "the next word"},
    {AnybitOp::Branch, "Branch", AnybitOperand::Target, "reads N",
     "the word after N if N is odd, else word a"},
    {AnybitOp::Nand, "Nand", AnybitOperand::Rewritten,
     "word a = NOT (word a AND N), in `bits` bits", "the word after N"},
    {AnybitOp::Xor, "Xor", AnybitOperand::Rewritten, "word a = word a XOR N", "the word after N"},
}};

// The entry of an opcode.
constexpr const AnybitInstruction& anybitInstruction(AnybitOp op) {
  return kAnybitInstructions[static_cast<std::size_t>(op) & 7U];
}

// Decoding casts the opcode bits to AnybitOp, which names the table's entry at that place.
static_assert([] {
  for (std::size_t k = 0; k < kAnybitInstructions.size(); ++k) {
    if (static_cast<std::size_t>(kAnybitInstructions[k].op) != k) return false;
  }
  return true;
}());

// How the operand is written after the mnemonic: "a", "d" or "d n".
constexpr std::string_view anybitOperandNotation(AnybitOperand operand) {
  // By AnybitOperand: Rewritten, Target, Direction, Move.
  constexpr std::array<std::string_view, 4> kNotations = {"a", "a", "d", "d n"};
  return kNotations[static_cast<std::size_t>(operand)];
}

// Everything that follows from the word width b.
struct AnybitGeometry {
  std::uint32_t operand_bits;  // s = b − 3
  std::uint64_t length;        // L = 2^s words
  std::uint32_t pc_mask;       // P = L − 1
  std::uint32_t word_mask;     // W = 2^b − 1
};

// The geometry of word width `bits` (4 … 32).
AnybitGeometry anybitGeometry(std::int64_t bits);

// A word split into opcode and operand.
struct AnybitWord {
  AnybitOp op;
  std::uint32_t operand;
};

// Splits word w of width `bits` into its opcode and operand.
inline AnybitWord decodeAnybit(std::uint32_t word, const AnybitGeometry& geometry) {
  return {static_cast<AnybitOp>((word >> geometry.operand_bits) & 7U), word & geometry.pc_mask};
}

// Where a Step or Move goes: direction d = a AND 3 (0: y + n, 1: y − n, 2: x + n, 3: x − n) and
// distance n, which is 1 for Step and bits 2 … 4 of a, plus 1, for Move.
struct AnybitMove {
  std::uint32_t direction;
  std::int64_t distance;
};

// The move of a decoded Step or Move word.
constexpr AnybitMove anybitMove(const AnybitWord& word) {
  return {word.operand & 3U, word.op == AnybitOp::Move ? ((word.operand >> 2) & 7U) + 1 : 1};
}

// The change of position of a Move, by its operand's low five bits (a Move's direction and
// distance); a Step's is the entry of its direction bits alone, the distance-one entries.
struct AnybitOffset {
  std::int8_t dx;
  std::int8_t dy;
};

inline constexpr std::array<AnybitOffset, 32> kAnybitOffsets = [] {
  std::array<AnybitOffset, 32> offsets{};
  for (std::uint32_t bits = 0; bits < 32; ++bits) {
    const AnybitMove move = anybitMove({AnybitOp::Move, bits});
    const auto n = static_cast<std::int8_t>(move.distance);
    const auto back = static_cast<std::int8_t>(-n);
    // By direction: 0 is y + n, 1 is y − n, 2 is x + n, 3 is x − n.
    const std::array<AnybitOffset, 4> by_direction{{{0, n}, {0, back}, {n, 0}, {back, 0}}};
    offsets[bits] = by_direction[move.direction];
  }
  return offsets;
}();

// Receives the old value of every genome word that an instruction overwrites.
struct NoWriteLog {
  void record(std::uint32_t /*index*/, std::uint32_t /*old_word*/) {}
};

// Executes genome[pc] on the position (x, y) of a map of side `size`; returns the next program
// counter, or −1 after a move off the map. The genome must have the geometry's length and pc
// must lie below it; every overwritten word goes to `log` first. Word is the genome's storage,
// wide enough for the geometry's words.
template <typename Word, typename WriteLog>
[[gnu::always_inline]] inline std::int64_t anybitStep(std::uint32_t pc, Word* genome,
                                                      const AnybitGeometry& geometry,
                                                      std::int64_t& x, std::int64_t& y,
                                                      std::int64_t size, WriteLog& log) {
  // Every index below is masked with P or is an operand, so it lies inside the genome. Every
  // word written is masked with W, so it fits the storage.
  const std::uint32_t pc_mask = geometry.pc_mask;
  const AnybitWord word = decodeAnybit(genome[pc], geometry);
  const std::uint32_t a = word.operand;
  switch (word.op) {
    case AnybitOp::Inc: {
      const std::uint32_t target = genome[a];
      log.record(a, target);
      genome[a] = static_cast<Word>((target + 1) & geometry.word_mask);
      return (pc + 1) & pc_mask;
    }
    case AnybitOp::Dec: {
      const std::uint32_t target = genome[a];
      log.record(a, target);
      genome[a] = static_cast<Word>((target - 1) & geometry.word_mask);
      return (pc + 1) & pc_mask;
    }
    case AnybitOp::Jump:
      return a;
    case AnybitOp::Step:
    case AnybitOp::Move: {
      // The position is on the map before the move and n is at most 8, so nothing overflows.
      const AnybitMove move = anybitMove(word);
      const std::int64_t n = move.distance;
      switch (move.direction) {
        case 0:
          y += n;
          break;
        case 1:
          y -= n;
          break;
        case 2:
          x += n;
          break;
        default:
          x -= n;
          break;
      }
      if (x < 0 || y < 0 || x >= size || y >= size) return -1;
      return (pc + 1) & pc_mask;
    }
    case AnybitOp::Branch:
      return (genome[(pc + 1) & pc_mask] & 1U) != 0 ? (pc + 2) & pc_mask : a;
    case AnybitOp::Nand: {
      const std::uint32_t target = genome[a];
      const std::uint32_t next = genome[(pc + 1) & pc_mask];
      log.record(a, target);
      genome[a] = static_cast<Word>(~(target & next) & geometry.word_mask);
      return (pc + 2) & pc_mask;
    }
    case AnybitOp::Xor: {
      const std::uint32_t target = genome[a];
      const std::uint32_t next = genome[(pc + 1) & pc_mask];
      log.record(a, target);
      genome[a] = static_cast<Word>((target ^ next) & geometry.word_mask);
      return (pc + 2) & pc_mask;
    }
  }
  return -1;
}

// Executes genome[pc] on a turtle; the genome must be as long as the geometry says, or at least
// cover every index that this instruction touches.
inline std::int64_t stepAnybit(std::uint32_t pc, Turtle& turtle, const AnybitGeometry& geometry,
                               std::int64_t size) {
  NoWriteLog no_log;
  return turtle.instructions.visit([&](auto words) {
    return anybitStep(pc, words.data(), geometry, turtle.x, turtle.y, size, no_log);
  });
}

// Makes `turtle` a new turtle in place, every field zero or empty, with L random words drawn from
// 0 … W, keeping the capacity of its arrays.
void genAnybitTurtleInto(Turtle& turtle, std::int64_t bits);

// The same without the draws: every field zero or empty and the genome L words long, its words
// left for the caller to draw.
void prepareAnybitTurtle(Turtle& turtle, std::int64_t bits);

// Executes genome[pc]; returns the next program counter, or −1 after a move off the map.
std::int64_t executeAnybit(std::uint32_t pc, Turtle& turtle, const Map& map, const Input& input,
                           std::int64_t bits);

}  // namespace turtles
