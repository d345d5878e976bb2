// Lowering of the standard library: each function as device arithmetic. Where the
// device has no instruction the library's documented behaviour is built from what it has
// (polynomial arc functions with errors below 1e-4, trunc from frc and cmp).
#include <cassert>
#include <cmath>
#include <numbers>

#include "platform/cg/back_end/lowerer.h"

namespace cg::lowering {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kHalfPi = kPi / 2;
// The device's exponential and logarithm are base 2. This factor goes on the exponent, as exp(x) =
// 2^(x * log2 e), while the two below scale a logarithm's result, as ln x = log2 x * ln 2.
constexpr float kLog2E = std::numbers::log2e_v<float>;
constexpr float kLn2 = std::numbers::ln2_v<float>;
constexpr float kLog10Of2 = 0.30102999566f;

}  // namespace

Value Lowerer::arc_cosine(const Value& x) {
  // |error| < 7e-5 on [0, 1] (a cubic in |x| times sqrt(1 - |x|)); acos(-x) = pi - acos(x).
  Value a = unary(Opcode::kAbs, x);
  std::size_t n = a.size();
  // The cubic is evaluated from its highest power down, one mad per step.
  Value p = mad(a, constant(n, -0.0187293f), constant(n, 0.0742610f));
  p = mad(p, a, constant(n, -0.2121144f));
  p = mad(p, a, constant(n, 1.5707288f));
  p = mul(p, sqrt_of(sub(constant(n, 1), a)));
  // At x = 1 the root is 0 and so is the result; at x = -1 the product is also 0 and the other
  // side gives pi. At 0 the first side is taken, about pi / 2.
  return select_ge(x, p, sub(constant(n, kPi), p));
}

// The smaller magnitude is divided by the larger, so the polynomial sees a ratio within [0, 1].
// The three selects at the end then undo the folding, and their order matters.
Value Lowerer::arc_tangent2(const Value& y, const Value& x) {
  std::size_t n = std::max(x.size(), y.size());
  Value ax = unary(Opcode::kAbs, broadcast(x, n)), ay = unary(Opcode::kAbs, broadcast(y, n));
  Value hi = binary(Opcode::kMax, ax, ay), lo = binary(Opcode::kMin, ax, ay);
  // A tiny floor keeps atan2(0, 0) at 0 instead of 0 * inf.
  Value t = mul(lo, rcp(binary(Opcode::kMax, hi, constant(n, 1e-30f))));
  Value t2 = mul(t, t);
  // |error| < 1e-5 on [0, 1].
  Value p = mad(t2, constant(n, 0.0208351f), constant(n, -0.0851330f));
  p = mad(p, t2, constant(n, 0.1801410f));
  p = mad(p, t2, constant(n, -0.3302995f));
  p = mad(p, t2, constant(n, 0.9998660f));
  Value r = mul(p, t);
  // When |y| is larger the ratio was x over y, and the angle is pi / 2 less the result. For y = 1,
  // x = -1 the ratio is 1, r is about 0.7854 and stays as it is here.
  r = select_ge(sub(ax, ay), r, sub(constant(n, kHalfPi), r));
  // A negative x mirrors the angle across the vertical axis: the same example becomes 3.1416 -
  // 0.7854 = 2.3562.
  r = select_ge(broadcast(x, n), r, sub(constant(n, kPi), r));
  // The sign of y is put back last, since the steps above work on an angle from 0 to pi.
  return select_ge(broadcast(y, n), r, neg(r));
}

Value Lowerer::sine_cosine(const Value& x, bool sine) {
  Value r;
  // The instruction takes one scalar and gives the cosine in x and the sine in y, so a vector
  // costs one instruction per component.
  for (const Comp& c : x) {
    Value one{c};
    Value sc = op(Opcode::kSinCos, 2, {&one});
    r.push_back(sc[sine ? 1 : 0]);
  }
  return r;
}

// Expands along the first row, calling itself on smaller matrices down to the direct 2 x 2
// formula. The components of m are in row order.
Value Lowerer::determinant_of(const Value& m, int n) {
  if (n == 1) return Value{m[0]};
  if (n == 2) return sub(mul(Value{m[0]}, Value{m[3]}), mul(Value{m[1]}, Value{m[2]}));
  Value total{lit(0)};
  for (int col = 0; col < n; ++col) {
    Value minor;
    // The minor leaves out row 0 and column col. For n = 3 and col = 1 it holds m[3], m[5], m[6]
    // and m[8].
    for (int r = 1; r < n; ++r)
      for (int c = 0; c < n; ++c)
        if (c != col) minor.push_back(m[r * n + c]);
    Value term = mul(Value{m[col]}, determinant_of(minor, n - 1));
    // Signs alternate along the row, starting with plus at column 0.
    total = (col % 2) ? sub(total, term) : add(total, term);
  }
  return total;
}

// Dot products of each row with v, into one temporary: M x v is four dp4 into .x .. .w.
Value Lowerer::rows_dot(const Value& m, int rows, int cols, const Value& v) {
  Value r;
  // All rows share this temporary, each writing the component with its own number, so there may be
  // at most 4 rows.
  std::uint32_t t = new_temp();
  Value vv(v.begin(), v.begin() + cols);
  // The vector is the same for every row: gather it once.
  Source vector_source;
  bool have_vector = false;
  for (int row = 0; row < rows; ++row) {
    Value line(m.begin() + row * cols, m.begin() + (row + 1) * cols);
    // A row whose inputs are all known is computed now and needs no instruction; its component of
    // the temporary stays unwritten.
    if (all_literal(line) && all_literal(vv)) {
      r.push_back(dot(line, vv)[0]);
      continue;
    }
    if (cols == 1) {
      r.push_back(mul(line, vv)[0]);
      continue;
    }
    Instruction in;
    // There is no plain two-component dot product. dp2add adds a third operand to its sum, so that
    // operand is given as 0 below.
    in.op = cols == 2 ? Opcode::kDp2Add : cols == 3 ? Opcode::kDp3 : Opcode::kDp4;
    in.dst.index = t;
    // Row 2 has mask 1 << 2 = 4, the z component, which is the one reg_comp names for it below.
    in.dst.mask = static_cast<std::uint8_t>(1 << row);
    in.src[0] = source(line);
    if (!have_vector) {
      vector_source = source(vv);
      have_vector = true;
    }
    in.src[1] = vector_source;
    in.source_count = 2;
    if (cols == 2) {
      in.src[2] = source(Value{lit(0)});
      in.source_count = 3;
    }
    emit(in);
    r.push_back(reg_comp(RegisterType::kTemp, t, row));
  }
  return r;
}

// Row vector times matrix: a mul and a mad per row of the matrix.
Value Lowerer::vector_times_rows(const Value& v, const Value& m, int rows, int cols) {
  // Adds up the rows of m, each scaled by one component of v. For v = (1, 2) and rows (3, 4) and
  // (5, 6), the mul gives (3, 4) and the mad gives (13, 16).
  Value acc;
  for (int row = 0; row < rows; ++row) {
    Value line(m.begin() + row * cols, m.begin() + (row + 1) * cols);
    Value scale(static_cast<std::size_t>(cols), v[row]);
    acc = row == 0 ? mul(line, scale) : mad(line, scale, acc);
  }
  return acc;
}

Value Lowerer::mul_intrinsic(const Expr* e, const Value& a, const Value& b) {
  const Type* ta = e->args[0]->type;
  const Type* tb = e->args[1]->type;
  // The shapes were sorted into a form beforehand, so each case can rely on the sizes of its
  // operands.
  switch (e->mul_form) {
    case MulForm::kScalarScalar:
    case MulForm::kScalarVector:
    case MulForm::kScalarMatrix:
      // The scalar side is repeated to the other's size, whichever argument it is.
      return mul(broadcast(a, std::max(a.size(), b.size())), broadcast(b, std::max(a.size(), b.size())));
    case MulForm::kVectorVector:
      return dot(a, b);
    case MulForm::kVectorMatrix:
      return vector_times_rows(a, b, tb->rows, tb->cols);
    case MulForm::kMatrixVector:
      return rows_dot(a, ta->rows, ta->cols, b);
    case MulForm::kMatrixMatrix: {
      Value r;
      // Each row of the left matrix is multiplied as a row vector, and the results joined in order
      // give the product in row order, with the left's rows and the right's columns.
      for (int row = 0; row < ta->rows; ++row) {
        Value line(a.begin() + row * ta->cols, a.begin() + (row + 1) * ta->cols);
        Value product = vector_times_rows(line, b, tb->rows, tb->cols);
        r.insert(r.end(), product.begin(), product.end());
      }
      return r;
    }
    case MulForm::kNone:
      break;
  }
  fail(e->loc, "unsupported form of mul");
  return {};
}

// Lowers every texture function in one place: the switch reduces the name to a number of
// coordinates and a form, the coordinate operand is built from those, and the profile then decides
// which instruction can carry it.
Value Lowerer::texture(const Expr* e, const Value* args, int argc) {
  using I = Intrinsic;
  I id = e->intrinsic;
  // A plain two-dimensional lookup is the default, so tex2D and texRECT need to change nothing.
  int dims = 2;
  enum Form { kPlain, kProj, kLod, kBias, kGrad } form = kPlain;
  switch (id) {
    case I::kTex1D: dims = 1; break;
    case I::kTex1Dproj: dims = 1; form = kProj; break;
    case I::kTex1Dlod: dims = 1; form = kLod; break;
    case I::kTex1Dbias: dims = 1; form = kBias; break;
    case I::kTex1Dgrad: dims = 1; form = kGrad; break;
    case I::kTex2D: case I::kTexRECT: break;
    case I::kTex2Dproj: case I::kTexRECTproj: form = kProj; break;
    case I::kTex2Dlod: case I::kTexRECTlod: form = kLod; break;
    case I::kTex2Dbias: case I::kTexRECTbias: form = kBias; break;
    case I::kTex2Dgrad: case I::kTexRECTgrad: form = kGrad; break;
    case I::kTex3D: dims = 3; break;
    case I::kTex3Dproj: dims = 3; form = kProj; break;
    case I::kTex3Dlod: dims = 3; form = kLod; break;
    case I::kTex3Dbias: dims = 3; form = kBias; break;
    case I::kTex3Dgrad: dims = 3; form = kGrad; break;
    case I::kTexCUBE: dims = 3; break;
    case I::kTexCUBEproj: dims = 3; form = kProj; break;
    case I::kTexCUBElod: dims = 3; form = kLod; break;
    case I::kTexCUBEbias: dims = 3; form = kBias; break;
    case I::kTexCUBEgrad: dims = 3; form = kGrad; break;
    default: break;
  }
  // A sampler travels as a register component whose index is its unit, so the lookup cannot be
  // emitted unless the first argument holds one.
  if (argc < 2 || args[0].empty() || args[0][0].file != RegisterType::kSampler) {
    fail(e->loc, "the sampler of this texture lookup is not one of the program's samplers (a sampler "
                 "variable read before it is given one)");
    return constant(4, 0);
  }
  std::uint32_t unit = args[0][0].index;
  const Value& coord = args[1];
  // A coordinate shorter than what the form reads gives 0 for the missing components.
  auto component = [&](int i) { return i < static_cast<int>(coord.size()) ? coord[i] : lit(0); };
  // Components past the texture's dimensions are not read by a plain lookup: repeating
  // the last coordinate keeps the operand a plain swizzle of its register.
  // A 1-D texture is a row of texels; its v is pinned so the row read does not depend
  // on what the operand's other components hold.
  Value c(4, dims == 1 ? lit(0) : component(dims - 1));
  // A two-dimensional lookup at (u, v) ends up as (u, v, v, v).
  for (int i = 0; i < dims; ++i) c[i] = component(i);
  Opcode code = Opcode::kTexld;
  std::uint8_t control = 0;
  if (form == kProj) {
    // The divisor is the coordinate's last component (q of uvq, w of a float4).
    c[3] = coord.empty() ? lit(1) : coord.back();
    control = d3d9::kTexldProject;
  } else if (form == kLod || form == kBias) {
    // The level or the bias travels in w, so it is the coordinate's fourth component, or 0 if
    // there is none.
    c[3] = component(3);
    if (form == kLod) code = Opcode::kTexldl;
    else control = d3d9::kTexldBias;
  } else if (form == kGrad) {
    code = Opcode::kTexldd;
  }
  if (limits_.vertex) {
    // Vertex programs have no derivatives: every read names its level (0 unless given).
    if (limits_.major < 3) {
      fail(e->loc, "texture lookups in vertex programs need the vs_3_0 profile");
      return constant(4, 0);
    }
    // The lookup with an explicit level does not project, so the division is done here first. The
    // divisor is read from w before w is reset to level 0.
    if (form == kProj) {
      Value q = rcp(Value{c[3]});
      for (int i = 0; i < dims; ++i) c[i] = mul(Value{c[i]}, q)[0];
      c[3] = lit(0);
    } else if (form != kLod && form != kBias) {
      // Plain and gradient lookups both read level 0. The opcode set below also keeps the gradient
      // operands from being added.
      c[3] = lit(0);
    }
    code = Opcode::kTexldl;
    control = 0;
  } else if (limits_.major < 3 && (code == Opcode::kTexldl || code == Opcode::kTexldd)) {
    fail(e->loc, std::string(intrinsic_name(id)) + " needs the ps_3_0 profile");
    return constant(4, 0);
  }
  Instruction in;
  in.op = code;
  in.control = control;
  in.dst.index = new_temp();
  in.src[0] = source(c);
  in.src[1].file = RegisterType::kSampler;
  in.src[1].index = unit;
  in.source_count = 2;
  if (code == Opcode::kTexldd) {
    // Gradients cover the texture's dimensions alone, and a component that was not supplied is 0.
    Value dx(4, lit(0)), dy(4, lit(0));
    for (int i = 0; i < dims; ++i) {
      if (argc > 2 && i < static_cast<int>(args[2].size())) dx[i] = args[2][i];
      if (argc > 3 && i < static_cast<int>(args[3].size())) dy[i] = args[3][i];
    }
    in.src[2] = source(dx);
    in.src[3] = source(dy);
    in.source_count = 4;
  }
  emit(in);
  return temp_value(in.dst.index, 4);
}

Value Lowerer::intrinsic(const Expr* e) {
  // Four arguments is the most that args can hold.
  int argc = static_cast<int>(std::min<std::uint32_t>(e->arg_count, 4));
  Value args[4];
  // Output arguments are not evaluated, so their entries stay empty. intrinsic_of writes them with
  // store, from the argument's expression.
  for (int i = 0; i < argc; ++i)
    if (!intrinsic_out(e->intrinsic, i)) args[i] = expr(e->args[i]);
  return intrinsic_of(e, args, argc);
}

// Takes arguments that are already evaluated. The expression is still needed for the types, the
// source location and the targets of output arguments.
Value Lowerer::intrinsic_of(const Expr* e, Value* args, int argc) {
  using I = Intrinsic;
  I id = e->intrinsic;
  // The width of the result, at least 1 so that a function without a result still gives a usable
  // size.
  std::size_t n = static_cast<std::size_t>(std::max(1, flat_size(e->type)));
  // Repeats a scalar argument to the width of the result, for functions that mix scalars and
  // vectors. It never asks for fewer components than the argument has.
  auto arg = [&](int i) { return broadcast(args[i], std::max(n, args[i].size())); };
  switch (id) {
    case I::kAbs: return unary(Opcode::kAbs, args[0]);
    case I::kAcos: return arc_cosine(args[0]);
    case I::kAsin: return sub(constant(args[0].size(), kHalfPi), arc_cosine(args[0]));
    case I::kAtan: return arc_tangent2(args[0], constant(args[0].size(), 1));
    case I::kAtan2: return arc_tangent2(arg(0), arg(1));
    case I::kAll: {
      Value b = to_bool(args[0]);
      Value r{b[0]};
      // Truth values are 0 or 1, so their product is 1 just when all of them are true.
      for (std::size_t i = 1; i < b.size(); ++i) r = mul(r, Value{b[i]});
      return r;
    }
    case I::kAny: {
      Value b = to_bool(args[0]);
      Value r{b[0]};
      // The largest of the truth values is 1 as soon as one of them is.
      for (std::size_t i = 1; i < b.size(); ++i) r = binary(Opcode::kMax, r, Value{b[i]});
      return r;
    }
    // Negating on both sides turns floor into ceil: for 1.2, floor(-1.2) is -2 and the result is
    // 2.
    case I::kCeil: return neg(floor_of(neg(args[0])));
    case I::kFloor: return floor_of(args[0]);
    case I::kTrunc: return trunc_of(args[0]);
    // Halves round upward: 2.5 gives 3 and -2.5 gives -2.
    case I::kRound: return floor_of(add(args[0], constant(args[0].size(), 0.5f)));
    case I::kFrac: return unary(Opcode::kFrc, args[0]);
    // The upper limit is applied last, so it wins if the limits are crossed.
    case I::kClamp: return binary(Opcode::kMin, binary(Opcode::kMax, arg(0), arg(1)), arg(2));
    case I::kSaturate: return unary(Opcode::kMov, args[0], true);
    case I::kClip: {
      // Both sides of a branch are computed, so a clip on the side not taken would still kill the
      // pixel. Where the guard is false the tested value becomes 0, which does not kill, as only
      // negative values do.
      Comp g = and_comp(guard(), frames_.back().base);
      Value v = select(g, args[0], constant(args[0].size(), 0));
      if (v.size() > 4) v.resize(4);
      kill(v);
      return {};
    }
    case I::kCos: return sine_cosine(args[0], false);
    case I::kSin: return sine_cosine(args[0], true);
    case I::kTan: return divide(sine_cosine(args[0], true), sine_cosine(args[0], false));
    case I::kSincos: {
      // The sine goes to the second argument and the cosine to the third.
      store(e->args[1], sine_cosine(args[0], true));
      store(e->args[2], sine_cosine(args[0], false));
      return {};
    }
    case I::kCosh: case I::kSinh: {
      // Scaled once by log2 e, so that p is e^x and q is e^-x. Half their sum is the hyperbolic
      // cosine and half their difference the sine.
      Value x = mul(args[0], constant(args[0].size(), kLog2E));
      Value p = per_scalar(Opcode::kExp, x), q = per_scalar(Opcode::kExp, neg(x));
      Value s = id == I::kCosh ? add(p, q) : sub(p, q);
      return mul(s, constant(s.size(), 0.5f));
    }
    case I::kTanh: {
      // 1 - 2 / (e^2x + 1) stays finite where (e^2x - 1) / (e^2x + 1) gives inf / inf.
      Value e2 = per_scalar(Opcode::kExp, mul(args[0], constant(args[0].size(), 2 * kLog2E)));
      Value q = rcp(add(e2, constant(e2.size(), 1)));
      return sub(constant(q.size(), 1), mul(q, constant(q.size(), 2)));
    }
    case I::kCross: return binary(Opcode::kCrs, args[0], args[1]);
    case I::kDdx: case I::kDdy: case I::kFwidth: {
      if (limits_.vertex || limits_.major < 3) {
        fail(e->loc, std::string(intrinsic_name(id)) + " needs the ps_3_0 profile");
        return constant(n, 0);
      }
      // The sum of the absolute changes along x and y, not the length of the gradient.
      if (id == I::kFwidth)
        return add(unary(Opcode::kAbs, unary(Opcode::kDsx, args[0])),
                   unary(Opcode::kAbs, unary(Opcode::kDsy, args[0])));
      return unary(id == I::kDdx ? Opcode::kDsx : Opcode::kDsy, args[0]);
    }
    case I::kDegrees: return mul(args[0], constant(args[0].size(), 180.0f / kPi));
    case I::kRadians: return mul(args[0], constant(args[0].size(), kPi / 180.0f));
    case I::kDeterminant: {
      const Type* t = e->args[0]->type;
      return determinant_of(args[0], t->rows);
    }
    case I::kDistance: return length_of(sub(args[0], args[1]));
    case I::kLength: return length_of(args[0]);
    case I::kDot: return dot(args[0], args[1]);
    case I::kExp: return per_scalar(Opcode::kExp, mul(args[0], constant(args[0].size(), kLog2E)));
    case I::kExp2: return per_scalar(Opcode::kExp, args[0]);
    case I::kLog: return mul(per_scalar(Opcode::kLog, args[0]), constant(args[0].size(), kLn2));
    case I::kLog2: return per_scalar(Opcode::kLog, args[0]);
    case I::kLog10: return mul(per_scalar(Opcode::kLog, args[0]), constant(args[0].size(), kLog10Of2));
    case I::kFaceforward: {
      // n when dot(i, ng) < 0, else -n.
      Value d = dot(args[1], args[2]);
      Value s = broadcast(d, args[0].size());
      return select_ge(s, neg(args[0]), args[0]);
    }
    case I::kFmod: {
      Value a = arg(0), b = arg(1);
      // The quotient is cut toward zero, so the result has the sign of a: fmod(-5, 3) is -5 + 3 =
      // -2.
      return sub(a, mul(b, trunc_of(divide(a, b))));
    }
    case I::kMod: {
      Value a = arg(0), b = arg(1);
      // The quotient is rounded down, so the result has the sign of b: for -5 and 3 it is -5 + 6 =
      // 1.
      return sub(a, mul(b, floor_of(divide(a, b))));
    }
    case I::kFrexp: {
      Value x = args[0];
      Value mag = unary(Opcode::kAbs, x);
      // One more than the floor puts the mantissa in [0.5, 1). For x = 8 the logarithm is 3, the
      // exponent 4 and the mantissa 8 / 16 = 0.5.
      Value exponent = add(floor_of(per_scalar(Opcode::kLog, mag)), constant(x.size(), 1));
      Value zero = equal(x, constant(x.size(), 0));
      // Zero has no finite logarithm, so its exponent is replaced by 0. The flag is 1 for a zero
      // x, and negated it fails the test against 0.
      exponent = select_ge(neg(zero), exponent, constant(x.size(), 0));
      store(e->args[1], exponent);
      return mul(x, per_scalar(Opcode::kExp, neg(exponent)));
    }
    case I::kLdexp: return mul(arg(0), per_scalar(Opcode::kExp, arg(1)));
    case I::kModf: {
      // Cutting toward zero gives both parts the sign of x: -1.25 splits into -1 and -0.25.
      Value whole = trunc_of(args[0]);
      store(e->args[1], whole);
      return sub(args[0], whole);
    }
    case I::kIsfinite: {
      Value m = unary(Opcode::kAbs, args[0]);
      return less(m, constant(m.size(), std::numeric_limits<float>::infinity()));
    }
    case I::kIsinf: {
      Value m = unary(Opcode::kAbs, args[0]);
      return greater_equal(m, constant(m.size(), std::numeric_limits<float>::infinity()));
    }
    case I::kIsnan: {
      // Every comparison with NaN is false, so NaN is neither >= 0 nor < 0.
      Value z = constant(args[0].size(), 0);
      Value ordered = binary(Opcode::kMax, greater_equal(args[0], z), less(args[0], z));
      return logical_not(ordered);
    }
    case I::kLerp: {
      Value a = arg(0), b = arg(1), t = arg(2);
      // Computes a + t * (b - a) in one mad after the subtraction: for 2, 6 and 0.25 that is 0.25
      // * 4 + 2 = 3.
      return mad(t, sub(b, a), a);
    }
    case I::kLit: {
      Value l{args[0][0]}, h{args[1][0]}, m{args[2][0]};
      Value diffuse = binary(Opcode::kMax, l, Value{lit(0)});
      // 1 when the light faces the surface (l > 0) and h is not negative, else 0. It switches the
      // specular term off without a branch.
      Value lit_side = mul(less(Value{lit(0)}, l), greater_equal(h, Value{lit(0)}));
      // The base is held at 0 or above, so the power never sees a negative number even where
      // lit_side discards the result.
      Value specular = mul(lit_side, per_scalar(Opcode::kPow, binary(Opcode::kMax, h, Value{lit(0)}), &m));
      return Value{lit(1), diffuse[0], specular[0], lit(1)};
    }
    case I::kMax: return binary(Opcode::kMax, arg(0), arg(1));
    case I::kMin: return binary(Opcode::kMin, arg(0), arg(1));
    case I::kMul: return mul_intrinsic(e, args[0], args[1]);
    case I::kNormalize: return normalize(args[0]);
    case I::kPow: {
      Value a = arg(0), b = arg(1);
      return per_scalar(Opcode::kPow, a, &b);
    }
    case I::kReflect: {
      // i - 2 dot(n, i) n
      Value d = dot(args[1], args[0]);
      // The factor is worked out as one scalar and then repeated, leaving a single mad for the
      // vector.
      Value k = broadcast(mul(d, Value{lit(-2)}), args[0].size());
      return mad(args[1], k, args[0]);
    }
    case I::kRefract: {
      Value i = args[0], nn = args[1];
      Value eta{args[2][0]};
      Value cosi = neg(dot(i, nn));
      // The squared cosine of the refracted ray. Below 0 there is no such ray: eta = 1.5 and cosi
      // = 0.5 give 1 - 2.25 * 0.75 = -0.6875.
      Value k = sub(Value{lit(1)}, mul(mul(eta, eta), sub(Value{lit(1)}, mul(cosi, cosi))));
      // The absolute value keeps the root real when k is negative. The direction it then yields is
      // meaningless and is multiplied by 0 at the end.
      Value root = sqrt_of(unary(Opcode::kAbs, k));
      Value t = add(mul(i, broadcast(eta, i.size())),
                    mul(nn, broadcast(sub(mul(eta, cosi), root), i.size())));
      Value inside = greater_equal(k, Value{lit(0)});
      return mul(t, broadcast(inside, t.size()));
    }
    case I::kRsqrt: return per_scalar(Opcode::kRsq, args[0]);
    case I::kSqrt: return sqrt_of(args[0]);
    case I::kSign: return unary(Opcode::kSgn, args[0]);
    case I::kSmoothstep: {
      Value a = arg(0), b = arg(1), x = arg(2);
      // The saturating move holds t within [0, 1], which makes the curve flat outside the two
      // edges.
      Value t = unary(Opcode::kMov, divide(sub(x, a), sub(b, a)), true);
      Value poly = mad(t, constant(t.size(), -2), constant(t.size(), 3));
      // This is t * t * (3 - 2 * t); at t = 0.25 it is 0.0625 * 2.5 = 0.15625.
      return mul(mul(t, t), poly);
    }
    // The arguments swap places because the edge comes first in the call: the result is 1 where
    // the second is at least the first.
    case I::kStep: return greater_equal(arg(1), arg(0));
    case I::kTranspose: {
      const Type* t = e->args[0]->type;
      Value r;
      // Reading column by column yields the new rows in order. A 2 x 3 matrix is picked in the
      // order 0, 3, 1, 4, 2, 5.
      for (int c = 0; c < t->cols; ++c)
        for (int row = 0; row < t->rows; ++row) r.push_back(args[0][row * t->cols + c]);
      return r;
    }
    case I::kTex1D: case I::kTex1Dproj: case I::kTex1Dlod: case I::kTex1Dbias: case I::kTex1Dgrad:
    case I::kTex2D: case I::kTex2Dproj: case I::kTex2Dlod: case I::kTex2Dbias: case I::kTex2Dgrad:
    case I::kTex3D: case I::kTex3Dproj: case I::kTex3Dlod: case I::kTex3Dbias: case I::kTex3Dgrad:
    case I::kTexCUBE: case I::kTexCUBEproj: case I::kTexCUBElod: case I::kTexCUBEbias: case I::kTexCUBEgrad:
    case I::kTexRECT: case I::kTexRECTproj: case I::kTexRECTlod: case I::kTexRECTbias: case I::kTexRECTgrad:
      return texture(e, args, argc);
    case I::kNone:
    case I::kCount: break;  // a checked call always names a function
  }
  assert(false && "a library call without a function");
  // Where assertions are compiled out, the caller still gets a value of the expected width.
  return constant(n, 0);
}

}  // namespace cg::lowering
