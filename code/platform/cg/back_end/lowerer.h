// The lowering stage's working parts, shared by its files: values as lists of scalar
// components, and the Lowerer that walks the checked tree (expressions and statements in
// lower.cpp, the standard library in lower_intrinsics.cpp, the program's inputs, outputs
// and parameters in lower_interface.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <memory_resource>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/cg/front_end/builtins.h"
#include "platform/cg/front_end/parse.h"
#include "platform/cg/front_end/scratch.h"
#include "platform/cg/back_end/fold.h"
#include "platform/cg/back_end/lower.h"
#include "platform/cg/back_end/type_shape.h"
#include "platform/cg/front_end/semantics.h"

namespace cg::lowering {

// One scalar component of a value: a register's component or a known number. Trivial,
// so a value's inline storage costs nothing to set up; make one with lit or reg_comp.
struct Comp {
  // Holds the number of a literal. A register component made by reg_comp has 0 here and is
  // described by file, index, comp and negate.
  float value;
  std::uint32_t index;
  RegisterType file;
  std::uint8_t comp;
  // Sign applied when a register is read. A literal carries its sign in value, and negated leaves
  // this flag alone for it.
  bool negate;

  bool literal() const { return file == kLiteral; }
  // Literals compare by bit pattern, so 0 and -0 differ while a NaN equals itself. Registers are
  // equal when they name the same component with the same sign; this compares names, not what the
  // register holds at two different times.
  bool operator==(const Comp& o) const {
    if (file != o.file) return false;
    if (literal()) return std::memcmp(&value, &o.value, sizeof value) == 0;
    return index == o.index && comp == o.comp && negate == o.negate;
  }
};

// A value's components. Nearly every value is a vector or a 4x4 matrix, so up to 16
// components live inline and only structs and arrays reach the heap: lowering copies
// values constantly, and an allocation per copy was most of its time.
class Value {
 public:
  using iterator = Comp*;
  using const_iterator = const Comp*;

  // Leaves the inline storage unset, so only the first size_ components may be read.
  Value() = default;
  explicit Value(std::size_t n) { resize(n); }
  Value(std::size_t n, const Comp& c) { resize(n, c); }
  Value(std::initializer_list<Comp> list) { assign(list.begin(), list.end()); }
  Value(const Comp* first, const Comp* last) { assign(first, last); }
  Value(const Value& o) { assign(o.begin(), o.end()); }
  Value(Value&& o) noexcept { take(std::move(o)); }
  Value& operator=(const Value& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    // Without this test a self-move would end with take setting the value's own size to 0.
    if (this != &o) take(std::move(o));
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Comp* begin() { return data(); }
  Comp* end() { return data() + size_; }
  const Comp* begin() const { return data(); }
  const Comp* end() const { return data() + size_; }
  Comp& operator[](std::size_t i) { return data()[i]; }
  const Comp& operator[](std::size_t i) const { return data()[i]; }
  // Needs a non-empty value; with size 0 the index would wrap around.
  Comp& back() { return data()[size_ - 1]; }
  const Comp& back() const { return data()[size_ - 1]; }

  // Goes to the heap once more than the inline 16 are needed, and at least doubles, so repeated
  // push_back stays cheap: the 17th component makes room for 32. Growth invalidates pointers and
  // references into the value. The copy reads through begin() and end(), so it has to come before
  // heap_ is replaced.
  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    std::size_t grown = std::max(n, capacity_ * 2);
    auto bigger = std::make_unique<Comp[]>(grown);
    std::copy(begin(), end(), bigger.get());
    heap_ = std::move(bigger);
    capacity_ = grown;
  }
  void push_back(const Comp& c) {
    if (size_ == capacity_) {
      Comp copy = c;  // c may live in this value
      reserve(size_ + 1);
      data()[size_++] = copy;
      return;
    }
    data()[size_++] = c;
  }
  // Growing fills with literal zeros unless another component is given. Shrinking only lowers the
  // size and keeps the storage.
  void resize(std::size_t n, const Comp& fill = Comp{0, 0, kLiteral, 0, false}) {
    reserve(n);
    for (std::size_t i = size_; i < n; ++i) data()[i] = fill;
    size_ = n;
  }
  void assign(const Comp* first, const Comp* last) {
    std::size_t n = static_cast<std::size_t>(last - first);
    if (n > capacity_ && first >= begin() && first < end()) {
      Value copy(first, last);  // a range of this value itself
      *this = std::move(copy);
      return;
    }
    reserve(n);
    // Values are a handful of components: a plain loop beats a call to memmove.
    Comp* out = data();
    for (std::size_t i = 0; i < n; ++i) out[i] = first[i];
    size_ = n;
  }
  // Appends whatever position is passed. The source range must not lie in this value, because
  // push_back may free the buffer being read.
  void insert(Comp* at, const Comp* first, const Comp* last) {
    // Only appending is needed.
    (void)at;
    for (; first != last; ++first) push_back(*first);
  }

 private:
  static constexpr std::size_t kInline = 16;
  // heap_ alone decides where the components live; once it is set, the inline array is stale.
  Comp* data() { return heap_ ? heap_.get() : inline_; }
  const Comp* data() const { return heap_ ? heap_.get() : inline_; }
  // A heap buffer changes hands, but inline components have to be copied because they sit inside
  // the other object. The source is left empty with the inline capacity: if it kept a larger one,
  // its next push_back calls could run past the 16 inline slots.
  void take(Value&& o) {
    if (o.heap_) {
      heap_ = std::move(o.heap_);
      capacity_ = o.capacity_;
      size_ = o.size_;
    } else {
      // Drops the old buffer first, or data() would go on pointing at it instead of at the inline
      // array being filled.
      heap_.reset();
      capacity_ = kInline;
      for (std::size_t i = 0; i < o.size_; ++i) inline_[i] = o.inline_[i];
      size_ = o.size_;
    }
    o.size_ = 0;
    o.capacity_ = kInline;
  }

  Comp inline_[kInline];
  std::unique_ptr<Comp[]> heap_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

inline Comp lit(float v) { return Comp{v, 0, kLiteral, 0, false}; }

inline Comp reg_comp(RegisterType file, std::uint32_t index, int comp) {
  return Comp{0, index, file, static_cast<std::uint8_t>(comp), false};
}

// Negation needs no instruction: it changes the number itself or flips the sign flag that source
// passes on to the operand.
inline Comp negated(Comp c) {
  if (c.literal())
    c.value = -c.value;
  else
    c.negate = !c.negate;
  return c;
}

// Compares by value, unlike Comp's ==, so -0 counts as 0. Folding after a negation depends on
// that.
inline bool is_lit(const Comp& c, float v) { return c.literal() && c.value == v; }

// Scalar components a value of this type has.
// Saturates rather than overflows: a hostile nest of arrays is refused by size later.
inline int flat_size(const Type* t) {
  // The cap fits an int, and the sums and products are formed in 64 bits: an int count times at
  // most 2^30 stays below 2^63, so the clamp is applied to a correct number.
  constexpr long long kCap = 1 << 30;
  if (!t) return 0;
  switch (t->kind) {
    case TypeKind::kScalar: case TypeKind::kVector: case TypeKind::kMatrix:
      return t->rows * t->cols;
    case TypeKind::kSampler:
      // The one component stands for the sampler itself; texture() reads the unit from its index.
      return 1;
    case TypeKind::kStruct: {
      long long n = 0;
      for (const Member& m : t->structure->members) n = std::min(kCap, n + flat_size(m.type));
      return static_cast<int>(n);
    }
    case TypeKind::kArray:
      return static_cast<int>(std::min(kCap, static_cast<long long>(t->array_size) * flat_size(t->element)));
    default:
      return 0;
  }
}

// Members lie end to end without padding, in the order flat_size counts them. After a float3 and a
// float4x4, the third member starts at 3 + 16 = 19.
inline int member_offset(const Type* t, int member) {
  int n = 0;
  for (int i = 0; i < member; ++i) n += flat_size(t->structure->members[i].type);
  return n;
}

inline TypeFamily family_of(Scalar s) {
  switch (s) {
    case Scalar::kBool: return TypeFamily::kBool;
    case Scalar::kInt: return TypeFamily::kInt;
    case Scalar::kFixed: return TypeFamily::kFixed;
    case Scalar::kHalf: return TypeFamily::kHalf;
    case Scalar::kFloat: return TypeFamily::kFloat;
  }
  return TypeFamily::kFloat;
}

inline CGtype runtime_type(const Type* t) {
  switch (t->kind) {
    case TypeKind::kScalar:
      return numeric_type(family_of(t->scalar), 1, 1, false, false);
    case TypeKind::kVector:
      // A one-component vector has the same dimensions as a scalar; the last argument is what
      // tells the two apart.
      return numeric_type(family_of(t->scalar), 1, t->cols, false, t->cols == 1);
    case TypeKind::kMatrix:
      return numeric_type(family_of(t->scalar), t->rows, t->cols, true, false);
    case TypeKind::kSampler:
      switch (t->sampler) {
        case SamplerKind::k1D: return CG_SAMPLER1D;
        case SamplerKind::k2D: return CG_SAMPLER2D;
        case SamplerKind::k3D: return CG_SAMPLER3D;
        case SamplerKind::kCube: return CG_SAMPLERCUBE;
        case SamplerKind::kRect: return CG_SAMPLERRECT;
        default: return CG_SAMPLER;
      }
    case TypeKind::kStruct: return CG_STRUCT;
    case TypeKind::kArray: return CG_ARRAY;
    default: return CG_UNKNOWN_TYPE;
  }
}

// Bool counts as integral, and a null type gives false.
inline bool is_integral(const Type* t) {
  return t && t->is_numeric() && (t->scalar == Scalar::kInt || t->scalar == Scalar::kBool);
}

inline bool usage_of(const Semantic& s, int* usage, int* index) {
  return semantic_usage(s.base, s.index, usage, index);
}

class Lowerer {
 public:
  Lowerer(const Program& program, const ProfileLimits& limits, DeviceProgram* out,
          DiagnosticList& diagnostics, UnrollBound bound = {})
      : program_(program), limits_(limits), bound_(bound), out_(*out), diagnostics_(diagnostics) {}

  bool run();

 private:
  // ---- diagnostics -------------------------------------------------------------------
  void fail(SourceLoc loc, std::string message, DiagCode code = DiagCode::kProfileLimit) {
    // Only the first error is reported, so placeholder values returned after it do not raise more.
    // From then on dead() is true.
    if (!failed_) diagnostics_.error(code, loc, std::move(message));
    failed_ = true;
  }

  // One level of expression or statement nesting while it is lowered. The parser bounds
  // the nesting of each function's own text; inlining stacks a callee's on top of its
  // call, so the same bound is kept over the whole chain, with the same error.
  // A binary or comma operator counts against kMaxOperatorDepth instead, as the parser
  // counts it.
  struct Nesting {
    int* open;
    bool entered = true;
    Nesting(Lowerer& l, bool counts_level, SourceLoc loc, bool operator_node = false)
        : open(!counts_level ? nullptr : operator_node ? &l.operator_nesting_ : &l.nesting_) {
      if (open && ++*open > (operator_node ? kMaxOperatorDepth : kMaxNestingDepth)) {
        l.nesting_failed(loc, operator_node);
        entered = false;
      }
    }
    ~Nesting() {
      if (open) --*open;
    }
  };
  void nesting_failed(SourceLoc loc, bool operator_node) {
    fail(loc, operator_node ? "operators chained deeper than " + std::to_string(kMaxOperatorDepth) +
                                  " levels once calls are inlined"
                            : "nesting deeper than " + std::to_string(kMaxNestingDepth) +
                                  " levels once calls are inlined",
         DiagCode::kParseNesting);
  }
  // A function's body block is not a level of its own, as the parser counts.
  void lower_body(const Stmt* body) {
    --nesting_;
    stmt(body);
    ++nesting_;
  }

  // ---- registers and instructions ------------------------------------------------------
  std::uint32_t new_temp() { return next_temp_++; }

  // Past the limit the instruction is dropped and the failure recorded, so callers need no check
  // of their own. Values naming its destination then refer to a register nothing wrote, which no
  // longer matters once lowering has failed.
  void emit(const Instruction& in) {
    if (out_.code.size() >= static_cast<std::size_t>(kMaxLoweredInstructions)) {
      fail(loc_, "the program is too large for the " + profile_text() + " profile");
      return;
    }
    out_.code.push_back(in);
  }

  std::string profile_text() const { return cg::profile_text(limits_.profile); }

  // Asking twice for (1, 1, 1, 1) gives the same index and grows the pool once. The index stored
  // for a new key is the pool's current size, so the push must follow in the same call or later
  // entries would be numbered wrongly.
  std::uint32_t literal_entry(const Float4& v) {
    LiteralKey key;
    std::memcpy(key.bits.data(), v.data(), sizeof v);
    auto [it, added] = literal_index_.try_emplace(key, static_cast<std::uint32_t>(out_.literal_pool.size()));
    if (added) out_.literal_pool.push_back(v);
    return it->second;
  }

  // Pool entries by bit pattern, so each distinct float4 is stored once without a scan.
  struct LiteralKey {
    std::array<std::uint32_t, 4> bits;
    bool operator==(const LiteralKey&) const = default;
  };
  struct LiteralHash {
    // Mixes the four words in order. Different keys may still collide, and the bitwise equality
    // above then tells them apart.
    std::size_t operator()(const LiteralKey& k) const {
      std::uint64_t h = 1469598103934665603ull;
      for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
      return static_cast<std::size_t>(h);
    }
  };
  // The lowerer's own tables for one compile: the shipped programs' variables, frames and
  // literals fit (64 values are about 14 KB), all freed when the lowering ends. Declared
  // before every table that lives in it, so it is made first and gone last.
  Scratch<32 * 1024> scratch_;
  std::pmr::unordered_map<LiteralKey, std::uint32_t, LiteralHash> literal_index_{scratch_.get()};

  // A source reading comps[first .. first+n) as components x.. of the operand; the last
  // one repeats. Scattered components are first gathered into a temporary.
  Source source(const Value& v, int first = 0, int n = -1) {
    // The cheapest form is tried first: known numbers become one pool entry, components of one
    // register with one sign become a swizzle, and only a mixture costs movs. The pair t5.x, t5.z
    // reads as t5.xzzz. Since the last case emits instructions, operands must be resolved before
    // the instruction that uses them is emitted.
    if (n < 0) n = static_cast<int>(v.size()) - first;
    n = std::clamp(n, 1, 4);
    Source s;
    auto at = [&](int i) -> const Comp& {
      return v[std::min<std::size_t>(first + std::min(i, n - 1), v.size() - 1)];
    };
    if (v.empty()) {
      s.file = kLiteral;
      s.index = literal_entry({0, 0, 0, 0});
      return s;
    }
    bool all_literal = true;
    for (int i = 0; i < n; ++i) all_literal = all_literal && at(i).literal();
    if (all_literal) {
      Float4 values;
      for (int i = 0; i < 4; ++i) values[i] = at(i).value;
      // Put the distinct values first so a replicated number shares one pool entry.
      s.file = kLiteral;
      s.index = literal_entry(values);
      return s;
    }
    const Comp& c0 = at(0);
    bool same = !c0.literal();
    for (int i = 1; i < n && same; ++i) {
      const Comp& c = at(i);
      same = !c.literal() && c.file == c0.file && c.index == c0.index && c.negate == c0.negate;
    }
    if (same) {
      s.file = c0.file;
      s.index = c0.index;
      s.negate = c0.negate;
      s.swizzle = swizzle_of(at(0).comp, at(1).comp, at(2).comp, at(3).comp);
      return s;
    }
    // After gathering, the components sit in order in one temporary without negation, so the
    // second call takes the swizzle path and goes no deeper.
    Value gathered = gather(v, first, n);
    return source(gathered, 0, n);
  }

  // Copies scattered components into one fresh temporary, a mov per source register.
  Value gather(const Value& v, int first, int n) {
    std::uint32_t t = new_temp();
    // Marks the components already written. For t1.x, 2, t1.y, t3.w the first mov writes x and z,
    // the second puts the literal in y and the third writes w. Indices are not clamped here, so
    // first + n must not run past the value, and n is at most 4.
    std::uint8_t done = 0;
    for (int i = 0; i < n; ++i) {
      if (done & (1 << i)) continue;
      const Comp& ci = v[first + i];
      Instruction in;
      in.op = Opcode::kMov;
      in.dst.index = t;
      in.source_count = 1;
      std::uint8_t mask = 0;
      int comps[4] = {0, 0, 0, 0};
      Float4 values{};
      for (int j = i; j < n; ++j) {
        const Comp& cj = v[first + j];
        bool group = ci.literal() ? cj.literal()
                                  : (!cj.literal() && cj.file == ci.file && cj.index == ci.index &&
                                     cj.negate == ci.negate);
        if (!group || (done & (1 << j))) continue;
        mask |= static_cast<std::uint8_t>(1 << j);
        done |= static_cast<std::uint8_t>(1 << j);
        comps[j] = cj.comp;
        values[j] = cj.value;
      }
      in.dst.mask = mask;
      if (ci.literal()) {
        in.src[0].file = kLiteral;
        in.src[0].index = literal_entry(values);
      } else {
        in.src[0].file = ci.file;
        in.src[0].index = ci.index;
        in.src[0].negate = ci.negate;
        // Components outside the mask are not written; they repeat one this mov does read instead
        // of naming x by default.
        for (int j = 0; j < 4; ++j)
          if (!(mask & (1 << j))) comps[j] = comps[i];
        in.src[0].swizzle = swizzle_of(comps[0], comps[1], comps[2], comps[3]);
      }
      emit(in);
    }
    Value r;
    for (int i = 0; i < n; ++i) r.push_back(reg_comp(RegisterType::kTemp, t, i));
    return r;
  }

  Value temp_value(std::uint32_t t, int n) {
    Value r;
    for (int i = 0; i < n; ++i) r.push_back(reg_comp(RegisterType::kTemp, t, i));
    return r;
  }

  static bool all_literal(const Value& v) {
    for (const Comp& c : v)
      if (!c.literal()) return false;
    return true;
  }

  // Repeats the last component up to four, as source does, so folding works on the same operand
  // the device would read. An empty value gives zeros.
  static Float4 literal_values(const Value& v) {
    Float4 f{};
    for (int i = 0; i < 4; ++i) f[i] = v.empty() ? 0 : v[std::min<std::size_t>(i, v.size() - 1)].value;
    return f;
  }

  // One instruction writing `width` components of a fresh temporary; folded when every
  // source is known. Sources are values of up to four components.
  Value op(Opcode code, int width, std::initializer_list<const Value*> sources, bool saturate = false) {
    bool known = true;
    for (const Value* s : sources) known = known && all_literal(*s);
    if (known) {
      Float4 in[kMaxSources];
      int n = 0;
      for (const Value* s : sources) in[n++] = literal_values(*s);
      Float4 result;
      if (evaluate_instruction(code, in, n, &result)) {
        if (saturate) result = cg::saturate(result);
        Value r;
        for (int i = 0; i < width; ++i) r.push_back(lit(result[i]));
        return r;
      }
    }
    Instruction in;
    in.op = code;
    in.dst.index = new_temp();
    in.dst.mask = static_cast<std::uint8_t>((1 << width) - 1);
    in.dst.saturate = saturate;
    for (const Value* s : sources) in.src[in.source_count++] = source(*s);
    emit(in);
    return temp_value(in.dst.index, width);
  }

  // Component-wise op over values of equal size, four components per instruction.
  Value per_component(Opcode code, std::initializer_list<const Value*> sources, bool saturate = false) {
    // The size is taken from the first source, so callers broadcast beforehand, and one to three
    // sources are handled. Nine components go out as 4 + 4 + 1, and each part can fold
    // independently of the others.
    std::size_t n = (*sources.begin())->size();
    if (n <= 4) {
      switch (sources.size()) {
        case 1: return op(code, static_cast<int>(n), {sources.begin()[0]}, saturate);
        case 2: return op(code, static_cast<int>(n), {sources.begin()[0], sources.begin()[1]}, saturate);
        default:
          return op(code, static_cast<int>(n), {sources.begin()[0], sources.begin()[1], sources.begin()[2]}, saturate);
      }
    }
    Value r;
    for (std::size_t first = 0; first < n; first += 4) {
      int width = static_cast<int>(std::min<std::size_t>(4, n - first));
      Value parts[3];
      std::size_t count = 0;
      for (const Value* s : sources) {
        parts[count++] = Value(s->begin() + first, s->begin() + first + width);
        if (count == 3) break;
      }
      Value part;
      switch (count) {
        case 1: part = op(code, width, {&parts[0]}, saturate); break;
        case 2: part = op(code, width, {&parts[0], &parts[1]}, saturate); break;
        default: part = op(code, width, {&parts[0], &parts[1], &parts[2]}, saturate); break;
      }
      r.insert(r.end(), part.begin(), part.end());
    }
    return r;
  }

  // Scalar-source instructions (rcp, rsq, exp, log, pow): one per component.
  Value per_scalar(Opcode code, const Value& a, const Value* b = nullptr) {
    // b, when given, needs a component for each one in a, as the two are read at the same index.
    Value r(a.size());
    std::uint32_t t = 0;
    bool have_temp = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      Value x{a[i]};
      Value y;
      if (b) y = Value{(*b)[i]};
      // Known components are evaluated one at a time, so a vector that mixes numbers and registers
      // can still fold its numbers.
      if (x[0].literal() && (!b || y[0].literal())) {
        r[i] = (b ? op(code, 1, {&x, &y}) : op(code, 1, {&x}))[0];
        continue;
      }
      if (!have_temp || i % 4 == 0) {
        t = new_temp();
        have_temp = true;
      }
      Instruction in;
      in.op = code;
      in.dst.index = t;
      in.dst.mask = static_cast<std::uint8_t>(1 << (i % 4));
      in.src[0] = source(x);
      in.source_count = 1;
      if (b) {
        in.src[1] = source(y);
        in.source_count = 2;
      }
      emit(in);
      r[i] = reg_comp(RegisterType::kTemp, t, static_cast<int>(i % 4));
    }
    return r;
  }

  // ---- arithmetic on values ---------------------------------------------------------
  static Value broadcast(const Value& v, std::size_t n) {
    // On a size mismatch the first component is repeated, which is right for scalars only: a
    // float3 asked for four components would become x, x, x, x. An empty value stays empty.
    if (v.size() == n || v.empty()) return v;
    Value r(n, v[0]);
    return r;
  }
  Value neg(const Value& a) {
    Value r;
    for (const Comp& c : a) r.push_back(negated(c));
    return r;
  }
  Value add(const Value& a, const Value& b) {
    Value x = broadcast(a, std::max(a.size(), b.size())), y = broadcast(b, x.size());
    // Adding a known zero is common after folding (x + 0 from constructors).
    bool y_zero = std::all_of(y.begin(), y.end(), [](const Comp& c) { return is_lit(c, 0); });
    // sub negates its right side, so a subtracted zero arrives here as -0 and is still recognised.
    // Every component must be zero; a partly zero operand keeps the instruction.
    if (y_zero) return x;
    bool x_zero = std::all_of(x.begin(), x.end(), [](const Comp& c) { return is_lit(c, 0); });
    if (x_zero) return y;
    return per_component(Opcode::kAdd, {&x, &y});
  }
  Value sub(const Value& a, const Value& b) { return add(a, neg(b)); }
  Value mul(const Value& a, const Value& b) {
    Value x = broadcast(a, std::max(a.size(), b.size())), y = broadcast(b, x.size());
    bool y_one = std::all_of(y.begin(), y.end(), [](const Comp& c) { return is_lit(c, 1); });
    if (y_one) return x;
    bool x_one = std::all_of(x.begin(), x.end(), [](const Comp& c) { return is_lit(c, 1); });
    if (x_one) return y;
    return per_component(Opcode::kMul, {&x, &y});
  }
  // Tries the cheap identities before emitting: a zero c leaves a mul, a zero factor leaves c, and
  // a factor of one leaves an add. mul and add then apply shortcuts of their own. Each test needs
  // all components to match.
  Value mad(const Value& a, const Value& b, const Value& c) {
    std::size_t n = std::max({a.size(), b.size(), c.size()});
    Value x = broadcast(a, n), y = broadcast(b, n), z = broadcast(c, n);
    auto all_are = [](const Value& v, float k) {
      return std::all_of(v.begin(), v.end(), [k](const Comp& q) { return is_lit(q, k); });
    };
    if (all_are(z, 0)) return mul(x, y);
    if (all_are(x, 0) || all_are(y, 0)) return z;
    if (all_are(y, 1)) return add(x, z);
    if (all_are(x, 1)) return add(y, z);
    return per_component(Opcode::kMad, {&x, &y, &z});
  }
  Value binary(Opcode code, const Value& a, const Value& b) {
    Value x = broadcast(a, std::max(a.size(), b.size())), y = broadcast(b, x.size());
    return per_component(code, {&x, &y});
  }
  Value unary(Opcode code, const Value& a, bool saturate = false) {
    return per_component(code, {&a}, saturate);
  }
  Value constant(std::size_t n, float v) { return Value(n, lit(v)); }

  Value rcp(const Value& a) { return per_scalar(Opcode::kRcp, a); }
  Value divide(const Value& a, const Value& b) {
    // Known operands fold through the same rcp and mul the device runs, not an exact
    // division: a literal and a uniform divisor give the same bits (1 / -0 is +inf).
    Value x = broadcast(a, std::max(a.size(), b.size())), y = broadcast(b, x.size());
    return mul(x, rcp(y));
  }
  Value floor_of(const Value& a) { return sub(a, unary(Opcode::kFrc, a)); }
  Value trunc_of(const Value& a) {
    Value mag = unary(Opcode::kAbs, a);
    Value whole = sub(mag, unary(Opcode::kFrc, mag));
    return select_ge(a, whole, neg(whole));
  }
  // cmp: a >= 0 ? b : c, per component.
  Value select_ge(const Value& a, const Value& b, const Value& c) {
    std::size_t n = std::max({a.size(), b.size(), c.size()});
    Value x = broadcast(a, n), y = broadcast(b, n), z = broadcast(c, n);
    return per_component(Opcode::kCmp, {&x, &y, &z});
  }
  // Booleans are 0 or 1.
  Value less(const Value& a, const Value& b) { return binary(Opcode::kSlt, a, b); }
  Value greater_equal(const Value& a, const Value& b) { return binary(Opcode::kSge, a, b); }
  Value not_equal(const Value& a, const Value& b) {
    Value d = sub(broadcast(a, std::max(a.size(), b.size())), broadcast(b, std::max(a.size(), b.size())));
    // -|d| < 0 exactly when d != 0.
    Value m = unary(Opcode::kAbs, d);
    return less(neg(m), constant(m.size(), 0));
  }
  Value equal(const Value& a, const Value& b) {
    Value d = sub(broadcast(a, std::max(a.size(), b.size())), broadcast(b, std::max(a.size(), b.size())));
    Value m = unary(Opcode::kAbs, d);
    return greater_equal(neg(m), constant(m.size(), 0));
  }
  Value to_bool(const Value& a) { return not_equal(a, constant(a.size(), 0)); }
  Value logical_not(const Value& b) { return add(neg(b), constant(b.size(), 1)); }
  Value dot(const Value& a, const Value& b) {
    std::size_t n = std::min(a.size(), b.size());
    Value x(a.begin(), a.begin() + static_cast<long>(n)), y(b.begin(), b.begin() + static_cast<long>(n));
    switch (n) {
      case 1: return mul(x, y);
      case 2: {
        Value zero{lit(0)};
        return op(Opcode::kDp2Add, 1, {&x, &y, &zero});
      }
      case 3: return op(Opcode::kDp3, 1, {&x, &y});
      default: return op(Opcode::kDp4, 1, {&x, &y});
    }
  }
  Value sqrt_of(const Value& a) {
    // rcp(rsq(x)) keeps sqrt(0) = 0, where x * rsq(x) would give 0 * inf.
    return rcp(per_scalar(Opcode::kRsq, a));
  }
  Value length_of(const Value& a) { return sqrt_of(dot(a, a)); }
  Value normalize(const Value& a) {
    if (a.size() == 3 && !all_literal(a)) return unary(Opcode::kNrm, a);
    Value inv = per_scalar(Opcode::kRsq, dot(a, a));
    return mul(a, broadcast(inv, a.size()));
  }

  // ---- guards ---------------------------------------------------------------------
  Comp and_comp(Comp a, Comp b) {
    // Operands must be 0 or 1, where a product is a logical and. A known operand or the same
    // component twice settles the answer without an instruction; the last shortcut holds because 0
    // * 0 is 0 and 1 * 1 is 1.
    if (is_lit(a, 0) || is_lit(b, 0)) return lit(0);
    if (is_lit(a, 1)) return b;
    if (is_lit(b, 1)) return a;
    if (a == b) return a;
    return mul(Value{a}, Value{b})[0];
  }
  Comp or_comp(Comp a, Comp b) {
    // The counterpart of and_comp under the same 0 or 1 rule, with a maximum as the logical or.
    if (is_lit(a, 1) || is_lit(b, 1)) return lit(1);
    if (is_lit(a, 0)) return b;
    if (is_lit(b, 0)) return a;
    if (a == b) return a;
    return binary(Opcode::kMax, Value{a}, Value{b})[0];
  }
  Comp not_comp(Comp a) {
    // A known number counts as true whenever it is not 0, but a register must already hold 0 or 1,
    // as it is subtracted from 1.
    if (a.literal()) return lit(a.value == 0 ? 1.0f : 0.0f);
    return logical_not(Value{a})[0];
  }

  // State of one function while its body is lowered. returned starts at 0, and once it is 1
  // guard() switches off the statements that follow in this frame.
  struct Frame {
    Comp returned = lit(0);
    Value result;
    Comp base = lit(1);  // the call site's guard, for effects outside the function
  };
  // Flags of one loop, both starting at 0. guard() treats either being 1 as switching off the
  // statements that follow in the loop's own function.
  struct Loop {
    Comp broken = lit(0);
    Comp continued = lit(0);
  };

  // Whether statements at this point take effect (0 or 1, or a register component).
  Comp guard() {
    // Reads frames_.back(), so a frame must be open. When every flag is a known number the answer
    // is worked out here without emitting anything.
    if (predicate_.literal() && frames_.back().returned.literal() &&
        (loops_.empty() || (loops_.back().broken.literal() && loops_.back().continued.literal()))) {
      // Straight-line code outside data-dependent branches: no instruction to emit.
      bool on = predicate_.value != 0 && frames_.back().returned.value == 0;
      // The flags count only if the innermost loop was opened in the current frame. The body of a
      // function called from inside a loop therefore does not test its caller's flags.
      if (!loops_.empty() && loop_frame_depth_.back() == frames_.size())
        on = on && loops_.back().broken.value == 0 && loops_.back().continued.value == 0;
      return lit(on ? 1.0f : 0.0f);
    }
    // At least one flag is in a register, so the factors are combined by instructions where
    // shortcuts do not apply. With predicate 1 and returned in t4.x the result is 1 - t4.x.
    Comp g = predicate_;
    g = and_comp(g, not_comp(frames_.back().returned));
    if (!loops_.empty() && loop_frame_depth_.back() == frames_.size()) {
      g = and_comp(g, not_comp(loops_.back().broken));
      g = and_comp(g, not_comp(loops_.back().continued));
    }
    return g;
  }
  // Not a free test: guard() may emit instructions to answer it. After a failure the result is
  // true whatever the guard says.
  bool dead() { return is_lit(guard(), 0) || failed_; }

  // g ? a : b per component; components that agree need no instruction.
  Value select(Comp g, const Value& a, const Value& b) {
    if (is_lit(g, 1)) return a;
    if (is_lit(g, 0)) return b;
    Value r = b;
    std::vector<int> differ;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (!(a[i] == b[i])) differ.push_back(static_cast<int>(i));
    // A sampler names a unit when the program is compiled; no instruction picks one.
    for (int i : differ)
      if (a[i].file == RegisterType::kSampler || b[i].file == RegisterType::kSampler) {
        fail(loc_, "a sampler here would depend on run-time values: every read of a sampler variable "
                   "must resolve to one sampler when the program is compiled");
        return b;
      }
    for (std::size_t k = 0; k < differ.size(); k += 4) {
      std::size_t n = std::min<std::size_t>(4, differ.size() - k);
      Value x, y;
      for (std::size_t j = 0; j < n; ++j) {
        x.push_back(a[differ[k + j]]);
        y.push_back(b[differ[k + j]]);
      }
      Value cond(n, negated(g));
      // cmp picks its second source when -g >= 0, i.e. when g is 0.
      Value picked = per_component(Opcode::kCmp, {&cond, &y, &x});
      for (std::size_t j = 0; j < n; ++j) r[differ[k + j]] = picked[j];
    }
    return r;
  }

  // ---- variables ------------------------------------------------------------------
  Value& env(const Variable* v) {
    // Variables start as zeros of their flattened size on first use. The returned reference is
    // valid only until another call grows env_, so do not hold it while looking up a different
    // variable. env_ and has_env_ must be resized together, as one index serves both.
    std::size_t id = static_cast<std::size_t>(v->id);
    if (id >= env_.size()) {
      env_.resize(id + 1);
      has_env_.resize(id + 1, 0);
    }
    if (!has_env_[id]) {
      env_[id] = constant(static_cast<std::size_t>(flat_size(v->type)), 0);
      has_env_[id] = 1;
    }
    return env_[id];
  }
  void bind(const Variable* v, Value value) {
    env(v) = std::move(value);
  }

  // An assignable place: a variable and which of its components, in order.
  struct Place {
    const Variable* variable = nullptr;
    // Indices into the variable's flat component list, so the swizzle .zx of a float4 is 2, 0.
    std::vector<int> slots;
    // A dynamic index into a local array: the element chosen at run time.
    bool dynamic = false;
    Value index;
    int element_size = 0, element_count = 0, element_base = 0;
  };

  bool place_of(const Expr* e, Place* p);
  void store(const Expr* target, const Value& value);
  void store_place(const Place& p, const Value& value, Comp g);

  // ---- expressions ------------------------------------------------------------------
  Value expr(const Expr* e);
  Value expr_binary(const Expr* e, Value&& lhs);
  Value convert(Value v, const Type* from, const Type* to);
  Value convert_scalar(Value v, Scalar from, Scalar to);
  Value call_function(const Expr* e);
  Value intrinsic(const Expr* e);
  // The intrinsic's own work once its arguments are lowered. A frame of its own, entered
  // only after the arguments' recursion has returned: its many temporaries (large under
  // AddressSanitizer) are then never on the stack once per nesting level.
  [[gnu::noinline]] Value intrinsic_of(const Expr* e, Value* args, int argc);
  Value texture(const Expr* e, const Value* args, int argc);
  Value index_value(const Expr* e);
  const Value* view_of(const Expr* e, int* offset);
  Value mul_intrinsic(const Expr* e, const Value& a, const Value& b);
  Value arc_cosine(const Value& x);
  Value arc_tangent2(const Value& y, const Value& x);
  Value sine_cosine(const Value& x, bool sine);
  Value determinant_of(const Value& m, int n);
  Value rows_dot(const Value& m, int rows, int cols, const Value& v);
  Value vector_times_rows(const Value& v, const Value& m, int rows, int cols);
  static bool intrinsic_out(Intrinsic id, int index) { return intrinsic_param_is_out(id, index); }
  Value inc_dec(const Expr* e);

  // ---- statements -------------------------------------------------------------------
  void stmt(const Stmt* s);
  void stmt_if(const Stmt* s);
  void stmt_loop(const Stmt* s);
  Comp condition(const Expr* e);
  void kill(const Value& v);
  static void assigned_roots(const Expr* e, std::vector<const Variable*>& out);
  static void assigned_in(const Stmt* s, std::vector<const Variable*>& out, bool* calls);
  static bool contains_call(const Expr* e);
  void device_loop(const Stmt* s);

  // ---- program interface ----------------------------------------------------------
  bool sizes_fit();
  void declare_uniforms();
  void declare_inputs();
  void write_outputs();
  Value uniform_value(const Variable* root, const Type* t, std::vector<int>& path);

  const Program& program_;
  ProfileLimits limits_;
  UnrollBound bound_;
  DeviceProgram& out_;
  DiagnosticList& diagnostics_;
  bool failed_ = false;
  SourceLoc loc_;
  std::uint32_t next_temp_ = 0;
  std::pmr::vector<Value> env_{scratch_.get()};
  std::pmr::vector<std::uint8_t> has_env_{scratch_.get()};
  Comp predicate_ = lit(1);
  std::pmr::vector<Frame> frames_{scratch_.get()};
  std::pmr::vector<Loop> loops_{scratch_.get()};
  std::pmr::vector<std::size_t> loop_frame_depth_{scratch_.get()};
  int unrolled_ = 0;
  int device_loop_depth_ = 0;
  int call_depth_ = 0;
  int nesting_ = 0;  // expressions and statements open, through every inlined call
  int operator_nesting_ = 0;  // binary and comma operators open, likewise
  std::vector<const Expr*> spine_;  // binary chains being lowered, innermost last
  std::uint32_t next_constant_ = 0;
  int next_sampler_ = 0;
  std::pmr::vector<std::uint8_t> sampler_taken_{scratch_.get()};
  std::pmr::vector<std::uint32_t> param_of_uniform_{scratch_.get()};  // program.uniforms index -> parameters index
};

}  // namespace cg::lowering
