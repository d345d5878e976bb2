// The Cg compiler's shared vocabulary: source locations, types, the syntax tree and what
// `check` adds to it. `parse` builds the tree with every `type`/resolution field empty;
// `check` fills them in place, makes every implicit conversion an explicit kConvert node
// and resolves every call, swizzle and name. Lowering reads only checked trees, so after
// a successful check every Expr has a non-null `type` and every name its target.
//
// Nodes live in the program's arena and are trivially destructible; names are views into
// text the program owns (its expanded source or its interned strings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/front_end/profile_limits.h"

namespace cg {

// ---- locations -----------------------------------------------------------------------

// A position in an original source file (not in the expanded text): `file` indexes the
// program's file table, `line` and `column` count from 1. Zero line means "no position".
struct SourceLoc {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// ---- types ---------------------------------------------------------------------------

// Ordered by rank: an operation on two scalar kinds computes in the higher one.
enum class Scalar : std::uint8_t { kBool, kInt, kFixed, kHalf, kFloat };

enum class SamplerKind : std::uint8_t { kGeneric, k1D, k2D, k3D, kCube, kRect };

enum class TypeKind : std::uint8_t {
  kVoid,
  kScalar,   // float
  kVector,   // float1..float4 (a float1 is a vector of one, distinct from a scalar)
  kMatrix,   // floatRxC
  kSampler,
  kStruct,
  kArray,
  kError,    // the type of an expression that already failed; silences follow-on errors
};

struct StructType;

// Elements of one array, counting every dimension; the largest register file holds
// 256 float4 constants, and a static table bigger than this is an attack, not data. The
// parser bounds declared sizes and the checker initialiser lists by it.
constexpr std::uint32_t kMaxArraySize = 65536;

// Interned by the program's TypeTable: two types are equal exactly when their pointers are.
struct Type {
  TypeKind kind = TypeKind::kVoid;
  Scalar scalar = Scalar::kFloat;  // scalar/vector/matrix
  std::uint8_t rows = 1;           // matrix rows; 1 otherwise
  std::uint8_t cols = 1;           // vector size or matrix columns; 1 for a scalar
  SamplerKind sampler = SamplerKind::kGeneric;
  const StructType* structure = nullptr;  // kStruct
  const Type* element = nullptr;          // kArray
  std::uint32_t array_size = 0;           // kArray

  bool is_numeric() const {
    return kind == TypeKind::kScalar || kind == TypeKind::kVector || kind == TypeKind::kMatrix;
  }
  // Scalars, vectors and matrices: the number of scalar components.
  int components() const { return is_numeric() ? rows * cols : 0; }
  // Constant registers (float4 slots) a uniform of this type occupies; matrices take one
  // per row, arrays and structs the sum of their parts.
  int register_slots() const;
  // Size in floats as the runtime reports it (16 for float4x4, 4 for float4, 3 for float3).
  int float_size() const;
  std::string name() const;  // "float4", "half3x3", "sampler2D", "float4[8]", "Light"
};

struct Semantic {
  std::string_view text;   // as written, e.g. "TEXCOORD3"; empty when none
  std::string_view base;   // upper-cased stem, e.g. "TEXCOORD" (interned)
  int index = 0;           // trailing digits, 0 when none
  bool present() const { return !text.empty(); }
};

// `register(cN)`/`register(sN)` or a TEXUNITn semantic; -1 when the compiler chooses.
struct Placement {
  int constant_register = -1;
  int sampler_register = -1;
};

struct Member {
  std::string_view name;
  const Type* type = nullptr;
  Semantic semantic;
  SourceLoc loc;
  // `uniform` on the member: in a varying struct parameter it is a parameter of its own.
  bool is_uniform = false;
};

struct StructType {
  std::string_view name;
  std::vector<Member> members;
  SourceLoc loc;
  int find(std::string_view member) const;  // index or -1
};

// ---- the standard library ------------------------------------------------------------

// One row per standard-library function: enum name, spelling, family (how builtins.cpp
// shapes its overloads), arity (-1: the texture family counts its own), and its out
// parameters as a bit per argument index (sincos writes its second and third). Lowering
// switches on the id with no default, so a row without lowering does not build. Each
// sampler kind's lookups are a block of five in the order plain, proj, lod, bias, grad,
// which builtins.cpp checks.
#define CG_INTRINSICS(X)                             \
  X(kAbs, "abs", kIntMath1, 1, 0)                    \
  X(kAcos, "acos", kMath1, 1, 0)                     \
  X(kAll, "all", kReduce, 1, 0)                      \
  X(kAny, "any", kReduce, 1, 0)                      \
  X(kAsin, "asin", kMath1, 1, 0)                     \
  X(kAtan, "atan", kMath1, 1, 0)                     \
  X(kAtan2, "atan2", kMath2, 2, 0)                   \
  X(kCeil, "ceil", kMath1, 1, 0)                     \
  X(kClamp, "clamp", kIntMath3, 3, 0)                \
  X(kClip, "clip", kClip, 1, 0)                      \
  X(kCos, "cos", kMath1, 1, 0)                       \
  X(kCosh, "cosh", kMath1, 1, 0)                     \
  X(kCross, "cross", kCross, 2, 0)                   \
  X(kDdx, "ddx", kDerivative, 1, 0)                  \
  X(kDdy, "ddy", kDerivative, 1, 0)                  \
  X(kDegrees, "degrees", kMath1, 1, 0)               \
  X(kDeterminant, "determinant", kDeterminant, 1, 0) \
  X(kDistance, "distance", kDistance, 2, 0)          \
  X(kDot, "dot", kDot, 2, 0)                         \
  X(kExp, "exp", kMath1, 1, 0)                       \
  X(kExp2, "exp2", kMath1, 1, 0)                     \
  X(kFaceforward, "faceforward", kFaceforward, 3, 0) \
  X(kFloor, "floor", kMath1, 1, 0)                   \
  X(kFmod, "fmod", kMath2, 2, 0)                     \
  X(kFrac, "frac", kMath1, 1, 0)                     \
  X(kFrexp, "frexp", kFrexp, 2, 0b10)                \
  X(kFwidth, "fwidth", kDerivative, 1, 0)            \
  X(kIsfinite, "isfinite", kPredicate, 1, 0)         \
  X(kIsinf, "isinf", kPredicate, 1, 0)               \
  X(kIsnan, "isnan", kPredicate, 1, 0)               \
  X(kLdexp, "ldexp", kLdexp, 2, 0)                   \
  X(kLength, "length", kLength, 1, 0)                \
  X(kLerp, "lerp", kMath3, 3, 0)                     \
  X(kLit, "lit", kLit, 3, 0)                         \
  X(kLog, "log", kMath1, 1, 0)                       \
  X(kLog10, "log10", kMath1, 1, 0)                   \
  X(kLog2, "log2", kMath1, 1, 0)                     \
  X(kMax, "max", kIntMath2, 2, 0)                    \
  X(kMin, "min", kIntMath2, 2, 0)                    \
  X(kMod, "mod", kMath2, 2, 0)                       \
  X(kModf, "modf", kModf, 2, 0b10)                   \
  X(kMul, "mul", kMul, 2, 0)                         \
  X(kNormalize, "normalize", kNormalize, 1, 0)       \
  X(kPow, "pow", kMath2, 2, 0)                       \
  X(kRadians, "radians", kMath1, 1, 0)               \
  X(kReflect, "reflect", kReflect, 2, 0)             \
  X(kRefract, "refract", kRefract, 3, 0)             \
  X(kRound, "round", kMath1, 1, 0)                   \
  X(kRsqrt, "rsqrt", kMath1, 1, 0)                   \
  X(kSaturate, "saturate", kMath1, 1, 0)             \
  X(kSign, "sign", kIntMath1, 1, 0)                  \
  X(kSin, "sin", kMath1, 1, 0)                       \
  X(kSincos, "sincos", kSincos, 3, 0b110)            \
  X(kSinh, "sinh", kMath1, 1, 0)                     \
  X(kSmoothstep, "smoothstep", kMath3, 3, 0)         \
  X(kSqrt, "sqrt", kMath1, 1, 0)                     \
  X(kStep, "step", kMath2, 2, 0)                     \
  X(kTan, "tan", kMath1, 1, 0)                       \
  X(kTanh, "tanh", kMath1, 1, 0)                     \
  X(kTranspose, "transpose", kTranspose, 1, 0)       \
  X(kTrunc, "trunc", kMath1, 1, 0)                   \
  X(kTex1D, "tex1D", kTexture, -1, 0)                \
  X(kTex1Dproj, "tex1Dproj", kTexture, -1, 0)        \
  X(kTex1Dlod, "tex1Dlod", kTexture, -1, 0)          \
  X(kTex1Dbias, "tex1Dbias", kTexture, -1, 0)        \
  X(kTex1Dgrad, "tex1Dgrad", kTexture, -1, 0)        \
  X(kTex2D, "tex2D", kTexture, -1, 0)                \
  X(kTex2Dproj, "tex2Dproj", kTexture, -1, 0)        \
  X(kTex2Dlod, "tex2Dlod", kTexture, -1, 0)          \
  X(kTex2Dbias, "tex2Dbias", kTexture, -1, 0)        \
  X(kTex2Dgrad, "tex2Dgrad", kTexture, -1, 0)        \
  X(kTex3D, "tex3D", kTexture, -1, 0)                \
  X(kTex3Dproj, "tex3Dproj", kTexture, -1, 0)        \
  X(kTex3Dlod, "tex3Dlod", kTexture, -1, 0)          \
  X(kTex3Dbias, "tex3Dbias", kTexture, -1, 0)        \
  X(kTex3Dgrad, "tex3Dgrad", kTexture, -1, 0)        \
  X(kTexCUBE, "texCUBE", kTexture, -1, 0)            \
  X(kTexCUBEproj, "texCUBEproj", kTexture, -1, 0)    \
  X(kTexCUBElod, "texCUBElod", kTexture, -1, 0)      \
  X(kTexCUBEbias, "texCUBEbias", kTexture, -1, 0)    \
  X(kTexCUBEgrad, "texCUBEgrad", kTexture, -1, 0)    \
  X(kTexRECT, "texRECT", kTexture, -1, 0)            \
  X(kTexRECTproj, "texRECTproj", kTexture, -1, 0)    \
  X(kTexRECTlod, "texRECTlod", kTexture, -1, 0)      \
  X(kTexRECTbias, "texRECTbias", kTexture, -1, 0)    \
  X(kTexRECTgrad, "texRECTgrad", kTexture, -1, 0)

enum class Intrinsic : std::uint8_t {
  kNone,
#define CG_INTRINSIC_ENUM(id, spelling, family, arity, out_params) id,
  CG_INTRINSICS(CG_INTRINSIC_ENUM)
#undef CG_INTRINSIC_ENUM
  kCount
};
const char* intrinsic_name(Intrinsic id);

// The shape of a resolved `mul`, so lowering need not rederive it from the operand types.
enum class MulForm : std::uint8_t {
  kNone,
  kScalarScalar,  // s * s
  kScalarVector,  // s * v (either order; the scalar is args[0] or args[1] as written)
  kScalarMatrix,
  kVectorVector,  // dot product
  kVectorMatrix,  // row vector times matrix: v[R] x M[RxC] -> [C]
  kMatrixVector,  // M[RxC] x v[C] -> [R]
  kMatrixMatrix,  // M[RxK] x N[KxC] -> [RxC]
};

// ---- expressions ---------------------------------------------------------------------

enum class Op : std::uint8_t {
  kNone,
  // unary
  kNeg, kPlus, kNot, kBitNot, kPreInc, kPreDec, kPostInc, kPostDec,
  // binary, by falling precedence
  kMul, kDiv, kMod, kAdd, kSub, kShl, kShr, kLt, kGt, kLe, kGe, kEq, kNe,
  kBitAnd, kBitXor, kBitOr, kAnd, kOr,
};
const char* op_spelling(Op op);

enum class ExprKind : std::uint8_t {
  kIntLiteral,
  kFloatLiteral,
  kBoolLiteral,
  kName,           // identifier; check resolves `symbol`
  kUnary,          // op operand[0]
  kBinary,         // operand[0] op operand[1]; per component, operands converted to `type`
                   // (or, for comparisons, to a common operand type)
  kAssign,         // operand[0] (lvalue) = operand[1]; op != kNone for `+=` and kin:
                   // then operand[1] is already `lhs op rhs` converted to the lhs type
  kConditional,    // operand[0] ? operand[1] : operand[2], per component
  kComma,          // operand[0], operand[1]
  kCall,           // name(args): `function` or `intrinsic` is set by check; arguments
                   // for in parameters are converted to the parameter types, arguments
                   // for out/inout parameters are lvalues of exactly the parameter type
  kConstruct,      // type(args): a vector/matrix constructor; `target_type`. After check
                   // each argument has the target's scalar kind and its own shape, and
                   // the components add up to the target's (or one scalar broadcasts)
  kCast,           // (type)operand[0], explicit
  kConvert,        // implicit conversion of operand[0] to `type` (added by check)
  kSwizzle,        // operand[0].xyzw: `swizzle` holds component indices 0..3
  kMatrixSwizzle,  // operand[0]._m01_11: `swizzle` holds row * 4 + column
  kMember,         // operand[0].name: `member_index` into the struct
  kIndex,          // operand[0][operand[1]]: array element or matrix row or vector component
  kInitList,       // { args }: only as a declaration's initialiser of an array or struct;
                   // check types each item as the element/member (a list for a vector or
                   // matrix becomes a kConstruct of that type)
};

struct Variable;
struct Function;

struct Expr {
  ExprKind kind = ExprKind::kIntLiteral;
  Op op = Op::kNone;
  SourceLoc loc;
  std::string_view name;  // kName, kCall, kMember, kSwizzle/kMatrixSwizzle (the suffix)

  Expr* operand[3] = {nullptr, nullptr, nullptr};
  Expr** args = nullptr;  // kCall, kConstruct, kInitList
  std::uint32_t arg_count = 0;

  std::int64_t int_value = 0;  // kIntLiteral, kBoolLiteral (0/1)
  double float_value = 0;      // kFloatLiteral
  // kFloatLiteral: the suffix as written ('h', 'x' for fixed, 'f' or 0).
  char literal_suffix = 0;

  const Type* target_type = nullptr;  // kConstruct, kCast (as written)

  // Set by check.
  const Type* type = nullptr;
  bool is_lvalue = false;       // may be assigned (not const, not uniform, no repeated swizzle)
  Variable* variable = nullptr; // kName
  Function* function = nullptr; // kCall to a user function
  // kCall to the standard library, as resolved: a lookup given derivatives
  // (tex2D(s, uv, dx, dy)) is its gradient form, kTex2Dgrad.
  Intrinsic intrinsic = Intrinsic::kNone;
  MulForm mul_form = MulForm::kNone;       // intrinsic == kMul
  std::uint8_t swizzle[4] = {0, 0, 0, 0};
  std::uint8_t swizzle_count = 0;
  // Set by parse: binary and comma operators on the deepest path from here to a leaf,
  // this node included; what bounds the later stages' recursion along operator chains.
  std::uint16_t operator_depth = 0;
  int member_index = -1;        // kMember
};

// ---- statements ----------------------------------------------------------------------

enum class StmtKind : std::uint8_t {
  kEmpty, kBlock, kExpr, kDecl, kIf, kFor, kWhile, kDo, kBreak, kContinue, kReturn, kDiscard,
};

struct Stmt {
  StmtKind kind = StmtKind::kEmpty;
  SourceLoc loc;
  Expr* expr = nullptr;       // kExpr, kReturn (may be null), kFor step, kIf/kWhile/kDo cond
  Expr* condition = nullptr;  // kIf, kFor (may be null), kWhile, kDo
  Stmt* init = nullptr;       // kFor (may be null): a kDecl or kExpr
  Stmt* body = nullptr;       // kIf then, loops' body
  Stmt* else_body = nullptr;  // kIf
  Stmt** stmts = nullptr;     // kBlock
  std::uint32_t stmt_count = 0;
  Variable** vars = nullptr;  // kDecl
  std::uint32_t var_count = 0;
};

// ---- declarations --------------------------------------------------------------------

enum class Storage : std::uint8_t {
  kGlobalUniform,  // a non-static global: a program parameter
  kStaticGlobal,   // `static` global (with `const`: a table); the program's own
  kLocal,
  kParameter,      // of a user function or of the entry
};

enum class Direction : std::uint8_t { kIn, kOut, kInOut };

struct Variable {
  std::string_view name;
  const Type* type = nullptr;
  Storage storage = Storage::kLocal;
  Direction direction = Direction::kIn;  // kParameter
  bool is_const = false;
  bool is_uniform = false;   // `uniform` written, or implied for a non-static global
  Semantic semantic;
  Placement placement;
  Expr* initializer = nullptr;
  SourceLoc loc;
  int id = 0;  // unique within the program, in declaration order
};

struct Function {
  std::string_view name;
  const Type* return_type = nullptr;
  Semantic return_semantic;
  Variable** params = nullptr;
  std::uint32_t param_count = 0;
  Stmt* body = nullptr;  // null for a prototype
  bool is_inline = false;
  // `ps_3_0 float4 f(...)`: the overload for that profile only; empty for every profile.
  std::string_view profile;
  // A geometry program's: a primitive qualifier (`TRIANGLE`, `LINE_OUT`) before it or an
  // `AttribArray<T>` parameter. Checked like any function; no profile here runs it.
  bool is_geometry = false;
  SourceLoc loc;
  Function* definition = nullptr;  // set by check on a prototype: the body that matches it
  // Set by check: the entry calls it, directly or through others. Only these need to
  // check cleanly; lowering reads no other body.
  bool reached = false;
};

// A top-level declaration in source order.
struct TopLevel {
  enum Kind : std::uint8_t { kVariable, kFunction, kStruct, kTypedef } kind = kVariable;
  Variable* variable = nullptr;
  Function* function = nullptr;
  const StructType* structure = nullptr;
};

// ---- what check hands to lowering ----------------------------------------------------

// One scalar/vector/matrix leaf of the entry's inputs or outputs, flattened out of
// structs. `path` is the member indices from `root`'s type down to the leaf.
struct Varying {
  std::string name;     // "IN.position", "color", "return.color" for a struct return
  const Type* type = nullptr;
  Semantic semantic;
  Variable* root = nullptr;  // the entry parameter; null for the return value
  std::vector<int> path;
};

// A program parameter: a global uniform or a uniform entry parameter, flattened out of
// structs (`IN.member`); arrays of numbers stay one parameter with an array type, arrays
// of structs give one per element and member (`lights[1].color`).
struct UniformParameter {
  std::string name;
  const Type* type = nullptr;
  Semantic semantic;
  Placement placement;
  Variable* root = nullptr;
  // Steps from root's type to this leaf: a member index, or an array element as
  // -(index + 1).
  std::vector<int> path;
  bool referenced = false;  // read somewhere the entry can reach
};

// The storage behind a checked program: the arena for nodes, the interned types and
// strings, the expanded source the names view, and the file table.
struct ProgramStorage;

struct Program {
  Program();
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Profile profile = Profile::kVs30;
  std::vector<TopLevel> declarations;
  std::vector<Variable*> globals;
  std::vector<Function*> functions;  // definitions and prototypes, in source order
  Function* entry = nullptr;
  std::vector<Varying> inputs;
  std::vector<Varying> outputs;
  std::vector<UniformParameter> uniforms;
  std::vector<std::string> file_names;  // SourceLoc::file indexes this

  std::unique_ptr<ProgramStorage> storage;

  // The whole checked tree, one node per line, with each expression's resolved type.
  std::string dump() const;
};

std::string dump(const Type* type);
std::string dump(const Expr* expr);
std::string dump(const Stmt* stmt, int indent = 0);

}  // namespace cg
