// The checked tree's verifier: walks every function and global initialiser and names the
// first node that breaks what lowering relies on (see check.h).
#include <string>

#include "platform/cg/front_end/check.h"

namespace cg {

namespace {

// Walks a checked program depth first, statements handing their expressions to expr, and keeps the
// first broken rule as text in why_. That string is also the stop signal: once it is filled, stmt
// and expr return at once and the walk unwinds. Types are compared by address, which works because
// the type table interns them. One object serves one program, since why_ is never cleared.
class Verifier {
 public:
  bool program(const Program& p) {
    for (const Variable* g : p.globals) {
      if (g->initializer) expr(g->initializer);
    }
    for (const Function* f : p.functions) {
      current_ = f;
      // Bodies of functions not reached are skipped, so nothing is promised about them.
      if (f->body && f->reached) stmt(f->body);
    }
    return why_.empty();
  }
  std::string why_;

 private:
  void fail(const Expr* e, const std::string& what) {
    // Only the first failure is kept, so a check may call this and carry on.
    if (why_.empty()) why_ = "line " + std::to_string(e->loc.line) + ": " + what + " in " + dump(e);
  }
  void stmt(const Stmt* s) {
    if (!s || !why_.empty()) return;
    if (s->expr) expr(s->expr);
    if (s->condition) {
      expr(s->condition);
      // The type may still be null here, when expr has just failed on an untyped condition.
      if (s->condition->type && s->condition->type->kind != TypeKind::kScalar) fail(s->condition, "condition not a scalar");
    }
    stmt(s->init);
    stmt(s->body);
    stmt(s->else_body);
    for (std::uint32_t i = 0; i < s->stmt_count; ++i) stmt(s->stmts[i]);
    for (std::uint32_t i = 0; i < s->var_count; ++i) {
      if (s->vars[i]->initializer) {
        expr(s->vars[i]->initializer);
        if (s->vars[i]->initializer->type != s->vars[i]->type) fail(s->vars[i]->initializer, "initialiser of another type");
      }
    }
    if (s->kind == StmtKind::kReturn && s->expr && s->expr->type != current_->return_type) {
      fail(s->expr, "return value of another type");
    }
  }
  void expr(const Expr* e) {
    if (!why_.empty()) return;
    if (!e->type || e->type->kind == TypeKind::kError) return fail(e, "untyped expression");
    for (const Expr* o : e->operand) {
      if (o) expr(o);
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) expr(e->args[i]);
    // Children go before their parent, so the innermost failure is reported. The cases below read
    // through operand types, which a failed child may lack.
    if (!why_.empty()) return;
    const Expr* a = e->operand[0];
    const Expr* b = e->operand[1];
    switch (e->kind) {
      case ExprKind::kName:
        if (!e->variable) fail(e, "unresolved name");
        break;
      case ExprKind::kBinary: {
        // Relies on the comparisons lying together in Op, from kLt to kNe. Their operands, like
        // those of kAnd and kOr, need only match each other; for the rest the result has that type
        // too, so float3 + float3 typed float fails.
        bool compare = e->op >= Op::kLt && e->op <= Op::kNe;
        if (a->type != b->type) fail(e, "operands of different types");
        if (!compare && e->op != Op::kAnd && e->op != Op::kOr && a->type != e->type) fail(e, "operands not of the result type");
        break;
      }
      case ExprKind::kAssign:
        if (!a->is_lvalue) fail(e, "assignment to a non-lvalue");
        if (b->type != a->type || e->type != a->type) fail(e, "assignment of another type");
        break;
      case ExprKind::kConditional:
        if (e->operand[1]->type != e->type || e->operand[2]->type != e->type) fail(e, "?: arms of another type");
        break;
      case ExprKind::kConvert:
        if (a->type == e->type) fail(e, "conversion to the same type");
        break;
      case ExprKind::kConstruct: {
        if (!e->type->is_numeric()) break;  // a struct or array: one argument per part
        int n = 0;
        for (std::uint32_t i = 0; i < e->arg_count; ++i) {
          n += e->args[i]->type->components();
          if (e->args[i]->type->scalar != e->type->scalar) fail(e, "constructor argument of another scalar kind");
        }
        // float4(float3, float) counts 3 + 1 = 4 and passes; float4(float2) counts 2 and fails. A
        // lone one-component argument fits any size, so float4(x) passes with n at 1.
        if (n != e->type->components() && !(e->arg_count == 1 && n == 1)) fail(e, "constructor components do not add up");
        break;
      }
      case ExprKind::kCall:
        // Equal sides mean no target at all or both kinds at once; exactly one must be set.
        if ((e->function != nullptr) == (e->intrinsic != Intrinsic::kNone)) fail(e, "call not resolved to one target");
        if (e->intrinsic == Intrinsic::kMul && e->mul_form == MulForm::kNone) fail(e, "mul without its form");
        if (e->function) {
          for (std::uint32_t i = 0; i < e->arg_count && i < e->function->param_count; ++i) {
            const Type* param = e->function->params[i]->type;
            const Type* arg = e->args[i]->type;
            // An unsized array parameter takes its element's arrays of any size.
            bool any_size = param->kind == TypeKind::kArray && param->array_size == 0 &&
                            arg->kind == TypeKind::kArray && arg->element == param->element;
            if (arg != param && !any_size) fail(e, "argument not of its parameter's type");
          }
        }
        break;
      case ExprKind::kMember:
        // The kind is tested before structure is read, and a negative index before the cast would
        // make it huge.
        if (a->type->kind != TypeKind::kStruct || e->member_index < 0 ||
            a->type->structure->members[static_cast<std::size_t>(e->member_index)].type != e->type) {
          fail(e, "unresolved member");
        }
        break;
      case ExprKind::kSwizzle:
      case ExprKind::kMatrixSwizzle:
        if (e->swizzle_count < 1 || e->swizzle_count > 4) fail(e, "swizzle without components");
        break;
      case ExprKind::kIndex:
        if (b->type->kind != TypeKind::kScalar || b->type->scalar != Scalar::kInt) fail(e, "index not an int");
        break;
      default: break;
    }
  }
  const Function* current_ = nullptr;
};

}  // namespace

// The reason is written only on failure, and why may be null.
bool verify_checked_tree(const Program& program, std::string* why) {
  Verifier v;
  bool ok = v.program(program);
  if (!ok && why) *why = v.why_;
  return ok;
}

}  // namespace cg
