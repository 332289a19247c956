#include "mutate.h"

#include <algorithm>
#include <sstream>

namespace wp::fuzz {
namespace {

// SplitMix64: small, fast, and the same on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); 0 when n is 0.
  size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }
  // Uniform in [lo, hi].
  size_t Between(size_t lo, size_t hi) { return hi <= lo ? lo : lo + Below(hi - lo + 1); }

 private:
  uint64_t state_;
};

// The container headers that demuxers parse first live in the first few KB:
// half of all positions fall there.
const size_t kHeader = 4096;

size_t Position(Random& rng, size_t size) {
  if (size == 0) return 0;
  return rng.Below(2) ? rng.Below(std::min(size, kHeader)) : rng.Below(size);
}

void FlipBits(Random& rng, Mutant& m) {
  if (m.bytes.empty()) return;
  // Mostly a few bits, sometimes a burst.
  size_t flips = rng.Below(4) ? rng.Between(1, 8) : rng.Between(9, 64);
  std::ostringstream how;
  how << "flipped " << flips << " bits, first at";
  for (size_t i = 0; i < flips; ++i) {
    size_t at = Position(rng, m.bytes.size());
    int bit = static_cast<int>(rng.Below(8));
    m.bytes[at] ^= static_cast<uint8_t>(1u << bit);
    if (i < 4) how << " " << at << ":" << bit;
  }
  m.how = how.str();
}

void Truncate(Random& rng, Mutant& m) {
  size_t size = m.bytes.size();
  // A quarter of the cuts inside the headers, where a file stops making sense.
  size_t keep = rng.Below(4) ? rng.Below(size) : rng.Below(std::min(size, kHeader));
  m.bytes.resize(keep);
  m.how = "cut to " + std::to_string(keep) + " of " + std::to_string(size) + " bytes";
}

void Splice(Random& rng, const std::vector<Seed>& seeds, Mutant& m) {
  const std::vector<uint8_t> self = m.bytes;
  std::ostringstream how;
  switch (rng.Below(3)) {
    case 0: {  // another clip's header in front of this clip's body
      const Seed& other = seeds[rng.Below(seeds.size())];
      size_t head = rng.Between(16, std::min<size_t>(other.bytes.size(), 64 * 1024));
      size_t from = rng.Below(std::min(self.size(), 64 * 1024ul));
      m.bytes.assign(other.bytes.begin(), other.bytes.begin() + std::min(head, other.bytes.size()));
      m.bytes.insert(m.bytes.end(), self.begin() + from, self.end());
      how << "first " << head << " bytes of " << other.name << ", then this from " << from;
      break;
    }
    case 1: {  // a piece of the file copied over another place in it
      size_t length = rng.Between(8, 4096);
      size_t from = Position(rng, self.size());
      size_t to = Position(rng, self.size());
      length = std::min({length, self.size() - from, self.size() - to});
      std::copy(self.begin() + from, self.begin() + from + length, m.bytes.begin() + to);
      how << length << " bytes from " << from << " copied over " << to;
      break;
    }
    default: {  // the header repeated inside the file: every offset after it shifts
      size_t length = rng.Between(8, std::min(self.size(), kHeader));
      size_t at = rng.Below(self.size());
      m.bytes.insert(m.bytes.begin() + at, self.begin(), self.begin() + length);
      how << "first " << length << " bytes inserted at " << at;
      break;
    }
  }
  m.how = how.str();
}

}  // namespace

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::BitFlip:
      return "bitflip";
    case Kind::Truncate:
      return "truncate";
    case Kind::Splice:
      return "splice";
  }
  return "?";
}

Mutant Mutate(const std::vector<Seed>& seeds, uint64_t runSeed, uint64_t index) {
  Mutant m;
  m.kind = static_cast<Kind>(index % kKinds);
  m.seed = (index / kKinds) % seeds.size();
  m.bytes = seeds[m.seed].bytes;
  Random rng(runSeed ^ (index * 0xD1B54A32D192ED03ull));
  if (m.bytes.size() < 16) return m;  // the seeds are real clips; this is not one
  switch (m.kind) {
    case Kind::BitFlip:
      FlipBits(rng, m);
      break;
    case Kind::Truncate:
      Truncate(rng, m);
      break;
    case Kind::Splice:
      Splice(rng, seeds, m);
      break;
  }
  return m;
}

}  // namespace wp::fuzz
