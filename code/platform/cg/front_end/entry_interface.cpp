// Flattening the entry's interface. A struct parameter becomes one varying or uniform
// per leaf (`IN.position`), an array with a semantic takes consecutive indices, and
// `: C12` / `: TEXUNIT3` written as semantics on uniforms are placements.
#include "platform/cg/front_end/entry_interface.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cg/front_end/program_storage.h"
#include "platform/cg/front_end/spelling_hints.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/shader/usage_names.h"

namespace cg {

namespace {

// Varying leaves on one side of the entry: the profiles have 16 input and 12 output
// registers, so a larger list is refused without comparing every pair of semantics.
constexpr std::size_t kMaxVaryings = 32;

// One semantic name that one side of a profile accepts. Indices run from 0 to max_index, so
// {"COLOR", 1} admits indices 0 and 1. Names are compared exactly, so a second spelling such as
// COL needs a rule of its own.
struct SemanticRule {
  std::string base;
  int max_index;  // highest index allowed
};

// The parts of the entry's parameters and of its result that the entry's body touches,
// as member paths from the root (a prefix stands for everything below it). The result
// is touched through the locals it returns by name (`return OUT;`); any other return
// touches all of it. Conservative: passing a struct whole touches all of it.
class TouchedParts {
 public:
  explicit TouchedParts(const Function* entry) : entry_(entry) {}

  // Whether a leaf is touched; `root` null for the result. The body is walked on the
  // first question: most entries give every varying a semantic and never ask.
  bool touches(const Variable* root, const std::vector<int>& leaf) {
    if (!walked_) walk();
    // Two paths match when one is a prefix of the other. A touch of {1} covers the leaf {1, 2}, a
    // touch of {1, 2, 0} lies inside that leaf, and a touch of {1, 3} misses it. An empty path
    // compares zero steps and so matches every leaf of its root.
    for (const Touch& t : touched_) {
      if (t.root != root) continue;
      std::size_t n = std::min<std::size_t>(t.length, leaf.size());
      if (std::equal(steps_.begin() + t.first, steps_.begin() + t.first + static_cast<std::ptrdiff_t>(n), leaf.begin()))
        return true;
    }
    return false;
  }

 private:
  // The path is kept as an offset and a length, not a pointer, because steps_ may reallocate while
  // the walk is still appending to it.
  struct Touch {
    const Variable* root;
    std::uint32_t first, length;  // the path's steps in steps_
  };

  void walk() {
    walked_ = true;
    for (std::uint32_t i = 0; i < entry_->param_count; ++i) roots_.push_back({entry_->params[i], entry_->params[i]});
    // Returned locals must be known before accesses are judged. The writes to OUT normally come
    // before `return OUT;`, so a single pass would take them for accesses to an unrelated local
    // and drop them.
    returns(entry_->body);
    stmt(entry_->body);
  }

  // The root a variable's accesses count for: itself for a parameter, null for a local
  // the entry returns; false for any other variable.
  bool root_of(const Variable* v, const Variable** root) const {
    // A null root is a real answer, meaning the entry's result, so callers must test the returned
    // bool and not the pointer.
    for (const auto& [variable, r] : roots_)
      if (variable == v) {
        *root = r;
        return true;
      }
    return false;
  }

  // The offset is the size of steps_ before the insert, so the record has to be made first. A null
  // path of length 0 appends no steps and records a touch of the whole root.
  void add(const Variable* root, const int* path, std::size_t length) {
    touched_.push_back({root, static_cast<std::uint32_t>(steps_.size()), static_cast<std::uint32_t>(length)});
    steps_.insert(steps_.end(), path, path + length);
  }

  // Visits nested statements too, so when branches return different locals, each of them stands
  // for the result.
  void returns(const Stmt* s) {
    if (!s) return;
    if (s->kind == StmtKind::kReturn && s->expr) {
      const Expr* e = s->expr;
      if (e->kind == ExprKind::kName && e->variable && e->variable->storage == Storage::kLocal) {
        roots_.push_back({e->variable, nullptr});
      } else {
        // There is no local to follow here (a constructor, a call, a returned parameter), so every
        // leaf of the result counts as touched.
        add(nullptr, nullptr, 0);
      }
    }
    returns(s->init);
    returns(s->body);
    returns(s->else_body);
    for (std::uint32_t i = 0; i < s->stmt_count; ++i) returns(s->stmts[i]);
  }

  void stmt(const Stmt* s) {
    if (!s) return;
    const Variable* root = nullptr;
    // The final `return OUT;` is not itself a touch. If it were, it would touch the whole result,
    // and members the body never mentions would be given registers. A returned parameter has a
    // non-null root and is still walked as a use of that parameter.
    bool returns_local = s->kind == StmtKind::kReturn && s->expr && s->expr->kind == ExprKind::kName &&
                         root_of(s->expr->variable, &root) && !root;
    if (s->expr && !returns_local) expr(s->expr);
    if (s->condition) expr(s->condition);
    stmt(s->init);
    stmt(s->body);
    stmt(s->else_body);
    for (std::uint32_t i = 0; i < s->stmt_count; ++i) stmt(s->stmts[i]);
    for (std::uint32_t i = 0; i < s->var_count; ++i) {
      if (s->vars[i]->initializer) expr(s->vars[i]->initializer);
    }
  }

  // Reads and writes count alike. A chain such as `IN.a.b` is recorded once, with its full path;
  // descending to the bare name `IN` as well would record an empty path and touch everything.
  void expr(const Expr* e) {
    if (e->kind == ExprKind::kMember || e->kind == ExprKind::kName) {
      const Expr* base = e;
      std::size_t depth = 0;
      // A negative member_index is not a step from a struct to its member, so the chain stops
      // there. The operand loop below then goes on to the expression underneath, which may start a
      // chain of its own.
      while (base->kind == ExprKind::kMember && base->member_index >= 0) {
        ++depth;
        base = base->operand[0];
      }
      if (base->kind == ExprKind::kName) {
        const Variable* root = nullptr;
        if (root_of(base->variable, &root)) {
          // The steps from the root; past kMaxSteps only the first ones, which touch more.
          constexpr std::size_t kMaxSteps = 16;
          int path[kMaxSteps];
          std::size_t length = std::min(depth, kMaxSteps);
          // The nodes run from the last member back to the root, so the path is filled from its
          // end: for `IN.a.b`, k is 1 at b and 0 at a. Steps at or past `length` are skipped,
          // which leaves a shorter prefix.
          std::size_t k = depth;
          for (const Expr* m = e; m != base; m = m->operand[0])
            if (--k < length) path[k] = m->member_index;
          add(root, path, length);
        }
        // A name that is neither a parameter nor a returned local has no bearing on the interface
        // and records nothing.
        return;
      }
      // The chain ended on something other than a name, such as a call or an indexed value. The
      // members picked from it are dropped and its parts are walked instead, so an indexed array
      // counts as touched whole.
      e = base;
    }
    for (const Expr* o : e->operand) {
      if (o) expr(o);
    }
    for (std::uint32_t i = 0; i < e->arg_count; ++i) expr(e->args[i]);
  }

  const Function* entry_;
  bool walked_ = false;
  std::vector<std::pair<const Variable*, const Variable*>> roots_;  // variable, root
  std::vector<Touch> touched_;
  std::vector<int> steps_;
};

// Fills the program's flat inputs, outputs and uniforms. varying() and flatten_uniform() recurse
// from a root and add one path step per level: a member's index, or -i - 1 for array element i.
// Element 0 is thus -1 and cannot be confused with member 0. The lists and unbound_ accumulate, so
// one object serves one run.
class EntryInterface {
 public:
  EntryInterface(Program& program, DiagnosticList& diagnostics)
      : program_(program), limits_(profile_limits(program.profile)), diagnostics_(diagnostics),
        touched_(program.entry) {}

  // The order matters: the limits count only uniforms marked referenced, so they are checked after
  // both the parameters and the globals have been flattened and marked.
  void run(const std::unordered_set<const Variable*>& used) {
    entry_interface(program_.entry);
    for (Variable* g : program_.globals) {
      if (g->storage != Storage::kGlobalUniform) continue;
      std::string n(g->name);
      flatten_uniform(g, g->type, n, {}, g->semantic, g->placement, used.count(g) != 0);
    }
    // Uniform parameters were flattened with `referenced` false, and this sets it for those found
    // in `used`. It never clears the flag, so a uniform member that varying() already marked keeps
    // its mark.
    for (UniformParameter& u : program_.uniforms) {
      if (u.root && used.count(u.root)) u.referenced = true;
    }
    check_uniform_limits();
  }

 private:
  void error(DiagCode code, SourceLoc loc, std::string message) {
    diagnostics_.error(code, loc, std::move(message));
  }

  // Semantics a profile takes on each side, with the highest index allowed.
  std::vector<SemanticRule> semantic_rules(bool vertex, bool output) const {
    bool model3 = is_model3_profile(program_.profile);
    int texcoords = model3 ? 9 : 7;
    if (vertex && !output) {
      // Every usage but the transformed position, which only vertices that skip vertex
      // processing carry, and ATTR, Cg's generic attribute.
      std::vector<SemanticRule> rules;
      // Vertex inputs accept the same top index, 15, for every usage, whatever the profile.
      for (unsigned usage = 0; usage < std::size(d3d9::kUsageNames); ++usage)
        if (usage != D3DDECLUSAGE_POSITIONT) rules.push_back({d3d9::upper_case_usage_name(usage), 15});
      rules.push_back({"ATTR", 15});
      return rules;
    }
    if (vertex && output) {
      return {{"POSITION", 0}, {"HPOS", 0}, {"COLOR", 1}, {"COL", 1}, {"TEXCOORD", texcoords},
              {"TEX", texcoords}, {"FOG", 0}, {"FOGC", 0}, {"PSIZE", 0}, {"PSIZ", 0},
              {"CLP", 5}, {"BCOL", 1}, {"NORMAL", 0}, {"TANGENT", 0}, {"BINORMAL", 0}};
    }
    if (!output) {
      return {{"COLOR", 1}, {"COL", 1}, {"TEXCOORD", texcoords}, {"TEX", texcoords},
              {"FOG", 0}, {"FOGC", 0}, {"WPOS", 0}, {"VPOS", 0}, {"FACE", 0}, {"POSITION", 0},
              {"NORMAL", 0}, {"TANGENT", 0}, {"BINORMAL", 0}, {"PSIZE", 0}};
    }
    return {{"COLOR", 3}, {"COL", 3}, {"DEPTH", 0}, {"DEPR", 0}};
  }

  // `path` is taken by value because each member or element extends its own copy. `root` is null
  // for the entry's return value, which has no variable behind it.
  void varying(Variable* root, const Type* type, const std::string& name, std::vector<int> path,
               Semantic semantic, SourceLoc loc, bool output) {
    if (type->kind == TypeKind::kStruct) {
      // Members bring their own semantics, so the one passed in for the struct itself is not
      // handed down.
      const auto& members = type->structure->members;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        std::vector<int> p = path;
        p.push_back(static_cast<int>(i));
        std::string member_name = name + "." + std::string(m.name);
        // Variability is per member: a `uniform` member (or a sampler, which is always
        // uniform) of a varying struct is a uniform parameter of its own, `IN.member`, as
        // the runtime reference's CG_MIXED variability describes for the struct.
        if (!output && root && (m.is_uniform || is_sampler(m.type))) {
          flatten_uniform(root, m.type, member_name, p, m.semantic, Placement{}, touched_.touches(root, p));
          continue;
        }
        varying(root, m.type, member_name, p, m.semantic, m.loc, output);
      }
      return;
    }
    if (!semantic.present()) {
      // A varying the entry never touches needs no register; one it does takes the next
      // free TEXCOORDn once every written semantic is known (the language's compiler binds
      // them so; only usage shows it, the language reference requires a semantic).
      if (touched_.touches(root, path)) unbound_.push_back({root, type, name, std::move(path), loc, output});
      return;
    }
    if (type->kind == TypeKind::kArray) {
      // float4 t[2] : TEXCOORD0 takes TEXCOORD0 and TEXCOORD1.
      for (std::uint32_t i = 0; i < type->array_size; ++i) {
        Semantic s = semantic;
        s.index += static_cast<int>(i);
        std::vector<int> p = path;
        p.push_back(-static_cast<int>(i) - 1);
        varying(root, type->element, name + "[" + std::to_string(i) + "]", p, s, loc, output);
      }
      return;
    }
    if (!type->is_numeric()) {
      error(DiagCode::kBadSemantic, loc, "varying '" + name + "' must be a number, not " + type->name());
      return;
    }
    bool vertex = is_vertex_profile(program_.profile);
    const SemanticRule* rule = nullptr;
    std::vector<SemanticRule>& rules = output ? output_rules_ : input_rules_;
    // Built when the first leaf of a side needs it, then reused for the rest. The profile does not
    // change during a run, so the table stays valid.
    if (rules.empty()) rules = semantic_rules(vertex, output);
    for (const SemanticRule& r : rules) {
      if (semantic.base == r.base) rule = &r;
    }
    auto side = [&] { return std::string(vertex ? "vertex" : "pixel") + " program " + (output ? "output" : "input"); };
    if (!rule) {
      std::string hint;
      const std::string_view meant = semantic_meant(semantic.base);
      // The suggestion is added only if the other spelling is accepted on this very side;
      // otherwise the hint would lead to a second refusal.
      for (const SemanticRule& r : rules)
        if (!meant.empty() && meant == r.base) hint = "; Cg spells it " + std::string(meant);
      error(DiagCode::kBadSemantic, loc, "semantic " + std::string(semantic.text) + " is not a " + side() + " in " +
                                             profile_name(program_.profile) + hint);
      return;
    }
    // Array elements arrive here one at a time with their own index. With a highest TEXCOORD of 7,
    // `float4 t[3] : TEXCOORD6` asks for 6, 7 and 8; the first two are kept and the third is
    // refused.
    if (semantic.index > rule->max_index) {
      error(DiagCode::kBadSemantic, loc, "semantic " + std::string(semantic.text) + " is out of range for a " +
                                             side() + " (the highest is " + std::string(rule->base) +
                                             std::to_string(rule->max_index) + ")");
      return;
    }
    std::vector<Varying>& list = output ? program_.outputs : program_.inputs;
    if (list.size() >= kMaxVaryings) {
      if (list.size() == kMaxVaryings) {
        error(DiagCode::kProfileLimit, loc, std::string("more than ") + std::to_string(kMaxVaryings) + " " +
                                                (output ? "outputs" : "inputs"));
      }
      return;
    }
    // Inputs and outputs are separate lists, so an inout parameter may hold the same semantic on
    // both sides. Within one side a repeated base and index is refused and the earlier varying
    // stays.
    for (const Varying& v : list) {
      if (v.semantic.base == semantic.base && v.semantic.index == semantic.index) {
        error(DiagCode::kBadSemantic, loc, "semantic " + std::string(semantic.text) + " is used by both '" +
                                               v.name + "' and '" + name + "'");
        return;
      }
    }
    list.push_back({name, type, semantic, root, std::move(path)});
  }

  // Sorts each parameter into uniform or varying. An inout parameter passes both direction tests
  // below and is flattened twice, once as an input and once as an output.
  void entry_interface(Function* f) {
    for (std::uint32_t i = 0; i < f->param_count; ++i) {
      Variable* p = f->params[i];
      std::string n(p->name);
      bool uniform = p->is_uniform || p->type->kind == TypeKind::kSampler ||
                     (p->type->kind == TypeKind::kArray && p->type->element->kind == TypeKind::kSampler);
      if (uniform) {
        if (p->direction != Direction::kIn) {
          error(DiagCode::kBadQualifier, p->loc, "uniform parameter '" + n + "' cannot be out");
          continue;
        }
        // A sampler is uniform even when not written so; recording it on the variable lets later
        // readers of the program test one flag.
        p->is_uniform = true;
        flatten_uniform(p, p->type, n, {}, p->semantic, p->placement, false);
        continue;
      }
      if (p->direction != Direction::kOut) varying(p, p->type, n, {}, p->semantic, p->loc, false);
      if (p->direction != Direction::kIn) varying(p, p->type, n, {}, p->semantic, p->loc, true);
    }
    if (f->return_type->kind != TypeKind::kVoid) {
      bool is_struct = f->return_type->kind == TypeKind::kStruct;
      // A struct result is exempt because its members carry the semantics. Any other result is a
      // single leaf and must name one.
      if (!is_struct && !f->return_semantic.present()) {
        error(DiagCode::kBadSemantic, f->loc, "the entry function's return value has no semantic");
      } else {
        varying(nullptr, f->return_type, "return", {}, f->return_semantic, f->loc, true);
      }
    }
    // This has to wait until every parameter and the result have been flattened, since a free
    // TEXCOORD can only be told once all the written ones are in the lists.
    bind_unbound_varyings();
    bool has_position = false;
    for (const Varying& v : program_.outputs) {
      has_position |= v.semantic.base == "POSITION" || v.semantic.base == "HPOS";
    }
    // Any earlier error silences this one: a POSITION output refused for another reason is not in
    // the list, and reporting it as missing too would mislead.
    if (is_vertex_profile(program_.profile) && !has_position && !diagnostics_.has_errors()) {
      error(DiagCode::kBadSemantic, f->loc, "a vertex program must write a POSITION output");
    }
  }

  static bool is_sampler(const Type* t) {
    return t->kind == TypeKind::kSampler || (t->kind == TypeKind::kArray && t->element->kind == TypeKind::kSampler);
  }

  // A touched varying without a semantic, holding the arguments varying() needs to be called again
  // once a register has been chosen.
  struct Unbound {
    Variable* root;
    const Type* type;
    std::string name;
    std::vector<int> path;
    SourceLoc loc;
    bool output;
  };

  void bind_unbound_varyings() {
    for (Unbound& u : unbound_) {
      const std::vector<Varying>& list = u.output ? program_.outputs : program_.inputs;
      int count = u.type->kind == TypeKind::kArray ? static_cast<int>(u.type->array_size) : 1;
      // TEX and TEXCOORD name the same registers, so either spelling makes an index taken.
      auto taken = [&](int index) {
        for (const Varying& v : list) {
          if ((v.semantic.base == "TEXCOORD" || v.semantic.base == "TEX") && v.semantic.index == index) return true;
        }
        return false;
      };
      // Finds the lowest run of `count` free indices, restarting just past each taken one. With 0
      // and 2 taken and a count of 2, `first` goes from 0 to 1, then to 3 because 2 blocks the
      // pair, and stays there as 3 and 4 are free.
      int first = 0;
      for (int k = 0; k < count; ++k) {
        if (taken(first + k)) {
          first += k + 1;
          k = -1;
        }
      }
      Semantic s;
      s.base = "TEXCOORD";
      s.index = first;
      // The semantic ends up in the program's lists, which outlive this temporary string, so its
      // text is placed in the program's own storage.
      s.text = program_.storage->intern("TEXCOORD" + std::to_string(first));
      diagnostics_.warning(DiagCode::kPortability, u.loc,
                           std::string(u.output ? "output '" : "input '") + u.name +
                               "' has no semantic; bound to " + std::string(s.text));
      // Going back through varying() applies the usual type and range checks: if 0 to 7 are taken
      // and 7 is the highest, index 8 is refused there. It also adds the leaf to the list, so the
      // next unbound varying sees the index as taken.
      varying(u.root, u.type, u.name, std::move(u.path), s, u.loc, u.output);
    }
    unbound_.clear();
  }

  void flatten_uniform(Variable* root, const Type* type, const std::string& name, std::vector<int> path,
                       Semantic semantic, Placement placement, bool referenced) {
    // The path is empty only for a whole parameter or global, since each recursive call adds a
    // step, so the total is tested once per root.
    if (path.empty() && type->register_slots() > limits_.constant_registers) {
      // Refused before flattening: an array of structs this size would be millions of
      // parameters.
      error(DiagCode::kProfileLimit, root->loc,
            "uniform '" + name + "' needs " + std::to_string(type->register_slots()) + " constant registers; " +
                profile_name(program_.profile) + " has " + std::to_string(limits_.constant_registers));
      return;
    }
    if (type->kind == TypeKind::kStruct) {
      const auto& members = type->structure->members;
      for (std::size_t i = 0; i < members.size(); ++i) {
        std::vector<int> p = path;
        p.push_back(static_cast<int>(i));
        // Each member starts with an empty placement, so a register given to the struct is not
        // repeated on all its members. A member can still be placed through its own semantic.
        flatten_uniform(root, members[i].type, name + "." + std::string(members[i].name), p,
                        members[i].semantic, Placement{}, referenced);
      }
      return;
    }
    // Only arrays of structs are split; an array of numbers or samplers stays one parameter. A
    // two-element `lights` whose struct has `pos` and `col` gives lights[0].pos, lights[0].col,
    // lights[1].pos and lights[1].col, with paths {-1, 0}, {-1, 1}, {-2, 0} and {-2, 1}.
    if (type->kind == TypeKind::kArray && type->element->kind == TypeKind::kStruct) {
      for (std::uint32_t i = 0; i < type->array_size; ++i) {
        std::vector<int> p = path;
        p.push_back(-static_cast<int>(i) - 1);
        flatten_uniform(root, type->element, name + "[" + std::to_string(i) + "]", p, semantic,
                        Placement{}, referenced);
      }
      return;
    }
    // `: C12` and `: TEXUNIT3` are placements written as semantics.
    if (semantic.present() && semantic.base == "C" && placement.constant_register < 0) {
      placement.constant_register = semantic.index;
    }
    if (semantic.present() && semantic.base == "TEXUNIT" && placement.sampler_register < 0) {
      placement.sampler_register = semantic.index;
    }
    bool sampler = type->kind == TypeKind::kSampler ||
                   (type->kind == TypeKind::kArray && type->element->kind == TypeKind::kSampler);
    // A register of the wrong kind is reported and then cleared, so the range checks below do not
    // complain about it again and it is not stored with the parameter.
    if (placement.sampler_register >= 0 && !sampler) {
      error(root->loc, "'" + name + "' is not a sampler; it cannot take sampler register s" +
                           std::to_string(placement.sampler_register));
      placement.sampler_register = -1;
    }
    if (placement.constant_register >= 0 && sampler) {
      error(root->loc, "sampler '" + name + "' cannot take a constant register");
      placement.constant_register = -1;
    }
    if (placement.sampler_register >= limits_.samplers) {
      error(root->loc, "sampler '" + name + "' asks for unit " + std::to_string(placement.sampler_register) +
                           ", beyond the " + std::to_string(limits_.samplers) + " of the " + limits_.name +
                           " profile");
    }
    int registers = limits_.constant_registers;
    // The last register used is the start plus the slots minus one. With 256 registers, a type of
    // 4 slots fits at c252 (252 + 4 = 256) but not at c253.
    if (placement.constant_register >= 0 &&
        placement.constant_register + type->register_slots() > registers) {
      error(root->loc, "'" + name + "' at c" + std::to_string(placement.constant_register) + " does not fit in the " +
                           std::to_string(registers) + " constant registers of " + profile_name(program_.profile));
    }
    // Placement errors above do not return, so the parameter is still listed and the later checks
    // see the full set.
    UniformParameter u;
    u.name = name;
    u.type = type;
    u.semantic = semantic;
    u.placement = placement;
    u.root = root;
    u.path = std::move(path);
    u.referenced = referenced;
    program_.uniforms.push_back(std::move(u));
  }

  void error(SourceLoc loc, std::string message) { error(DiagCode::kBadSemantic, loc, std::move(message)); }

  // Tests the sum, where flatten_uniform() tests each root alone: several uniforms may fit singly
  // and not together. Unreferenced ones are skipped, so declaring more than the profile holds is
  // allowed while the entry uses few enough. The errors point at the entry because no single
  // uniform is to blame.
  void check_uniform_limits() {
    std::int64_t slots = 0;
    std::int64_t samplers = 0;
    for (const UniformParameter& u : program_.uniforms) {
      if (!u.referenced) continue;
      slots += u.type->register_slots();
      const Type* t = u.type;
      if (t->kind == TypeKind::kSampler) ++samplers;
      if (t->kind == TypeKind::kArray && t->element->kind == TypeKind::kSampler) {
        // Each element of a sampler array takes a unit of its own.
        samplers += static_cast<int>(t->array_size);
      }
    }
    int registers = limits_.constant_registers;
    if (slots > registers) {
      error(DiagCode::kProfileLimit, program_.entry->loc,
            "the uniforms need " + std::to_string(slots) + " constant registers; " +
                profile_name(program_.profile) + " has " + std::to_string(registers));
    }
    if (samplers > limits_.samplers) {
      error(DiagCode::kProfileLimit, program_.entry->loc,
            "the program uses " + std::to_string(samplers) + " samplers, more than the " +
                std::to_string(limits_.samplers) + " of the " + limits_.name + " profile");
    }
  }

  Program& program_;
  const ProfileLimits& limits_;
  DiagnosticList& diagnostics_;
  std::vector<SemanticRule> input_rules_;
  std::vector<SemanticRule> output_rules_;
  // Built from program.entry in the constructor, so the entry must be set by then; its body is not
  // read until the first question.
  TouchedParts touched_;
  std::vector<Unbound> unbound_;
};

}  // namespace

// Needs a program whose entry is set and whose body has its names and member indices resolved,
// because the touched paths are built from them. Results are appended to the program's lists, and
// failures show only in `diagnostics`.
void flatten_entry_interface(Program& program, const std::unordered_set<const Variable*>& used,
                             DiagnosticList& diagnostics) {
  EntryInterface(program, diagnostics).run(used);
}

}  // namespace cg
