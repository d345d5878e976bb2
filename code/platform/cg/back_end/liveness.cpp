// Blocks from the flow instructions' nesting, then the usual backward data flow to a
// fixed point: live in = read before written, plus live out less written; live out =
// the union of the successors' live in.
#include "platform/cg/back_end/liveness.h"

#include <array>

#include "platform/cg/back_end/optimise.h"

namespace cg {

TempAccesses temp_accesses(const Instruction& in, std::uint32_t temp_count) {
  TempAccesses a;
  for (int s = 0; s < in.source_count; ++s) {
    const Source& src = in.src[s];
    if (src.file != RegisterType::kTemp || src.relative) continue;
    std::uint8_t mask = source_read_mask(in, s);
    std::uint32_t rows = s == 1 ? d3d9::opcode_row(in.op).rows : 1;
    for (std::uint32_t r = 0; r < rows; ++r)
      if (mask && src.index + r < temp_count) a.reads[a.read_count++] = TempAccess{src.index + r, mask};
  }
  if (has_destination(in.op) && in.dst.file == RegisterType::kTemp && in.dst.index < temp_count)
    a.write = TempAccess{in.dst.index, in.dst.mask};
  return a;
}

namespace {

constexpr int kExit = -1;

// The instruction each flow instruction pairs with: an if's else (or its endif without
// one), an else's endif, a loop's end and the end's loop, a break's loop end.
std::vector<int> match_flow(const DeviceProgram& p) {
  const int n = static_cast<int>(p.code.size());
  std::vector<int> partner(p.code.size(), kExit);
  std::vector<int> ifs, loops;
  std::vector<std::vector<int>> breaks(1);
  for (int i = 0; i < n; ++i) {
    switch (d3d9::opcode_row(p.code[static_cast<std::size_t>(i)].op).flow) {
      case d3d9::Flow::kOpenIf: ifs.push_back(i); break;
      case d3d9::Flow::kElse:
        if (!ifs.empty()) {
          partner[static_cast<std::size_t>(ifs.back())] = i;
          ifs.back() = i;
        }
        break;
      case d3d9::Flow::kCloseIf:
        if (!ifs.empty()) {
          partner[static_cast<std::size_t>(ifs.back())] = i;
          ifs.pop_back();
        }
        break;
      case d3d9::Flow::kOpenLoop:
        loops.push_back(i);
        breaks.emplace_back();
        break;
      case d3d9::Flow::kBreak:
        if (!loops.empty()) breaks.back().push_back(i);
        break;
      case d3d9::Flow::kCloseLoop:
        if (!loops.empty()) {
          partner[static_cast<std::size_t>(loops.back())] = i;
          partner[static_cast<std::size_t>(i)] = loops.back();
          for (int b : breaks.back()) partner[static_cast<std::size_t>(b)] = i;
          loops.pop_back();
          breaks.pop_back();
        }
        break;
      case d3d9::Flow::kNone: break;
    }
  }
  return partner;
}

}  // namespace

Liveness::Liveness(const DeviceProgram& p) {
  const int n = static_cast<int>(p.code.size());
  end_ = n;
  accesses_.reserve(p.code.size());
  for (const Instruction& in : p.code) accesses_.push_back(temp_accesses(in, p.temp_count));
  words_ = (static_cast<std::size_t>(p.temp_count) * 4 + 63) / 64;
  bool after_flow = false;
  for (int i = 0; i < n; ++i) {
    bool flow = d3d9::opcode_row(p.code[static_cast<std::size_t>(i)].op).flow != d3d9::Flow::kNone;
    if (i == 0 || flow || after_flow) starts_.push_back(i);
    after_flow = flow;
  }
  const std::size_t blocks = starts_.size();
  live_out_.assign(blocks * words_, 0);
  // Straight code: nothing is live after its one block.
  if (blocks <= 1) return;
  std::vector<int> block_of(p.code.size() + 1, kExit);
  for (std::size_t b = 0; b < blocks; ++b)
    for (int i = block_start(b); i < block_end(b); ++i) block_of[static_cast<std::size_t>(i)] = static_cast<int>(b);
  auto block_at = [&](int i) { return i >= 0 && i < n ? block_of[static_cast<std::size_t>(i)] : kExit; };

  const std::vector<int> partners = match_flow(p);
  std::vector<std::array<int, 2>> successors(blocks, {kExit, kExit});
  for (std::size_t b = 0; b < blocks; ++b) {
    const int last = block_end(b) - 1;
    const Instruction& in = p.code[static_cast<std::size_t>(last)];
    const int partner = partners[static_cast<std::size_t>(last)];
    std::array<int, 2>& next = successors[b];
    switch (d3d9::opcode_row(in.op).flow) {
      case d3d9::Flow::kNone: next = {block_at(last + 1), kExit}; break;
      case d3d9::Flow::kOpenIf: {
        // Without an else the if's partner is its endif, a block that leads on.
        bool has_else = partner >= 0 && d3d9::opcode_row(p.code[static_cast<std::size_t>(partner)].op).flow == d3d9::Flow::kElse;
        next = {block_at(last + 1), block_at(has_else ? partner + 1 : partner)};
        break;
      }
      case d3d9::Flow::kElse: next = {block_at(partner), kExit}; break;
      case d3d9::Flow::kCloseIf: next = {block_at(last + 1), kExit}; break;
      // A loop may run no iteration (its count is a constant the application sets).
      case d3d9::Flow::kOpenLoop: next = {block_at(last + 1), partner >= 0 ? block_at(partner + 1) : kExit}; break;
      case d3d9::Flow::kCloseLoop: next = {block_at(partner + 1), block_at(last + 1)}; break;
      case d3d9::Flow::kBreak:
        next = {partner >= 0 ? block_at(partner + 1) : kExit, in.op == Opcode::kBreak ? kExit : block_at(last + 1)};
        break;
    }
  }

  const std::size_t w = words_;
  std::vector<std::uint64_t> gen(blocks * w, 0), kill(blocks * w, 0), live_in(blocks * w, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint64_t* g = gen.data() + b * w;
    std::uint64_t* k = kill.data() + b * w;
    for (int i = block_start(b); i < block_end(b); ++i) {
      const TempAccesses& a = accesses_[static_cast<std::size_t>(i)];
      for (int r = 0; r < a.read_count; ++r)
        for (int c = 0; c < 4; ++c) {
          std::size_t bit = a.reads[r].temp * 4u + static_cast<std::size_t>(c);
          if ((a.reads[r].mask >> c & 1) && !has_bit(k, bit)) set_bit(g, bit);
        }
      for (int c = 0; c < 4; ++c)
        if (a.write.mask >> c & 1) set_bit(k, a.write.temp * 4u + static_cast<std::size_t>(c));
    }
  }
  // Backward order settles straight code in one sweep; each loop level costs another.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t b = blocks; b-- > 0;) {
      std::uint64_t* out = live_out_.data() + b * w;
      for (int s : successors[b])
        if (s >= 0)
          for (std::size_t j = 0; j < w; ++j) out[j] |= live_in[static_cast<std::size_t>(s) * w + j];
      for (std::size_t j = 0; j < w; ++j) {
        std::uint64_t in = gen[b * w + j] | (out[j] & ~kill[b * w + j]);
        if (in != live_in[b * w + j]) {
          live_in[b * w + j] = in;
          changed = true;
        }
      }
    }
  }
}

}  // namespace cg
