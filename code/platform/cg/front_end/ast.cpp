// Names, sizes and text dumps of the tree's values. The dump is one S-expression per
// expression, `(operator:type operands...)`, so a test can compare the resolved shape of
// a whole statement in one line.
#include "platform/cg/front_end/ast.h"

#include <cstdio>

#include "platform/cg/front_end/program_storage.h"

namespace cg {

// The enumerant's value is the index into the table. Index 0 is the empty string and the first
// entry of CG_INTRINSICS lands at 1, so the list's order must match the enumerants' values.
const char* intrinsic_name(Intrinsic id) {
  static const char* const kNames[] = {
      "",
#define CG_INTRINSIC_NAME(id, spelling, family, arity, out_params) spelling,
      CG_INTRINSICS(CG_INTRINSIC_NAME)
#undef CG_INTRINSIC_NAME
  };
  auto i = static_cast<std::size_t>(id);
  // A value beyond the table gives "?" instead of a read past its end. The cast to an unsigned
  // type sends a negative value the same way.
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "?";
}

// Unary and binary minus share a spelling, as do the two pluses; in a dump the number of operands
// tells them apart. The postfix forms are marked "post" because nothing else would separate them
// from the prefix ones. kNone is empty so that a plain assignment, to which dump adds "=", prints
// as "=".
const char* op_spelling(Op op) {
  switch (op) {
    case Op::kNone: return "";
    case Op::kNeg: return "-";
    case Op::kPlus: return "+";
    case Op::kNot: return "!";
    case Op::kBitNot: return "~";
    case Op::kPreInc: return "++";
    case Op::kPreDec: return "--";
    case Op::kPostInc: return "post++";
    case Op::kPostDec: return "post--";
    case Op::kMul: return "*";
    case Op::kDiv: return "/";
    case Op::kMod: return "%";
    case Op::kAdd: return "+";
    case Op::kSub: return "-";
    case Op::kShl: return "<<";
    case Op::kShr: return ">>";
    case Op::kLt: return "<";
    case Op::kGt: return ">";
    case Op::kLe: return "<=";
    case Op::kGe: return ">=";
    case Op::kEq: return "==";
    case Op::kNe: return "!=";
    case Op::kBitAnd: return "&";
    case Op::kBitXor: return "^";
    case Op::kBitOr: return "|";
    case Op::kAnd: return "&&";
    case Op::kOr: return "||";
  }
  return "?";
}

// Gives the member's position in declaration order, the first one if a name occurs twice, and -1
// if there is none, so the result must be tested before it is used as an index.
int StructType::find(std::string_view member) const {
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name == member) return static_cast<int>(i);
  }
  return -1;
}

namespace {

// Hostile sources nest arrays of structs of arrays; sizes saturate instead of wrapping.
constexpr std::int64_t kSizeCap = 0x7FFFFFFF;

// Applied after each step rather than once at the end: a running sum then adds two values of at
// most 0x7FFFFFFF, and an array multiplies an element size already within the cap, so the 64-bit
// intermediate does not wrap.
std::int64_t capped(std::int64_t v) { return v > kSizeCap ? kSizeCap : v; }

// One recursion serves both measures: floats, or registers when `floats` is false. A vector fills
// one register whatever its width, a matrix one per row, and struct members are not packed
// together. A struct of a float3 and a float[2] is 1 + 2 = 3 registers but 3 + 2 = 5 floats; a
// float3x4[2] is 6 registers and 24 floats.
std::int64_t slots(const Type* t, bool floats) {
  switch (t->kind) {
    case TypeKind::kScalar:
    case TypeKind::kVector: return floats ? t->cols : 1;
    case TypeKind::kMatrix: return floats ? t->rows * t->cols : t->rows;
    case TypeKind::kArray: return capped(static_cast<std::int64_t>(t->array_size) * slots(t->element, floats));
    case TypeKind::kStruct: {
      std::int64_t n = 0;
      for (const Member& m : t->structure->members) n = capped(n + slots(m.type, floats));
      return n;
    }
    // Samplers, void and the error type count as nothing, so a struct that holds a sampler is
    // measured by its other members alone.
    default: return 0;
  }
}

}  // namespace

// The cap in slots is the largest 32-bit int, so narrowing keeps the value and a huge type reads
// as 0x7FFFFFFF.
int Type::register_slots() const { return static_cast<int>(slots(this, false)); }

int Type::float_size() const { return static_cast<int>(slots(this, true)); }

std::string Type::name() const {
  static const char* const kScalars[] = {"bool", "int", "fixed", "half", "float"};
  // Looked up before the kind is known, so `scalar` has to hold a valid enumerant even in a
  // struct, sampler or void type. The table follows the enumerants' order.
  std::string base = kScalars[static_cast<int>(scalar)];
  switch (kind) {
    case TypeKind::kVoid: return "void";
    case TypeKind::kError: return "<error>";
    case TypeKind::kScalar: return base;
    case TypeKind::kVector: return base + std::to_string(cols);
    case TypeKind::kMatrix: return base + std::to_string(rows) + "x" + std::to_string(cols);
    case TypeKind::kSampler: {
      static const char* const kSamplers[] = {"sampler",   "sampler1D",   "sampler2D",
                                              "sampler3D", "samplerCUBE", "samplerRECT"};
      return kSamplers[static_cast<int>(sampler)];
    }
    case TypeKind::kStruct: return std::string(structure->name);
    case TypeKind::kArray: {
      // float4[2][3]: the outer size first, as declared.
      const Type* t = this;
      std::string sizes;
      // The sizes are gathered in a loop because recursing on the element and appending this size
      // would reverse them: an array of 2 whose element is float4[3] would print as float4[3][2].
      while (t->kind == TypeKind::kArray) {
        sizes += "[" + std::to_string(t->array_size) + "]";
        t = t->element;
      }
      return t->name() + sizes;
    }
  }
  return "?";
}

// The constructor and destructor are defined where program_storage.h is included, since unique_ptr
// needs the complete ProgramStorage to delete it.
Program::Program() : storage(std::make_unique<ProgramStorage>()) {}
Program::~Program() = default;

std::string dump(const Type* type) { return type ? type->name() : "<untyped>"; }

namespace {

// The type suffix is left out while the expression has none, so a tree can be dumped before its
// types are resolved.
std::string typed(const char* head, const Expr* e) {
  std::string s = head;
  if (e->type) s += ":" + e->type->name();
  return s;
}

std::string swizzle_text(const Expr* e) {
  std::string s = ".";
  for (int i = 0; i < e->swizzle_count; ++i) {
    if (e->kind == ExprKind::kMatrixSwizzle) {
      // A matrix component is stored as row * 4 + column, with a stride of 4 for every matrix
      // size: 6 prints as _m12, row 1 and column 2, counted from zero.
      s += "_m" + std::to_string(e->swizzle[i] / 4) + std::to_string(e->swizzle[i] % 4);
    } else {
      s += "xyzw"[e->swizzle[i] & 3];
    }
  }
  // With no resolved components, the name as written stands in for them.
  return e->swizzle_count ? s : "." + std::string(e->name);
}

// Keeps float literals distinct from integer ones: 1 prints as 1.0, while 0.5, 1e+20, inf and nan
// already contain one of the searched characters and stay as they are. %g keeps six significant
// digits, so constants that differ only beyond those dump alike.
std::string number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  std::string s = buffer;
  if (s.find_first_of(".eEin") == std::string::npos) s += ".0";
  return s;
}

const char* mul_form_name(MulForm f) {
  switch (f) {
    case MulForm::kNone: return "";
    case MulForm::kScalarScalar: return "scalar_scalar";
    case MulForm::kScalarVector: return "scalar_vector";
    case MulForm::kScalarMatrix: return "scalar_matrix";
    case MulForm::kVectorVector: return "vector_vector";
    case MulForm::kVectorMatrix: return "vector_matrix";
    case MulForm::kMatrixVector: return "matrix_vector";
    case MulForm::kMatrixMatrix: return "matrix_matrix";
  }
  return "?";
}

}  // namespace

// Literals and names print bare, everything else as a parenthesised list built by recursion. With
// float operands, a * (b + 1.0) gives (*:float a:float (+:float b:float 1.0:float)).
std::string dump(const Expr* e) {
  if (!e) return "<null>";
  std::string head;
  std::string s;
  // Leaves the list open, so each caller adds the closing parenthesis, and skips null operands.
  // `args` below differs on both counts: it closes the list itself and shows a null argument as
  // <null>.
  auto with = [&](std::string h, std::initializer_list<const Expr*> parts) {
    std::string out = "(" + h;
    for (const Expr* p : parts) {
      if (p) out += " " + dump(p);
    }
    return out;
  };
  auto args = [&](std::string out) {
    for (std::uint32_t i = 0; i < e->arg_count; ++i) out += " " + dump(e->args[i]);
    return out + ")";
  };
  switch (e->kind) {
    case ExprKind::kIntLiteral: return typed(std::to_string(e->int_value).c_str(), e);
    case ExprKind::kFloatLiteral: return typed(number(e->float_value).c_str(), e);
    case ExprKind::kBoolLiteral: return typed(e->int_value ? "true" : "false", e);
    case ExprKind::kName: return typed(std::string(e->name).c_str(), e);
    case ExprKind::kUnary: return with(typed(op_spelling(e->op), e), {e->operand[0]}) + ")";
    case ExprKind::kBinary:
      return with(typed(op_spelling(e->op), e), {e->operand[0], e->operand[1]}) + ")";
    case ExprKind::kAssign:
      return with(typed((std::string(op_spelling(e->op)) + "=").c_str(), e),
                  {e->operand[0], e->operand[1]}) + ")";
    case ExprKind::kConditional:
      return with(typed("?:", e), {e->operand[0], e->operand[1], e->operand[2]}) + ")";
    case ExprKind::kComma: return with(typed(",", e), {e->operand[0], e->operand[1]}) + ")";
    case ExprKind::kCall: {
      // The word "call" keeps a user function apart from a library one of the same name: (call
      // dot:float ...) against (dot:float ...). For mul, the chosen form follows in brackets, as
      // in mul[matrix_vector].
      if (e->intrinsic != Intrinsic::kNone) {
        head = intrinsic_name(e->intrinsic);
        if (e->mul_form != MulForm::kNone) head += std::string("[") + mul_form_name(e->mul_form) + "]";
      } else {
        head = "call " + std::string(e->name);
      }
      return args("(" + typed(head.c_str(), e));
    }
    case ExprKind::kConstruct:
      return args("(construct " + dump(e->target_type) + (e->type ? "" : ""));
    // A cast prints the type it names in target_type; a convert node has no such type to show and
    // prints the expression's own result type.
    case ExprKind::kCast: return with("cast " + dump(e->target_type), {e->operand[0]}) + ")";
    case ExprKind::kConvert: return with("convert " + dump(e->type), {e->operand[0]}) + ")";
    case ExprKind::kSwizzle:
    case ExprKind::kMatrixSwizzle:
      return with(typed(swizzle_text(e).c_str(), e), {e->operand[0]}) + ")";
    case ExprKind::kMember:
      return with(typed(("." + std::string(e->name)).c_str(), e), {e->operand[0]}) + ")";
    case ExprKind::kIndex: return with(typed("[]", e), {e->operand[0], e->operand[1]}) + ")";
    case ExprKind::kInitList: return args("(" + typed("{}", e));
  }
  return "?";
}

namespace {

std::string pad(int indent) { return std::string(static_cast<std::size_t>(indent) * 2, ' '); }

std::string semantic_text(const Semantic& s) {
  return s.present() ? " : " + std::string(s.text) : "";
}

// A negative register means none was given, so register 0 still prints.
std::string placement_text(const Placement& p) {
  std::string s;
  if (p.constant_register >= 0) s += " register(c" + std::to_string(p.constant_register) + ")";
  if (p.sampler_register >= 0) s += " register(s" + std::to_string(p.sampler_register) + ")";
  return s;
}

const char* storage_name(const Variable* v) {
  switch (v->storage) {
    case Storage::kGlobalUniform: return "uniform";
    case Storage::kStaticGlobal: return v->is_const ? "static const" : "static";
    case Storage::kLocal: return v->is_const ? "const local" : "local";
    case Storage::kParameter:
      // Tested before the direction, so a uniform parameter prints without its in, out or inout.
      if (v->is_uniform) return "uniform param";
      return v->direction == Direction::kIn ? "in param"
             : v->direction == Direction::kOut ? "out param" : "inout param";
  }
  return "?";
}

std::string variable_text(const Variable* v) {
  std::string s = std::string(storage_name(v)) + " " + dump(v->type) + " " + std::string(v->name) +
                  semantic_text(v->semantic) + placement_text(v->placement);
  if (v->initializer) s += " = " + dump(v->initializer);
  return s;
}

}  // namespace

// Each statement's text carries its own indentation and ends with a newline, which lets the
// parents simply concatenate their children. A declaration of several variables gives one line for
// each.
std::string dump(const Stmt* st, int indent) {
  if (!st) return pad(indent) + "<null>\n";
  std::string p = pad(indent);
  switch (st->kind) {
    case StmtKind::kEmpty: return p + ";\n";
    case StmtKind::kBlock: {
      std::string s = p + "{\n";
      for (std::uint32_t i = 0; i < st->stmt_count; ++i) s += dump(st->stmts[i], indent + 1);
      return s + p + "}\n";
    }
    case StmtKind::kExpr: return p + dump(st->expr) + "\n";
    case StmtKind::kDecl: {
      std::string s;
      for (std::uint32_t i = 0; i < st->var_count; ++i) s += p + variable_text(st->vars[i]) + "\n";
      return s;
    }
    case StmtKind::kIf: {
      std::string s = p + "if " + dump(st->condition) + "\n" + dump(st->body, indent + 1);
      // An else-if has no form of its own: the second if prints as the else body, one level
      // deeper.
      if (st->else_body) s += p + "else\n" + dump(st->else_body, indent + 1);
      return s;
    }
    case StmtKind::kFor: {
      std::string s = p + "for\n";
      if (st->init) s += dump(st->init, indent + 1);
      // A missing condition or step prints as "-", so both lines are present in every for, whereas
      // a missing init leaves no line. The step is held in `expr`, the field that a return uses
      // for its value.
      s += p + "  cond " + (st->condition ? dump(st->condition) : "-") + "\n";
      s += p + "  step " + (st->expr ? dump(st->expr) : "-") + "\n";
      return s + dump(st->body, indent + 1);
    }
    case StmtKind::kWhile:
      return p + "while " + dump(st->condition) + "\n" + dump(st->body, indent + 1);
    case StmtKind::kDo:
      return p + "do\n" + dump(st->body, indent + 1) + p + "while " + dump(st->condition) + "\n";
    case StmtKind::kBreak: return p + "break\n";
    case StmtKind::kContinue: return p + "continue\n";
    case StmtKind::kReturn: return p + "return" + (st->expr ? " " + dump(st->expr) : "") + "\n";
    case StmtKind::kDiscard: return p + "discard\n";
  }
  return p + "?\n";
}

std::string Program::dump() const {
  std::string s;
  for (const TopLevel& d : declarations) {
    switch (d.kind) {
      case TopLevel::kStruct: {
        s += "struct " + std::string(d.structure->name) + "\n";
        for (const Member& m : d.structure->members) {
          // The cg:: qualifier is required: inside this member function a plain dump would find
          // Program::dump, which hides the namespace's overloads.
          s += "  " + cg::dump(m.type) + " " + std::string(m.name) + semantic_text(m.semantic) + "\n";
        }
        break;
      }
      case TopLevel::kTypedef: break;
      case TopLevel::kVariable: s += "global " + variable_text(d.variable) + "\n"; break;
      case TopLevel::kFunction: {
        const Function* f = d.function;
        s += "function " + cg::dump(f->return_type) + " " + std::string(f->name) + "(";
        for (std::uint32_t i = 0; i < f->param_count; ++i) {
          s += (i ? ", " : "") + variable_text(f->params[i]);
        }
        // A function without a body is a prototype and ends in a semicolon, so it stays distinct
        // from a definition with an empty block.
        s += ")" + semantic_text(f->return_semantic) + (f->body ? "\n" + cg::dump(f->body, 1) : ";\n");
        break;
      }
    }
  }
  // The flattened inputs, outputs and uniforms are printed only once an entry is set; before that
  // the dump stops at the declarations.
  if (entry) {
    s += "entry " + std::string(entry->name) + " " + profile_name(profile) + "\n";
    for (const Varying& v : inputs) {
      s += "  in " + cg::dump(v.type) + " " + v.name + semantic_text(v.semantic) + "\n";
    }
    for (const Varying& v : outputs) {
      s += "  out " + cg::dump(v.type) + " " + v.name + semantic_text(v.semantic) + "\n";
    }
    for (const UniformParameter& u : uniforms) {
      s += "  uniform " + cg::dump(u.type) + " " + u.name + semantic_text(u.semantic) +
           placement_text(u.placement) + "\n";
    }
  }
  return s;
}

}  // namespace cg
