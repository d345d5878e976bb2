// The fast path's kernels and its instruction loop. Included once per CPU target, inside
// that target's namespace (fast_generic.cpp, fast_avx2.cpp), after every
// standard header, so each target compiles its own copy and none leaks into another.
//
// Each kernel runs one instruction over the batch, lane group by lane group: load the
// sources' rows, compute every written component, store under the active mask. Results
// are computed before any store, so a destination may also be a source. Flow control
// follows reference.cpp step for step; the two must agree to the bit.

using namespace ::d3d9::shader_math;

namespace {

// Everything taking or returning a vector is inlined: vectors then never cross a call
// boundary whose convention would differ between targets.
#define GLIMMER_KERNEL_INLINE inline __attribute__((always_inline))

// 64 lanes in groups of 8 make 8 groups, so group 3 begins at lane 24. The loops rely on the batch
// being a whole number of groups.
constexpr unsigned kGroups = kFastBatchLanes / kLaneGroup;

GLIMMER_KERNEL_INLINE Vec read(const FastOperand& s, unsigned c, const float* arena, unsigned g) {
  Vec v = load(arena + s.offset[c] + g * s.step);
  return float_of((bits_of(v) & s.and_bits) ^ s.xor_bits);
}

GLIMMER_KERNEL_INLINE Mask active_mask(const FastMachine& m, unsigned g) { return load_mask(m.active + g * kLaneGroup); }

// Has to run after every change to the active mask. Destinations take their unmasked path on the
// strength of this flag, and a stale true would overwrite lanes that are switched off.
GLIMMER_KERNEL_INLINE void set_all_active(FastMachine& m) {
  bool all = true;
  for (unsigned l = 0; l < kFastBatchLanes; ++l) all &= m.active[l] == -1;
  m.all_active = all;
}

// Masks are all-ones or zero per lane, so OR-ing them together is enough to tell whether one lane
// is still on.
GLIMMER_KERNEL_INLINE bool any_active(const FastMachine& m) {
  int32_t any = 0;
  for (unsigned l = 0; l < kFastBatchLanes; ++l) any |= m.active[l];
  return any != 0;
}

// active = saved & ~dead & ~exclude
GLIMMER_KERNEL_INLINE void restore(FastMachine& m, const int32_t* saved, const int32_t* exclude) {
  // A null exclude leaves only the dead lanes out. The flag is refreshed here, so callers need not
  // do it themselves.
  for (unsigned l = 0; l < kFastBatchLanes; ++l)
    m.active[l] = saved[l] & ~m.dead[l] & (exclude ? ~exclude[l] : -1);
  set_all_active(m);
}

// The innermost loop is enough: lanes that broke out of an outer loop were already off when the
// inner head saved its mask. Outside loops the result is null, which restore takes as nothing to
// exclude.
GLIMMER_KERNEL_INLINE const int32_t* broken_mask(const FastMachine& m) {
  return m.loop_depth ? m.loops[m.loop_depth - 1].broken : nullptr;
}

// A source resolved for this batch: its four rows and modifier bits.
// Kernels pick get<false> when no source of the instruction has a modifier, sparing
// two operations on every load.
struct Source {
  const float* row[4];
  size_t step;
  int32_t and_bits, xor_bits;
  bool modified;
  // The default applies the modifier bits and is correct for every source. get<false> may be used
  // only after checking that the instruction's sources carry no modifier.
  template <bool kModified = true>
  GLIMMER_KERNEL_INLINE Vec get(unsigned c, unsigned g) const {
    Vec v = load(row[c] + g * step);
    if constexpr (!kModified) return v;
    return float_of((bits_of(v) & and_bits) ^ xor_bits);
  }
};

// Runs body(std::true_type) or body(std::false_type): whether modifiers apply.
template <class Body>
GLIMMER_KERNEL_INLINE void with_modifiers(bool modified, Body body) {
  // The body is compiled twice and the choice made once per instruction, so the test stays out of
  // the lane loops.
  if (modified)
    body(std::true_type{});
  else
    body(std::false_type{});
}

// The offsets already include the swizzle, so component 0 is whichever row the program selected
// for x. -1 and 0 are the neutral bit patterns, and a source differing from either counts as
// modified.
GLIMMER_KERNEL_INLINE Source source(const FastOperand& s, const float* arena) {
  return Source{{arena + s.offset[0], arena + s.offset[1], arena + s.offset[2], arena + s.offset[3]},
                s.step, s.and_bits, s.xor_bits, s.and_bits != -1 || s.xor_bits != 0};
}

// A destination resolved for this batch. `plain` stores skip the mask blend: every lane
// runs and no predicate applies.
struct Destination {
  float* row[4];
  // Filled in only when predicated is true, so it must not be read otherwise.
  const int32_t* predicate[4];
  const int32_t* active;
  uint8_t mask;
  bool plain, saturate, predicated, predicate_not;

  GLIMMER_KERNEL_INLINE void put(unsigned c, unsigned g, Vec v) const {
    // Clamping comes before the blend, so lanes that are masked off keep their old contents
    // exactly as they were.
    if (saturate) v = saturate_of(v);
    float* p = row[c] + g * kLaneGroup;
    if (plain) {
      store(p, v);
      return;
    }
    Mask k = load_mask(active + g * kLaneGroup);
    if (predicated) {
      Mask pred = load_mask(predicate[c] + g * kLaneGroup);
      // The predicate is tested per component. An active lane whose predicate row holds 0 is
      // written only under predicate_not, where ~0 gives all-ones.
      k &= predicate_not ? ~pred : pred;
    }
    store(p, select(k, v, load(p)));
  }
};

GLIMMER_KERNEL_INLINE Destination destination(const FastInstruction& in, FastMachine& m) {
  Destination d;
  d.mask = in.mask;
  d.active = m.active;
  d.saturate = in.saturate;
  d.predicated = in.predicated;
  d.predicate_not = in.predicate_not;
  // Both conditions matter: a predicate can hold back lanes even when the whole batch is active.
  d.plain = m.all_active && !in.predicated;
  if (in.predicated)
    for (unsigned c = 0; c < 4; ++c) d.predicate[c] = reinterpret_cast<const int32_t*>(m.arena + in.predicate_offset[c]);
  if (!in.dst_relative) {
    for (unsigned c = 0; c < 4; ++c) d.row[c] = m.arena + in.dst_offset[c];
    return d;
  }
  // o[aL + n]: a write outside the registers is dropped.
  const FastProgram& fast = *m.call->fast;
  // The loop counter may push the index below zero or past the last output, so both ends are
  // checked before it becomes unsigned. With n = 2 and aL = 3 the target is o5, which begins 5 *
  // 272 = 1360 floats after o0.
  long index = long(in.dst_index) + m.loop_counter;
  bool inside = index >= 0 && index < long(fast.output_registers);
  for (unsigned c = 0; c < 4; ++c)
    d.row[c] = inside ? m.arena + fast.output_base + uint32_t(index) * kRegisterFloats + c * kRow : m.arena;
  // The rows then point at the arena's start merely to be valid pointers. Kernels must therefore
  // test d.mask, not in.mask, before they store.
  if (!inside) d.mask = 0;
  return d;
}

// Relative sources: copy each lane's addressed register into the operand's scratch
// register (zeros when the address is outside the file).
GLIMMER_KERNEL_INLINE void gather(const FastInstruction& in, FastMachine& m) {
  const FastProgram& fast = *m.call->fast;
  const float* address = m.arena + fast.address_offset;
  for (unsigned n = 0; n < in.sources; ++n) {
    const FastOperand& s = in.src[n];
    if (!s.relative) continue;
    float* scratch = m.arena + s.scratch;
    // Every lane is filled, active or not, so kernels can read the scratch register like an
    // ordinary lane register. This has to happen before the kernel loads its sources.
    for (unsigned l = 0; l < kFastBatchLanes; ++l) {
      // aL is one value for the batch, while an address register differs per lane. With base 10, a
      // lane holding 3.0 reads register 13. mova stores whole numbers of limited size, so the
      // conversion to long loses nothing.
      long index = s.base_index + (s.relative_type == RegisterType::kLoop
                                       ? m.loop_counter
                                       : long(address[s.relative_component * kRow + l]));
      for (unsigned c = 0; c < 4; ++c) {
        float value = 0.0f;
        if (s.type == RegisterType::kConst) {
          // The merged constant bank and the input registers have separate limits. An index
          // outside its file leaves value at zero, as does a negative one.
          if (index >= 0 && index < long(m.call->float_count)) value = m.call->floats[index][c];
        } else if (index >= 0 && index < long(fast.input_registers)) {
          value = m.arena[fast.input_base + uint32_t(index) * kRegisterFloats + c * kRow + l];
        }
        scratch[c * kRow + l] = value;
      }
    }
  }
}

// Computes all written components of a lane group before storing any, so a destination
// may be any of the sources.
template <class Compute>
GLIMMER_KERNEL_INLINE void each_group(const FastInstruction& in, FastMachine& m, Compute compute) {
  Destination d = destination(in, m);
  for (unsigned g = 0; g < kGroups; ++g) {
    Vec r[4] = {};  // only the written components are computed and stored
    // compute may fill more components than the instruction writes. The mask below picks those
    // that reach the arena, so kernels can set all four without checking.
    compute(g, r);
    for (unsigned c = 0; c < 4; ++c)
      if (d.mask & (1u << c)) d.put(c, g, r[c]);
  }
}

// dest.c = f(a.c, b.c, c.c) for the written components, one component's rows at a time.
// The builder marks `staged` the instructions where that order would read a row already
// written (mov r0.xy, r0.yx); those go group by group instead.
template <unsigned kArity, class F>
GLIMMER_KERNEL_INLINE void componentwise(const FastInstruction& in, FastMachine& m, F f) {
  // Operands beyond kArity repeat source 0. Their rows are then valid to load, they cannot change
  // the modifier test, and f ignores them.
  const Source a = source(in.src[0], m.arena);
  const Source b = source(in.src[kArity > 1 ? 1 : 0], m.arena);
  const Source e = source(in.src[kArity > 2 ? 2 : 0], m.arena);
  with_modifiers(a.modified || b.modified || e.modified, [&](auto modified) __attribute__((always_inline)) {
    constexpr bool M = decltype(modified)::value;
    // For mov r0.xy, r0.yx with r0 = (1, 2), writing x first would make y read the new x and give
    // (2, 2). Computing both before storing gives (2, 1).
    if (in.staged) {
      each_group(in, m, [&](unsigned g, Vec* r) {
        for (unsigned c = 0; c < 4; ++c)
          if (in.mask & (1u << c)) r[c] = f(a.template get<M>(c, g), b.template get<M>(c, g), e.template get<M>(c, g));
      });
      return;
    }
    Destination d = destination(in, m);
    for (unsigned c = 0; c < 4; ++c) {
      if (!(d.mask & (1u << c))) continue;
      // Each group is loaded before it is stored, so a row that is both source and destination of
      // the same component needs no staging.
      for (unsigned g = 0; g < kGroups; ++g)
        d.put(c, g, f(a.template get<M>(c, g), b.template get<M>(c, g), e.template get<M>(c, g)));
    }
  });
}

// dest.all = f(a.x, b.x)
template <class F>
GLIMMER_KERNEL_INLINE void scalar(const FastInstruction& in, FastMachine& m, F f) {
  const Source a = source(in.src[0], m.arena);
  // One-operand opcodes pass source 0 twice and their function ignores the second value.
  const Source b = source(in.src[in.sources > 1 ? 1 : 0], m.arena);
  each_group(in, m, [&](unsigned g, Vec* r) { r[0] = r[1] = r[2] = r[3] = f(a.get(0, g), b.get(0, g)); });
}

template <bool kModified = true>
GLIMMER_KERNEL_INLINE Vec dot(const Source& a, const Source& b, unsigned n, unsigned g) {
  // The products are summed strictly from x onwards. Float addition depends on order, so
  // regrouping the terms could change the last bit and break the match with the reference
  // interpreter.
  Vec s = a.get<kModified>(0, g) * b.get<kModified>(0, g);
  for (unsigned c = 1; c < n; ++c) s = s + a.get<kModified>(c, g) * b.get<kModified>(c, g);
  return s;
}

// dp3 and dp4: the table gives how many components the product spans.
template <Opcode kOp>
GLIMMER_KERNEL_INLINE void dot_product(const FastInstruction& in, FastMachine& m) {
  constexpr unsigned n = unsigned(std::popcount(opcode_row(kOp).reads[0].components));
  Source a = source(in.src[0], m.arena), b = source(in.src[1], m.arena);
  with_modifiers(a.modified || b.modified, [&](auto modified) __attribute__((always_inline)) {
    constexpr bool M = decltype(modified)::value;
    each_group(in, m, [&](unsigned g, Vec* r) { r[0] = r[1] = r[2] = r[3] = dot<M>(a, b, n, g); });
  });
}

// A matrix product: the table gives its rows and how many components each dot product spans.
template <Opcode kOp>
GLIMMER_KERNEL_INLINE void matrix(const FastInstruction& in, FastMachine& m) {
  // Both sizes are compile-time constants. m4x3, for example, takes three dot products of four
  // components each, from src[1] to src[3], with the vector in src[0]. The largest, m4x4, uses all
  // five sources.
  constexpr unsigned rows = opcode_row(kOp).rows;
  constexpr unsigned n = unsigned(std::popcount(opcode_row(kOp).reads[1].components));
  Source a = source(in.src[0], m.arena);
  Source row[4];
  for (unsigned k = 0; k < rows; ++k) row[k] = source(in.src[1 + k], m.arena);
  each_group(in, m, [&](unsigned g, Vec* r) {
    for (unsigned k = 0; k < rows; ++k) r[k] = dot(a, row[k], n, g);
  });
}

// A NaN on either side makes every comparison false except kNe, which is true.
GLIMMER_KERNEL_INLINE Mask compare(Comparison c, Vec a, Vec b) {
  switch (c) {
    case Comparison::kGt: return a > b;
    case Comparison::kEq: return a == b;
    case Comparison::kGe: return a >= b;
    case Comparison::kLt: return a < b;
    case Comparison::kNe: return a != b;
    case Comparison::kLe: return a <= b;
  }
  // A control value outside the six comparisons yields an empty mask, so no lane passes.
  return Mask{};
}

GLIMMER_KERNEL_INLINE void setp(const FastInstruction& in, FastMachine& m) {
  const FastProgram& fast = *m.call->fast;
  for (unsigned g = 0; g < kGroups; ++g) {
    Mask k = active_mask(m, g);
    for (unsigned c = 0; c < 4; ++c) {
      if (!(in.mask & (1u << c))) continue;
      Mask v = compare(Comparison(in.control), read(in.src[0], c, m.arena, g), read(in.src[1], c, m.arena, g));
      // The predicate register lives in the float arena but holds integer masks, so it is stored
      // through an int32_t pointer and bypasses Destination.
      int32_t* p = reinterpret_cast<int32_t*>(m.arena + fast.predicate_offset + c * kRow) + g * kLaneGroup;
      // A fresh copy for each component keeps the predicate of x from also limiting y, z and w.
      Mask kc = k;
      if (in.predicated) {
        Mask pred = load_mask(reinterpret_cast<const int32_t*>(m.arena + in.predicate_offset[c]) + g * kLaneGroup);
        kc &= in.predicate_not ? ~pred : pred;
      }
      store_mask(p, select(kc, v, load_mask(p)));
    }
  }
}

GLIMMER_KERNEL_INLINE void mova(const FastInstruction& in, FastMachine& m) {
  componentwise<1>(in, m, [](Vec a, Vec, Vec) __attribute__((always_inline)) {
    // The clamp keeps the value small enough for adding a half to be exact and for gather to
    // convert it to an integer. Then 2.4 gives floor(2.9) = 2 and 3.5 gives 4.
    Vec clamped = select(a > 1048576.0f, like(a, 1048576.0f), a);
    clamped = select(clamped < -1048576.0f, like(a, -1048576.0f), clamped);
    Vec r = floor_of(clamped + 0.5f);
    // A NaN is the only value that differs from itself. It becomes address 0.
    return select(a == a, r, like(a, 0.0f));
  });
}

// Per-lane condition of if/ifc/breakc/breakp as a mask row.
GLIMMER_KERNEL_INLINE void condition(const FastInstruction& in, FastMachine& m, int32_t* out) {
  // Only component 0 of each operand is compared, so one result decides for the whole lane.
  if (in.opcode == Opcode::kIfc || in.opcode == Opcode::kBreakc) {
    for (unsigned g = 0; g < kGroups; ++g)
      store_mask(out + g * kLaneGroup,
                 compare(Comparison(in.control), read(in.src[0], 0, m.arena, g), read(in.src[1], 0, m.arena, g)));
    return;
  }
  if (in.src[0].type == RegisterType::kConstBool) {
    // A boolean constant is the same for the whole batch, so its value is spread over all lanes.
    int32_t v = m.call->bools[in.counter] ? -1 : 0;
    for (unsigned l = 0; l < kFastBatchLanes; ++l) out[l] = v;
    return;
  }
  const int32_t* p = reinterpret_cast<const int32_t*>(m.arena + in.src[0].offset[0]);
  // Predicate rows already hold all-ones or zero, so a bitwise NOT is a full logical one.
  for (unsigned l = 0; l < kFastBatchLanes; ++l) out[l] = in.condition_not ? ~p[l] : p[l];
}

GLIMMER_KERNEL_INLINE void flow_if(const FastInstruction& in, FastMachine& m) {
  // The frame stays on the stack until flow_endif pops it, even when the branch is skipped.
  // Nesting therefore has to fit kMaxIfNesting.
  FastMachine::IfFrame& frame = m.ifs[m.if_depth++];
  int32_t cond[kFastBatchLanes];
  condition(in, m, cond);
  for (unsigned l = 0; l < kFastBatchLanes; ++l) {
    frame.saved[l] = m.active[l];
    frame.taken[l] = m.active[l] & cond[l];
    m.active[l] = frame.taken[l];
  }
  set_all_active(m);
  // The jump lands on the else or endif itself, not after it, because that instruction still needs
  // this frame.
  if (!any_active(m)) m.pc = in.jump;  // straight to else/endif, which set the mask again
}

GLIMMER_KERNEL_INLINE void flow_else(const FastInstruction& in, FastMachine& m) {
  const FastMachine::IfFrame& frame = m.ifs[m.if_depth - 1];
  int32_t not_taken[kFastBatchLanes];
  // Lanes that entered the if but failed its condition. The saved mask limits this to lanes that
  // were running before the if.
  for (unsigned l = 0; l < kFastBatchLanes; ++l) not_taken[l] = frame.saved[l] & ~frame.taken[l];
  restore(m, not_taken, broken_mask(m));
  if (!any_active(m)) m.pc = in.jump;
}

GLIMMER_KERNEL_INLINE void flow_endif(FastMachine& m) {
  // Broken lanes must be left out because they are still in the saved mask. If lanes 0 and 1 enter
  // an if and lane 0 breaks inside it, only lane 1 may run on after the endif.
  restore(m, m.ifs[m.if_depth - 1].saved, broken_mask(m));
  --m.if_depth;
}

GLIMMER_KERNEL_INLINE void flow_loop(const FastInstruction& in, FastMachine& m) {
  int count = m.call->ints[in.counter][0];
  // Negative counts become zero and large ones are capped, so the number of passes is bounded
  // whatever the constant holds.
  count = count < 0 ? 0 : count > kMaxLoopCount ? kMaxLoopCount : count;
  if (count == 0 || !any_active(m)) {
    // Goes one past the loop's end, since no frame has been pushed and the end instruction would
    // pop one that belongs to another loop.
    m.pc = in.jump + 1;
    return;
  }
  FastMachine::LoopFrame& frame = m.loops[m.loop_depth++];
  for (unsigned l = 0; l < kFastBatchLanes; ++l) {
    frame.saved[l] = m.active[l];
    frame.broken[l] = 0;
  }
  frame.count = count;
  frame.iteration = 0;
  // A nested loop replaces the counter, so the outer value is kept here and put back when this
  // loop finishes.
  frame.counter_before = m.loop_counter;
  frame.step = 0;
  frame.body = m.pc;  // the instruction after the head
  frame.if_depth = m.if_depth;
  if (in.opcode == Opcode::kLoop) {
    // The integer constant holds count, start and step: (3, 10, 2) makes three passes, the first
    // with aL = 10. rep uses the count alone and leaves the counter of an enclosing loop visible.
    m.loop_counter = m.call->ints[in.counter][1];
    frame.step = m.call->ints[in.counter][2];
  }
}

GLIMMER_KERNEL_INLINE void flow_endloop(FastMachine& m) {
  FastMachine::LoopFrame& frame = m.loops[m.loop_depth - 1];
  m.if_depth = frame.if_depth;  // a break may have jumped past this iteration's endifs
  ++frame.iteration;
  // Iterations are counted per lane and only for lanes that reached the end of the body. This must
  // precede restore, which removes newly dead lanes and switches others back on.
  for (unsigned l = 0; l < kFastBatchLanes; ++l)
    if (m.active[l] && ++m.iterations[l] >= kMaxLoopIterations) m.dead[l] = -1;
  restore(m, frame.saved, frame.broken);
  // With a count of 3, iteration is 1 and then 2 on the passes that go back, and 3 on the one that
  // leaves. The loop also ends early once no lane is left.
  if (frame.iteration < frame.count && any_active(m)) {
    m.loop_counter = next_loop_counter(m.loop_counter, frame.step);
    m.pc = frame.body;
  } else {
    m.loop_counter = frame.counter_before;
    --m.loop_depth;
    // A lane out of loop budget leaves every loop, then runs on after the outermost.
    if (m.loop_depth == 0) std::fill_n(m.dead, kFastBatchLanes, 0);
    // Lanes that broke out rejoin here, hence the null exclude. The dead mask has to be cleared
    // first, or lanes that spent their budget would stay off after the outermost loop. The frame
    // is still readable because popping only lowers the depth.
    restore(m, frame.saved, nullptr);
  }
}

GLIMMER_KERNEL_INLINE void flow_break(const FastInstruction& in, FastMachine& m) {
  FastMachine::LoopFrame& frame = m.loops[m.loop_depth - 1];
  int32_t cond[kFastBatchLanes];
  if (in.opcode == Opcode::kBreak)
    for (unsigned l = 0; l < kFastBatchLanes; ++l) cond[l] = -1;
  else
    condition(in, m, cond);
  int32_t remaining = 0;
  for (unsigned l = 0; l < kFastBatchLanes; ++l) {
    int32_t b = m.active[l] & cond[l];
    // Breaks accumulate over the passes of the loop, so a lane that has left stays out when
    // flow_endloop restores the saved mask.
    frame.broken[l] |= b;
    m.active[l] &= ~b;
    // This looks at saved, not active, because an enclosing if may have parked lanes. If lane 0
    // breaks while lane 1 waits for the else, active is empty but the body must still go on for
    // lane 1.
    remaining |= frame.saved[l] & ~frame.broken[l] & ~m.dead[l];
  }
  set_all_active(m);
  // Only when every lane of the iteration has left may the rest of the body be skipped.
  if (!remaining) m.pc = in.jump;
}

GLIMMER_KERNEL_INLINE void texkill(const FastInstruction& in, FastMachine& m) {
  for (unsigned g = 0; g < kGroups; ++g) {
    Vec zero = like(Vec{}, 0.0f);
    Mask k{};
    // One negative component is enough to kill a lane. Zero, negative zero and NaN are not below
    // zero and do not.
    for (unsigned c = 0; c < 4; ++c)
      if (opcode_row(Opcode::kTexKill).reads[0].components & (1u << c)) k |= read(in.src[0], c, m.arena, g) < zero;
    Mask a = active_mask(m, g);
    // Kills accumulate and leave the active mask alone. A killed lane goes on executing, so its
    // quad's derivatives still have its values to work with.
    store_mask(m.killed + g * kLaneGroup, load_mask(m.killed + g * kLaneGroup) | (k & a));
  }
}

GLIMMER_KERNEL_INLINE void derivative(const FastInstruction& in, FastMachine& m, bool along_x) {
  const Source a = source(in.src[0], m.arena);
  // A lane group holds two whole quads, so the differences between neighbours stay within one
  // vector.
  each_group(in, m, [&](unsigned g, Vec* r) {
    for (unsigned c = 0; c < 4; ++c) r[c] = along_x ? quad_dx(a.get(c, g)) : quad_dy(a.get(c, g));
  });
}

// A texture read's coordinates (and w, for bias and explicit levels) are read in place when
// they are plain lane rows, and a full unsaturated write that every lane takes receives the
// filtered colour in place, when the sampler does not read the destination meanwhile.
GLIMMER_KERNEL_INLINE void texture(const FastInstruction& in, FastMachine& m) {
  const FastProgram& fast = *m.call->fast;
  float* rows = m.arena + fast.texture_scratch;
  float* ddx = rows + 3 * kRow;
  float* ddy = rows + 6 * kRow;
  float* rgba = rows + 10 * kRow;
  bool project = in.opcode == Opcode::kTexld && in.control == kTexldProject && in.sampler_type != SamplerType::kCube;
  const FastOperand& c0 = in.src[0];
  const bool plain = !project && !c0.relative && c0.step == kLaneGroup && c0.and_bits == -1 && c0.xor_bits == 0;
  const float* coord[3];
  const float* w_row;
  if (plain) {
    for (unsigned k = 0; k < 3; ++k) coord[k] = m.arena + c0.offset[k];
    w_row = m.arena + c0.offset[3];
  } else {
    float* copy = rows;
    float* lod = rows + 9 * kRow;
    for (unsigned g = 0; g < kGroups; ++g) {
      Vec w = read(c0, 3, m.arena, g);
      for (unsigned k = 0; k < 3; ++k) {
        Vec v = read(c0, k, m.arena, g);
        store(copy + k * kRow + g * kLaneGroup, project ? v / w : v);
      }
      store(lod + g * kLaneGroup, w);
    }
    for (unsigned k = 0; k < 3; ++k) coord[k] = copy + k * kRow;
    w_row = lod;
  }
  float* const dst = m.arena + in.dst_offset[0];
  bool in_place = in.mask == kWriteAll && !in.saturate && !in.predicated && !in.dst_relative && m.all_active;
  for (unsigned k = 0; k < 4 && in_place; ++k) {
    const float* read_row = k < 3 ? coord[k] : w_row;
    in_place = read_row + kRow <= dst || read_row >= dst + 4 * kRow;
  }
  if (in.opcode == Opcode::kTexldd)
    for (unsigned k = 2; k < 4 && in_place; ++k)
      for (unsigned c = 0; c < 3 && in_place; ++c) {
        const float* read_row = m.arena + in.src[k].offset[c];
        in_place = in.src[k].step == 0 || read_row + kRow <= dst || read_row >= dst + 4 * kRow;
      }
  float* const out = in_place ? dst : rgba;
  uint8_t live[kFastBatchLanes];
  for (unsigned l = 0; l < kFastBatchLanes; ++l) live[l] = uint8_t(m.active[l] & ~m.padding[l] & 1);
  const float* dx[3] = {ddx, ddx + kRow, ddx + 2 * kRow};
  const float* dy[3] = {ddy, ddy + kRow, ddy + 2 * kRow};
  auto lod_source = SampleRequest::Lod::kDerivatives;
  const float* lod = nullptr;
  if (in.opcode == Opcode::kTexldl) {
    lod_source = SampleRequest::Lod::kExplicit;
    lod = w_row;
  } else {
    if (in.opcode == Opcode::kTexldd) {
      for (unsigned g = 0; g < kGroups; ++g)
        for (unsigned k = 0; k < 3; ++k) {
          store(ddx + k * kRow + g * kLaneGroup, read(in.src[2], k, m.arena, g));
          store(ddy + k * kRow + g * kLaneGroup, read(in.src[3], k, m.arena, g));
        }
    } else if (fast.pixel && m.call->sampling && !m.call->sampling->uses_derivatives(in.sampler)) {
      for (unsigned k = 0; k < 3; ++k) dx[k] = dy[k] = nullptr;
    } else if (fast.pixel) {
      for (unsigned k = 0; k < 3; ++k)
        for (unsigned g = 0; g < kGroups; ++g) {
          Vec v = load(coord[k] + g * kLaneGroup);
          store(ddx + k * kRow + g * kLaneGroup, quad_dx(v));
          store(ddy + k * kRow + g * kLaneGroup, quad_dy(v));
        }
    } else {
      for (unsigned n = 0; n < 6 * kRow; ++n) ddx[n] = 0.0f;
    }
    if (in.opcode == Opcode::kTexld && in.control == kTexldBias) lod = w_row;
  }
  // Every member given: a default-constructed request is zeroed first, with a string store
  // whose start-up costs more than the rest of the call's set-up.
  const SampleRequest request{in.sampler_type, lod_source, kFastBatchLanes, {coord[0], coord[1], coord[2]},
                              {dx[0], dx[1], dx[2]}, {dy[0], dy[1], dy[2]}, lod, live};
  if (m.call->sampling) {
    m.call->sampling->sample(in.sampler, request, out);
  } else {
    for (unsigned l = 0; l < kFastBatchLanes; ++l) {
      out[l] = out[kRow + l] = out[2 * kRow + l] = 0.0f;
      out[3 * kRow + l] = 1.0f;
    }
  }
  if (in_place) return;
  each_group(in, m, [&](unsigned g, Vec* r) {
    for (unsigned c = 0; c < 4; ++c) r[c] = load(rgba + c * kRow + g * kLaneGroup);
  });
}

GLIMMER_KERNEL_INLINE void execute(const FastInstruction& in, FastMachine& m) {
  if (in.has_relative_source) gather(in, m);
  const float* arena = m.arena;
  switch (in.opcode) {
    case Opcode::kMov: componentwise<1>(in, m, [](Vec a, Vec, Vec) __attribute__((always_inline)) { return a; }); break;
    case Opcode::kAdd: componentwise<2>(in, m, [](Vec a, Vec b, Vec) __attribute__((always_inline)) { return a + b; }); break;
    case Opcode::kSub: componentwise<2>(in, m, [](Vec a, Vec b, Vec) __attribute__((always_inline)) { return a - b; }); break;
    case Opcode::kMul: componentwise<2>(in, m, [](Vec a, Vec b, Vec) __attribute__((always_inline)) { return a * b; }); break;
    case Opcode::kMad: componentwise<3>(in, m, [](Vec a, Vec b, Vec c) __attribute__((always_inline)) { return a * b + c; }); break;
    case Opcode::kLrp: componentwise<3>(in, m, [](Vec a, Vec b, Vec c) __attribute__((always_inline)) { return a * (b - c) + c; }); break;
    case Opcode::kMin: componentwise<2>(in, m, [](Vec a, Vec b, Vec) __attribute__((always_inline)) { return min_of(a, b); }); break;
    case Opcode::kMax: componentwise<2>(in, m, [](Vec a, Vec b, Vec) __attribute__((always_inline)) { return max_of(a, b); }); break;
    case Opcode::kSlt: componentwise<2>(in, m, [](Vec a, Vec b, Vec) __attribute__((always_inline)) { return slt_of(a, b); }); break;
    case Opcode::kSge: componentwise<2>(in, m, [](Vec a, Vec b, Vec) __attribute__((always_inline)) { return sge_of(a, b); }); break;
    case Opcode::kSgn: componentwise<1>(in, m, [](Vec a, Vec, Vec) __attribute__((always_inline)) { return sgn_of(a); }); break;
    case Opcode::kAbs: componentwise<1>(in, m, [](Vec a, Vec, Vec) __attribute__((always_inline)) { return abs_of(a); }); break;
    case Opcode::kFrc: componentwise<1>(in, m, [](Vec a, Vec, Vec) __attribute__((always_inline)) { return frc_of(a); }); break;
    case Opcode::kCmp: componentwise<3>(in, m, [](Vec a, Vec b, Vec c) __attribute__((always_inline)) { return cmp_of(a, b, c); }); break;
    case Opcode::kRcp: scalar(in, m, [](Vec a, Vec) __attribute__((always_inline)) { return rcp_of(a); }); break;
    case Opcode::kRsq: scalar(in, m, [](Vec a, Vec) __attribute__((always_inline)) { return rsq_of(a); }); break;
    case Opcode::kExp: scalar(in, m, [](Vec a, Vec) __attribute__((always_inline)) { return exp2_approx(a); }); break;
    case Opcode::kLog: scalar(in, m, [](Vec a, Vec) __attribute__((always_inline)) { return log2_approx(a); }); break;
    case Opcode::kPow: scalar(in, m, [](Vec a, Vec b) __attribute__((always_inline)) { return pow_of(a, b); }); break;
    case Opcode::kDp3: dot_product<Opcode::kDp3>(in, m); break;
    case Opcode::kDp4: dot_product<Opcode::kDp4>(in, m); break;
    case Opcode::kDp2Add: {
      Source a = source(in.src[0], arena), b = source(in.src[1], arena), e = source(in.src[2], arena);
      each_group(in, m, [&](unsigned g, Vec* r) { r[0] = r[1] = r[2] = r[3] = dot(a, b, 2, g) + e.get(0, g); });
      break;
    }
    case Opcode::kM4x4: matrix<Opcode::kM4x4>(in, m); break;
    case Opcode::kM4x3: matrix<Opcode::kM4x3>(in, m); break;
    case Opcode::kM3x4: matrix<Opcode::kM3x4>(in, m); break;
    case Opcode::kM3x3: matrix<Opcode::kM3x3>(in, m); break;
    case Opcode::kM3x2: matrix<Opcode::kM3x2>(in, m); break;
    case Opcode::kCrs:
      each_group(in, m, [&](unsigned g, Vec* r) {
        Vec ax = read(in.src[0], 0, arena, g), ay = read(in.src[0], 1, arena, g), az = read(in.src[0], 2, arena, g);
        Vec bx = read(in.src[1], 0, arena, g), by = read(in.src[1], 1, arena, g), bz = read(in.src[1], 2, arena, g);
        r[0] = ay * bz - az * by;
        r[1] = az * bx - ax * bz;
        r[2] = ax * by - ay * bx;
      });
      break;
    case Opcode::kNrm: {
      Source a = source(in.src[0], arena);
      with_modifiers(a.modified, [&](auto modified) __attribute__((always_inline)) {
        constexpr bool M = decltype(modified)::value;
        each_group(in, m, [&](unsigned g, Vec* r) {
          Vec f = rsq_of(dot<M>(a, a, 3, g));
          for (unsigned c = 0; c < 4; ++c)
            if (in.mask & (1u << c)) r[c] = a.template get<M>(c, g) * f;
        });
      });
      break;
    }
    case Opcode::kSinCos:
      each_group(in, m, [&](unsigned g, Vec* r) {
        sincos_approx(read(in.src[0], 0, arena, g), &r[0], &r[1]);
      });
      break;
    case Opcode::kLit:
      each_group(in, m, [&](unsigned g, Vec* r) {
        Vec x = read(in.src[0], 0, arena, g), y = read(in.src[0], 1, arena, g), w = read(in.src[0], 3, arena, g);
        Vec power = select(w < -kLitMaxPower, like(w, -kLitMaxPower), select(w > kLitMaxPower, like(w, kLitMaxPower), w));
        Vec zero = like(x, 0.0f);
        r[0] = r[3] = like(x, 1.0f);
        r[1] = select(x > 0.0f, x, zero);
        r[2] = select((x > 0.0f) & (y > 0.0f), pow_of(y, power), zero);
      });
      break;
    case Opcode::kDst:
      each_group(in, m, [&](unsigned g, Vec* r) {
        r[0] = like(Vec{}, 1.0f);
        r[1] = read(in.src[0], 1, arena, g) * read(in.src[1], 1, arena, g);
        r[2] = read(in.src[0], 2, arena, g);
        r[3] = read(in.src[1], 3, arena, g);
      });
      break;
    case Opcode::kMova: mova(in, m); break;
    case Opcode::kSetp: setp(in, m); break;
    case Opcode::kDsx: derivative(in, m, true); break;
    case Opcode::kDsy: derivative(in, m, false); break;
    case Opcode::kTexld: case Opcode::kTexldl: case Opcode::kTexldd: texture(in, m); break;
    case Opcode::kTexKill: texkill(in, m); break;
    case Opcode::kIf: case Opcode::kIfc: flow_if(in, m); break;
    case Opcode::kElse: flow_else(in, m); break;
    case Opcode::kEndIf: flow_endif(m); break;
    case Opcode::kLoop: case Opcode::kRep: flow_loop(in, m); break;
    case Opcode::kEndLoop: case Opcode::kEndRep: flow_endloop(m); break;
    case Opcode::kBreak: case Opcode::kBreakc: case Opcode::kBreakp: flow_break(in, m); break;
    // Declarations and nop never reach the fast form.
    case Opcode::kNop: case Opcode::kDcl: case Opcode::kDef: case Opcode::kDefi: case Opcode::kDefb: break;
  }
}

#undef GLIMMER_KERNEL_INLINE
}  // namespace

// Only pc is reset here. The caller has to set up the masks, iteration counts, nesting depths and
// arena contents before each batch.
void run_batch(FastMachine& m) {
  const std::vector<FastInstruction>& code = m.call->fast->code;
  const size_t n = code.size();
  m.pc = 0;
  while (m.pc < n) {
    // pc moves on before the instruction runs, so a loop head can record it as the start of its
    // body and a jump can simply overwrite it.
    const FastInstruction& in = code[m.pc++];
    execute(in, m);
  }
}

// One texture instruction over the batch, for compiled programs (jit_program.cpp).
void run_texture(FastMachine& m, const FastInstruction& in) { texture(in, m); }

// Any one instruction over the batch, for compiled programs: flow control, with m.pc the
// instruction after it on entry and where to go on return, and the forms the compiler
// hands back to the interpreter (relative addressing, predicates, mova, setp).
void run_instruction(FastMachine& m, const FastInstruction& in) { execute(in, m); }
