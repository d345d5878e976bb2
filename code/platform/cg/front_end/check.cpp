// The checker. Walks the parsed declarations in order with a stack of scopes, types every
// expression bottom-up and rewrites the tree in place where the meaning is only known
// with types: `.xyz` on a vector becomes a swizzle, `._m00` a matrix swizzle, an
// initialiser list for a vector a constructor, and every implicit conversion a kConvert
// node. An expression that already failed has the error type, which converts to and
// from anything silently, so one mistake gives one message.
//
// Then the entry: the functions it can reach are checked for recursion and call depth,
// and its interface is flattened (entry_interface.cpp).
#include "platform/cg/front_end/check.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cctype>
#include <functional>
#include <limits>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include "platform/cg/front_end/builtins.h"
#include "platform/cg/front_end/entry_interface.h"
#include "platform/cg/front_end/program_storage.h"
#include "platform/cg/front_end/scratch.h"
#include "platform/cg/front_end/spelling_hints.h"

namespace cg {

namespace {

// Overloads of one name; resolution compares every pair, and real code has a handful.
constexpr std::size_t kMaxOverloads = 64;

// One component is what counts, not the kind: a float, a float1 and a float1x1 all pass, so each
// can serve as a condition, an index or the operand that spreads over a vector.
bool is_scalar_like(const Type* t) { return t->is_numeric() && t->components() == 1; }

// Depends on the order in which Scalar lists its kinds: moving to a later one costs 1, to an
// earlier one 2. int to float costs 1 and float to int 2, so resolution prefers the overload that
// keeps the value. Reordering the enum would change which overloads win.
int scalar_cost(Scalar from, Scalar to) {
  if (from == to) return 0;
  return from < to ? 1 : 2;
}

// A default Conversion is a refusal, so a path in implicit_conversion that returns it untouched
// means there is no such conversion. The costs are summed by overload_cost; the truncation flag is
// what makes convert warn.
struct Conversion {
  int cost = -1;          // -1: impossible
  bool truncates = false;
};

// What converting a value of `from` to `to` implicitly costs.
Conversion implicit_conversion(const Type* from, const Type* to) {
  Conversion c;
  // Types are compared by address here and throughout the checker, which holds only while the type
  // table hands out one object per distinct type.
  if (from == to) {
    c.cost = 0;
    return c;
  }
  if (from->kind == TypeKind::kError || to->kind == TypeKind::kError) {
    c.cost = 0;
    return c;
  }
  if (from->is_numeric() && to->is_numeric()) {
    int kind = scalar_cost(from->scalar, to->scalar);
    // Spreading a scalar over several components adds 4, and changing kind without changing size
    // adds 1. So int to float costs 1, float to float1 costs 1 and int to float3 costs 1 + 4 = 5:
    // an overload taking a scalar beats one taking a vector.
    if (from->components() == 1) {
      c.cost = kind + (to->components() > 1 ? 4 : (from->kind != to->kind ? 1 : 0));
      return c;
    }
    // A larger value cut to one component costs 10 more than its scalar change, so float4 to float
    // is 10 and int4 to float is 11. That keeps truncation behind spreading in overload choice. A
    // one-by-one matrix target is left to the shape rules below.
    if (to->components() == 1 && to->kind != TypeKind::kMatrix) {
      c.cost = 10 + kind;
      c.truncates = true;
      return c;
    }
    // Vectors may keep their size or shrink but not grow: float4 to float3 costs 10 and is marked
    // as truncating, int3 to float3 costs 1, and float3 to float4 matches no branch and stays at
    // -1.
    if (from->kind == TypeKind::kVector && to->kind == TypeKind::kVector && to->cols <= from->cols) {
      c.truncates = to->cols < from->cols;
      c.cost = kind + (c.truncates ? 10 : 0);
      return c;
    }
    // A float1xN or floatNx1 is a floatN in another shape, both ways.
    bool from_line = from->kind == TypeKind::kMatrix && (from->rows == 1 || from->cols == 1);
    bool to_line = to->kind == TypeKind::kMatrix && (to->rows == 1 || to->cols == 1);
    // The extra 1 makes an overload of the same shape win over one that only has the same number
    // of components. float4x1 to float4 costs 1; float1x4 to float3 costs 1 + 10 = 11 and
    // truncates. A row matrix to a column matrix matches neither half and is refused below.
    if ((from_line && to->kind == TypeKind::kVector && to->cols <= from->components()) ||
        (to_line && from->kind == TypeKind::kVector && to->components() <= from->cols)) {
      c.truncates = to->components() < from->components();
      c.cost = kind + 1 + (c.truncates ? 10 : 0);
      return c;
    }
    // Neither dimension may grow, even when the total would shrink or stay equal: float4x4 to
    // float3x3 costs 10, while float2x3 to float3x2 is refused because it needs a third row.
    if (from->kind == TypeKind::kMatrix && to->kind == TypeKind::kMatrix && to->rows <= from->rows &&
        to->cols <= from->cols) {
      c.truncates = to->rows < from->rows || to->cols < from->cols;
      c.cost = kind + (c.truncates ? 10 : 0);
      return c;
    }
    return c;
  }
  // Two different specific sampler kinds do not convert. A generic one converts to or from a
  // specific one at cost 1, so an overload naming the exact kind, which costs 0, is preferred.
  if (from->kind == TypeKind::kSampler && to->kind == TypeKind::kSampler) {
    if (from->sampler == SamplerKind::kGeneric || to->sampler == SamplerKind::kGeneric) c.cost = 1;
    return c;
  }
  return c;
}

// Scalars in a value of the type, all members and elements counted.
int value_count(const Type* t) {
  // Recurses through elements and members: a struct of a float3 and a float2[2] counts 3 + 2 * 2 =
  // 7. Anything that is not numeric, such as a sampler, counts as one value. The result feeds the
  // message in elided.
  if (t->kind == TypeKind::kArray) return static_cast<int>(t->array_size) * value_count(t->element);
  if (t->kind == TypeKind::kStruct) {
    int n = 0;
    for (const Member& m : t->structure->members) n += value_count(m.type);
    return n;
  }
  return t->is_numeric() ? t->components() : 1;
}

// One sampler anywhere inside a struct or array makes the answer false, which is how cast_allowed
// refuses to fill such a type from a scalar.
bool all_numeric(const Type* t) {
  if (t->kind == TypeKind::kArray) return all_numeric(t->element);
  if (t->kind == TypeKind::kStruct) {
    for (const Member& m : t->structure->members)
      if (!all_numeric(m.type)) return false;
    return true;
  }
  return t->is_numeric();
}

// Explicit casts allow everything implicit, plus vector <-> matrix of the same size.
bool cast_allowed(const Type* from, const Type* to) {
  if (implicit_conversion(from, to).cost >= 0) return true;
  // (T)0 fills every member of a struct or element of an array with the scalar.
  if (from->is_numeric() && from->components() == 1 && (to->kind == TypeKind::kStruct || to->kind == TypeKind::kArray)) {
    return all_numeric(to);
  }
  // Equal component counts are enough for a cast, whatever the shape: float2x2 to float4, or
  // float2x3 to float3x2. Implicit conversion refuses both, so they have to be written out.
  return from->is_numeric() && to->is_numeric() && from->components() == to->components();
}

// Counts the loops around the current statement. It is passed by reference down the statement
// walk, raised before a loop's body and lowered after it, and each function starts a new one at
// zero.
struct LoopContext {
  int loops = 0;
};

// One object serves one call of run: the scope, overload, call and use tables fill up as the walk
// goes on and are not reset. While a body is checked, facts whose weight depends on the entry (its
// errors, profile limits, discards, sampler assignments, uniforms used) are only recorded;
// find_entry weighs them once it knows which functions are reached.
class Checker {
 public:
  Checker(Program& program, DiagnosticList& diagnostics)
      : program_(program), storage_(*program.storage), types_(storage_.types),
        diagnostics_(diagnostics), diag_(&diagnostics) {}

  // Gathers all overloads before checking any body, so a body may call a function defined further
  // down. Globals get no such treatment: they are declared during the second walk, so a function
  // sees just those written above it.
  bool run(std::string_view entry) {
    // Must come before the overload sets are built. Otherwise two versions of a function that
    // differ only in their profile qualifier would be reported as defined twice.
    drop_other_profiles_overloads();
    for (TopLevel& d : program_.declarations) {
      if (d.kind != TopLevel::kFunction) continue;
      auto& overloads = functions_[d.function->name];
      // Testing for equality gives one message per name: the 65th function reports, and since it
      // is still added, the 66th finds a size of 65 and stays quiet.
      if (overloads.size() == kMaxOverloads) {
        error(DiagCode::kRedeclared, d.function->loc, "more than " + std::to_string(kMaxOverloads) +
                                                          " functions named '" + std::string(d.function->name) + "'");
      }
      overloads.push_back(d.function);
    }
    // Stops before the bodies are checked, since both redefinition checks and call resolution go
    // through the overload list of a name, which the limit above is meant to keep short.
    if (diagnostics_.has_errors()) return false;
    // The global scope, at depth 1. It is not closed during the run, so function scopes start at
    // depth 2 and may hide globals.
    push_scope();
    for (TopLevel& d : program_.declarations) {
      if (d.kind == TopLevel::kVariable) {
        global_variable(d.variable);
        program_.globals.push_back(d.variable);
      } else if (d.kind == TopLevel::kFunction) {
        function(d.function);
        program_.functions.push_back(d.function);
      } else if (d.kind == TopLevel::kStruct) {
        struct_type(d.structure);
      }
    }
    link_prototypes();
    // Errors outside function bodies end the run before the entry is looked for. Without a set of
    // reached functions, the errors found inside bodies are all reported as errors.
    if (diagnostics_.has_errors()) {
      report_function_diagnostics(nullptr);
    } else {
      find_entry(entry);
    }
    return !diagnostics_.has_errors();
  }

 private:
  // ---- diagnostics -----------------------------------------------------------------------

  void error(DiagCode code, SourceLoc loc, std::string message) {
    // Goes to whichever list diag_ names: the current function's own list while its body is
    // checked, the program's list the rest of the time.
    diag_->error(code, loc, std::move(message));
  }
  // Reports and marks the node with the error type, then returns it so that a caller can write
  // `return fail(...)`. Parents test failed() and add no message of their own.
  Expr* fail(Expr* e, DiagCode code, std::string message) {
    error(code, e->loc, std::move(message));
    e->type = types_.error_type();
    return e;
  }
  static bool failed(const Expr* e) { return e->type->kind == TypeKind::kError; }

  // ---- scopes ----------------------------------------------------------------------------

  // Each name maps to its innermost declaration in `entries_`, which links to the one
  // it shadows; closing a scope unlinks its entries. Map nodes are made once per
  // distinct name, never per scope.
  struct ScopeEntry {
    Variable* variable;
    // The number of open scopes when the name was declared. Comparing it with the current number
    // tells a redeclaration from a name that hides an outer one.
    std::size_t depth;
    int shadowed;  // index of the declaration this one hides, or -1
  };
  void push_scope() { scope_starts_.push_back(entries_.size()); }
  void pop_scope() {
    // Unwinds from newest to oldest, pointing each name back at what it hid. With a global x at
    // index 0 and a parameter x at index 3, closing the function's scope sets x back to 0; a name
    // that hid nothing goes back to -1 and its map node stays.
    for (std::size_t i = entries_.size(); i > scope_starts_.back(); --i) {
      const ScopeEntry& e = entries_[i - 1];
      visible_[e.variable->name] = e.shadowed;
    }
    entries_.resize(scope_starts_.back());
    scope_starts_.pop_back();
  }
  void declare(Variable* v) {
    // A name not seen before starts at -1. The reference stays good to the end because adding to
    // entries_ does not touch this map.
    int& top = visible_.try_emplace(v->name, -1).first->second;
    // A second declaration at the same depth is refused and the first one stays visible, so later
    // uses of the name still resolve.
    if (top >= 0 && entries_[static_cast<std::size_t>(top)].depth == scope_starts_.size()) {
      error(DiagCode::kRedeclared, v->loc, "'" + std::string(v->name) + "' is already declared in this scope");
      return;
    }
    entries_.push_back({v, scope_starts_.size(), top});
    top = static_cast<int>(entries_.size() - 1);
  }
  Variable* lookup(std::string_view name) {
    auto it = visible_.find(name);
    // A name can be in the map and yet not be visible: -1 is what pop_scope leaves once its last
    // declaration has gone out of scope.
    if (it == visible_.end() || it->second < 0) return nullptr;
    return entries_[static_cast<std::size_t>(it->second)].variable;
  }

  // ---- declarations ----------------------------------------------------------------------

  void struct_type(const StructType* s) {
    for (const Member& m : s->members) {
      if (m.type->kind == TypeKind::kVoid) {
        error(DiagCode::kTypeMismatch, m.loc, "member '" + std::string(m.name) + "' cannot be void");
      }
    }
  }

  // False means the caller should not look further at the variable. A void type is reported here;
  // an error type returns false without a message.
  bool valid_variable_type(Variable* v) {
    if (v->type->kind == TypeKind::kVoid) {
      error(DiagCode::kTypeMismatch, v->loc, "variable '" + std::string(v->name) + "' cannot be void");
      return false;
    }
    return v->type->kind != TypeKind::kError;
  }

  void global_variable(Variable* v) {
    valid_variable_type(v);
    // Runs before the size check below because an initialiser can give an unsized array its size
    // and so replace v->type.
    if (v->initializer) v->initializer = initializer(v->initializer, v);
    // Asks for a value only from static constants. A const global with another storage class may
    // go without one.
    if (v->storage == Storage::kStaticGlobal && v->is_const && !v->initializer) {
      error(DiagCode::kBadInitializer, v->loc, "const '" + std::string(v->name) + "' needs a value");
    }
    if (v->type->kind == TypeKind::kArray && v->type->array_size == 0) {
      error(DiagCode::kArraySize, v->loc, "array '" + std::string(v->name) + "' needs a size");
    }
    // Declared last, so a name inside the variable's own initialiser refers to an earlier
    // declaration, not to the variable itself.
    declare(v);
  }

  // Checks one function. A prototype gets only its signature and defaults checked; a definition is
  // walked with its own diagnostic list, so that its errors can later be weighed by whether the
  // entry reaches it.
  void function(Function* f) {
    if (f->return_type->kind == TypeKind::kArray) {
      error(DiagCode::kTypeMismatch, f->loc, "a function cannot return an array");
    }
    // Overloads must differ in their parameter types.
    for (Function* other : functions_[f->name]) {
      if (other == f) break;
      // Looks only at functions listed before this one, so the message lands on the later
      // definition. Two prototypes, or a prototype and its definition, may share a signature.
      if (same_signature(other, f) && other->body && f->body) {
        error(DiagCode::kRedeclared, f->loc,
              "function '" + std::string(f->name) + "' is already defined with these parameters");
      }
    }
    // A parameter's default (`float k = 0.5`) is checked where the function is declared,
    // prototypes included: a call that leaves the parameter out takes it.
    if (!f->body) {
      for (std::uint32_t i = 0; i < f->param_count; ++i) {
        Variable* p = f->params[i];
        // A default that already has a type has been checked. The test matters because a
        // definition can share the same expression node with its prototype, and checking it again
        // would wrap or rewrite a finished tree.
        if (valid_variable_type(p) && p->initializer && !p->initializer->type) p->initializer = initializer(p->initializer, p);
      }
      return;
    }
    // A definition takes over the defaults it lacks from an earlier prototype of the same
    // signature. After `float f(float k = 0.5);` and `float f(float k) {...}`, call() skips the
    // prototype in favour of the definition, so without this copy f() would find no overload.
    for (Function* other : functions_[f->name]) {
      if (other == f) break;
      if (other->body || !same_signature(other, f)) continue;
      for (std::uint32_t i = 0; i < f->param_count; ++i)
        if (!f->params[i]->initializer) f->params[i]->initializer = other->params[i]->initializer;
    }
    if (f->is_geometry) {
      profile_errors_.push_back({f, f->loc, "'" + std::string(f->name) + "' is a geometry program, which the " +
                                                profile_name(program_.profile) + " profile does not run"});
    }
    // From here until it is cleared, names and calls are recorded under this function. find_entry
    // and reachable read those records.
    current_ = f;
    function_diagnostics_.push_back({f, {}});
    // Points into a vector that grows with each definition, so the pointer is good only until the
    // next one is added. It is set back to the program's list before this method ends.
    diag_ = &function_diagnostics_.back().second;
    push_scope();
    for (std::uint32_t i = 0; i < f->param_count; ++i) {
      Variable* p = f->params[i];
      if (valid_variable_type(p) && p->initializer && !p->initializer->type) p->initializer = initializer(p->initializer, p);
      declare(p);
    }
    LoopContext loop;
    // Walks the body's statements directly, without opening a second scope. Parameters and the
    // body's outermost locals therefore share a scope, and a local that repeats a parameter's name
    // is a redeclaration.
    block_statements(f->body, loop);
    pop_scope();
    if (f->return_type->kind != TypeKind::kVoid && f->return_type->kind != TypeKind::kError &&
        !always_returns(f->body)) {
      // No return statement anywhere is an error; a return on some paths but not all is only a
      // warning. `if (c) return 1;` as the whole body gets the warning. A body that ends in
      // discard on all paths gets neither.
      if (!has_return(f->body)) {
        error(DiagCode::kMissingReturn, f->loc, "function '" + std::string(f->name) + "' must return a " +
                                                    f->return_type->name());
      } else {
        diag_->warning(DiagCode::kMissingReturn, f->loc,
                             "function '" + std::string(f->name) + "' may end without returning a value");
      }
    }
    // With no current function, global initialisers checked later add nothing to the call and use
    // tables, and their errors go straight to the program's list.
    current_ = nullptr;
    diag_ = &diagnostics_;
  }

  // How well a function's profile qualifier fits this program: 3 its own name, 2 a
  // wildcard naming its stage (va, pa) or stage and model (vs_2, ps_3), 1 none (an
  // open-profile function), 0 another profile. The language reference's
  // overloading by profile picks the best fit among functions of one signature.
  int profile_fit(const Function* f) const {
    if (f->profile.empty()) return 1;
    const ProfileLimits& limits = profile_limits(program_.profile);
    std::string_view here = limits.name;
    if (f->profile == here) return 3;
    std::string_view stage = limits.vertex ? "vs_" : "ps_";
    if (f->profile == (limits.vertex ? "va" : "pa")) return 2;
    // Compares the model digit by position: if the program's profile were named ps_3_0, `ps_3`
    // would fit because both have '3' as their fourth character, and `ps_2` would not. This needs
    // a profile name of at least four characters.
    if (f->profile.size() == 4 && f->profile.substr(0, 3) == stage && f->profile[3] == here[3]) return 2;
    return 0;
  }

  // Functions qualified with other profiles are not part of this program, and of one
  // name and signature only the best-fitting qualifier stays.
  void drop_other_profiles_overloads() {
    auto& decls = program_.declarations;
    // Without a single qualified function there is nothing to choose between, so the comparison of
    // all pairs below is skipped.
    bool any = false;
    for (const TopLevel& d : decls) any |= d.kind == TopLevel::kFunction && !d.function->profile.empty();
    if (!any) return;
    // Losers are collected first and erased afterwards, because each function must be compared
    // with the complete list. Erasing on the way could remove the better fit that should have
    // beaten a later one.
    std::vector<const Function*> dropped;
    for (const TopLevel& d : decls) {
      if (d.kind != TopLevel::kFunction) continue;
      int fit = profile_fit(d.function);
      // An unqualified f (fit 1) loses to an f with the same parameters qualified for the stage
      // (fit 2), which loses to one naming the profile (fit 3). Functions with equal fit both
      // stay, and function() then reports the second body as a redefinition.
      bool beaten = fit == 0;
      for (const TopLevel& o : decls)
        beaten |= o.kind == TopLevel::kFunction && o.function != d.function && o.function->name == d.function->name &&
                  profile_fit(o.function) > fit && same_signature(o.function, d.function);
      if (beaten) dropped.push_back(d.function);
    }
    std::erase_if(decls, [&](const TopLevel& d) {
      return d.kind == TopLevel::kFunction && std::find(dropped.begin(), dropped.end(), d.function) != dropped.end();
    });
  }

  // A function's own diagnostics count only when the entry reaches it: shaders carry
  // helpers for other profiles and passes, and the language's compiler checks only
  // what the program uses. Unreached ones are reported as warnings; with no entry
  // (`reached` null) every error stands.
  void report_function_diagnostics(const std::unordered_set<const Function*>* reached) {
    // Copies each function's list into the program's list in the order the functions were checked.
    for (const auto& [f, list] : function_diagnostics_) {
      bool counts = !reached || reached->count(f);
      for (const Diagnostic& d : list.all()) {
        if (d.code == DiagCode::kTooManyDiagnostics) {
          // Its count goes to this list's own note, errors of an unreached function as warnings.
          diagnostics_.leave_out(counts ? list.errors_left_out() : 0,
                                 counts ? list.warnings_left_out() : list.errors_left_out(), d.loc);
        } else if (d.severity == Severity::kError && counts) {
          diagnostics_.error(d.code, d.loc, d.message);
        } else if (d.severity == Severity::kError) {
          diagnostics_.warning(d.code, d.loc, d.message + " (in '" + std::string(f->name) +
                                                  "', which the entry does not call)");
        } else if (counts) {
          // Warnings of a function the entry does not reach are dropped, as no branch takes them;
          // only its errors are passed on, as warnings.
          diagnostics_.warning(d.code, d.loc, d.message);
        }
      }
    }
    // Empties the lists so that a second call cannot report the same messages again.
    function_diagnostics_.clear();
  }

  // Compares parameter types alone. Names, directions, defaults and return types play no part, so
  // f(float) and f(out float) count as the same signature.
  static bool same_signature(const Function* a, const Function* b) {
    if (a->param_count != b->param_count) return false;
    for (std::uint32_t i = 0; i < a->param_count; ++i) {
      if (a->params[i]->type != b->params[i]->type) return false;
    }
    return true;
  }

  // Points each prototype at the definition with its signature. This runs after the bodies have
  // been checked, so call() cannot count on the link and searches the overload list for a
  // definition itself.
  void link_prototypes() {
    for (auto& [name, list] : functions_) {
      for (Function* p : list) {
        if (p->body) continue;
        for (Function* d : list) {
          if (d->body && same_signature(p, d)) p->definition = d;
        }
      }
    }
  }

  // Conservative: true only where the structure alone shows it. An if needs both branches, and a
  // missing else is null and gives false. The bodies of for and while may run zero times and so do
  // not count, while the body of do runs at least once. A discard ends the path just as a return
  // does.
  static bool always_returns(const Stmt* s) {
    if (!s) return false;
    switch (s->kind) {
      case StmtKind::kReturn:
      case StmtKind::kDiscard: return true;
      case StmtKind::kBlock:
        for (std::uint32_t i = 0; i < s->stmt_count; ++i) {
          if (always_returns(s->stmts[i])) return true;
        }
        return false;
      case StmtKind::kIf: return always_returns(s->body) && always_returns(s->else_body);
      case StmtKind::kDo: return always_returns(s->body);
      default: return false;
    }
  }
  // True for a return on any path, loops included. A discard does not count here, so a non-void
  // function whose only exit is a conditional discard gets the error, not the warning.
  static bool has_return(const Stmt* s) {
    if (!s) return false;
    switch (s->kind) {
      case StmtKind::kReturn: return true;
      case StmtKind::kBlock:
        for (std::uint32_t i = 0; i < s->stmt_count; ++i) {
          if (has_return(s->stmts[i])) return true;
        }
        return false;
      case StmtKind::kIf: return has_return(s->body) || has_return(s->else_body);
      case StmtKind::kFor: case StmtKind::kWhile: case StmtKind::kDo: return has_return(s->body);
      default: return false;
    }
  }

  // ---- statements ------------------------------------------------------------------------

  void block_statements(Stmt* block, LoopContext& loop) {
    for (std::uint32_t i = 0; i < block->stmt_count; ++i) statement(block->stmts[i], loop);
  }

  void statement(Stmt* s, LoopContext& loop) {
    switch (s->kind) {
      case StmtKind::kEmpty: return;
      case StmtKind::kBlock:
        push_scope();
        block_statements(s, loop);
        pop_scope();
        return;
      // The result is stored back because check may return a different node from the one it was
      // given. Dropping it would leave the unrewritten expression in the tree.
      case StmtKind::kExpr: s->expr = check(s->expr); return;
      case StmtKind::kDecl:
        for (std::uint32_t i = 0; i < s->var_count; ++i) local_variable(s->vars[i]);
        return;
      case StmtKind::kIf:
        s->condition = condition(s->condition);
        scoped_statement(s->body, loop);
        if (s->else_body) scoped_statement(s->else_body, loop);
        return;
      case StmtKind::kFor:
        // This scope holds the variable declared in the loop's head, so it is visible to the
        // condition, the step and the body and gone after the loop. The body gets a further scope
        // and may therefore declare the same name again.
        push_scope();
        if (s->init) statement(s->init, loop);
        if (s->condition) s->condition = condition(s->condition);
        if (s->expr) s->expr = check(s->expr);
        ++loop.loops;
        scoped_statement(s->body, loop);
        --loop.loops;
        pop_scope();
        return;
      case StmtKind::kWhile:
      case StmtKind::kDo:
        // Checked before the body's scope is opened, for do loops as well, so the condition of `do
        // {...} while (c)` cannot see variables declared in the body.
        s->condition = condition(s->condition);
        ++loop.loops;
        scoped_statement(s->body, loop);
        --loop.loops;
        return;
      case StmtKind::kBreak:
      case StmtKind::kContinue:
        if (loop.loops == 0) {
          error(DiagCode::kBadStatement, s->loc,
                std::string(s->kind == StmtKind::kBreak ? "'break'" : "'continue'") + " outside a loop");
        }
        return;
      case StmtKind::kReturn: {
        const Type* want = current_->return_type;
        if (!s->expr) {
          if (want->kind != TypeKind::kVoid) {
            error(DiagCode::kTypeMismatch, s->loc, "return needs a value of type " + want->name());
          }
          return;
        }
        s->expr = check(s->expr);
        // The value is checked before this test so that mistakes inside it are still reported; if
        // it failed, no second message is added.
        if (want->kind == TypeKind::kVoid) {
          if (!failed(s->expr)) error(DiagCode::kTypeMismatch, s->loc, "a void function returns no value");
          return;
        }
        s->expr = convert(s->expr, want);
        return;
      }
      case StmtKind::kDiscard:
        // Only noted, with the function it is in. find_entry makes it an error if the entry
        // reaches that function and otherwise lets it pass.
        if (is_vertex_profile(program_.profile)) {
          discard_in_vertex_.push_back({current_, s->loc});
        }
        return;
    }
  }

  // Gives a body without braces a scope of its own, so the x in `if (c) float x = 1;` does not
  // leak into the statements that follow.
  void scoped_statement(Stmt* s, LoopContext& loop) {
    push_scope();
    statement(s, loop);
    pop_scope();
  }

  // Accepts any one-component number and turns it into a bool through convert, so a float or
  // float1 works as a condition. Wider vectors are refused rather than cut down to their first
  // component.
  Expr* condition(Expr* e) {
    e = check(e);
    if (failed(e)) return e;
    if (!is_scalar_like(e->type)) {
      return fail(e, DiagCode::kTypeMismatch,
                  "a condition must be a scalar, given " + e->type->name() + " (use any() or all())");
    }
    return convert(e, types_.scalar(Scalar::kBool));
  }

  void local_variable(Variable* v) {
    if (valid_variable_type(v)) {
      if (v->initializer) v->initializer = initializer(v->initializer, v);
      if (v->is_const && !v->initializer) {
        error(DiagCode::kBadInitializer, v->loc, "const '" + std::string(v->name) + "' needs a value");
      }
      if (v->type->kind == TypeKind::kArray && v->type->array_size == 0) {
        error(DiagCode::kArraySize, v->loc, "array '" + std::string(v->name) + "' needs a size");
      }
    }
    // Declared even when its type was refused, so later uses are not also reported as undeclared.
    // It comes after the initialiser, so in `float x = x;` the right-hand x is one from an outer
    // scope.
    declare(v);
  }

  // ---- initialisers ----------------------------------------------------------------------

  Expr* initializer(Expr* init, Variable* v) {
    if (init->kind != ExprKind::kInitList) {
      init = check(init);
      // `float a[] = b;` takes b's whole type, size included. The element types must be the same,
      // since there is no conversion from one array type to another.
      if (v->type->kind == TypeKind::kArray && v->type->array_size == 0 && init->type->kind == TypeKind::kArray &&
          init->type->element == v->type->element) {
        v->type = init->type;
      }
      return convert(init, v->type);
    }
    if (v->type->kind == TypeKind::kArray && v->type->array_size == 0) {
      // Tested before the array type is made. The limit applies to the items at the top level of
      // the list, which is the number that becomes the size.
      if (init->arg_count > kMaxArraySize) {
        return fail(init, DiagCode::kArraySize, "array '" + std::string(v->name) + "' of " +
                                                    std::to_string(init->arg_count) + " elements is larger than " +
                                                    std::to_string(kMaxArraySize));
      }
      // Counts top-level items, not components: {{1, 2}, {3, 4}} gives a `float2 t[]` two
      // elements. The minimum of 1 is for an empty list, because size 0 stands for unsized; the
      // list then has 0 items where 1 is wanted, goes through elided and is reported there as too
      // few values.
      v->type = types_.array(v->type->element, std::max<std::uint32_t>(init->arg_count, 1));
    }
    return init_list(init, v->type);
  }

  // Walks the list and the type side by side. An item that is not a list is checked and converted,
  // a nested list recurses into the matching member or element, and a list meeting a vector or
  // matrix becomes a constructor.
  Expr* init_list(Expr* list, const Type* type) {
    if (list->kind != ExprKind::kInitList) return convert(check(list), type);
    if (type->kind == TypeKind::kArray || type->kind == TypeKind::kStruct) {
      std::uint32_t want = type->kind == TypeKind::kArray
                               ? type->array_size
                               : static_cast<std::uint32_t>(type->structure->members.size());
      // A count that matches is read as one item per element, even where elision could also apply:
      // `float2 t[2] = {1, 2}` converts 1 and 2 to a float2 each. Four numbers for the same array
      // do not match and go to elided.
      if (list->arg_count != want) return elided(list, type);
      for (std::uint32_t i = 0; i < list->arg_count; ++i) {
        const Type* item = type->kind == TypeKind::kArray ? type->element
                                                          : type->structure->members[i].type;
        list->args[i] = init_list(list->args[i], item);
      }
      // Typed here and not by check, which refuses any initialiser list it meets.
      list->type = type;
      return list;
    }
    if (type->is_numeric()) {
      // {1, 2, 3} or {{1, 2}, {3, 4}} for a vector or matrix: a constructor of its leaves.
      std::vector<Expr*> leaves;
      flatten(list, &leaves);
      // A single value is converted, not constructed, so `float3 v = {w}` with a float4 w
      // truncates with a warning; a constructor would refuse it for having four components.
      if (leaves.size() == 1 && leaves[0]->kind != ExprKind::kInitList) return convert(check(leaves[0]), type);
      Expr* c = storage_.arena.make<Expr>();
      c->kind = ExprKind::kConstruct;
      c->loc = list->loc;
      c->target_type = type;
      c->arg_count = static_cast<std::uint32_t>(leaves.size());
      c->args = storage_.arena.make_array<Expr>(leaves.size());
      for (std::size_t i = 0; i < leaves.size(); ++i) c->args[i] = leaves[i];
      // The leaves have not been checked yet, as flatten only gathers them; checking the new
      // constructor checks each of them once.
      return check(c);
    }
    return fail(list, DiagCode::kBadInitializer, "an initialiser list cannot make a " + type->name());
  }

  // An initialiser list with its inner braces left out, as in C: the leaves fill the
  // members and elements in order, each vector or matrix taking as many as it has
  // components (`float2 t[3] = {1, 2, 3, 4, 5, 6}`).
  Expr* elided(Expr* list, const Type* type) {
    std::vector<Expr*> leaves;
    flatten(list, &leaves);
    // All leaves are checked up front because fill needs their component counts. From here on they
    // must not be checked again, which is why fill ends in construct_typed and not in check.
    for (Expr*& leaf : leaves) {
      leaf = check(leaf);
      if (failed(leaf)) return fail_silently(list);
    }
    std::size_t next = 0;
    Expr* built = fill(list, type, leaves, &next);
    // Success needs every leaf to be used: seven numbers for float2 t[3] fill the array but leave
    // one over, and are refused like five.
    if (built && next == leaves.size()) return built;
    int total = 0;
    for (const Expr* leaf : leaves) total += leaf->type->is_numeric() ? leaf->type->components() : 1;
    return fail(list, DiagCode::kBadInitializer,
                type->name() + " needs " + std::to_string(value_count(type)) + " values, given " +
                    std::to_string(total));
  }

  // Null when the leaves run out or do not fit.
  Expr* fill(const Expr* at, const Type* type, const std::vector<Expr*>& leaves, std::size_t* next) {
    // Builds the missing levels of braces: for float2 t[3] and six numbers it makes a list of
    // three and calls itself once per element, each call moving `next` on by two.
    if (type->kind == TypeKind::kArray || type->kind == TypeKind::kStruct) {
      std::uint32_t n = type->kind == TypeKind::kArray ? type->array_size
                                                        : static_cast<std::uint32_t>(type->structure->members.size());
      Expr* list = storage_.arena.make<Expr>();
      list->kind = ExprKind::kInitList;
      list->loc = at->loc;
      list->arg_count = n;
      list->args = storage_.arena.make_array<Expr>(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        const Type* item = type->kind == TypeKind::kArray ? type->element : type->structure->members[i].type;
        if (!(list->args[i] = fill(at, item, leaves, next))) return nullptr;
      }
      list->type = type;
      return list;
    }
    if (*next >= leaves.size()) return nullptr;
    Expr* first = leaves[*next];
    // A leaf at least as large as its slot is used alone, so a float4 given for a float3 member
    // loses its last component with a warning and does not carry over into the next slot. Values
    // that are not numbers, such as samplers, also take one slot each.
    if (!type->is_numeric() || !first->type->is_numeric() || first->type->components() >= type->components()) {
      ++*next;
      return convert(first, type);
    }
    std::size_t start = *next;
    int components = 0;
    // Takes whole leaves until the slot is full. For a float3, a float and a float2 add up to 3
    // and fit; two float2 values reach 4, and overshooting means null, not splitting a leaf across
    // two slots.
    while (*next < leaves.size() && components < type->components() && leaves[*next]->type->is_numeric()) {
      components += leaves[(*next)++]->type->components();
    }
    if (components != type->components()) return nullptr;
    Expr* c = storage_.arena.make<Expr>();
    c->kind = ExprKind::kConstruct;
    c->loc = at->loc;
    c->target_type = type;
    c->arg_count = static_cast<std::uint32_t>(*next - start);
    c->args = storage_.arena.make_array<Expr>(c->arg_count);
    for (std::uint32_t i = 0; i < c->arg_count; ++i) c->args[i] = leaves[start + i];
    return construct_typed(c);
  }

  // Depth first and left to right, so {{1, 2}, {3, 4}} gives 1, 2, 3, 4, the order in which
  // constructors and fill use them. Empty lists add nothing.
  void flatten(Expr* e, std::vector<Expr*>* out) {
    if (e->kind != ExprKind::kInitList) {
      out->push_back(e);
      return;
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) flatten(e->args[i], out);
  }

  // ---- conversions -----------------------------------------------------------------------

  Expr* make_convert(Expr* e, const Type* to) {
    Expr* c = storage_.arena.make<Expr>();
    c->kind = ExprKind::kConvert;
    c->loc = e->loc;
    c->operand[0] = e;
    c->type = to;
    return c;
  }

  // The single place where implicit conversions enter the tree. If the types already agree, the
  // same node comes back with no wrapper. Explicit casts do not pass through here, which is why
  // they give no truncation warning.
  Expr* convert(Expr* e, const Type* to) {
    if (e->type == to || failed(e) || to->kind == TypeKind::kError) return e;
    Conversion c = implicit_conversion(e->type, to);
    if (c.cost < 0) {
      error(DiagCode::kTypeMismatch, e->loc, "cannot convert " + e->type->name() + " to " + to->name());
      // The failure is put on a wrapper and e keeps its own type. The caller sees an error type
      // above it and stays quiet.
      Expr* bad = make_convert(e, types_.error_type());
      return bad;
    }
    if (c.truncates) {
      diag_->warning(DiagCode::kTruncation, e->loc,
                           "implicit truncation of " + e->type->name() + " to " + to->name());
    }
    return make_convert(e, to);
  }

  // ---- expressions -----------------------------------------------------------------------

  Expr* check(Expr* e) {
    e = check_inner(e);
    if (!e->type) e->type = types_.error_type();
    return e;
  }

  Expr* check_inner(Expr* e) {
    switch (e->kind) {
      case ExprKind::kIntLiteral: e->type = types_.scalar(Scalar::kInt); return e;
      case ExprKind::kFloatLiteral:
        e->type = types_.scalar(e->literal_suffix == 'h'   ? Scalar::kHalf
                                : e->literal_suffix == 'x' ? Scalar::kFixed : Scalar::kFloat);
        return e;
      case ExprKind::kBoolLiteral: e->type = types_.scalar(Scalar::kBool); return e;
      case ExprKind::kName: return name(e);
      case ExprKind::kUnary: return unary(e);
      case ExprKind::kBinary: return binary(e);
      case ExprKind::kAssign: return assignment(e);
      case ExprKind::kConditional: return conditional(e);
      case ExprKind::kComma:
        e->operand[0] = check(e->operand[0]);
        e->operand[1] = check(e->operand[1]);
        // The left side is checked for its mistakes alone; value and type come from the right
        // side.
        e->type = e->operand[1]->type;
        return e;
      case ExprKind::kCall: return call(e);
      case ExprKind::kConstruct: return construct(e);
      case ExprKind::kCast: return cast(e);
      // Conversion nodes are made with their type already set, so meeting one again must not wrap
      // it a second time.
      case ExprKind::kConvert: return e;
      case ExprKind::kSwizzle:
      case ExprKind::kMatrixSwizzle: return e;  // already checked (made from a kMember)
      case ExprKind::kMember: return member(e);
      case ExprKind::kIndex: return index(e);
      case ExprKind::kInitList:
        // Lists that initialise a declaration are taken apart by initializer and init_list and do
        // not get here; one used elsewhere, such as a call's argument, does.
        return fail(e, DiagCode::kBadInitializer, "an initialiser list may only initialise a declaration");
    }
    return e;
  }

  Expr* name(Expr* e) {
    Variable* v = lookup(e->name);
    if (!v) {
      // Variables are looked up first, so a variable may share a function's name. Only when there
      // is none does a function's or library function's name earn this more precise message.
      if (functions_.count(e->name) || find_intrinsic(e->name) != Intrinsic::kNone) {
        return fail(e, DiagCode::kNotAFunction, "function '" + std::string(e->name) + "' used without a call");
      }
      return fail(e, DiagCode::kUndeclared, "undeclared identifier '" + std::string(e->name) + "'");
    }
    e->variable = v;
    e->type = v->type;
    // A uniform is the program's own copy once the program starts: assigning it changes
    // that copy, never the application's value.
    e->is_lvalue = !v->is_const;
    // Recorded per function, so find_entry can merge the lists of just the reached functions; a
    // uniform used only by an unreached helper stays out of the set given to the interface.
    // Repeats are left in and disappear when the lists go into a set.
    if (current_ && v->storage == Storage::kGlobalUniform) used_[current_].push_back(v);
    // Entry parameters that are uniform without saying so (samplers) count as read too.
    if (current_ && v->storage == Storage::kParameter &&
        (v->is_uniform || v->type->kind == TypeKind::kSampler ||
         (v->type->kind == TypeKind::kArray && v->type->element->kind == TypeKind::kSampler)))
      used_[current_].push_back(v);
    return e;
  }

  Expr* unary(Expr* e) {
    Expr* a = e->operand[0] = check(e->operand[0]);
    if (failed(a)) return fail_silently(e);
    // Turns away structs, arrays and samplers before the cases below, which assume a scalar kind
    // and a component count.
    if (!a->type->is_numeric()) {
      return fail(e, DiagCode::kTypeMismatch, std::string("operator ") + op_spelling(e->op) +
                                                  " needs a number, given " + a->type->name());
    }
    switch (e->op) {
      case Op::kNot:
        // Keeps the shape, so ! on a float3 gives a bool3, one answer per component.
        e->operand[0] = convert(a, types_.with_scalar(a->type, Scalar::kBool));
        e->type = e->operand[0]->type;
        return e;
      case Op::kBitNot:
        // Relies on bool and int coming first in Scalar's order: anything after int is refused,
        // and a bool operand is turned into an int.
        if (a->type->scalar > Scalar::kInt) {
          return fail(e, DiagCode::kTypeMismatch, "operator ~ needs integers, given " + a->type->name());
        }
        e->operand[0] = convert(a, types_.with_scalar(a->type, Scalar::kInt));
        e->type = e->operand[0]->type;
        return e;
      case Op::kPreInc: case Op::kPreDec: case Op::kPostInc: case Op::kPostDec:
        // The operand is both read and written, so it must be assignable. It is also left without
        // a conversion node, as a converted copy could not be stored to.
        if (!a->is_lvalue) return fail(e, DiagCode::kNotLvalue, "operand of ++/-- must be assignable");
        if (a->type->scalar == Scalar::kBool) {
          return fail(e, DiagCode::kTypeMismatch, "++/-- cannot apply to bool");
        }
        e->type = a->type;
        return e;
      default:
        // Arithmetic on a bool is done on ints, so minus on a bool3 gives an int3. Other operands
        // keep their type.
        if (a->type->scalar == Scalar::kBool) {
          e->operand[0] = convert(a, types_.with_scalar(a->type, Scalar::kInt));
        }
        e->type = e->operand[0]->type;
        return e;
    }
  }

  // For nodes whose cause has already been reported further down: marks the error and adds no
  // message.
  Expr* fail_silently(Expr* e) {
    e->type = types_.error_type();
    return e;
  }

  // The per-component type two operands meet at, or null (with a diagnostic).
  const Type* common_type(Expr* e, const Type* a, const Type* b, Scalar min_scalar) {
    if (!a->is_numeric() || !b->is_numeric()) {
      error(DiagCode::kTypeMismatch, e->loc, std::string("operator ") + op_spelling(e->op) +
                                                 " cannot combine " + a->name() + " and " + b->name());
      return nullptr;
    }
    // The kind latest in Scalar's order wins, with min_scalar as a floor: int with float meets at
    // float.
    Scalar s = std::max({a->scalar, b->scalar, min_scalar});
    const Type* shape;
    // Two one-component operands give a one-component vector if either is a vector, and a plain
    // scalar otherwise.
    if (is_scalar_like(a) && is_scalar_like(b)) {
      shape = a->kind == TypeKind::kVector || b->kind == TypeKind::kVector ? types_.vector(s, 1)
                                                                          : types_.scalar(s);
    } else if (is_scalar_like(a)) {
      shape = b;
    } else if (is_scalar_like(b)) {
      shape = a;
    } else if (a->kind == TypeKind::kVector && b->kind == TypeKind::kVector) {
      // The shorter vector sets the size: float4 + float3 is computed as float3, and converting
      // the float4 operand then gives the truncation warning.
      shape = a->cols <= b->cols ? a : b;
    } else if (a->kind == TypeKind::kMatrix && b->kind == TypeKind::kMatrix) {
      // The smaller size is taken in each dimension separately, so float4x3 and float3x4 meet at
      // float3x3 and both operands are truncated.
      shape = types_.matrix(s, std::min(a->rows, b->rows), std::min(a->cols, b->cols));
    } else {
      error(DiagCode::kTypeMismatch, e->loc, std::string("operator ") + op_spelling(e->op) +
                                                 " cannot combine " + a->name() + " and " + b->name() +
                                                 " (use mul() for matrix products)");
      return nullptr;
    }
    // The shape may come straight from one operand and still carry that operand's scalar kind. For
    // an int3 and a float, the shape is int3 and s is float, giving float3.
    return types_.with_scalar(shape, s);
  }

  Expr* binary(Expr* e) {
    Expr* a = e->operand[0] = check(e->operand[0]);
    Expr* b = e->operand[1] = check(e->operand[1]);
    if (failed(a) || failed(b)) return fail_silently(e);
    return binary_typed(e);
  }

  // The part of binary that works on operands already checked. Compound assignment calls it
  // directly so that its operands are not checked a second time.
  Expr* binary_typed(Expr* e) {
    Expr* a = e->operand[0];
    Expr* b = e->operand[1];
    bool logical = e->op == Op::kAnd || e->op == Op::kOr;
    // Needs the comparison operators to stand together in Op, from kLt to kNe; an operator
    // inserted between them would be given a bool result.
    bool compare = e->op >= Op::kLt && e->op <= Op::kNe;
    bool bitwise = e->op == Op::kBitAnd || e->op == Op::kBitOr || e->op == Op::kBitXor ||
                   e->op == Op::kShl || e->op == Op::kShr;
    const Type* t = common_type(e, a->type, b->type, Scalar::kBool);
    if (!t) return fail_silently(e);
    // Both operands become bool at their common shape, so && on two float3 values works per
    // component and gives a bool3.
    if (logical) {
      t = types_.with_scalar(t, Scalar::kBool);
    } else if (bitwise) {
      if (t->scalar > Scalar::kInt) {
        return fail(e, DiagCode::kTypeMismatch, std::string("operator ") + op_spelling(e->op) +
                                                    " needs integers, given " + a->type->name() +
                                                    " and " + b->type->name());
      }
      t = types_.with_scalar(t, Scalar::kInt);
    } else if (!compare && t->scalar == Scalar::kBool) {
      t = types_.with_scalar(t, Scalar::kInt);  // arithmetic on bools counts 0 and 1
    }
    e->operand[0] = convert(a, t);
    e->operand[1] = convert(b, t);
    // Operands are compared at their common type and only the result turns bool: an int3 against a
    // float compares as float3 and yields a bool3.
    e->type = compare ? types_.with_scalar(t, Scalar::kBool) : t;
    return e;
  }

  Expr* assignment(Expr* e) {
    Expr* lhs = e->operand[0] = check(e->operand[0]);
    Expr* rhs = e->operand[1] = check(e->operand[1]);
    if (failed(lhs) || failed(rhs)) return fail_silently(e);
    if (!lhs->is_lvalue) {
      return fail(e, DiagCode::kNotLvalue, not_assignable(lhs));
    }
    // After this, operand 1 holds the whole of (lhs op rhs) while e->op still names the operator,
    // and the lhs node is shared by both sides. For an int i, `i += 1.5` adds as floats and the
    // convert below turns the sum back into an int.
    if (e->op != Op::kNone) {
      // lhs op= rhs stores (lhs op rhs) converted back to the lhs type.
      Expr* value = storage_.arena.make<Expr>();
      value->kind = ExprKind::kBinary;
      value->op = e->op;
      value->loc = e->loc;
      value->operand[0] = lhs;
      value->operand[1] = rhs;
      value = binary_typed(value);
      if (failed(value)) return fail_silently(e);
      rhs = value;
    }
    e->operand[1] = convert(rhs, lhs->type);
    e->type = lhs->type;
    // Follows members and indices down to the variable being written. If that is a global uniform
    // sampler, the assignment is noted along with its function; find_entry changes the variable's
    // storage only if that function counts.
    if (lhs->type->kind == TypeKind::kSampler) {
      const Expr* root = lhs;
      while (root->kind != ExprKind::kName && root->operand[0]) root = root->operand[0];
      if (root->kind == ExprKind::kName && root->variable && root->variable->storage == Storage::kGlobalUniform)
        assigned_global_samplers_.push_back({current_, root->variable});
    }
    return e;
  }

  // Called for a left side already known not to be assignable, to choose the message. It walks
  // from the outside in and stops at the first cause it can name.
  std::string not_assignable(const Expr* lhs) {
    const Expr* root = lhs;
    while (root->kind == ExprKind::kSwizzle || root->kind == ExprKind::kMatrixSwizzle ||
           root->kind == ExprKind::kMember || root->kind == ExprKind::kIndex) {
      // If what is under the swizzle could be assigned, only a repeated component can have taken
      // that away, as in `v.xx`. For a const c, `c.x` has a base that is not assignable either, so
      // the walk goes on to the name and reports the const.
      if ((root->kind == ExprKind::kSwizzle || root->kind == ExprKind::kMatrixSwizzle) &&
          root->operand[0]->is_lvalue) {
        return "a swizzle that repeats a component cannot be assigned";
      }
      root = root->operand[0];
    }
    if (root->kind == ExprKind::kName && root->variable) {
      const Variable* v = root->variable;
      if (v->is_const) return "const '" + std::string(v->name) + "' cannot be assigned";
    }
    return "the left side of the assignment cannot be assigned";
  }

  Expr* conditional(Expr* e) {
    Expr* c = e->operand[0] = check(e->operand[0]);
    Expr* a = e->operand[1] = check(e->operand[1]);
    Expr* b = e->operand[2] = check(e->operand[2]);
    if (failed(c) || failed(a) || failed(b)) return fail_silently(e);
    const Type* t;
    // Identical types are taken as they are, which lets structs and other types that are not
    // numeric be chosen between. Different types must be numbers and meet by the same rules as for
    // operators.
    if (a->type == b->type) {
      t = a->type;
    } else {
      t = common_type(e, a->type, b->type, Scalar::kBool);
      if (!t) return fail_silently(e);
    }
    if (!c->type->is_numeric()) {
      return fail(e, DiagCode::kTypeMismatch, "the condition of ?: must be a number, given " + c->type->name());
    }
    // A vector condition picks per component.
    const Type* ct = is_scalar_like(c->type) ? types_.scalar(Scalar::kBool)
                                             : types_.with_scalar(c->type, Scalar::kBool);
    // With a vector condition the choices must have as many components as it does, or be scalars,
    // which spread: a bool3 choosing between 1.0 and 0.0 gives a float3. A float2 choice under a
    // bool3 is refused.
    if (!is_scalar_like(c->type) && t->is_numeric() && c->type->components() != t->components()) {
      if (is_scalar_like(t)) {
        t = types_.with_scalar(c->type, t->scalar);
      } else {
        return fail(e, DiagCode::kTypeMismatch, "a " + c->type->name() + " condition cannot choose between " +
                                                    t->name() + " values");
      }
    }
    e->operand[0] = convert(c, ct);
    e->operand[1] = convert(a, t);
    e->operand[2] = convert(b, t);
    e->type = t;
    return e;
  }

  // The node stays a cast with its operand unconverted and only gains its type, so no conversion
  // node is added and a truncating cast gives no warning.
  Expr* cast(Expr* e) {
    Expr* a = e->operand[0] = check(e->operand[0]);
    if (failed(a)) return fail_silently(e);
    const Type* to = e->target_type;
    if (!cast_allowed(a->type, to)) {
      return fail(e, DiagCode::kTypeMismatch, "cannot cast " + a->type->name() + " to " + to->name());
    }
    e->type = to;
    return e;
  }

  Expr* construct(Expr* e) {
    bool bad = false;
    // Checks all arguments before giving up, so that mistakes in several of them are reported in
    // one run.
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      e->args[i] = check(e->args[i]);
      bad |= failed(e->args[i]);
    }
    if (bad) return fail_silently(e);
    return construct_typed(e);
  }

  // A constructor over checked arguments. Structs and arrays take one argument per
  // member or element; a matrix built from one larger matrix is its upper-left part.
  Expr* construct_typed(Expr* e) {
    const Type* t = e->target_type;
    if (t->kind == TypeKind::kStruct || t->kind == TypeKind::kArray) return aggregate(e, t);
    if (!t->is_numeric()) {
      return fail(e, DiagCode::kBadConstructor, "cannot construct a " + t->name());
    }
    // float3x3(m) for a float4x4 m would fail the count below with 16 components against 9. It
    // becomes a cast instead, which also avoids the warning an implicit truncation would give.
    if (e->arg_count == 1 && t->kind == TypeKind::kMatrix && e->args[0]->type->kind == TypeKind::kMatrix &&
        e->args[0]->type != t && e->args[0]->type->rows >= t->rows && e->args[0]->type->cols >= t->cols) {
      Expr* c = make_convert(e->args[0], t);
      c->kind = ExprKind::kCast;
      c->target_type = t;
      return c;
    }
    int components = 0;
    bool bad = false;
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      Expr* a = e->args[i];
      if (!a->type->is_numeric()) {
        error(DiagCode::kBadConstructor, a->loc, "a " + a->type->name() + " cannot build a " + t->name());
        bad = true;
        continue;
      }
      components += a->type->components();
    }
    if (bad) return fail_silently(e);
    // One scalar fills all components, as in float4(0).
    bool broadcast = e->arg_count == 1 && components == 1;
    // Otherwise the components must add up exactly: float4(v3, 1) has 3 + 1 = 4, and float3(v4) is
    // refused even though assigning v4 to a float3 would merely warn.
    if (components != t->components() && !broadcast) {
      return fail(e, DiagCode::kBadConstructor,
                  t->name() + " needs " + std::to_string(t->components()) + " components, given " +
                      std::to_string(components));
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      // Changes only the scalar kind and leaves each argument's shape, so an int2 inside a float4
      // constructor becomes a float2.
      e->args[i] = convert(e->args[i], types_.with_scalar(e->args[i]->type, t->scalar));
    }
    e->type = t;
    return e;
  }

  Expr* aggregate(Expr* e, const Type* t) {
    std::uint32_t want = t->kind == TypeKind::kArray ? t->array_size
                                                     : static_cast<std::uint32_t>(t->structure->members.size());
    // Building a type from one value of that same type is just that value. This comes before the
    // count test, which would refuse it for any type with more than one member.
    if (e->arg_count == 1 && e->args[0]->type == t) return e->args[0];
    if (e->arg_count != want) {
      return fail(e, DiagCode::kBadConstructor, t->name() + " needs " + std::to_string(want) + " values, given " +
                                                    std::to_string(e->arg_count));
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      const Type* item = t->kind == TypeKind::kArray ? t->element : t->structure->members[i].type;
      e->args[i] = convert(e->args[i], item);
    }
    e->type = t;
    return e;
  }

  Expr* member(Expr* e) {
    Expr* base = e->operand[0] = check(e->operand[0]);
    if (failed(base)) return fail_silently(e);
    const Type* t = base->type;
    std::string_view n = e->name;
    if (t->kind == TypeKind::kStruct) {
      int i = t->structure->find(n);
      if (i < 0) {
        return fail(e, DiagCode::kNoMember, "'" + std::string(n) + "' is not a member of " + t->name());
      }
      e->member_index = i;
      e->type = t->structure->members[static_cast<std::size_t>(i)].type;
      // A member can be assigned exactly when the value holding it can, so a const struct protects
      // its members too.
      e->is_lvalue = base->is_lvalue;
      return e;
    }
    if (t->kind == TypeKind::kMatrix) return matrix_swizzle(e, base, n);
    if (t->kind == TypeKind::kScalar || t->kind == TypeKind::kVector) return swizzle(e, base, n);
    return fail(e, DiagCode::kNoMember, "a " + t->name() + " has no member '" + std::string(n) + "'");
  }

  // Turns the member node into a swizzle in place, storing each letter as a component number from
  // 0 to 3. A scalar counts as having one component, so f.xxx is valid and gives a float3.
  Expr* swizzle(Expr* e, Expr* base, std::string_view n) {
    static const char kXyzw[] = "xyzw";
    static const char kRgba[] = "rgba";
    int size = base->type->kind == TypeKind::kScalar ? 1 : base->type->cols;
    if (n.empty() || n.size() > 4) {
      return fail(e, DiagCode::kBadSwizzle, "invalid swizzle '." + std::string(n) + "'");
    }
    // The first letter picks the alphabet for all the others, so `.xg` fails at the g, and the
    // message says the two sets cannot mix.
    const char* set = std::string_view(kXyzw).find(n[0]) != std::string_view::npos ? kXyzw : kRgba;
    bool repeats = false;
    for (std::size_t i = 0; i < n.size(); ++i) {
      const char* p = std::char_traits<char>::find(set, 4, n[i]);
      // Applies only when all the letters are from stpq; the hint translates them by position, so
      // `.st` suggests `.xy`.
      if (!p && n.find_first_not_of("stpq") == std::string_view::npos) {
        std::string meant(n);
        for (char& c : meant) c = "xyzw"[std::string_view("stpq").find(c)];
        return fail(e, DiagCode::kBadSwizzle,
                    "invalid swizzle '." + std::string(n) + "' on " + base->type->name() +
                        ": GLSL's stpq letters are not Cg's; a swizzle takes xyzw or rgba ('." + meant + "')");
      }
      if (!p) {
        return fail(e, DiagCode::kBadSwizzle,
                    "invalid swizzle '." + std::string(n) + "' on " + base->type->name() +
                        (std::string_view("xyzwrgba").find(n[i]) != std::string_view::npos
                             ? " (xyzw and rgba cannot mix)" : ""));
      }
      int c = static_cast<int>(p - set);
      if (c >= size) {
        return fail(e, DiagCode::kBadSwizzle, "swizzle '." + std::string(n) + "' reads component " +
                                                  std::string(1, n[i]) + " of a " + base->type->name());
      }
      for (std::size_t j = 0; j < i; ++j) repeats |= e->swizzle[j] == c;
      e->swizzle[i] = static_cast<std::uint8_t>(c);
    }
    e->kind = ExprKind::kSwizzle;
    e->swizzle_count = static_cast<std::uint8_t>(n.size());
    Scalar s = base->type->scalar;
    // A single letter gives a plain scalar and not a one-component vector, so v.x has the type
    // float itself and matches a float parameter at cost 0.
    e->type = n.size() == 1 ? types_.scalar(s) : types_.vector(s, static_cast<int>(n.size()));
    e->is_lvalue = base->is_lvalue && !repeats;
    return e;
  }

  // ._m00_m11 (0-based) or ._11_22 (1-based), up to four elements.
  Expr* matrix_swizzle(Expr* e, Expr* base, std::string_view n) {
    const Type* t = base->type;
    int count = 0;
    bool repeats = false;
    std::size_t i = 0;
    while (i < n.size()) {
      // Decided anew for each element, so the two notations may be mixed in one swizzle. The
      // digits begin after "_m" or after "_" accordingly.
      bool zero_based = n.compare(i, 2, "_m") == 0;
      std::size_t digits = i + (zero_based ? 2 : 1);
      // The length test must come before the digit tests, as it keeps them from reading past the
      // end of the name. A fifth element is refused by the count.
      if (n[i] != '_' || digits + 2 > n.size() || count == 4 ||
          !std::isdigit(static_cast<unsigned char>(n[digits])) ||
          !std::isdigit(static_cast<unsigned char>(n[digits + 1]))) {
        return fail(e, DiagCode::kBadSwizzle, "invalid matrix swizzle '." + std::string(n) + "'");
      }
      int r = n[digits] - '0' - (zero_based ? 0 : 1);
      int c = n[digits + 1] - '0' - (zero_based ? 0 : 1);
      // The negative tests catch a zero in the 1-based form: `_10` gives column -1. On a float4x4,
      // `_44` is row 3, column 3, the last element.
      if (r < 0 || c < 0 || r >= t->rows || c >= t->cols) {
        return fail(e, DiagCode::kBadSwizzle, "matrix swizzle '." + std::string(n) +
                                                  "' is outside a " + t->name());
      }
      // Packs row and column into one number: `_m12` and `_23` both give 1 * 4 + 2 = 6, so the
      // repeat test sees them as the same element even when they are spelled differently.
      std::uint8_t code = static_cast<std::uint8_t>(r * 4 + c);
      for (int j = 0; j < count; ++j) repeats |= e->swizzle[j] == code;
      e->swizzle[count++] = code;
      i = digits + 2;
    }
    if (count == 0) return fail(e, DiagCode::kBadSwizzle, "invalid matrix swizzle '." + std::string(n) + "'");
    e->kind = ExprKind::kMatrixSwizzle;
    e->swizzle_count = static_cast<std::uint8_t>(count);
    e->type = count == 1 ? types_.scalar(t->scalar) : types_.vector(t->scalar, count);
    e->is_lvalue = base->is_lvalue && !repeats;
    return e;
  }

  Expr* index(Expr* e) {
    Expr* base = e->operand[0] = check(e->operand[0]);
    Expr* i = e->operand[1] = check(e->operand[1]);
    if (failed(base) || failed(i)) return fail_silently(e);
    if (!is_scalar_like(i->type)) {
      return fail(e, DiagCode::kBadIndex, "an index must be a scalar, given " + i->type->name());
    }
    const Type* t = base->type;
    std::int64_t limit;
    if (t->kind == TypeKind::kArray) {
      e->type = t->element;
      // An unsized parameter's bound is its argument's, checked when the call is lowered.
      limit = t->array_size == 0 ? std::numeric_limits<std::int64_t>::max() : t->array_size;
    } else if (t->kind == TypeKind::kVector) {
      e->type = types_.scalar(t->scalar);
      limit = t->cols;
    } else if (t->kind == TypeKind::kMatrix) {
      // Indexing a matrix gives a row: for a float3x4 the result is a float4, and the index must
      // be below 3.
      e->type = types_.vector(t->scalar, t->cols);
      limit = t->rows;
    } else {
      return fail(e, DiagCode::kBadIndex, "a " + t->name() + " cannot be indexed");
    }
    e->operand[1] = convert(i, types_.scalar(Scalar::kInt));
    // Looks at i itself and not at operand 1, which may by now be a conversion around it. Only an
    // index that is a literal is tested here; a computed one gets no bounds check at this point.
    if (i->kind == ExprKind::kIntLiteral && (i->int_value < 0 || i->int_value >= limit)) {
      return fail(e, DiagCode::kBadIndex, "index " + std::to_string(i->int_value) + " is outside " +
                                              t->name());
    }
    e->is_lvalue = base->is_lvalue;
    return e;
  }

  // ---- calls -----------------------------------------------------------------------------

  std::string argument_list(const Expr* e) {
    std::string s = "(";
    for (std::uint32_t i = 0; i < e->arg_count; ++i) s += (i ? ", " : "") + e->args[i]->type->name();
    return s + ")";
  }

  // Arguments are checked first, as overloads are chosen by their types. The shader's own
  // functions are tried before the library, and a name found in neither gets the most specific
  // message that applies.
  Expr* call(Expr* e) {
    bool bad = false;
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      e->args[i] = check(e->args[i]);
      bad |= failed(e->args[i]);
    }
    if (bad) return fail_silently(e);
    // A variable hides nothing here if a function has the same name; the call is refused only when
    // the variable is all there is.
    if (lookup(e->name) && !functions_.count(e->name)) {
      return fail(e, DiagCode::kNotAFunction, "'" + std::string(e->name) + "' is not a function");
    }
    auto it = functions_.find(e->name);
    if (it != functions_.end()) {
      Function* best = nullptr;
      int best_cost = -1;
      bool ambiguous = false;
      for (Function* f : it->second) {
        if (f->definition == nullptr && !f->body) {
          // A prototype stands for its definition when there is one; alone it can still
          // be called (the missing body is reported below).
          bool has_definition = false;
          for (Function* d : it->second) has_definition |= d->body && same_signature(d, f);
          if (has_definition) continue;
        }
        int cost = overload_cost(f, e);
        if (cost < 0) continue;
        // A cheaper overload clears an earlier tie: costs of 5, 5 and 1 pick the third without
        // complaint. With f(float) and f(float3), an int argument costs 1 and 5 and picks the
        // first.
        if (best_cost < 0 || cost < best_cost) {
          best = f;
          best_cost = cost;
          ambiguous = false;
        } else if (cost == best_cost) {
          ambiguous = true;
        }
      }
      if (best && ambiguous) {
        return fail(e, DiagCode::kAmbiguous,
                    "call to '" + std::string(e->name) + argument_list(e) + "' is ambiguous");
      }
      if (best) return bind_user_call(e, best);
      // If none of the shader's overloads fits but the library has the name, the call goes on to
      // the library. Adding an overload of a library function for one type thus leaves the others
      // callable.
      if (find_intrinsic(e->name) == Intrinsic::kNone) {
        return fail(e, DiagCode::kNoOverload, "no overload of '" + std::string(e->name) +
                                                  "' takes " + argument_list(e));
      }
    }
    if (e->name == "emitVertex" || e->name == "restartStrip") {
      // A geometry program's output; whether it matters depends on the entry reaching it.
      profile_errors_.push_back({current_, e->loc, "'" + std::string(e->name) + "' belongs to geometry programs, which the " +
                                                      profile_name(program_.profile) + " profile does not run"});
      // Typed as void so that checking of the rest of the body goes on; the recorded error counts
      // only if the entry reaches this function.
      e->type = types_.void_type();
      return e;
    }
    Intrinsic id = find_intrinsic(e->name);
    if (id == Intrinsic::kNone && later_profiles_function(e->name)) {
      return fail(e, DiagCode::kProfileLimit, "'" + std::string(e->name) + "' is not available in the " +
                                                   profile_name(program_.profile) + " profile");
    }
    if (id == Intrinsic::kNone) {
      return fail(e, DiagCode::kUndeclared,
                  "undeclared function '" + std::string(e->name) + "'" + function_spelling_hint(e->name));
    }
    const Type* arg_types[4];
    // Must come before the copy below: arg_types has four slots, as do the parameters of an
    // IntrinsicSignature.
    if (e->arg_count > 4) {
      return fail(e, DiagCode::kNoOverload, "no overload of '" + std::string(e->name) + "' takes " +
                                                std::to_string(e->arg_count) + " arguments");
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) arg_types[i] = e->args[i]->type;
    IntrinsicSignature sig;
    std::string why;
    if (!resolve_intrinsic(id, arg_types, static_cast<int>(e->arg_count), types_, program_.profile,
                           &sig, &why)) {
      // Sorts refusals by their wording. A reason that mentions a vertex program, "_2_0" or "
      // profile" is a limit of the profile and is deferred; any other is an error at once.
      // Rewording the reasons given by resolve_intrinsic can therefore change when, or whether, an
      // error appears.
      bool profile = why.find("vertex program") != std::string::npos ||
                     why.find("_2_0") != std::string::npos || why.find(" profile") != std::string::npos;
      if (profile) {
        // Whether it matters depends on the entry reaching it; decided with the entry.
        profile_errors_.push_back({current_, e->loc, why});
        e->intrinsic = id;
        // If a result type was filled in despite the refusal, the call keeps it so that the code
        // around it is still checked; without one the node fails quietly, its reason already being
        // recorded.
        e->type = sig.result ? sig.result : types_.error_type();
        if (!sig.result) return fail_silently(e);
        return e;
      }
      return fail(e, DiagCode::kNoOverload, why);
    }
    // May differ from the id looked up, as for a texture lookup given derivatives. The tests below
    // go on using the original id.
    e->intrinsic = sig.id;
    e->mul_form = sig.mul_form;
    if (id == Intrinsic::kMod || e->name != intrinsic_name(id)) {
      diag_->warning(DiagCode::kPortability, e->loc, glsl_spelling_note(e->name, id));
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      if (intrinsic_param_is_out(id, static_cast<int>(i))) {
        // Written arguments get no conversion, since the result would be stored into a temporary.
        // They must be assignable and have exactly the parameter's type.
        if (!e->args[i]->is_lvalue) {
          return fail(e, DiagCode::kNotLvalue, "argument " + std::to_string(i + 1) + " of " +
                                                   intrinsic_name(id) + " is written and must be assignable");
        }
        if (e->args[i]->type != sig.params[i]) {
          return fail(e, DiagCode::kTypeMismatch,
                      "argument " + std::to_string(i + 1) + " of " + intrinsic_name(id) + " must be a " +
                          sig.params[i]->name() + ", given " + e->args[i]->type->name());
        }
        continue;
      }
      e->args[i] = convert(e->args[i], sig.params[i]);
    }
    e->type = sig.result;
    return e;
  }

  // The sum of the arguments' conversion costs, or -1 if the function cannot take them. For
  // f(float3, float), the arguments (float3, int) cost 0 + 1 = 1 and (float, float) cost 4 + 0 =
  // 4.
  int overload_cost(const Function* f, const Expr* e) {
    if (f->param_count < e->arg_count) return -1;
    // Trailing parameters with defaults may be left out.
    for (std::uint32_t i = e->arg_count; i < f->param_count; ++i)
      if (!f->params[i]->initializer) return -1;
    int total = 0;
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      const Variable* p = f->params[i];
      const Type* a = e->args[i]->type;
      if (takes_any_size(p->type, a)) continue;
      // Parameters that are written back need the exact type and add nothing. Whether the argument
      // can be assigned is left to bind_user_call, so that mistake gets its own message and not
      // "no overload".
      if (p->direction != Direction::kIn) {
        if (a != p->type) return -1;
        continue;
      }
      Conversion c = implicit_conversion(a, p->type);
      if (c.cost < 0) return -1;
      total += c.cost;
    }
    return total;
  }

  // An unsized array parameter (`float2 p[]`) takes an array of its element of any size;
  // each call's argument keeps its own size, which lowering reads from the value.
  static bool takes_any_size(const Type* param, const Type* arg) {
    return param->kind == TypeKind::kArray && param->array_size == 0 && arg->kind == TypeKind::kArray &&
           arg->element == param->element;
  }

  Expr* bind_user_call(Expr* e, Function* f) {
    // The call is bound to a body where one is known; if there is none, the prototype itself is
    // kept and reachable reports it as never defined.
    Function* target = f->body ? f : (f->definition ? f->definition : f);
    e->function = target;
    if (e->arg_count < f->param_count) {
      // A new array is needed because the old one has room only for the arguments written. The
      // missing ones are filled with the parameters' default expressions, and calls that omit the
      // same argument share that node.
      Expr** args = storage_.arena.make_array<Expr>(f->param_count);
      for (std::uint32_t i = 0; i < f->param_count; ++i) {
        args[i] = i < e->arg_count ? e->args[i] : f->params[i]->initializer;
        // A default without a type has not been checked yet. That happens when a call stands above
        // the function it names: overloads are gathered early, but defaults are checked as the
        // walk reaches each declaration.
        if (!args[i]->type) {
          return fail(e, DiagCode::kNoOverload, "the default of parameter '" + std::string(f->params[i]->name) +
                                                    "' of '" + std::string(f->name) + "' is used before it is declared");
        }
      }
      e->args = args;
      e->arg_count = f->param_count;
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) {
      const Variable* p = f->params[i];
      if (p->direction != Direction::kIn) {
        if (!e->args[i]->is_lvalue) {
          return fail(e, DiagCode::kNotLvalue, "argument " + std::to_string(i + 1) + " of '" +
                                                   std::string(f->name) + "' is an out parameter and must be assignable");
        }
        continue;
      }
      if (!takes_any_size(p->type, e->args[i]->type)) e->args[i] = convert(e->args[i], p->type);
    }
    e->type = f->return_type;
    // Records one edge of the call graph with its place, for reachable to follow. Calls in global
    // initialisers have no current function and add no edge.
    if (current_) calls_[current_].push_back({target, e->loc});
    return e;
  }

  // ---- the entry -------------------------------------------------------------------------

  void find_entry(std::string_view entry) {
    Function* found = nullptr;
    auto it = functions_.find(entry);
    if (it != functions_.end()) {
      for (Function* f : it->second) {
        // Prototypes are passed over, so an entry with a prototype and one definition is not taken
        // for an overloaded one.
        if (!f->body) continue;
        if (found) {
          error(DiagCode::kNoEntry, f->loc, "entry function '" + std::string(entry) + "' is overloaded");
          return;
        }
        found = f;
      }
    }
    if (!found) {
      report_function_diagnostics(nullptr);
      error(DiagCode::kNoEntry, SourceLoc{0, 0, 0},
            "entry function '" + std::string(entry) + "' not found");
      return;
    }
    program_.entry = found;
    std::vector<Function*> reached = reachable(found);
    std::unordered_set<const Function*> reached_set(reached.begin(), reached.end());
    for (Function* f : reached) f->reached = true;
    report_function_diagnostics(&reached_set);
    // Errors in reached bodies, and those reachable itself reported, stop the run here; profile
    // limits and discards are not looked at until the bodies are sound.
    if (diagnostics_.has_errors()) return;
    for (const auto& pe : profile_errors_) {
      // A record without a function comes from a global initialiser, which belongs to the program
      // whatever the entry calls.
      if (reached_set.count(pe.function) || !pe.function) {
        error(DiagCode::kProfileLimit, pe.loc, pe.message);
      } else {
        // A geometry program's own error is at its name, and names it already.
        bool at_its_name = pe.loc.line == pe.function->loc.line && pe.loc.column == pe.function->loc.column &&
                           pe.loc.file == pe.function->loc.file;
        diagnostics_.warning(DiagCode::kProfileLimit, pe.loc,
                             pe.message + (at_its_name ? std::string(" (the entry does not call it)")
                                                       : " (in '" + std::string(pe.function->name) +
                                                             "', which the entry does not call)"));
      }
    }
    for (const auto& d : discard_in_vertex_) {
      if (reached_set.count(d.function)) {
        error(DiagCode::kBadStatement, d.loc, "discard is only allowed in a pixel program");
      }
    }
    // A geometry program's inputs (AttribArray) are nothing this profile's entry can take.
    for (Function* f : reached)
      if (f->is_geometry) return;
    // A global sampler the entry assigns is the program's own name for the samplers it is
    // given, not a parameter of its own: it takes no unit, and a read before the first
    // assignment is refused when the program is lowered.
    for (const auto& [f, v] : assigned_global_samplers_)
      if (!f || reached_set.count(f)) v->storage = Storage::kStaticGlobal;
    // Merges the uses of the reached functions, removing repeats. The storage change above comes
    // first, so that the interface step is given a program in which assigned samplers are already
    // statics.
    std::unordered_set<const Variable*> used;
    for (Function* f : reached) used.insert(used_[f].begin(), used_[f].end());
    flatten_entry_interface(program_, used, diagnostics_);
  }

  // Functions the entry can reach, refusing recursion and over-deep call chains.
  std::vector<Function*> reachable(Function* entry) {
    std::vector<Function*> order;
    std::unordered_map<Function*, int> state;  // 1 on the stack, 2 done
    std::vector<Function*> stack;
    std::function<void(Function*, SourceLoc)> visit = [&](Function* f, SourceLoc at) {
      // This reference must survive the recursive calls below, which add entries to the map. It
      // does, because an unordered_map keeps references to its elements valid when it grows.
      int& s = state[f];
      if (s == 2) return;
      if (s == 1) {
        std::string chain;
        bool on = false;
        for (Function* g : stack) {
          // Leaves out the callers that lead to the cycle but are not in it: with main, a and b on
          // the stack and b calling a, the message reads "a -> b -> a".
          on |= g == f;
          if (on) chain += std::string(g->name) + " -> ";
        }
        error(DiagCode::kRecursion, at, "recursive call: " + chain + std::string(f->name) +
                                            " (functions are inlined, so recursion is not allowed)");
        return;
      }
      // The stack includes the entry. The function is left unmarked, so another, shorter chain may
      // still reach it and list it.
      if (stack.size() >= static_cast<std::size_t>(kMaxCallDepth)) {
        error(DiagCode::kRecursion, at, "calls nested more than " + std::to_string(kMaxCallDepth) + " deep");
        return;
      }
      if (!f->body) {
        error(DiagCode::kUndeclared, at, "function '" + std::string(f->name) + "' is declared but never defined");
        // Marked as done so that a function called from many places without a body is reported
        // once.
        s = 2;
        return;
      }
      s = 1;
      stack.push_back(f);
      for (const auto& [callee, loc] : calls_[f]) {
        visit(callee, loc);
        // Stops following this function's further calls once more than 50 errors have piled up,
        // which bounds the messages a badly tangled call graph can produce.
        if (diagnostics_.error_count() > 50) break;
      }
      stack.pop_back();
      s = 2;
      order.push_back(f);
    };
    visit(entry, entry->loc);
    return order;
  }

  // A finding held back until find_entry knows what is reached. The function is null when it was
  // found outside any function.
  struct DeferredError {
    Function* function;
    SourceLoc loc;
    std::string message;
  };
  struct DeferredDiscard {
    Function* function;
    SourceLoc loc;
  };

  Program& program_;
  ProgramStorage& storage_;
  TypeTable& types_;
  DiagnosticList& diagnostics_;
  DiagnosticList* diag_;  // the current function's own list while checking its body
  std::vector<std::pair<const Function*, DiagnosticList>> function_diagnostics_;
  // The shipped pair's scopes, overloads, calls and uses fit; the tables below live in it.
  static constexpr std::size_t kScratchBytes = 16 * 1024;
  // Must stay above the containers that draw on it. Members are built in order and destroyed in
  // reverse, so it exists before they ask it for memory and is still there when they give it back.
  Scratch<kScratchBytes> scratch_;
  // Keys here and in functions_ are views into the names of the declarations, not copies, so that
  // text must outlive the checker.
  std::pmr::unordered_map<std::string_view, int> visible_{scratch_.get()};
  std::pmr::vector<ScopeEntry> entries_{scratch_.get()};
  std::pmr::vector<std::size_t> scope_starts_{scratch_.get()};
  std::pmr::unordered_map<std::string_view, std::pmr::vector<Function*>> functions_{scratch_.get()};
  std::pmr::unordered_map<Function*, std::pmr::vector<std::pair<Function*, SourceLoc>>> calls_{scratch_.get()};
  std::pmr::unordered_map<Function*, std::pmr::vector<const Variable*>> used_{scratch_.get()};  // with repeats
  std::vector<std::pair<Function*, Variable*>> assigned_global_samplers_;  // assigning function, sampler
  std::vector<DeferredError> profile_errors_;
  std::vector<DeferredDiscard> discard_in_vertex_;
  // Null outside function bodies, including while global initialisers and prototypes' defaults are
  // checked; the code that records uses and calls tests for this.
  Function* current_ = nullptr;
};

}  // namespace

bool check(Program& program, std::string_view entry, DiagnosticList& diagnostics) {
  bool ok = Checker(program, diagnostics).run(entry);
#ifndef NDEBUG
  std::string why;
  // In debug builds a program that passed is also run through verify_checked_tree. If that fails,
  // the comma expression prints the reason and yields false, so the assert fires after the
  // message. A program that was refused is not verified, as its tree may hold error types.
  assert(!ok || verify_checked_tree(program, &why) || (std::fprintf(stderr, "%s\n", why.c_str()), false));
#endif
  return ok;
}

}  // namespace cg
