// The standard library's signatures, by family. A per-component function takes the
// common shape of its arguments (scalars broadcast; vectors of different sizes meet at
// the smaller, which the checker then reports as a truncation) and, unless it works on
// integers too, computes in at least `fixed`. Geometric, matrix and texture functions
// have fixed shapes. Each resolution says what every argument converts to, so the
// checker's conversion rules (and warnings) apply to library calls as to user calls.
#include "platform/cg/front_end/builtins.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

namespace cg {

namespace {

// The family picks the rule that shapes a call. resolve_intrinsic sends kTexture and kMul to their
// own resolvers before it checks for numeric arguments, and the rest go through its switch. A new
// family needs a case there, because a call that matches no case ends in the failure return at the
// bottom.
enum class Family : std::uint8_t {
  kMath1,        // T -> T
  kMath2,        // (T, T) -> T
  kMath3,        // (T, T, T) -> T
  kIntMath1,     // T -> T, integers allowed
  kIntMath2,
  kIntMath3,
  kReduce,       // T -> bool (all, any)
  kPredicate,    // T -> bool-shaped T (isnan ...)
  kDerivative,   // T -> T, pixel programs only
  kDot, kCross, kLength, kDistance, kNormalize, kReflect, kRefract, kFaceforward,
  kMul, kTranspose, kDeterminant, kLit, kSincos, kFrexp, kModf, kLdexp, kClip,
  kTexture,
};


// What resolution needs from one CG_INTRINSICS row. The spelling is left out, since find_intrinsic
// builds its own map from the same list.
struct LibraryRow {
  Family family;
  int arity;  // -1: counted by the family's own rule
  std::uint8_t out_params;  // bit i: argument i is written
};

// Indexed by the numeric value of Intrinsic, so the rows must stand in enum order. Both expand
// from CG_INTRINSICS, and the hand-written first row fills slot 0 for kNone; without it each
// lookup would read its neighbour's row.
constexpr LibraryRow kLibrary[] = {
    {Family::kMath1, 0, 0},  // Intrinsic::kNone, never resolved
#define CG_INTRINSIC_ROW(id, spelling, family, arity, out_params) {Family::family, arity, out_params},
    CG_INTRINSICS(CG_INTRINSIC_ROW)
#undef CG_INTRINSIC_ROW
};
// kCount follows kNone and the listed ids, so it equals the number of rows only while the
// placeholder row is present.
static_assert(std::size(kLibrary) == static_cast<std::size_t>(Intrinsic::kCount));

// texture_rule and texture_variant read a lookup's sampler kind and form from its place:
// five forms per kind, the kinds in a row.
constexpr bool texture_block(Intrinsic plain, Intrinsic proj, Intrinsic lod, Intrinsic bias, Intrinsic grad,
                             Intrinsic next_plain) {
  // The enumerator k places after `plain`. Checking next_plain against at(5) chains each block to
  // the following one, so nothing can be inserted between two sampler kinds.
  auto at = [plain](int k) { return static_cast<Intrinsic>(static_cast<int>(plain) + k); };
  return proj == at(1) && lod == at(2) && bias == at(3) && grad == at(4) && next_plain == at(5);
}
static_assert(texture_block(Intrinsic::kTex1D, Intrinsic::kTex1Dproj, Intrinsic::kTex1Dlod, Intrinsic::kTex1Dbias,
                            Intrinsic::kTex1Dgrad, Intrinsic::kTex2D));
static_assert(texture_block(Intrinsic::kTex2D, Intrinsic::kTex2Dproj, Intrinsic::kTex2Dlod, Intrinsic::kTex2Dbias,
                            Intrinsic::kTex2Dgrad, Intrinsic::kTex3D));
static_assert(texture_block(Intrinsic::kTex3D, Intrinsic::kTex3Dproj, Intrinsic::kTex3Dlod, Intrinsic::kTex3Dbias,
                            Intrinsic::kTex3Dgrad, Intrinsic::kTexCUBE));
static_assert(texture_block(Intrinsic::kTexCUBE, Intrinsic::kTexCUBEproj, Intrinsic::kTexCUBElod,
                            Intrinsic::kTexCUBEbias, Intrinsic::kTexCUBEgrad, Intrinsic::kTexRECT));
// The last block must end at kCount, so the texture lookups have to stay at the end of
// CG_INTRINSICS. texture_rule depends on this: it treats every id after kTexCUBEgrad as a RECT
// lookup.
static_assert(texture_block(Intrinsic::kTexRECT, Intrinsic::kTexRECTproj, Intrinsic::kTexRECTlod,
                            Intrinsic::kTexRECTbias, Intrinsic::kTexRECTgrad, Intrinsic::kCount));

// No range check: id must be below kCount. kNone yields the placeholder row, whose arity is 0.
const LibraryRow& row_of(Intrinsic id) { return kLibrary[static_cast<std::size_t>(id)]; }

// Works because Scalar is declared in rank order, so std::max picks the higher kind. With n == 0
// the answer is kBool.
Scalar max_scalar(const Type* const* args, int n) {
  Scalar s = Scalar::kBool;
  for (int i = 0; i < n; ++i) s = std::max(s, args[i]->scalar);
  return s;
}

// The common per-component shape of numeric arguments; false if they cannot meet.
bool common_shape(const Type* const* args, int n, Scalar scalar, TypeTable& types,
                  const Type** out, std::string* why) {
  // Zero means that no vector wider than one component has been seen yet.
  int vector_size = 0;  // smallest vector size above 1
  bool any_vector1 = false;
  int rows = 0, cols = 0;
  bool any_matrix = false, any_vector = false;
  for (int i = 0; i < n; ++i) {
    const Type* t = args[i];
    if (!t->is_numeric()) {
      *why = "argument " + std::to_string(i + 1) + " is " + t->name() + ", not a number";
      return false;
    }
    if (t->kind == TypeKind::kMatrix) {
      // Rows and columns shrink independently: a 4x3 and a 3x4 matrix meet at 3x3, which is
      // smaller than either.
      rows = any_matrix ? std::min<int>(rows, t->rows) : t->rows;
      cols = any_matrix ? std::min<int>(cols, t->cols) : t->cols;
      any_matrix = true;
    } else if (t->kind == TypeKind::kVector) {
      // One-component vectors are noted apart so that they broadcast like scalars. Counted as a
      // size, a float1 beside a float3 would pull the result down to one component.
      if (t->cols == 1) {
        any_vector1 = true;
      } else {
        vector_size = vector_size ? std::min<int>(vector_size, t->cols) : t->cols;
        any_vector = true;
      }
    }
  }
  // Only vectors of two or more components clash with a matrix. A float1 leaves any_vector false
  // and broadcasts over the matrix as a scalar would.
  if (any_matrix && any_vector) {
    *why = "a matrix and a vector do not combine per component";
    return false;
  }
  // The widest shape wins: matrix, then vector, then float1, then scalar. A float1 with a scalar
  // therefore stays a vector of one, which is a different type from a scalar. `out` is written
  // only on success.
  if (any_matrix) *out = types.matrix(scalar, rows, cols);
  else if (any_vector) *out = types.vector(scalar, vector_size);
  else if (any_vector1) *out = types.vector(scalar, 1);
  else *out = types.scalar(scalar);
  return true;
}

// Scalars pass as well as vectors, so it is chiefly matrices, samplers, structs and arrays that
// are turned away. `index` counts from 0, the message from 1.
bool needs_vector(const Type* t, int index, std::string* why) {
  if (t->kind == TypeKind::kScalar || t->kind == TypeKind::kVector) return true;
  *why = "argument " + std::to_string(index + 1) + " is " + t->name() + ", not a vector";
  return false;
}

// Gives 1 for anything that is not a vector, so call it only on a type needs_vector has accepted;
// a matrix would also read as 1.
int vector_size(const Type* t) { return t->kind == TypeKind::kVector ? t->cols : 1; }

// Coordinate sizes, in components, for one sampler kind. The lod and bias forms are not here
// because resolve_texture uses four components for them whatever the kind.
struct TextureRule {
  SamplerKind kind;
  int coord;       // plain lookup
  int proj;        // projective lookup
  int grad_coord;  // coordinate and derivative size of the gradient form
};

// Finds the block by comparing enum positions, so id must be a texture lookup: an id before kTex1D
// would be taken for a 1D one. The projective size is the plain size plus one for the divisor.
TextureRule texture_rule(Intrinsic id) {
  if (id <= Intrinsic::kTex1Dgrad) return {SamplerKind::k1D, 1, 2, 1};
  if (id <= Intrinsic::kTex2Dgrad) return {SamplerKind::k2D, 2, 3, 2};
  if (id <= Intrinsic::kTex3Dgrad) return {SamplerKind::k3D, 3, 4, 3};
  if (id <= Intrinsic::kTexCUBEgrad) return {SamplerKind::kCube, 3, 4, 3};
  return {SamplerKind::kRect, 2, 3, 2};
}

// 0 plain, 1 proj, 2 lod, 3 bias, 4 grad: the five entries of each sampler kind are
// laid out in this order in the intrinsic list.
int texture_variant(Intrinsic id) {
  // For example, kTex2Dbias stands 8 places after kTex1D, and 8 % 5 = 3, the bias form.
  return (static_cast<int>(id) - static_cast<int>(Intrinsic::kTex1D)) % 5;
}

// The table follows the order of SamplerKind, kGeneric first; a new kind needs its name at the
// same position.
const char* sampler_name(SamplerKind k) {
  static const char* const kNames[] = {"sampler", "sampler1D", "sampler2D",
                                       "sampler3D", "samplerCUBE", "samplerRECT"};
  return kNames[static_cast<int>(k)];
}

// Checks run from the call's form to the profile: sampler, argument kinds, count, coordinate size,
// then what the profile offers. `name` stays as the user wrote it even when the id changes to the
// gradient form, so messages quote the source.
bool resolve_texture(Intrinsic id, const Type* const* args, int n, TypeTable& types,
                     Profile profile, IntrinsicSignature* out, std::string* why) {
  TextureRule rule = texture_rule(id);
  int variant = texture_variant(id);
  const char* name = intrinsic_name(id);
  // The texture rows have arity -1, so the caller has not counted the arguments. This test is what
  // makes reading args[0] and args[1] below valid.
  if (n < 2) {
    *why = std::string(name) + " takes a sampler and coordinates";
    return false;
  }
  const Type* s = args[0];
  // An untyped `sampler` fits any lookup; a typed one must match the function's kind.
  if (s->kind != TypeKind::kSampler ||
      (s->sampler != rule.kind && s->sampler != SamplerKind::kGeneric)) {
    *why = std::string(name) + " needs a " + sampler_name(rule.kind) + ", given " + s->name();
    return false;
  }
  for (int i = 1; i < n; ++i) {
    if (!needs_vector(args[i], i, why)) return false;
  }
  // Texel-offset lookups (an integer offset after the coordinates) belong to later
  // profiles' libraries.
  if (n == 3 && (variant == 0 || variant == 2) && args[2]->scalar == Scalar::kInt) {
    *why = std::string(name) + " with a texel offset is not available in the " + profile_name(profile) + " profile";
    return false;
  }
  // tex2D(s, uv, dx, dy) is the gradient form under the plain name.
  if (variant == 0 && n == 4) {
    variant = 4;
    // The gradient form stands four places after the plain one, so kTex2D becomes kTex2Dgrad.
    // Changing `variant` as well makes the count, coordinate and profile checks below treat the
    // call as a gradient lookup.
    id = static_cast<Intrinsic>(static_cast<int>(id) + 4);
  }
  int expected_args = variant == 4 ? 4 : 2;
  if (n != expected_args) {
    *why = std::string(name) + " takes " + std::to_string(expected_args) + " arguments, given " +
           std::to_string(n);
    return false;
  }
  int coord = rule.coord;
  if (variant == 1) coord = rule.proj;
  if (variant == 2 || variant == 3) coord = 4;  // xyz plus the level or bias in w
  if (variant == 4) coord = rule.grad_coord;
  // A plain 2-D lookup with a third coordinate is a depth comparison; a projective one
  // may carry it too (in z, with q in w).
  int given = vector_size(args[1]);
  // tex2D given a float3 keeps all three components, and tex2Dproj given a float4 keeps four.
  // Given a float4, tex2D does not match here and its coordinate parameter stays float2.
  if ((variant == 0 || variant == 1) && rule.kind == SamplerKind::k2D && given == coord + 1) {
    coord = given;
  }
  // Only too few components are an error; a wider argument gets the narrower parameter type and is
  // left to the checker's conversion. A scalar counts as one component and does not broadcast, so
  // tex2D(s, 0.5) is refused.
  if (given < coord) {
    *why = std::string(name) + " needs float" + std::to_string(coord) + " coordinates, given " +
           args[1]->name();
    return false;
  }
  // Vertex programs have no derivatives: a plain or projective lookup there reads level 0,
  // as the library reference documents for vertex texture fetch; bias and gradients
  // have nothing to apply to.
  bool vertex = is_vertex_profile(profile);
  if (profile == Profile::kVs20) {
    *why = "vs_2_0 cannot read textures";
    return false;
  }
  if (vertex && (variant == 3 || variant == 4)) {
    *why = std::string(name) + " needs screen-space derivatives, which a vertex program does not "
                               "have; use the lod form";
    return false;
  }
  // A plain lookup with derivatives is caught here too, since its variant has already become 4.
  if (profile == Profile::kPs20 && (variant == 2 || variant == 4)) {
    *why = std::string(name) + " is not available in ps_2_0";
    return false;
  }
  // Replaces the id that resolve_intrinsic stored, so the signature names the gradient form when
  // derivatives were given.
  out->id = id;
  out->param_count = n;
  out->params[0] = s;
  // One coordinate is typed as a scalar rather than a vector of one, because the two are distinct
  // types.
  out->params[1] = coord == 1 ? types.scalar(Scalar::kFloat) : types.vector(Scalar::kFloat, coord);
  // Runs only for the gradient form, the one variant with more than two arguments. Both
  // derivatives get the coordinate's size: scalars for 1D, float3 for cube maps.
  for (int i = 2; i < n; ++i) {
    out->params[i] = rule.grad_coord == 1 ? types.scalar(Scalar::kFloat)
                                          : types.vector(Scalar::kFloat, rule.grad_coord);
  }
  out->result = types.vector(Scalar::kFloat, 4);
  return true;
}

// Each operand keeps its own shape, and both take one scalar kind. The parameters are filled in
// before the sizes are compared, so `out` means something only when the result is true.
bool resolve_mul(const Type* a, const Type* b, TypeTable& types, IntrinsicSignature* out,
                 std::string* why) {
  if (!a->is_numeric() || !b->is_numeric()) {
    *why = "mul takes numbers, given " + a->name() + " and " + b->name();
    return false;
  }
  // kInt is the floor, so two bools multiply as integers, while integer operands stay integers.
  Scalar s = std::max({a->scalar, b->scalar, Scalar::kInt});
  auto shaped = [&](const Type* t) { return types.with_scalar(t, s); };
  out->param_count = 2;
  out->params[0] = shaped(a);
  out->params[1] = shaped(b);
  // Both operands are numeric by now, so exactly one of the three flags holds for each. That is
  // why the final else can only be matrix times matrix.
  bool as = a->kind == TypeKind::kScalar, bs = b->kind == TypeKind::kScalar;
  bool av = a->kind == TypeKind::kVector, bv = b->kind == TypeKind::kVector;
  bool am = a->kind == TypeKind::kMatrix, bm = b->kind == TypeKind::kMatrix;
  if (as && bs) {
    out->mul_form = MulForm::kScalarScalar;
    out->result = types.scalar(s);
  } else if (as || bs) {
    out->mul_form = (am || bm) ? MulForm::kScalarMatrix : MulForm::kScalarVector;
    out->result = shaped(as ? b : a);
  } else if (av && bv) {
    // A float1 is a vector here and does not broadcast: mul(float1, float3) is refused, while a
    // scalar times a float3 took the branch above.
    if (a->cols != b->cols) {
      *why = "mul of " + a->name() + " and " + b->name() + ": the sizes differ";
      return false;
    }
    out->mul_form = MulForm::kVectorVector;
    out->result = types.scalar(s);
  } else if (av && bm) {
    if (a->cols != b->rows) {
      *why = "mul(" + a->name() + ", " + b->name() + "): a row vector of " +
             std::to_string(a->cols) + " needs a matrix of " + std::to_string(a->cols) + " rows";
      return false;
    }
    out->mul_form = MulForm::kVectorMatrix;
    // A float3 times a float3x4 gives a float4: the vector's size matches the rows and the columns
    // remain.
    out->result = types.vector(s, b->cols);
  } else if (am && bv) {
    if (b->cols != a->cols) {
      *why = "mul(" + a->name() + ", " + b->name() + "): a matrix of " + std::to_string(a->cols) +
             " columns needs a column vector of " + std::to_string(a->cols);
      return false;
    }
    out->mul_form = MulForm::kMatrixVector;
    // A float3x4 times a float4 gives a float3: the vector's size matches the columns and the rows
    // remain.
    out->result = types.vector(s, a->rows);
  } else {
    if (a->cols != b->rows) {
      *why = "mul(" + a->name() + ", " + b->name() + "): the inner sizes differ";
      return false;
    }
    out->mul_form = MulForm::kMatrixMatrix;
    // A float2x3 times a float3x4 gives a float2x4.
    out->result = types.matrix(s, a->rows, b->cols);
  }
  return true;
}

}  // namespace

// The match is exact and case-sensitive, and an unknown name gives kNone. The map is built on the
// first call; its keys view string literals, so they stay valid for the whole run.
Intrinsic find_intrinsic(std::string_view name) {
  static const std::unordered_map<std::string_view, Intrinsic> kByName = {
#define CG_INTRINSIC_ENTRY(id, spelling, family, arity, out_params) {spelling, Intrinsic::id},
      CG_INTRINSICS(CG_INTRINSIC_ENTRY)
#undef CG_INTRINSIC_ENTRY
  };
  auto it = kByName.find(name);
  if (it != kByName.end()) return it->second;
  // These two aliases are kept out of CG_INTRINSICS so that each id has a single library spelling.
  // glsl_spelling_note recognises an alias by its difference from that spelling.
  if (name == "fract") return Intrinsic::kFrac;
  if (name == "mix") return Intrinsic::kLerp;
  return Intrinsic::kNone;
}

// None of these names is in CG_INTRINSICS, so find_intrinsic answers kNone for them and only this
// test tells them from an arbitrary unknown name.
bool later_profiles_function(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "tex1Dfetch", "tex2Dfetch", "tex3Dfetch", "texRECTfetch", "texBUF", "tex1DARRAY", "tex2DARRAY",
      "tex1Dsize", "tex2Dsize", "tex3Dsize", "texCUBEsize", "texRECTsize", "tex2DMSfetch", "texelFetch",
      "bitcount", "floatToRawIntBits", "intBitsToFloat", "EmitVertex"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Expects the id that find_intrinsic gave for this name; an empty string means there is nothing to
// note. `mod` is tested first because it is listed under its own spelling, so the comparison below
// would not catch it. The two remainders differ on mixed signs: mod(-1, 3) is 2, fmod(-1, 3) is
// -1.
std::string glsl_spelling_note(std::string_view name, Intrinsic id) {
  if (id == Intrinsic::kMod) {
    return "'mod' is GLSL's, not the Cg library's: computed as x - y * floor(x / y) (fmod truncates "
           "instead)";
  }
  if (name != intrinsic_name(id)) {
    return "'" + std::string(name) + "' is GLSL's spelling; the Cg library calls it '" + intrinsic_name(id) + "'";
  }
  return {};
}

// For sincos the mask is 0b110: index 0 gives 0, and indices 1 and 2 give 1. The bound of 8 is the
// width of the mask, and indices outside it answer false.
bool intrinsic_param_is_out(Intrinsic id, int index) {
  return index >= 0 && index < 8 && (row_of(id).out_params >> index & 1) != 0;
}

// Turns argument types into the parameter types each argument must convert to, plus the result
// type. On false, `why` holds the message and `out` may be partly filled. The arguments themselves
// are not changed; the conversions are the caller's work.
bool resolve_intrinsic(Intrinsic id, const Type* const* args, int n, TypeTable& types,
                       Profile profile, IntrinsicSignature* out, std::string* why) {
  *out = IntrinsicSignature{};
  out->id = id;
  Family f = row_of(id).family;
  const char* name = intrinsic_name(id);
  int want = row_of(id).arity;
  // Once this passes, the families below may read args[0] and args[1] by position without counting
  // again.
  if (want >= 0 && n != want) {
    *why = std::string(name) + " takes " + std::to_string(want) + " argument" +
           (want == 1 ? "" : "s") + ", given " + std::to_string(n);
    return false;
  }
  // Must come before the numeric check, which would reject the sampler argument.
  if (f == Family::kTexture) return resolve_texture(id, args, n, types, profile, out, why);
  if (f == Family::kMul) return resolve_mul(args[0], args[1], types, out, why);
  for (int i = 0; i < n; ++i) {
    if (!args[i]->is_numeric()) {
      *why = std::string(name) + ": argument " + std::to_string(i + 1) + " is " + args[i]->name() +
             ", not a number";
      return false;
    }
  }
  bool integer_ok = f == Family::kIntMath1 || f == Family::kIntMath2 || f == Family::kIntMath3;
  Scalar s = max_scalar(args, n);
  // Integer families raise bool to int; the others start at fixed. The next line then lifts calls
  // whose arguments are all bool or int to float. So abs(bool) computes in int, sin(fixed) in
  // fixed and sin(int) in float.
  s = std::max(s, integer_ok ? Scalar::kInt : Scalar::kFixed);
  if (s == Scalar::kFixed && !integer_ok && max_scalar(args, n) < Scalar::kFixed) s = Scalar::kFloat;
  out->param_count = n;
  auto all_params = [&](const Type* t) {
    for (int i = 0; i < n; ++i) out->params[i] = t;
  };
  const Type* shape = nullptr;
  switch (f) {
    case Family::kMath1: case Family::kMath2: case Family::kMath3: case Family::kIntMath1:
    case Family::kIntMath2: case Family::kIntMath3: case Family::kDerivative: case Family::kClip:
    case Family::kSincos: case Family::kFrexp: case Family::kModf: case Family::kLdexp:
    case Family::kPredicate: case Family::kReduce: {
      if (f == Family::kDerivative && is_vertex_profile(profile)) {
        *why = std::string(name) + " needs screen-space derivatives, which a vertex program does "
                                   "not have";
        return false;
      }
      if (f == Family::kDerivative && profile == Profile::kPs20) {
        *why = std::string(name) + " is not available in ps_2_0";
        return false;
      }
      if (f == Family::kClip && is_vertex_profile(profile)) {
        *why = "clip discards pixels; a vertex program has none";
        return false;
      }
      // Out parameters take the shape of the first argument.
      int shaped_args = (f == Family::kSincos || f == Family::kFrexp || f == Family::kModf) ? 1 : n;
      // For sincos, frexp and modf the shape comes from the first argument alone, but `s` was
      // taken over all of them. A half3 input with float3 outputs therefore gives float3
      // parameters throughout.
      if (!common_shape(args, shaped_args, s, types, &shape, why)) {
        *why = std::string(name) + ": " + *why;
        return false;
      }
      all_params(shape);
      if (f == Family::kReduce) {
        out->result = types.scalar(Scalar::kBool);
      } else if (f == Family::kPredicate) {
        // One bool per component: isnan of a float3 gives a bool3.
        out->result = types.with_scalar(shape, Scalar::kBool);
      } else if (f == Family::kClip || f == Family::kSincos) {
        // sincos delivers its values only through its out parameters, whereas frexp and modf also
        // return one and so fall to the last branch.
        out->result = types.void_type();
      } else {
        out->result = shape;
      }
      return true;
    }
    case Family::kDot: case Family::kDistance: case Family::kReflect: case Family::kFaceforward:
    case Family::kLength: case Family::kNormalize: case Family::kRefract: {
      // refract's third argument is a single number, so it stays out of the common shape and gets
      // a scalar parameter below. Its scalar kind still counted towards `s`.
      int shaped_args = f == Family::kRefract ? 2 : n;
      for (int i = 0; i < n; ++i) {
        if (!needs_vector(args[i], i, why)) {
          *why = std::string(name) + ": " + *why;
          return false;
        }
      }
      // Only scalars and vectors get this far, so the shapes can always meet: dot of a float4 and
      // a float3 takes float3 parameters, and a scalar broadcasts.
      if (!common_shape(args, shaped_args, s, types, &shape, why)) return false;
      all_params(shape);
      if (f == Family::kRefract) out->params[2] = types.scalar(s);
      out->result = (f == Family::kDot || f == Family::kDistance || f == Family::kLength)
                        ? types.scalar(s) : shape;
      return true;
    }
    case Family::kCross: {
      for (int i = 0; i < 2; ++i) {
        // Scalars do not broadcast here. A four-component vector is accepted and gets a
        // three-component parameter.
        if (args[i]->kind != TypeKind::kVector || args[i]->cols < 3) {
          *why = "cross takes two 3-component vectors, given " + args[0]->name() + " and " +
                 args[1]->name();
          return false;
        }
      }
      all_params(types.vector(s, 3));
      out->result = types.vector(s, 3);
      return true;
    }
    case Family::kTranspose:
    case Family::kDeterminant: {
      const Type* m = args[0];
      if (m->kind != TypeKind::kMatrix) {
        *why = std::string(name) + " takes a matrix, given " + m->name();
        return false;
      }
      if (f == Family::kDeterminant && m->rows != m->cols) {
        *why = "determinant takes a square matrix, given " + m->name();
        return false;
      }
      // transpose only moves components, so integer matrices keep their kind and bool ones become
      // int.
      Scalar ms = std::max(m->scalar, Scalar::kInt);
      out->params[0] = types.with_scalar(m, ms);
      // The dimensions swap: a float2x3 becomes a float3x2.
      out->result = f == Family::kTranspose ? types.matrix(ms, m->cols, m->rows)
                                            : types.scalar(std::max(ms, Scalar::kFloat));
      // determinant computes in float whatever the matrix holds, so this replaces the parameter
      // type set above.
      if (f == Family::kDeterminant) out->params[0] = types.with_scalar(m, Scalar::kFloat);
      return true;
    }
    case Family::kLit: {
      all_params(types.scalar(Scalar::kFloat));
      for (int i = 0; i < n; ++i) {
        // Counts components rather than testing the kind, so a float1 is accepted and converted to
        // the scalar parameter.
        if (args[i]->components() != 1) {
          *why = "lit takes three scalars, given " + args[i]->name();
          return false;
        }
      }
      out->result = types.vector(Scalar::kFloat, 4);
      return true;
    }
    case Family::kTexture:
    case Family::kMul: break;  // resolved above
  }
  *why = std::string(name) + " cannot be called here";
  return false;
}

}  // namespace cg
