// Hostile files made from good ones: bit flips, truncations and spliced
// headers. A case is a pure function of the run's seed and its index, so
// that any case can be made again from those two numbers alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wp::fuzz {

enum class Kind { BitFlip, Truncate, Splice };
constexpr int kKinds = 3;
const char* KindName(Kind kind);

struct Seed {
  std::string name;  // the clip's file name, whose extension the cases keep
  std::vector<uint8_t> bytes;
};

struct Mutant {
  Kind kind = Kind::BitFlip;
  size_t seed = 0;   // index into the seeds
  std::string how;   // what was done, for the report
  std::vector<uint8_t> bytes;
};

// Case `index` of the run `runSeed`: the kinds and the seeds take turns.
Mutant Mutate(const std::vector<Seed>& seeds, uint64_t runSeed, uint64_t index);

}  // namespace wp::fuzz
