// Lowering of a checked program (see lower.h for the approach). Layout of a value: its
// type's scalar components in order, matrices row by row, structs member by member,
// arrays element by element; a sampler is one component naming its unit.
#include "platform/cg/back_end/lowerer.h"

namespace cg::lowering {

namespace {

// Elements of an array value: its type's size, or for an unsized parameter the size of
// the argument it is bound to.
int array_count(const Type* array, std::size_t components, int element) {
  if (array->array_size != 0 || element <= 0) return static_cast<int>(array->array_size);
  return static_cast<int>(components / static_cast<std::size_t>(element));
}

// How a diagnostic names an operand: the variable, member or call it reads, else its kind.
std::string operand_text(const Expr* e) {
  while (e->kind == ExprKind::kConvert || e->kind == ExprKind::kCast) e = e->operand[0];
  switch (e->kind) {
    case ExprKind::kName: return "'" + std::string(e->name) + "'";
    case ExprKind::kMember:
    case ExprKind::kSwizzle: {
      const Expr* base = e->operand[0];
      if (base->kind == ExprKind::kName) return "'" + std::string(base->name) + "." + std::string(e->name) + "'";
      return "member '" + std::string(e->name) + "'";
    }
    case ExprKind::kIndex: return "an element of " + operand_text(e->operand[0]);
    case ExprKind::kCall: return "the result of '" + std::string(e->name) + "'";
    default: return "the operand";
  }
}

}  // namespace

// ---- places ---------------------------------------------------------------------------

bool Lowerer::place_of(const Expr* e, Place* p) {
  switch (e->kind) {
    case ExprKind::kName: {
      p->variable = e->variable;
      int n = flat_size(e->variable->type);
      p->slots.resize(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) p->slots[i] = i;
      return true;
    }
    case ExprKind::kSwizzle: {
      if (!place_of(e->operand[0], p) || p->dynamic) return false;
      std::vector<int> s;
      for (int i = 0; i < e->swizzle_count; ++i)
        s.push_back(p->slots[std::min<std::size_t>(e->swizzle[i], p->slots.size() - 1)]);
      p->slots = s;
      return true;
    }
    case ExprKind::kMatrixSwizzle: {
      if (!place_of(e->operand[0], p) || p->dynamic) return false;
      int cols = e->operand[0]->type->cols;
      std::vector<int> s;
      for (int i = 0; i < e->swizzle_count; ++i) {
        int row = e->swizzle[i] / 4, col = e->swizzle[i] % 4;
        s.push_back(p->slots[std::min<std::size_t>(row * cols + col, p->slots.size() - 1)]);
      }
      p->slots = s;
      return true;
    }
    case ExprKind::kMember: {
      if (!place_of(e->operand[0], p) || p->dynamic) return false;
      const Type* st = e->operand[0]->type;
      int offset = member_offset(st, e->member_index);
      int n = flat_size(e->type);
      p->slots = std::vector<int>(p->slots.begin() + offset, p->slots.begin() + offset + n);
      return true;
    }
    case ExprKind::kIndex: {
      if (!place_of(e->operand[0], p) || p->dynamic) return false;
      const Type* base = e->operand[0]->type;
      int element = flat_size(e->type);
      int count = base->kind == TypeKind::kArray ? array_count(base, p->slots.size(), element)
                  : base->kind == TypeKind::kMatrix ? base->rows
                                                    : base->cols;
      Value index = expr(e->operand[1]);
      if (index.empty()) return false;
      if (index[0].literal()) {
        int i = static_cast<int>(index[0].value);
        if (i < 0 || i >= count) {
          fail(e->loc, "index " + std::to_string(i) + " is out of bounds", DiagCode::kBadIndex);
          return false;
        }
        p->slots = std::vector<int>(p->slots.begin() + i * element, p->slots.begin() + (i + 1) * element);
        return true;
      }
      if (count > kMaxSelectIndexedElements) {
        fail(e->loc, "dynamic index into more than " + std::to_string(kMaxSelectIndexedElements) + " elements");
        return false;
      }
      p->dynamic = true;
      p->index = Value{index[0]};
      p->element_size = element;
      p->element_count = count;
      return true;
    }
    default:
      fail(e->loc, "expression is not assignable", DiagCode::kNotLvalue);
      return false;
  }
}

void Lowerer::store_place(const Place& p, const Value& value, Comp g) {
  Value& current = env(p.variable);
  if (p.dynamic) {
    // Every element may be the one written: each takes the value where the index matches.
    for (int i = 0; i < p.element_count; ++i) {
      Comp hit = and_comp(g, equal(p.index, Value{lit(static_cast<float>(i))})[0]);
      Value old, now;
      for (int k = 0; k < p.element_size; ++k) {
        int slot = p.slots[static_cast<std::size_t>(i * p.element_size + k)];
        old.push_back(current[slot]);
      }
      now = select(hit, broadcast(value, old.size()), old);
      for (int k = 0; k < p.element_size; ++k)
        current[p.slots[static_cast<std::size_t>(i * p.element_size + k)]] = now[k];
    }
    return;
  }
  Value old;
  for (int s : p.slots) old.push_back(current[s]);
  Value v = broadcast(value, old.size());
  if (v.size() < old.size()) v.resize(old.size(), lit(0));
  if (!is_lit(g, 1) && !v.empty() && v[0].file == RegisterType::kSampler && !(v[0] == old[0])) {
    fail(loc_, "sampler '" + std::string(p.variable->name) + "' is assigned where a run-time condition decides; "
               "every read of a sampler variable must resolve to one sampler when the program is compiled");
    return;
  }
  Value now = select(g, v, old);
  for (std::size_t i = 0; i < p.slots.size(); ++i) current[p.slots[i]] = now[i];
}

void Lowerer::store(const Expr* target, const Value& value) {
  Place p;
  if (!place_of(target, &p)) return;
  Comp g = guard();
  // call_function restarts the predicate at 1 for the body and keeps the caller's guard in the
  // frame's base. These variables outlive the call, so a write to them must also respect the
  // condition under which the function was called.
  if (p.variable->storage == Storage::kStaticGlobal || p.variable->storage == Storage::kGlobalUniform)
    g = and_comp(g, frames_.back().base);
  store_place(p, value, g);
}

// ---- expressions ---------------------------------------------------------------------

Value Lowerer::convert_scalar(Value v, Scalar from, Scalar to) {
  // Integers and bools are carried as float components. Going to int therefore drops the fraction,
  // 2.7 becoming 2, while a bool is already 0 or 1 and passes unchanged. Int to float needs no
  // work.
  if (from == to) return v;
  if (to == Scalar::kBool) return to_bool(v);
  if (to == Scalar::kInt && from != Scalar::kBool) return trunc_of(v);
  return v;
}

Value Lowerer::convert(Value v, const Type* from, const Type* to) {
  if (!from || !to || from == to) return v;
  if (to->is_numeric() && from->is_numeric()) {
    Value shaped;
    int n = to->rows * to->cols;
    // A scalar is repeated across the target, so a float turned into a float3x3 yields nine
    // copies. An empty value, as left by a failed expression, counts as 0.
    if (from->components() == 1) {
      shaped = Value(static_cast<std::size_t>(n), v.empty() ? lit(0) : v[0]);
    } else if (from->kind == TypeKind::kMatrix && to->kind == TypeKind::kMatrix) {
      // Rows and columns both sides have are kept, and added ones are filled with 0, not with an
      // identity diagonal. From float4x4 to float3x3, target entry (1, 0) is v[1 * 4 + 0], not
      // v[3]; copying the run straight through would shift the rows.
      for (int r = 0; r < to->rows; ++r)
        for (int c = 0; c < to->cols; ++c)
          shaped.push_back(r < from->rows && c < from->cols ? v[r * from->cols + c] : lit(0));
    } else {
      // Vector truncation, or a same-size reinterpretation (float4 <-> float2x2).
      shaped.assign(v.begin(), v.begin() + std::min<long>(n, static_cast<long>(v.size())));
      shaped.resize(static_cast<std::size_t>(n), lit(0));
    }
    // The shape is settled first, so components that are cut off cost no conversion.
    return convert_scalar(std::move(shaped), from->scalar, to->scalar);
  }
  // (T)0 on a struct or an array: every scalar of it.
  if (from->is_numeric() && from->components() == 1 && !to->is_numeric() && !v.empty())
    return Value(static_cast<std::size_t>(flat_size(to)), v[0]);
  return v;
}

Value Lowerer::inc_dec(const Expr* e) {
  // `old` is a copy taken before the store, which lets the postfix forms return the earlier value
  // after the variable has changed.
  Value old = expr(e->operand[0]);
  bool inc = e->op == Op::kPreInc || e->op == Op::kPostInc;
  Value now = add(old, constant(old.size(), inc ? 1.0f : -1.0f));
  store(e->operand[0], now);
  return (e->op == Op::kPreInc || e->op == Op::kPreDec) ? now : old;
}

Value Lowerer::expr_binary(const Expr* e, Value&& lhs) {
  // Worked on in place: a value moved is a copy of its inline components.
  Value& a = lhs;
  const Type* ta = e->operand[0]->type;
  Value b = expr(e->operand[1]);
  std::size_t n = std::max(a.size(), b.size());
  a = broadcast(a, n);
  b = broadcast(b, n);
  switch (e->op) {
    case Op::kAdd: return add(a, b);
    case Op::kSub: return sub(a, b);
    case Op::kMul: return mul(a, b);
    case Op::kDiv: {
      Value q = divide(a, b);
      return is_integral(e->type) ? trunc_of(q) : q;
    }
    case Op::kMod: {
      Value q = trunc_of(divide(a, b));
      return sub(a, mul(b, q));
    }
    case Op::kLt: return less(a, b);
    case Op::kGt: return less(b, a);
    case Op::kLe: return greater_equal(b, a);
    case Op::kGe: return greater_equal(a, b);
    case Op::kEq: return equal(a, b);
    case Op::kNe: return not_equal(a, b);
    case Op::kAnd: {
      Value x = ta && ta->scalar == Scalar::kBool ? a : to_bool(a);
      Value y = e->operand[1]->type && e->operand[1]->type->scalar == Scalar::kBool ? b : to_bool(b);
      return mul(x, y);
    }
    case Op::kOr: {
      Value x = ta && ta->scalar == Scalar::kBool ? a : to_bool(a);
      Value y = e->operand[1]->type && e->operand[1]->type->scalar == Scalar::kBool ? b : to_bool(b);
      return binary(Opcode::kMax, x, y);
    }
    case Op::kShl: case Op::kShr: case Op::kBitAnd: case Op::kBitOr: case Op::kBitXor: {
      if (all_literal(a) && all_literal(b)) {
        Value r;
        for (std::size_t i = 0; i < n; ++i) {
          long x = static_cast<long>(a[i].value), y = static_cast<long>(b[i].value);
          long v = e->op == Op::kShl ? (y >= 0 && y < 31 ? x << y : 0)
                   : e->op == Op::kShr ? (y >= 0 && y < 31 ? x >> y : 0)
                   : e->op == Op::kBitAnd ? (x & y)
                   : e->op == Op::kBitOr ? (x | y) : (x ^ y);
          r.push_back(lit(static_cast<float>(v)));
        }
        return r;
      }
      const Expr* run_time = all_literal(a) ? e->operand[1] : e->operand[0];
      fail(e->loc, std::string("operator '") + op_spelling(e->op) + "' needs integer operations the " +
                       profile_text() + " profile does not have: " + operand_text(run_time) +
                       " is known only when the program runs");
      return constant(n, 0);
    }
    default:
      fail(e->loc, "unsupported operator");
      return constant(n, 0);
  }
}

Value Lowerer::index_value(const Expr* e) {
  Value base = expr(e->operand[0]);
  Value index = expr(e->operand[1]);
  const Type* bt = e->operand[0]->type;
  int element = flat_size(e->type);
  int count = bt->kind == TypeKind::kArray ? array_count(bt, base.size(), element)
              : bt->kind == TypeKind::kMatrix ? bt->rows
                                              : bt->cols;
  if (index.empty() || element <= 0) return constant(static_cast<std::size_t>(std::max(element, 0)), 0);
  if (index[0].literal()) {
    int i = static_cast<int>(index[0].value);
    if (i < 0 || i >= count) {
      fail(e->loc, "index " + std::to_string(i) + " is out of bounds", DiagCode::kBadIndex);
      return constant(static_cast<std::size_t>(element), 0);
    }
    return Value(base.begin() + i * element, base.begin() + (i + 1) * element);
  }
  // A uniform array: the device can index constant registers through a0.
  bool in_constants = !base.empty();
  for (const Comp& c : base) in_constants = in_constants && c.file == RegisterType::kConst && !c.negate;
  if (in_constants && bt->kind == TypeKind::kArray && limits_.relative_constants && bt->element->is_numeric()) {
    int rows = bt->element->rows;
    int cols = bt->element->cols;
    std::uint32_t first = base[0].index;
    Instruction mova;
    mova.op = Opcode::kMova;
    mova.dst.file = RegisterType::kAddress;
    mova.dst.index = 0;
    mova.dst.mask = 1;
    // a0 counts registers: scale the element index by the rows each element takes.
    Value scaled = mul(Value{index[0]}, Value{lit(static_cast<float>(rows))});
    mova.src[0] = source(scaled);
    mova.source_count = 1;
    emit(mova);
    std::uint32_t t = new_temp();
    Value r;
    for (int row = 0; row < rows; ++row) {
      Instruction mov;
      mov.op = Opcode::kMov;
      mov.dst.index = t + static_cast<std::uint32_t>(row);
      mov.src[0].file = RegisterType::kConst;
      mov.src[0].index = first + static_cast<std::uint32_t>(row);
      mov.src[0].relative = true;
      mov.source_count = 1;
      emit(mov);
      for (int c = 0; c < cols; ++c) r.push_back(reg_comp(RegisterType::kTemp, t + static_cast<std::uint32_t>(row), c));
    }
    next_temp_ = std::max(next_temp_, t + static_cast<std::uint32_t>(rows));
    return r;
  }
  if (count > kMaxSelectIndexedElements) {
    fail(e->loc, "dynamic index into more than " + std::to_string(kMaxSelectIndexedElements) + " elements");
    return constant(static_cast<std::size_t>(element), 0);
  }
  Value r(base.begin(), base.begin() + element);
  for (int i = 1; i < count; ++i) {
    Comp hit = equal(Value{index[0]}, Value{lit(static_cast<float>(i))})[0];
    Value candidate(base.begin() + i * element, base.begin() + (i + 1) * element);
    r = select(hit, candidate, r);
  }
  return r;
}

Value Lowerer::expr(const Expr* e) {
  if (failed_ || !e) return {};
  // Leaves do not nest, and the checker's conversions are not nesting the source wrote.
  const bool leaf = e->kind == ExprKind::kIntLiteral || e->kind == ExprKind::kBoolLiteral ||
                    e->kind == ExprKind::kFloatLiteral || e->kind == ExprKind::kName;
  Nesting level(*this, !leaf && e->kind != ExprKind::kConvert, e->loc,
                e->kind == ExprKind::kBinary || e->kind == ExprKind::kComma);
  if (!level.entered) return {};
  SourceLoc saved = loc_;
  loc_ = e->loc;
  Value r;
  switch (e->kind) {
    case ExprKind::kIntLiteral:
    case ExprKind::kBoolLiteral:
      r = {lit(static_cast<float>(e->int_value))};
      break;
    case ExprKind::kFloatLiteral:
      if (!std::isfinite(static_cast<float>(e->float_value)) && std::isfinite(e->float_value))
        fail(e->loc, "literal is too large for a float", DiagCode::kLexLiteral);
      r = {lit(static_cast<float>(e->float_value))};
      break;
    case ExprKind::kName:
      r = e->variable ? env(e->variable) : Value{};
      break;
    case ExprKind::kUnary:
      switch (e->op) {
        case Op::kNeg: r = neg(expr(e->operand[0])); break;
        case Op::kPlus: r = expr(e->operand[0]); break;
        case Op::kNot: {
          Value v = expr(e->operand[0]);
          const Type* t = e->operand[0]->type;
          r = logical_not(t && t->scalar == Scalar::kBool ? v : to_bool(v));
          break;
        }
        case Op::kBitNot: {
          Value v = expr(e->operand[0]);
          if (all_literal(v)) {
            for (Comp& c : v) c = lit(static_cast<float>(~static_cast<long>(c.value)));
            r = v;
          } else {
            fail(e->loc, "operator '~' needs integer operations the " + profile_text() +
                             " profile does not have: " + operand_text(e->operand[0]) +
                             " is known only when the program runs");
          }
          break;
        }
        default:
          r = inc_dec(e);
          break;
      }
      break;
    case ExprKind::kBinary: {
      // A left-associative chain is as deep as it is long: lowered by a loop up its left
      // operands, it takes one frame, however long.
      if (e->operand[0]->kind != ExprKind::kBinary) {
        r = expr_binary(e, expr(e->operand[0]));
        break;
      }
      const std::size_t base = spine_.size();
      const Expr* first = e;
      for (; first->kind == ExprKind::kBinary; first = first->operand[0]) spine_.push_back(first);
      r = expr(first);
      while (spine_.size() > base) {
        const Expr* link = spine_.back();
        spine_.pop_back();
        loc_ = link->loc;
        if (!failed_) r = expr_binary(link, std::move(r));
      }
      break;
    }
    case ExprKind::kAssign:
      r = expr(e->operand[1]);
      store(e->operand[0], r);
      break;
    case ExprKind::kConditional: {
      Value c = expr(e->operand[0]);
      const Type* ct = e->operand[0]->type;
      if (!(ct && ct->scalar == Scalar::kBool)) c = to_bool(c);
      Value a = expr(e->operand[1]);
      Value b = expr(e->operand[2]);
      std::size_t n = std::max(a.size(), b.size());
      a = broadcast(a, n);
      b = broadcast(b, n);
      if (c.size() == 1) {
        r = select(c[0], a, b);
      } else {
        r = b;
        for (std::size_t i = 0; i < n; ++i) r[i] = select(c[std::min(i, c.size() - 1)], Value{a[i]}, Value{b[i]})[0];
      }
      break;
    }
    case ExprKind::kComma: {
      // `a, b, c` likewise: each left operand in order, by a loop.
      const std::size_t base = spine_.size();
      const Expr* first = e;
      for (; first->kind == ExprKind::kComma; first = first->operand[0]) spine_.push_back(first);
      expr(first);
      while (spine_.size() > base) {
        const Expr* link = spine_.back();
        spine_.pop_back();
        loc_ = link->loc;
        r = expr(link->operand[1]);
      }
      break;
    }
    case ExprKind::kCall:
      r = e->function ? call_function(e) : intrinsic(e);
      break;
    case ExprKind::kConstruct:
    case ExprKind::kInitList: {
      const Type* target = e->kind == ExprKind::kConstruct && e->target_type ? e->target_type : e->type;
      for (std::uint32_t i = 0; i < e->arg_count; ++i) {
        Value v = expr(e->args[i]);
        const Type* at = e->args[i]->type;
        if (target && target->is_numeric() && at && at->is_numeric())
          v = convert_scalar(std::move(v), at->scalar, target->scalar);
        r.insert(r.end(), v.begin(), v.end());
      }
      std::size_t n = static_cast<std::size_t>(flat_size(e->type));
      if (r.size() == 1 && n > 1) r = broadcast(r, n);
      r.resize(n, lit(0));
      break;
    }
    case ExprKind::kCast:
    case ExprKind::kConvert:
      r = convert(expr(e->operand[0]), e->operand[0]->type, e->type);
      break;
    case ExprKind::kSwizzle: {
      int offset = 0;
      const Value* whole = view_of(e->operand[0], &offset);
      Value copy;
      if (!whole) copy = expr(e->operand[0]);
      int size = whole ? flat_size(e->operand[0]->type) : static_cast<int>(copy.size());
      const Comp* v = whole ? whole->begin() + offset : copy.begin();
      for (int i = 0; i < e->swizzle_count; ++i)
        r.push_back(size == 0 ? lit(0) : v[std::min<int>(e->swizzle[i], size - 1)]);
      break;
    }
    case ExprKind::kMatrixSwizzle: {
      Value v = expr(e->operand[0]);
      int cols = e->operand[0]->type->cols;
      for (int i = 0; i < e->swizzle_count; ++i) {
        std::size_t k = static_cast<std::size_t>((e->swizzle[i] / 4) * cols + e->swizzle[i] % 4);
        r.push_back(v.empty() ? lit(0) : v[std::min(k, v.size() - 1)]);
      }
      break;
    }
    case ExprKind::kMember: {
      int base = 0;
      const Value* whole = view_of(e->operand[0], &base);
      Value copy;
      if (!whole) {
        copy = expr(e->operand[0]);
        whole = &copy;
      }
      int offset = base + member_offset(e->operand[0]->type, e->member_index);
      int n = flat_size(e->type);
      if (static_cast<int>(whole->size()) >= offset + n) r.assign(whole->begin() + offset, whole->begin() + offset + n);
      break;
    }
    case ExprKind::kIndex:
      r = index_value(e);
      break;
  }
  loc_ = saved;
  return r;
}

// Where a name, or a member of one, sits in its variable's value: reading a field of a
// big struct then copies the field, not the struct.
const Value* Lowerer::view_of(const Expr* e, int* offset) {
  // The name at the root sets the offset to 0 and each member on the way back adds its own, so
  // a.b.c ends with the sum of the two member offsets. Any other kind of expression yields null,
  // and the caller evaluates it normally.
  if (e->kind == ExprKind::kName && e->variable) {
    *offset = 0;
    return &env(e->variable);
  }
  if (e->kind == ExprKind::kMember) {
    const Value* whole = view_of(e->operand[0], offset);
    if (!whole) return nullptr;
    *offset += member_offset(e->operand[0]->type, e->member_index);
    if (*offset + flat_size(e->type) > static_cast<int>(whole->size())) return nullptr;
    return whole;
  }
  return nullptr;
}

Value Lowerer::call_function(const Expr* e) {
  const Function* f = e->function->definition ? e->function->definition : e->function;
  if (!f->body) {
    fail(e->loc, "function '" + std::string(f->name) + "' is declared but never defined",
         DiagCode::kUndeclared);
    return {};
  }
  if (++call_depth_ > 64) {
    fail(e->loc, "calls nest too deeply", DiagCode::kRecursion);
    --call_depth_;
    return {};
  }
  // Arguments first, all of them, before any parameter is bound: an argument may read a
  // variable that is also a parameter of this same function in an enclosing call.
  std::vector<Value> args(f->param_count);
  for (std::uint32_t i = 0; i < f->param_count && i < e->arg_count; ++i)
    if (f->params[i]->direction != Direction::kOut) args[i] = expr(e->args[i]);
  std::vector<Value> saved(f->param_count);
  for (std::uint32_t i = 0; i < f->param_count; ++i) {
    saved[i] = env(f->params[i]);
    // An unsized array parameter is as large as this call's argument.
    const Type* shape = i < e->arg_count ? e->args[i]->type : f->params[i]->type;
    Value v = f->params[i]->direction == Direction::kOut
                  ? constant(static_cast<std::size_t>(flat_size(shape)), 0)
                  : args[i];
    bind(f->params[i], std::move(v));
  }
  Frame frame;
  frame.base = guard();
  frame.result = constant(static_cast<std::size_t>(flat_size(f->return_type)), 0);
  Comp saved_predicate = predicate_;
  predicate_ = lit(1);
  frames_.push_back(frame);
  lower_body(f->body);
  Value result = frames_.back().result;
  frames_.pop_back();
  predicate_ = saved_predicate;
  std::vector<Value> outs(f->param_count);
  for (std::uint32_t i = 0; i < f->param_count; ++i) {
    outs[i] = env(f->params[i]);
    bind(f->params[i], saved[i]);
  }
  for (std::uint32_t i = 0; i < f->param_count && i < e->arg_count; ++i)
    if (f->params[i]->direction != Direction::kIn) store(e->args[i], outs[i]);
  --call_depth_;
  return result;
}

// ---- statements ----------------------------------------------------------------------

Comp Lowerer::condition(const Expr* e) {
  Value c = expr(e);
  // An empty value, as after a failure, counts as false, so no branch is entered on it.
  if (c.empty()) return lit(0);
  const Type* t = e->type;
  if (!(t && t->scalar == Scalar::kBool)) c = to_bool(Value{c[0]});
  return c[0];
}

void Lowerer::kill(const Value& v) {
  if (limits_.vertex) {
    fail(loc_, "discard and clip are for pixel programs", DiagCode::kBadStatement);
    return;
  }
  Instruction in;
  in.op = Opcode::kTexKill;
  Value x = v;
  // texkill discards the pixel when a tested component is negative. Repeating the last component,
  // so that (x, y) becomes (x, y, y, y), fills the source without adding a test that could discard
  // by itself.
  if (x.size() < 4) x.resize(4, x.empty() ? lit(0) : x.back());
  in.src[0] = source(x);
  in.source_count = 1;
  emit(in);
}

void Lowerer::stmt_if(const Stmt* s) {
  Comp c = condition(s->condition);
  // A condition known now lowers just the branch taken, with no guard, and the other branch can
  // neither emit code nor raise an error.
  if (is_lit(c, 1) || is_lit(c, 0)) {
    const Stmt* taken = is_lit(c, 1) ? s->body : s->else_body;
    if (taken) stmt(taken);
    return;
  }
  Comp saved = predicate_;
  // With an unknown condition both branches are lowered one after the other under opposite
  // predicates. For a condition c inside an outer predicate p, stores in the body act under p and
  // c, those in the else under p and not c. c is computed once, before the body, so what the body
  // changes cannot switch the else branch on.
  predicate_ = and_comp(saved, c);
  stmt(s->body);
  if (s->else_body) {
    predicate_ = and_comp(saved, not_comp(c));
    stmt(s->else_body);
  }
  predicate_ = saved;
}

void Lowerer::stmt_loop(const Stmt* s) {
  bool is_do = s->kind == StmtKind::kDo;
  // Unrolling is tried first; a condition that turns out to depend on data sends the
  // loop back to this point to be emitted as a device loop instead.
  std::size_t code_before = out_.code.size();
  // On the heap, not in the scratch memory, which would keep every snapshot to the end.
  std::pmr::vector<Value> env_before(env_, std::pmr::new_delete_resource());
  std::pmr::vector<std::uint8_t> has_env_before(has_env_, std::pmr::new_delete_resource());
  Frame frame_before = frames_.back();
  int unrolled_before = unrolled_;
  bool dynamic = false;
  if (s->init) stmt(s->init);
  // The loop's own break and continue are tracked apart; what held on entry (enclosing
  // branches and loops) is folded into the predicate for the whole loop.
  Comp saved_predicate = predicate_;
  predicate_ = guard();
  // A step that only moves the loop's own counter may run as if no break happened and no
  // guard held: the counter dies with the loop and every effect of a guarded iteration is
  // off, so the count stays known and the loop still unrolls after a data-dependent break,
  // in a data-dependent branch or after an early return.
  bool counter_step = false;
  if (s->kind == StmtKind::kFor && s->init && s->init->kind == StmtKind::kDecl && s->expr) {
    std::vector<const Variable*> assigned;
    assigned_roots(s->expr, assigned);
    counter_step = !assigned.empty();
    for (const Variable* v : assigned) {
      bool declared = false;
      for (std::uint32_t i = 0; i < s->init->var_count; ++i) declared = declared || s->init->vars[i] == v;
      counter_step = counter_step && declared;
    }
  }
  loops_.push_back(Loop{});
  loop_frame_depth_.push_back(frames_.size());
  // A return taken before the loop only guards its body; it is no exit of the loop.
  const Comp returned_before = frames_.back().returned;
  for (int iteration = 0;; ++iteration) {
    if (failed_) break;
    if (s->condition && (!is_do || iteration > 0)) {
      Comp c = condition(s->condition);
      if (is_lit(c, 0)) break;
      if (!is_lit(c, 1)) {
        if (dead()) break;
        if (!limits_.flow_control) {
          fail(s->loc, "the loop's iteration count is not known at compile time; the " +
                           profile_text() + " profile needs loops with a fixed bound");
          break;
        }
        dynamic = true;
        break;
      }
    } else if (!s->condition && !is_do && iteration > kMaxUnrolledIterations) {
      break;
    }
    // A loop that only data can end (a break or return taken at run time) is not
    // unrolled for long: past a few dozen copies it becomes a device loop.
    bool data_exit = !loops_.back().broken.literal() ||
                     !(frames_.back().returned.literal() || frames_.back().returned == returned_before);
    if (data_exit && limits_.flow_control && iteration >= kMaxUnrolledDataExits) {
      dynamic = true;
      break;
    }
    // A counted loop past the bound stays a loop: its copies would cost more slots than
    // the loop's registers and its counter do.
    bool over_bound = bound_.loop_instructions > 0 &&
                      out_.code.size() - code_before > static_cast<std::size_t>(bound_.loop_instructions);
    if (over_bound && s->condition && limits_.flow_control &&
        device_loop_depth_ < static_cast<int>(d3d9::kMaxLoopNesting)) {
      dynamic = true;
      break;
    }
    if (++unrolled_ > kMaxUnrolledIterations) {
      fail(s->loc, "the loop runs more than " + std::to_string(kMaxUnrolledIterations) +
                       " times, beyond what the " + profile_text() + " profile can hold");
      break;
    }
    loops_.back().continued = lit(0);
    if (s->body) stmt(s->body);
    loops_.back().continued = lit(0);
    if (dead()) break;
    if (s->kind == StmtKind::kFor && s->expr) {
      // The counter steps on every lane, whatever guards the body (an enclosing branch,
      // an earlier return): lanes the body does not run for take no effect of it anyway.
      Comp broken = loops_.back().broken, returned = frames_.back().returned, predicate = predicate_;
      if (counter_step) {
        loops_.back().broken = lit(0);
        frames_.back().returned = lit(0);
        predicate_ = lit(1);
      }
      expr(s->expr);
      loops_.back().broken = broken;
      frames_.back().returned = returned;
      predicate_ = predicate;
    }
    if (!s->condition && !is_do) {
      // for(;;) ends only by break.
      if (is_lit(loops_.back().broken, 1)) break;
    }
  }
  loops_.pop_back();
  loop_frame_depth_.pop_back();
  predicate_ = saved_predicate;
  if (!dynamic || failed_) return;
  out_.code.resize(code_before);
  env_ = std::move(env_before);
  has_env_ = std::move(has_env_before);
  frames_.back() = frame_before;
  unrolled_ = unrolled_before;
  device_loop(s);
}

// Collects the variables a statement tree may change, without judging whether a given path is ever
// taken. The list may hold duplicates, which device_loop removes. `calls` is set but never cleared
// here, so the caller must start it at false.
void Lowerer::assigned_in(const Stmt* s, std::vector<const Variable*>& out, bool* calls) {
  if (!s) return;
  auto scan = [&](const Expr* e) {
    assigned_roots(e, out);
    if (e && contains_call(e)) *calls = true;
  };
  scan(s->expr);
  scan(s->condition);
  assigned_in(s->init, out, calls);
  assigned_in(s->body, out, calls);
  assigned_in(s->else_body, out, calls);
  for (std::uint32_t i = 0; i < s->stmt_count; ++i) assigned_in(s->stmts[i], out, calls);
  for (std::uint32_t i = 0; i < s->var_count; ++i) {
    // Variables declared inside the tree count as changed, since each pass binds them anew.
    out.push_back(s->vars[i]);
    scan(s->vars[i]->initializer);
  }
}

bool Lowerer::contains_call(const Expr* e) {
  if (!e) return false;
  // Only calls to functions with a body of their own matter here; an intrinsic has no `function`
  // and cannot assign the program's static globals.
  if (e->kind == ExprKind::kCall && e->function) return true;
  for (const Expr* o : e->operand)
    if (contains_call(o)) return true;
  for (std::uint32_t i = 0; i < e->arg_count; ++i)
    if (contains_call(e->args[i])) return true;
  return false;
}

// A loop whose count depends on data, as the device's rep with its bound of 255
// iterations: every variable the loop may change lives in fixed registers ("homes") for
// the loop's whole run, the condition breaks out at the top (the bottom for do), a
// break taken in the body breaks out after it.
void Lowerer::device_loop(const Stmt* s) {
  if (device_loop_depth_ >= static_cast<int>(d3d9::kMaxLoopNesting)) {
    fail(s->loc, "data-dependent loops nest deeper than the " + std::to_string(d3d9::kMaxLoopNesting) +
                     " levels of the " + profile_text() + " profile");
    return;
  }
  ++device_loop_depth_;
  if (s->init) stmt(s->init);
  std::vector<const Variable*> assigned;
  bool calls = false;
  assigned_in(s->body, assigned, &calls);
  assigned_roots(s->expr, assigned);
  assigned_roots(s->condition, assigned);
  if (calls)
    for (const Variable* g : program_.globals)
      if (g->storage == Storage::kStaticGlobal) assigned.push_back(g);
  std::sort(assigned.begin(), assigned.end());
  assigned.erase(std::unique(assigned.begin(), assigned.end()), assigned.end());
  // A sampler names a unit, not a value in registers: it has no home to carry a change
  // across the loop's run-time iterations.
  auto is_sampler = [](const Variable* v) {
    const Type* t = v->type->kind == TypeKind::kArray ? v->type->element : v->type;
    return t->kind == TypeKind::kSampler;
  };
  std::vector<std::pair<const Variable*, Value>> samplers_before;
  for (const Variable* v : assigned)
    if (is_sampler(v)) samplers_before.emplace_back(v, env(v));
  std::erase_if(assigned, is_sampler);

  // Homes: each changed value gathered into registers of its own before the loop.
  auto make_home = [&](const Value& v) {
    Value home;
    for (std::size_t first = 0; first < v.size(); first += 4) {
      std::size_t n = std::min<std::size_t>(4, v.size() - first);
      Value part = gather(v, static_cast<int>(first), static_cast<int>(n));
      home.insert(home.end(), part.begin(), part.end());
    }
    return home;
  };
  // Copies `now` into `home` without one write spoiling a later read: all new values are
  // gathered into fresh registers first, then moved home.
  std::vector<std::pair<Value, Value>> pending;
  auto write_back = [&](const Value& home, const Value& now) {
    bool same = home.size() == now.size();
    for (std::size_t i = 0; i < home.size() && same; ++i) same = home[i] == now[i];
    if (!same) pending.emplace_back(home, make_home(now));
  };
  auto flush = [&] {
    for (auto& [home, fresh] : pending)
      for (std::size_t first = 0; first < home.size(); first += 4) {
        std::size_t n = std::min<std::size_t>(4, home.size() - first);
        Instruction mov;
        mov.op = Opcode::kMov;
        mov.dst.index = home[first].index;
        mov.dst.mask = static_cast<std::uint8_t>((1 << n) - 1);
        mov.src[0] = source(fresh, static_cast<int>(first), static_cast<int>(n));
        mov.source_count = 1;
        emit(mov);
      }
    pending.clear();
  };

  std::vector<Value> homes;
  for (const Variable* v : assigned) {
    homes.push_back(make_home(env(v)));
    env(v) = homes.back();
  }
  Frame& frame = frames_.back();
  Value returned_home = make_home(Value{frame.returned});
  frame.returned = returned_home[0];
  Value result_home = make_home(frame.result);
  frame.result = result_home;

  if (out_.int_literals.empty()) out_.int_literals.push_back(IntConstant{0, {d3d9::kMaxLoopCount, 0, 0, 0}});
  Instruction rep;
  rep.op = Opcode::kRep;
  rep.src[0].file = RegisterType::kConstInt;
  rep.src[0].index = 0;
  rep.source_count = 1;
  emit(rep);

  Comp saved_predicate = predicate_;
  predicate_ = guard();
  loops_.push_back(Loop{});
  loop_frame_depth_.push_back(frames_.size());
  auto break_unless = [&](Comp c) {
    Instruction brk;
    brk.op = Opcode::kBreakc;
    brk.control = static_cast<std::uint8_t>(d3d9::Comparison::kEq);
    brk.src[0] = source(Value{c});
    brk.src[1] = source(Value{lit(0)});
    brk.source_count = 2;
    emit(brk);
  };
  bool is_do = s->kind == StmtKind::kDo;
  if (s->condition && !is_do) break_unless(condition(s->condition));
  if (s->body) stmt(s->body);
  loops_.back().continued = lit(0);
  if (s->kind == StmtKind::kFor && s->expr) expr(s->expr);
  for (const auto& [v, before] : samplers_before)
    if (const Value& now = env(v);
        now.size() != before.size() || !std::equal(now.begin(), now.end(), before.begin())) {
      fail(s->loc, "sampler '" + std::string(v->name) + "' changes in a loop that runs a number of times "
                   "known only when the program runs; a sampler must resolve to one sampler when the "
                   "program is compiled");
      break;
    }
  Comp broken = loops_.back().broken;
  // Values after this iteration go home, so the next one (or the code after the loop)
  // reads them there.
  for (std::size_t i = 0; i < assigned.size(); ++i) write_back(homes[i], env(assigned[i]));
  write_back(returned_home, Value{frames_.back().returned});
  write_back(result_home, frames_.back().result);
  flush();
  for (std::size_t i = 0; i < assigned.size(); ++i) env(assigned[i]) = homes[i];
  frames_.back().returned = returned_home[0];
  frames_.back().result = result_home;
  if (!is_lit(broken, 0)) {
    // Leave when this iteration broke out, or returned from the function it is in.
    Comp stay = and_comp(not_comp(broken), not_comp(returned_home[0]));
    break_unless(stay);
  } else if (!is_lit(returned_home[0], 0)) {
    break_unless(not_comp(returned_home[0]));
  }
  if (s->condition && is_do) break_unless(condition(s->condition));
  loops_.pop_back();
  loop_frame_depth_.pop_back();
  predicate_ = saved_predicate;
  Instruction end;
  end.op = Opcode::kEndRep;
  emit(end);
  --device_loop_depth_;
}

void Lowerer::assigned_roots(const Expr* e, std::vector<const Variable*>& out) {
  if (!e) return;
  auto root = [](const Expr* x) {
    while (x && x->kind != ExprKind::kName) x = x->operand[0];
    // The walk follows the first operand down to a name, so a[i].x leads to a. An expression with
    // no name at its root, such as a literal, gives null and is ignored.
    return x ? x->variable : nullptr;
  };
  if (e->kind == ExprKind::kAssign ||
      (e->kind == ExprKind::kUnary && (e->op == Op::kPreInc || e->op == Op::kPreDec ||
                                       e->op == Op::kPostInc || e->op == Op::kPostDec))) {
    if (const Variable* v = root(e->operand[0])) out.push_back(v);
  }
  if (e->kind == ExprKind::kCall) {
    // Out arguments may write anything they name; in arguments (a sampler handed to a
    // lookup or a helper) change nothing.
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      bool written = e->function ? i < e->function->param_count && e->function->params[i]->direction != Direction::kIn
                                 : intrinsic_out(e->intrinsic, static_cast<int>(i));
      if (const Variable* v = root(e->args[i]); v && written) out.push_back(v);
    }
  }
  // Assignments may sit anywhere inside an expression, as in x = (y = 3), so operands and
  // arguments are searched as well, whatever the node's kind.
  for (const Expr* o : e->operand) assigned_roots(o, out);
  for (std::uint32_t i = 0; i < e->arg_count; ++i) assigned_roots(e->args[i], out);
}

void Lowerer::stmt(const Stmt* s) {
  if (!s || failed_) return;
  Nesting level(*this, true, s->loc);
  if (!level.entered) return;
  SourceLoc saved = loc_;
  loc_ = s->loc;
  switch (s->kind) {
    case StmtKind::kEmpty:
      break;
    case StmtKind::kBlock:
      // Once dead() holds, the remaining statements of the block are dropped without emitting
      // code.
      for (std::uint32_t i = 0; i < s->stmt_count && !dead(); ++i) stmt(s->stmts[i]);
      break;
    case StmtKind::kExpr:
      if (!dead()) expr(s->expr);
      break;
    case StmtKind::kDecl:
      for (std::uint32_t i = 0; i < s->var_count; ++i) {
        const Variable* v = s->vars[i];
        // A declaration binds its variable directly, without selecting against an old value, since
        // a fresh local has none worth keeping. Without an initialiser it starts as zeros, so a
        // declaration in a loop body begins anew on each pass.
        Value init = v->initializer ? expr(v->initializer)
                                    : constant(static_cast<std::size_t>(flat_size(v->type)), 0);
        init.resize(static_cast<std::size_t>(flat_size(v->type)), lit(0));
        bind(v, std::move(init));
      }
      break;
    case StmtKind::kIf:
      if (!dead()) stmt_if(s);
      break;
    case StmtKind::kFor:
    case StmtKind::kWhile:
    case StmtKind::kDo:
      if (!dead()) stmt_loop(s);
      break;
    case StmtKind::kBreak:
    case StmtKind::kContinue: {
      if (loops_.empty()) break;
      Comp g = guard();
      Loop& loop = loops_.back();
      // No jump is emitted: the guard under which the statement runs is added to the loop's flag.
      // For `if (x > 3) break;` the flag becomes true where x > 3, and stmt_loop or device_loop
      // acts on it.
      if (s->kind == StmtKind::kBreak)
        loop.broken = or_comp(loop.broken, g);
      else
        loop.continued = or_comp(loop.continued, g);
      break;
    }
    case StmtKind::kReturn: {
      Comp g = guard();
      if (s->expr) {
        Value v = expr(s->expr);
        Frame& f = frames_.back();
        v.resize(f.result.size(), lit(0));
        // The value replaces the result only where this return is reached. g was taken before the
        // returned flag is raised below, which would otherwise exclude this very return.
        f.result = select(g, v, f.result);
      }
      frames_.back().returned = or_comp(frames_.back().returned, g);
      break;
    }
    case StmtKind::kDiscard: {
      // A discard affects the pixel beyond the current call, so the condition under which the
      // function was called has to hold too.
      Comp g = and_comp(guard(), frames_.back().base);
      // The guard is 0 or 1, so its negation is -1 where the discard applies, which texkill acts
      // on, and 0 elsewhere, which it lets pass.
      kill(Value(4, negated(g)));
      // Nothing after a discard matters for this pixel.
      frames_.back().returned = or_comp(frames_.back().returned, g);
      break;
    }
  }
  loc_ = saved;
}

}  // namespace cg::lowering
