// Liveness of the virtual temporaries, component by component, over the program's
// structured flow: a program with virtual temporaries -> its blocks (straight runs and
// flow instructions, each of these a block of its own) and the components live at each
// block's end. A component is live where a later read may see its value on some path, so
// a value each loop iteration writes before reading it is not live around the back edge.
// Sets of components are bit sets, bit 4 * t + c for component c of temporary t.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cg/back_end/device_program.h"

namespace cg {

// The temporary components one instruction reads and writes: reads before writes, as
// the instruction does. A matrix product's second source reads its rows' registers.
struct TempAccess {
  std::uint32_t temp = 0;
  std::uint8_t mask = 0;  // components, bit i for component i
};
struct TempAccesses {
  TempAccess reads[kMaxSources * 2];  // a matrix product's rows and three more sources
  int read_count = 0;
  TempAccess write;  // mask 0 when the instruction writes no temporary
};
TempAccesses temp_accesses(const Instruction& in, std::uint32_t temp_count);

class Liveness {
 public:
  explicit Liveness(const DeviceProgram& program);

  std::size_t words() const { return words_; }
  std::size_t block_count() const { return starts_.size(); }
  // Block b holds instructions [block_start(b), block_start(b + 1)).
  int block_start(std::size_t b) const { return starts_[b]; }
  int block_end(std::size_t b) const { return b + 1 < starts_.size() ? starts_[b + 1] : end_; }
  // Components live after the block's last instruction, `words()` words.
  const std::uint64_t* live_out(std::size_t b) const { return live_out_.data() + b * words_; }
  // What instruction i reads and writes of the temporaries.
  const TempAccesses& accesses(std::size_t i) const { return accesses_[i]; }

 private:
  std::size_t words_ = 0;
  int end_ = 0;
  std::vector<int> starts_;
  std::vector<std::uint64_t> live_out_;
  std::vector<TempAccesses> accesses_;
};

inline bool has_bit(const std::uint64_t* set, std::size_t bit) { return (set[bit / 64] >> (bit % 64)) & 1; }
inline void set_bit(std::uint64_t* set, std::size_t bit) { set[bit / 64] |= std::uint64_t{1} << (bit % 64); }
inline void clear_bit(std::uint64_t* set, std::size_t bit) { set[bit / 64] &= ~(std::uint64_t{1} << (bit % 64)); }

}  // namespace cg
