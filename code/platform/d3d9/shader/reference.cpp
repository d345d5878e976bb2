// The reference interpreter: walks the decoded instructions for a group of lanes in lock
// step (one vertex, or one 2x2 pixel quad), with plain scalar code and per-lane masks for
// flow control. It shares only the arithmetic rules (lane_math.h) with the fast path,
// which tests check against it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9/shader/fast.h"
#include "platform/d3d9/shader/lane_math.h"

namespace d3d9 {
namespace {

using namespace shader_math;

// Sizes the per-lane arrays: a quad fills all four lanes, a vertex uses only lane 0.
constexpr unsigned kMaxGroup = 4;

// Starts at zero, so a register nothing has written, or one that does not exist, reads as 0, 0, 0,
// 0.
struct Float4 {
  float v[4] = {0, 0, 0, 0};
};

// The registers and flow flags private to one lane; constants and the loop counter are shared by
// the group and live elsewhere. A killed lane keeps executing and is only reported at the end,
// while a dead one is masked off until the outermost loop has ended.
struct LaneState {
  Float4 temps[kTempRegisters];
  Float4 inputs[kVertexInputRegisters];
  Float4 outputs[kVertexOutputRegisters];
  Float4 colors[kColorOutputs];
  Float4 depth;
  Float4 misc[2];
  int address[4] = {0, 0, 0, 0};
  bool predicate[4] = {false, false, false, false};
  unsigned iterations = 0;
  bool dead = false;
  bool killed = false;
};

// saved is the active mask before the if, taken the part of it whose condition held. The else
// branch runs saved without taken, and endif goes back to saved.
struct IfFrame {
  bool saved[kMaxGroup];
  bool taken[kMaxGroup];
};

// saved is the active mask on entry and broken marks lanes that left by a break. body is the index
// of the loop head itself, and counter_before is the aL value an enclosing loop gets back.
struct LoopFrame {
  bool saved[kMaxGroup];
  bool broken[kMaxGroup];
  int count, iteration, counter_before, step;
  size_t body;
  size_t if_depth;
};

// Program-wide tables: each flow instruction's partner, and the merged constants.
struct Context {
  const ShaderProgram& program;
  // May be null; texture reads then give 0, 0, 0, 1.
  const TextureSampling* sampling;
  std::vector<size_t> partner;  // if -> else/endif, else -> endif, loop/rep -> end, end -> head
  std::vector<Float4> floats;
  int ints[kIntConstants][4] = {};
  bool bools[kBoolConstants] = {};
  unsigned float_count = 0;

  // Pairs the flow instructions in one pass with a stack of open ones, which needs a properly
  // nested program, since a close or an else looks at the top entry. Then it fills the constants:
  // zeros, the caller's values where given, and the program's own definitions on top.
  Context(const ShaderProgram& p, const ShaderConstants& constants, const TextureSampling* s)
      : program(p), sampling(s) {
    const auto& code = p.decoded.instructions;
    partner.assign(code.size(), 0);
    std::vector<size_t> open;
    for (size_t pc = 0; pc < code.size(); ++pc) {
      switch (opcode_row(code[pc].opcode).flow) {
        case Flow::kNone: case Flow::kBreak:
          break;
        case Flow::kOpenIf: case Flow::kOpenLoop:
          open.push_back(pc);
          break;
        case Flow::kElse:
          partner[open.back()] = pc;
          // The else takes the if's place on the stack, so endif pairs with the else. With if at
          // 2, else at 5 and endif at 8, partner[2] is 5 and partner[5] is 8.
          open.back() = pc;
          break;
        case Flow::kCloseIf:
          partner[open.back()] = pc;
          open.pop_back();
          break;
        case Flow::kCloseLoop:
          partner[open.back()] = pc;
          partner[pc] = open.back();
          open.pop_back();
          break;
      }
    }
    float_count = p.kind == ShaderKind::kVertex ? kVertexFloatConstants : kPixelFloatConstants;
    floats.resize(float_count);
    // A null constant array leaves its registers at zero.
    if (constants.f)
      for (unsigned n = 0; n < float_count; ++n) std::memcpy(floats[n].v, constants.f[n], sizeof(float) * 4);
    if (constants.i) std::memcpy(ints, constants.i, sizeof ints);
    if (constants.b)
      for (unsigned n = 0; n < kBoolConstants; ++n) bools[n] = constants.b[n] != 0;
    // Definitions inside the program are copied last, so they win over the caller's value for the
    // same register.
    for (const ShaderFloatDef& d : p.float_defs) std::memcpy(floats[d.reg].v, d.value, sizeof d.value);
    for (const ShaderIntDef& d : p.int_defs) std::memcpy(ints[d.reg], d.value, sizeof d.value);
    for (const ShaderBoolDef& d : p.bool_defs) bools[d.reg] = d.value;
  }
};

// Gives 1 or 0 as a float so that setp can pass the result through write like any other value.
// With a NaN operand only kNe holds.
float compare(Comparison c, float a, float b) {
  switch (c) {
    case Comparison::kGt: return a > b;
    case Comparison::kEq: return a == b;
    case Comparison::kGe: return a >= b;
    case Comparison::kLt: return a < b;
    case Comparison::kNe: return a != b;
    case Comparison::kLe: return a <= b;
  }
  // Reached when the control field holds no known comparison; the condition then counts as false.
  return false;
}

// Lanes that execute together under one program counter. Flow control changes the active mask
// rather than sending lanes to different places, and write is where that mask takes effect for
// register results.
struct Group {
  Context& ctx;
  unsigned lanes;
  LaneState lane[kMaxGroup];
  bool active[kMaxGroup] = {};
  // One value serves the whole group, because loops start and step it from integer constants that
  // are the same for each lane.
  int loop_counter = 0;  // aL
  std::vector<IfFrame> ifs;
  std::vector<LoopFrame> loops;

  // Finds the storage of a register, or null when the index is out of range or the type is not
  // held as a Float4 here. Constants resolve to the shared context rather than to the lane, so
  // write has to refuse them itself.
  Float4* file(LaneState& s, RegisterType type, unsigned index) {
    switch (type) {
      case RegisterType::kTemp: return index < kTempRegisters ? &s.temps[index] : nullptr;
      case RegisterType::kInput: return index < kVertexInputRegisters ? &s.inputs[index] : nullptr;
      case RegisterType::kConst: return index < ctx.float_count ? &ctx.floats[index] : nullptr;
      case RegisterType::kOutput: return index < kVertexOutputRegisters ? &s.outputs[index] : nullptr;
      case RegisterType::kColorOut: return index < kColorOutputs ? &s.colors[index] : nullptr;
      case RegisterType::kDepthOut: return &s.depth;
      case RegisterType::kMisc: return index < 2 ? &s.misc[index] : nullptr;
      default: return nullptr;
    }
  }

  // Signed, so that a negative offset shows: base 2 with an address component of -5 gives -3,
  // which read and write treat as no register instead of wrapping to a huge index.
  long relative_index(const LaneState& s, unsigned base, bool relative, RegisterType type, uint8_t component) {
    if (!relative) return long(base);
    return long(base) + (type == RegisterType::kLoop ? loop_counter : s.address[component]);
  }

  // Fetches one operand with its swizzle and sign modifiers applied. index_offset moves on to the
  // following registers, which is how a matrix product gets its rows.
  Float4 read(LaneState& s, const DecodedSource& src, unsigned index_offset = 0) {
    Float4 raw;
    if (src.type == RegisterType::kPredicate) {
      // Predicate bits become 1 or 0, since they have no Float4 behind them.
      for (unsigned c = 0; c < 4; ++c) raw.v[c] = s.predicate[c];
    } else {
      long index = relative_index(s, src.index + index_offset, src.relative, src.relative_type, src.relative_component);
      // Out-of-range relative reads give zeros.
      Float4* reg = index < 0 ? nullptr : file(s, src.type, unsigned(index));
      if (reg) raw = *reg;
    }
    Float4 out;
    for (unsigned c = 0; c < 4; ++c) {
      float x = raw.v[src.swizzle[c]];
      // The absolute value comes before the negation, so kAbsNegate gives -|x|: 3 and -3 both
      // become -3.
      if (src.modifier == SourceModifier::kAbs || src.modifier == SourceModifier::kAbsNegate) x = std::fabs(x);
      if (src.modifier == SourceModifier::kNegate || src.modifier == SourceModifier::kAbsNegate) x = -x;
      out.v[c] = x;
    }
    return out;
  }

  // The test is per component: the predicate's swizzle picks which bit guards each written
  // component, and kNot inverts it.
  bool predicate_passes(const LaneState& s, const DecodedInstruction& ins, unsigned component) {
    if (!ins.predicated) return true;
    bool p = s.predicate[ins.predicate.swizzle[component]];
    return ins.predicate.modifier == SourceModifier::kNot ? !p : p;
  }

  // Register results of executed instructions pass through here, so the active mask, write mask,
  // predicate and saturate are applied in one place. Callers compute values for inactive lanes too
  // and rely on this to drop them.
  void write(unsigned l, const DecodedInstruction& ins, const Float4& value) {
    if (!active[l]) return;
    LaneState& s = lane[l];
    const DecodedDst& dst = ins.dst;
    for (unsigned c = 0; c < 4; ++c) {
      if (!(dst.mask & (1u << c)) || !predicate_passes(s, ins, c)) continue;
      float x = dst.saturate ? saturate_of(value.v[c]) : value.v[c];
      if (dst.type == RegisterType::kAddress) {
        // mova rounds to the nearest integer; the clamp keeps the conversion defined.
        float r = std::floor(std::clamp(x, -1048576.0f, 1048576.0f) + 0.5f);
        // 2.5 becomes 3 and -2.5 becomes -2, as halves round up. x == x fails only for NaN, which
        // gives 0 because converting it to int is undefined.
        s.address[c] = x == x ? int(r) : 0;
      } else if (dst.type == RegisterType::kPredicate) {
        s.predicate[c] = x != 0.0f;
      } else {
        long index = relative_index(s, dst.index, dst.relative, dst.relative_type, dst.relative_component);
        Float4* reg = index < 0 ? nullptr : file(s, dst.type, unsigned(index));
        // Constants are never written: they belong to the context, which later vertices or quads
        // of the same call read as well.
        if (reg && dst.type != RegisterType::kConst) reg->v[c] = x;
      }
    }
  }

  bool any_active() const {
    for (unsigned l = 0; l < lanes; ++l)
      if (active[l]) return true;
    return false;
  }

  // The lanes that broke out of the innermost loop. else and endif pass it to restore, so that
  // closing an if does not bring back a lane that hit a break inside it.
  const bool* broken_mask() { return loops.empty() ? nullptr : loops.back().broken; }

  // Rebuilds the active mask from a saved one, leaving out dead lanes and, when exclude is not
  // null, the lanes marked in it.
  void restore(const bool* saved, const bool* exclude) {
    for (unsigned l = 0; l < lanes; ++l)
      active[l] = saved[l] && !lane[l].dead && !(exclude && exclude[l]);
  }

  // Does one texture read for the whole group, because implicit gradients need the neighbouring
  // lanes' coordinates. The sampler register must be among the program's samplers, as its type
  // decides the request.
  void sample(const DecodedInstruction& ins, const Float4* coord, const Float4* dx, const Float4* dy) {
    const ShaderSampler* sampler = nullptr;
    for (const ShaderSampler& s : ctx.program.samplers)
      if (s.index == ins.src[1].index) sampler = &s;
    float coords[3][kMaxGroup], ddx[3][kMaxGroup], ddy[3][kMaxGroup], lod[kMaxGroup];
    uint8_t live[kMaxGroup];
    // A projected read divides by w, so (2, 4, 0, 2) samples at (1, 2, 0). Cube coordinates are a
    // direction, which the division would not usefully change, and are passed as they are.
    bool project = ins.opcode == Opcode::kTexld && ins.control == kTexldProject && sampler->type != SamplerType::kCube;
    for (unsigned l = 0; l < lanes; ++l) {
      for (unsigned k = 0; k < 3; ++k) coords[k][l] = project ? coord[l].v[k] / coord[l].v[3] : coord[l].v[k];
      lod[l] = coord[l].v[3];
      // Inactive lanes still get coordinates, which their neighbours' gradients use; live tells
      // the sampler which lanes are really reading.
      live[l] = active[l];
    }
    // The request points into this function's arrays, so it is valid only until sample returns.
    SampleRequest request;
    request.type = sampler->type;
    request.lanes = lanes;
    request.live = live;
    for (unsigned k = 0; k < 3; ++k) {
      request.coord[k] = coords[k];
      request.ddx[k] = ddx[k];
      request.ddy[k] = ddy[k];
    }
    // The level comes from w, and the gradient arrays are left unfilled on this path.
    if (ins.opcode == Opcode::kTexldl) {
      request.lod_source = SampleRequest::Lod::kExplicit;
      request.lod = lod;
    } else {
      for (unsigned l = 0; l < lanes; ++l)
        for (unsigned k = 0; k < 3; ++k) {
          if (ins.opcode == Opcode::kTexldd) {
            ddx[k][l] = dx[l].v[k];
            ddy[k][l] = dy[l].v[k];
          } else if (lanes == 4) {
            // Bit 0 of the lane number is the horizontal neighbour and bit 1 the vertical one.
            // Lane 3 gets ddx from lanes 3 and 2, and ddy from lanes 3 and 1. The differences use
            // the coordinates after projection.
            ddx[k][l] = coords[k][l | 1] - coords[k][l & ~1u];
            ddy[k][l] = coords[k][l | 2] - coords[k][l & ~2u];
          } else {
            // A lone vertex has no neighbours to take a difference with.
            ddx[k][l] = ddy[k][l] = 0;
          }
        }
      // Here w is a bias added to the implicit choice, so lod is set but lod_source is not
      // switched to explicit.
      if (ins.opcode == Opcode::kTexld && ins.control == kTexldBias) request.lod = lod;
    }
    float rgba[4 * kMaxGroup];
    // Opaque black stands in for lanes or calls where no sample is written. Values are grouped by
    // component: with 4 lanes, alpha of lane 2 is at 3 * 4 + 2 = 14.
    for (unsigned l = 0; l < lanes; ++l) {
      rgba[0 * lanes + l] = rgba[1 * lanes + l] = rgba[2 * lanes + l] = 0;
      rgba[3 * lanes + l] = 1;
    }
    if (ctx.sampling) ctx.sampling->sample(ins.src[1].index, request, rgba);
    for (unsigned l = 0; l < lanes; ++l) {
      Float4 r;
      for (unsigned c = 0; c < 4; ++c) r.v[c] = rgba[c * lanes + l];
      write(l, ins, r);
    }
  }

  // Sums from left to right; float addition is not associative, so another order could change the
  // last bits.
  static float dp3(const Float4& a, const Float4& b) { return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2]; }
  static float dp4(const Float4& a, const Float4& b) {
    return a.v[0] * b.v[0] + a.v[1] * b.v[1] + a.v[2] * b.v[2] + a.v[3] * b.v[3];
  }
  static Float4 all(float x) { return Float4{{x, x, x, x}}; }

  // Computes one lane's result in all four components and changes no register; the caller hands it
  // to write. Components an instruction does not define stay 0.
  Float4 arithmetic(const DecodedInstruction& ins, LaneState& s, const Float4* src) {
    const Float4 &a = src[0], &b = src[1], &c = src[2];
    Float4 r;
    auto each = [&](auto f) {
      for (unsigned k = 0; k < 4; ++k) r.v[k] = f(k);
    };
    // The table gives a matrix product's rows and whether each row's dot spans w.
    auto matrix = [&] {
      const OpcodeInfo& info = opcode_row(ins.opcode);
      for (unsigned k = 0; k < info.rows; ++k) {
        // Rows come from consecutive registers: with three rows and source c4, it reads c4, c5 and
        // c6 into x, y and z, and w stays 0.
        Float4 row = read(s, ins.src[1], k);
        r.v[k] = info.reads[1].components & kWriteW ? dp4(a, row) : dp3(a, row);
      }
    };
    switch (ins.opcode) {
      case Opcode::kMov: case Opcode::kMova: return a;
      case Opcode::kAdd: each([&](unsigned k) { return a.v[k] + b.v[k]; }); break;
      case Opcode::kSub: each([&](unsigned k) { return a.v[k] - b.v[k]; }); break;
      case Opcode::kMul: each([&](unsigned k) { return a.v[k] * b.v[k]; }); break;
      case Opcode::kMad: each([&](unsigned k) { return a.v[k] * b.v[k] + c.v[k]; }); break;
      // The weight is a: with a = 0.25, b = 8 and c = 4 the result is 0.25 * 4 + 4 = 5.
      case Opcode::kLrp: each([&](unsigned k) { return a.v[k] * (b.v[k] - c.v[k]) + c.v[k]; }); break;
      case Opcode::kMin: each([&](unsigned k) { return min_of(a.v[k], b.v[k]); }); break;
      case Opcode::kMax: each([&](unsigned k) { return max_of(a.v[k], b.v[k]); }); break;
      case Opcode::kSlt: each([&](unsigned k) { return slt_of(a.v[k], b.v[k]); }); break;
      case Opcode::kSge: each([&](unsigned k) { return sge_of(a.v[k], b.v[k]); }); break;
      case Opcode::kSgn: each([&](unsigned k) { return sgn_of(a.v[k]); }); break;
      case Opcode::kAbs: each([&](unsigned k) { return abs_of(a.v[k]); }); break;
      case Opcode::kFrc: each([&](unsigned k) { return frc_of(a.v[k]); }); break;
      case Opcode::kCmp: each([&](unsigned k) { return cmp_of(a.v[k], b.v[k], c.v[k]); }); break;
      // Scalar instructions use v[0], where read has already put the component the swizzle
      // selects, and copy the result to all four.
      case Opcode::kRcp: return all(rcp_of(a.v[0]));
      case Opcode::kRsq: return all(rsq_of(a.v[0]));
      case Opcode::kExp: return all(exp2_approx(a.v[0]));
      case Opcode::kLog: return all(log2_approx(a.v[0]));
      case Opcode::kPow: return all(pow_of(a.v[0], b.v[0]));
      case Opcode::kDp3: return all(dp3(a, b));
      case Opcode::kDp4: return all(dp4(a, b));
      case Opcode::kDp2Add: return all(a.v[0] * b.v[0] + a.v[1] * b.v[1] + c.v[0]);
      case Opcode::kM4x4: case Opcode::kM4x3: case Opcode::kM3x4: case Opcode::kM3x3: case Opcode::kM3x2:
        matrix();
        break;
      case Opcode::kCrs:
        r.v[0] = a.v[1] * b.v[2] - a.v[2] * b.v[1];
        r.v[1] = a.v[2] * b.v[0] - a.v[0] * b.v[2];
        r.v[2] = a.v[0] * b.v[1] - a.v[1] * b.v[0];
        break;
      case Opcode::kNrm: {
        // The length covers x, y and z, but w is scaled by the same factor: (3, 0, 4, 10) has
        // length 5 and gives about (0.6, 0, 0.8, 2).
        float f = rsq_of(dp3(a, a));
        each([&](unsigned k) { return a.v[k] * f; });
        break;
      }
      case Opcode::kSinCos:
        // The cosine goes to x and the sine to y.
        sincos_approx(a.v[0], &r.v[0], &r.v[1]);
        break;
      case Opcode::kLit: {
        // x and y act as the two lighting terms and w as the exponent. (0.5, 0.5, 0, 2) gives
        // about (1, 0.5, 0.25, 1); with x at or below 0, both y and z of the result stay 0.
        float power = std::clamp(a.v[3], -kLitMaxPower, kLitMaxPower);
        r = Float4{{1, 0, 0, 1}};
        if (a.v[0] > 0) {
          r.v[1] = a.v[0];
          if (a.v[1] > 0) r.v[2] = pow_of(a.v[1], power);
        }
        break;
      }
      case Opcode::kDst:
        r = Float4{{1, a.v[1] * b.v[1], a.v[2], b.v[3]}};
        break;
      case Opcode::kSetp:
        // The 1 or 0 in each component turns into a bool when write stores it in the predicate.
        each([&](unsigned k) { return compare(Comparison(ins.control), a.v[k], b.v[k]); });
        break;
      // run() handles these itself.
      case Opcode::kNop: case Opcode::kDcl: case Opcode::kDef: case Opcode::kDefi: case Opcode::kDefb:
      case Opcode::kIf: case Opcode::kIfc: case Opcode::kElse: case Opcode::kEndIf: case Opcode::kRep:
      case Opcode::kEndRep: case Opcode::kLoop: case Opcode::kEndLoop: case Opcode::kBreak:
      case Opcode::kBreakc: case Opcode::kBreakp: case Opcode::kTexKill: case Opcode::kTexld:
      case Opcode::kTexldl: case Opcode::kTexldd: case Opcode::kDsx: case Opcode::kDsy:
        break;
    }
    return r;
  }

  // The count is the x component of the integer constant; a negative one becomes 0, which skips
  // the loop.
  int loop_count(const DecodedSource& src) { return std::clamp(ctx.ints[src.index][0], 0, kMaxLoopCount); }

  // Executes the program once for the group, from a freshly loaded set of inputs. Both sides of an
  // if are walked, with lanes masked off as needed; only loops move the program counter.
  void run() {
    const auto& code = ctx.program.decoded.instructions;
    for (unsigned l = 0; l < lanes; ++l) active[l] = true;
    for (size_t pc = 0; pc < code.size(); ++pc) {
      const DecodedInstruction& ins = code[pc];
      Float4 src[kMaxGroup][kMaxSources];
      // Reads operands for inactive lanes as well, since derivatives and texture gradients look at
      // neighbours. The skipped register types have no Float4 storage, and the instructions that
      // use them take the index straight from the operand.
      auto read_sources = [&] {
        for (unsigned l = 0; l < lanes; ++l)
          for (unsigned n = 0; n < ins.source_count; ++n)
            if (ins.src[n].type != RegisterType::kSampler && ins.src[n].type != RegisterType::kConstInt &&
                ins.src[n].type != RegisterType::kConstBool && ins.src[n].type != RegisterType::kLoop)
              src[l][n] = read(lane[l], ins.src[n]);
      };
      switch (ins.opcode) {
        case Opcode::kDcl: case Opcode::kDef: case Opcode::kDefi: case Opcode::kDefb: case Opcode::kNop:
          break;
        case Opcode::kIf: case Opcode::kIfc: {
          read_sources();
          IfFrame frame;
          for (unsigned l = 0; l < lanes; ++l) {
            bool cond;
            if (ins.opcode == Opcode::kIfc) {
              cond = compare(Comparison(ins.control), src[l][0].v[0], src[l][1].v[0]);
            } else if (ins.src[0].type == RegisterType::kConstBool) {
              // A bool constant is the same for the whole group, so the active lanes all go one
              // way.
              cond = ctx.bools[ins.src[0].index];
            } else {
              cond = lane[l].predicate[ins.src[0].swizzle[0]];
              if (ins.src[0].modifier == SourceModifier::kNot) cond = !cond;
            }
            frame.saved[l] = active[l];
            // A lane already off never counts as taken, so nested ifs cannot switch it back on.
            frame.taken[l] = active[l] && cond;
            active[l] = frame.taken[l];
          }
          ifs.push_back(frame);
          break;
        }
        case Opcode::kElse: {
          // The frame stays on the stack, because endif still needs its saved mask.
          const IfFrame& frame = ifs.back();
          bool not_taken[kMaxGroup];
          for (unsigned l = 0; l < lanes; ++l) not_taken[l] = frame.saved[l] && !frame.taken[l];
          restore(not_taken, broken_mask());
          break;
        }
        case Opcode::kEndIf:
          // Lanes that broke out of the surrounding loop inside this if stay off until that loop
          // ends.
          restore(ifs.back().saved, broken_mask());
          ifs.pop_back();
          break;
        case Opcode::kRep: case Opcode::kLoop: {
          const DecodedSource& counter = ins.opcode == Opcode::kRep ? ins.src[0] : ins.src[1];
          int count = loop_count(counter);
          // Jumps to the matching end, and the for statement's increment then steps past it. The
          // end instruction is not executed, which matters because no frame was pushed for it to
          // pop.
          if (count == 0 || !any_active()) {
            pc = ctx.partner[pc];
            break;
          }
          LoopFrame frame;
          for (unsigned l = 0; l < lanes; ++l) {
            frame.saved[l] = active[l];
            frame.broken[l] = false;
          }
          frame.count = count;
          frame.iteration = 0;
          frame.counter_before = loop_counter;
          frame.step = 0;
          frame.body = pc;
          frame.if_depth = ifs.size();
          if (ins.opcode == Opcode::kLoop) {
            // The integer constant holds the count in x, the first aL in y and the step in z.
            loop_counter = ctx.ints[counter.index][1];
            frame.step = ctx.ints[counter.index][2];
          }
          loops.push_back(frame);
          break;
        }
        case Opcode::kEndRep: case Opcode::kEndLoop: {
          // The test sits at the bottom: with a count of 3 the body runs three times, jumping back
          // twice and leaving when iteration reaches 3. It leaves sooner once no lane is active.
          LoopFrame& frame = loops.back();
          ++frame.iteration;
          // iterations adds up over all loops of the run, nested ones included, and is not reset.
          // A lane that has used up its budget therefore gets a single pass through any later
          // loop.
          for (unsigned l = 0; l < lanes; ++l)
            if (active[l] && ++lane[l].iterations >= kMaxLoopIterations) lane[l].dead = true;
          restore(frame.saved, frame.broken);
          if (frame.iteration < frame.count && any_active()) {
            loop_counter = next_loop_counter(loop_counter, frame.step);
            // pc is set to the loop head, and the increment lands on the first instruction of the
            // body without running the head's setup again.
            pc = frame.body;
          } else {
            loop_counter = frame.counter_before;
            bool saved[kMaxGroup];
            // Copied first because frame refers to the entry that pop_back destroys.
            std::copy(frame.saved, frame.saved + kMaxGroup, saved);
            loops.pop_back();
            // A lane out of loop budget leaves every loop, then runs on after the outermost.
            if (loops.empty())
              for (unsigned l = 0; l < lanes; ++l) lane[l].dead = false;
            // Lanes that broke out of this loop come back here, so no mask is excluded. Those that
            // left an outer loop were already off on entry and are not in saved.
            restore(saved, nullptr);
          }
          break;
        }
        case Opcode::kBreak: case Opcode::kBreakc: case Opcode::kBreakp: {
          read_sources();
          // A break only turns lanes off; the rest of the body is still walked, and the loop's end
          // decides whether to leave. It needs an enclosing loop, whose innermost frame records
          // the lane.
          LoopFrame& frame = loops.back();
          for (unsigned l = 0; l < lanes; ++l) {
            if (!active[l]) continue;
            bool cond = true;
            if (ins.opcode == Opcode::kBreakc) cond = compare(Comparison(ins.control), src[l][0].v[0], src[l][1].v[0]);
            if (ins.opcode == Opcode::kBreakp) {
              cond = lane[l].predicate[ins.src[0].swizzle[0]];
              if (ins.src[0].modifier == SourceModifier::kNot) cond = !cond;
            }
            if (cond) {
              frame.broken[l] = true;
              active[l] = false;
            }
          }
          break;
        }
        case Opcode::kTexKill:
          read_sources();
          // Any tested component below zero kills the lane; -0 and NaN do not compare as below
          // zero. The lane stays active, so its neighbours' derivatives still see proper values.
          for (unsigned l = 0; l < lanes; ++l)
            for (unsigned c = 0; c < 4; ++c)
              if (active[l] && (opcode_row(Opcode::kTexKill).reads[0].components & (1u << c)) && src[l][0].v[c] < 0)
                lane[l].killed = true;
          break;
        case Opcode::kTexld: case Opcode::kTexldl: case Opcode::kTexldd: {
          read_sources();
          Float4 coord[kMaxGroup], dx[kMaxGroup], dy[kMaxGroup];
          // Source 1 is the sampler, so gradients are sources 2 and 3; they are zero for the forms
          // that do not carry them.
          for (unsigned l = 0; l < lanes; ++l) {
            coord[l] = src[l][0];
            dx[l] = src[l][2];
            dy[l] = src[l][3];
          }
          sample(ins, coord, dx, dy);
          break;
        }
        case Opcode::kDsx: case Opcode::kDsy: {
          read_sources();
          for (unsigned l = 0; l < lanes; ++l) {
            // Both lanes of a pair get the same difference: for dsx lanes 2 and 3 use 3 minus 2,
            // for dsy lanes 1 and 3 use 3 minus 1. With a single lane the result is 0.
            unsigned lo = ins.opcode == Opcode::kDsx ? (l & ~1u) : (l & ~2u);
            unsigned hi = ins.opcode == Opcode::kDsx ? (l | 1u) : (l | 2u);
            Float4 r;
            if (lanes == 4)
              for (unsigned c = 0; c < 4; ++c) r.v[c] = src[hi][0].v[c] - src[lo][0].v[c];
            write(l, ins, r);
          }
          break;
        }
        case Opcode::kMov: case Opcode::kMova: case Opcode::kAdd: case Opcode::kSub: case Opcode::kMul:
        case Opcode::kMad: case Opcode::kLrp: case Opcode::kMin: case Opcode::kMax: case Opcode::kSlt:
        case Opcode::kSge: case Opcode::kSgn: case Opcode::kAbs: case Opcode::kFrc: case Opcode::kCmp:
        case Opcode::kRcp: case Opcode::kRsq: case Opcode::kExp: case Opcode::kLog: case Opcode::kPow:
        case Opcode::kDp3: case Opcode::kDp4: case Opcode::kDp2Add: case Opcode::kM4x4: case Opcode::kM4x3:
        case Opcode::kM3x4: case Opcode::kM3x3: case Opcode::kM3x2: case Opcode::kCrs: case Opcode::kNrm:
        case Opcode::kSinCos: case Opcode::kLit: case Opcode::kDst: case Opcode::kSetp: {
          read_sources();
          Float4 results[kMaxGroup];
          // Each result is complete before anything is written, so an instruction may use its
          // destination as a source.
          for (unsigned l = 0; l < lanes; ++l) results[l] = arithmetic(ins, lane[l], src[l]);
          for (unsigned l = 0; l < lanes; ++l) write(l, ins, results[l]);
          break;
        }
      }
    }
  }
};

// Inputs are stored as one row of lanes_total floats per slot component. Slot 1, component z, with
// 8 lanes, first = 4 and l = 1 is at (1 * 4 + 2) * 8 + 4 + 1 = 53. Registers the program does not
// list stay 0.
void load_inputs(const ShaderProgram& program, Group& g, const float* inputs, size_t lanes_total, size_t first) {
  for (const ShaderInput& in : program.inputs)
    for (unsigned l = 0; l < g.lanes; ++l) {
      Float4* reg = in.source == ShaderInput::Source::kVarying ? &g.lane[l].inputs[in.reg]
                    : in.source == ShaderInput::Source::kPosition ? &g.lane[l].misc[kMiscPosition]
                                                                   : &g.lane[l].misc[kMiscFace];
      for (unsigned c = 0; c < 4; ++c) reg->v[c] = inputs[(size_t(in.slot) * 4 + c) * lanes_total + first + l];
    }
}

// Uses the same layout as load_inputs. Components outside an output's mask are not stored and keep
// the zeros the callers fill in beforehand; a killed lane's values are stored too.
void store_outputs(const ShaderProgram& program, Group& g, float* outputs, size_t lanes_total, size_t first) {
  for (const ShaderOutput& out : program.outputs)
    for (unsigned l = 0; l < g.lanes; ++l) {
      const Float4& reg = program.kind == ShaderKind::kVertex      ? g.lane[l].outputs[out.reg]
                          : out.usage == D3DDECLUSAGE_DEPTH ? g.lane[l].depth
                                                                   : g.lane[l].colors[out.reg];
      for (unsigned c = 0; c < 4; ++c)
        if (out.mask & (1u << c)) outputs[(size_t(out.slot) * 4 + c) * lanes_total + first + l] = reg.v[c];
    }
}

}  // namespace

// outputs must hold output_slots * 4 * count floats. The context is built once and shared, while a
// new group per vertex keeps registers and flow state from carrying over.
void run_reference_vertices(const ShaderProgram& program, const ShaderConstants& constants,
                            const TextureSampling* sampling, const float* inputs, float* outputs, size_t count) {
  Context ctx(program, constants, sampling);
  std::fill(outputs, outputs + size_t(program.output_slots) * 4 * count, 0.0f);
  for (size_t k = 0; k < count; ++k) {
    auto g = std::make_unique<Group>(Group{ctx, 1});
    load_inputs(program, *g, inputs, count, k);
    g->run();
    store_outputs(program, *g, outputs, count, k);
  }
}

// Inputs and outputs are laid out over quad_count * 4 lanes. Lanes outside live_mask run like the
// others, since derivatives need them; the mask only filters what is reported as killed.
void run_reference_quads(const ShaderProgram& program, const ShaderConstants& constants,
                         const TextureSampling* sampling, const float* inputs, size_t quad_count,
                         const uint8_t* live_mask, float* outputs, uint8_t* killed_mask) {
  Context ctx(program, constants, sampling);
  size_t lanes = quad_count * 4;
  std::fill(outputs, outputs + size_t(program.output_slots) * 4 * lanes, 0.0f);
  for (size_t q = 0; q < quad_count; ++q) {
    auto g = std::make_unique<Group>(Group{ctx, 4});
    load_inputs(program, *g, inputs, lanes, q * 4);
    g->run();
    store_outputs(program, *g, outputs, lanes, q * 4);
    uint8_t killed = 0;
    for (unsigned l = 0; l < 4; ++l)
      if (g->lane[l].killed) killed |= uint8_t(1u << l);
    // One byte per quad, one bit per lane: killed 0110 with live 0011 reports 0010. A null
    // live_mask counts all four lanes as live, and a null killed_mask skips the report.
    if (killed_mask) killed_mask[q] = killed & (live_mask ? live_mask[q] : 0xF);
  }
}

}  // namespace d3d9
