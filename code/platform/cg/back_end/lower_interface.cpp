// Lowering of the program's interface: uniform parameters into virtual constant registers
// and sampler units, varying inputs into v registers (vPos, vFace), the entry's results
// into output registers, and the parameter table the runtime reads.
#include "platform/cg/back_end/lowerer.h"

namespace cg::lowering {

namespace {

// Offset of the leaf at `path` inside a value of type `t`, and the leaf's type.
int path_offset(const Type* t, const std::vector<int>& path, const Type** leaf) {
  // A path step of zero or more is a struct member's index; a negative one is an array element
  // stored as minus its index minus one, the form uniform_value pushes. A step that does not fit
  // the type reached is passed over without moving the offset.
  int offset = 0;
  for (int step : path) {
    if (!t) break;
    if (step >= 0 && t->kind == TypeKind::kStruct) {
      offset += member_offset(t, step);
      t = t->structure->members[static_cast<std::size_t>(step)].type;
    } else if (step < 0 && t->kind == TypeKind::kArray) {
      // Step -3 is element 2, since 3 - 1 = 2, so for an array of float4 it adds 2 * 4 = 8
      // components.
      offset += (-step - 1) * flat_size(t->element);
      t = t->element;
    }
  }
  *leaf = t;
  return offset;
}

std::string semantic_text(const Semantic& s) { return std::string(s.text); }

// The parameter record of one varying leaf, inputs and outputs alike.
ProgramParameter varying_parameter(const Varying& v, CGenum direction) {
  const Type* t = v.type;
  ProgramParameter p;
  p.name = v.name;
  p.semantic = semantic_text(v.semantic);
  p.type = runtime_type(t);
  p.variability = CG_VARYING;
  p.direction = direction;
  // A matrix takes one register per row, while any other type is a single row. The register loops
  // of declare_inputs and write_outputs count on this.
  p.rows = t->kind == TypeKind::kMatrix ? t->rows : 1;
  p.columns = t->is_numeric() ? t->cols : 4;
  p.resource_index = v.semantic.index;
  // Varyings are marked as referenced at once; declare_uniforms leaves this flag alone.
  p.referenced = true;
  return p;
}

}  // namespace

// Works in passes that depend on each other: units named in the source, units for the other
// samplers, parameter records, then root values. The records must be complete before the last
// pass, because uniform_value reads register numbers out of them.
void Lowerer::declare_uniforms() {
  const auto& uniforms = program_.uniforms;
  param_of_uniform_.assign(uniforms.size(), 0);
  // Sampler units named in the source are taken first; the rest fill the gaps in order.
  sampler_taken_.assign(static_cast<std::size_t>(std::max(limits_.samplers, 1)), 0);
  // -1 means no unit yet. It stays for non-samplers, and for a sampler that names no unit and is
  // never read.
  std::vector<int> unit(uniforms.size(), -1);
  for (std::size_t k = 0; k < uniforms.size(); ++k) {
    const UniformParameter& u = uniforms[k];
    if (u.type->kind != TypeKind::kSampler) continue;
    // An explicit register wins over a TEXUNIT semantic, which is looked at only when no register
    // was given.
    int wanted = u.placement.sampler_register;
    if (wanted < 0 && u.semantic.base == "TEXUNIT") wanted = u.semantic.index;
    if (wanted < 0) continue;
    // This must come before the write to sampler_taken_, which has a slot for each unit of the
    // profile and no more.
    if (wanted >= limits_.samplers) {
      fail(u.root ? u.root->loc : SourceLoc{}, "sampler '" + u.name + "' asks for unit " +
                                                   std::to_string(wanted) + ", beyond the " +
                                                   std::to_string(limits_.samplers) + " of the " +
                                                   profile_text() + " profile");
      return;
    }
    unit[k] = wanted;
    sampler_taken_[static_cast<std::size_t>(wanted)] = 1;
  }
  for (std::size_t k = 0; k < uniforms.size(); ++k) {
    const UniformParameter& u = uniforms[k];
    // A sampler the entry never reads takes no unit, so it cannot crowd out one it does.
    if (u.type->kind != TypeKind::kSampler || unit[k] >= 0 || !u.referenced) continue;
    while (next_sampler_ < limits_.samplers && sampler_taken_[static_cast<std::size_t>(next_sampler_)]) ++next_sampler_;
    if (next_sampler_ >= limits_.samplers) {
      fail(u.root ? u.root->loc : SourceLoc{}, "the program uses more samplers than the " +
                                                   std::to_string(limits_.samplers) + " of the " +
                                                   profile_text() + " profile");
      return;
    }
    // The search position only moves forward. If the source names units 0 and 2, three unnamed
    // samplers get 1, 3 and 4.
    unit[k] = next_sampler_;
    sampler_taken_[static_cast<std::size_t>(next_sampler_)] = 1;
  }

  for (std::size_t k = 0; k < uniforms.size(); ++k) {
    const UniformParameter& u = uniforms[k];
    ProgramParameter p;
    p.name = u.name;
    p.semantic = semantic_text(u.semantic);
    p.type = runtime_type(u.type);
    // Rows and columns below describe one element, so for an array the record keeps the element's
    // shape and holds the count apart in array_size.
    const Type* element = u.type;
    if (u.type->kind == TypeKind::kArray) {
      element = u.type->element;
      p.array_size = static_cast<int>(u.type->array_size);
      p.element_type = runtime_type(element);
    }
    p.variability = CG_UNIFORM;
    p.direction = CG_IN;
    if (element->kind == TypeKind::kSampler) {
      // uniform_value tells samplers from constants by this exact resource value; the unit itself
      // is in resource_index.
      p.resource = CG_TEXUNIT0;
      p.resource_index = unit[k];
      p.requested_index = unit[k];
      p.rows = 0;
      p.columns = 0;
      d3d9::SamplerType kind = element->sampler == SamplerKind::kCube ? d3d9::SamplerType::kCube
                               : element->sampler == SamplerKind::k3D ? d3d9::SamplerType::kVolume
                                                                      : d3d9::SamplerType::k2D;
      out_.samplers.push_back(SamplerDeclaration{unit[k], kind});
    } else {
      p.resource = CG_C;
      p.rows = element->rows;
      p.columns = element->cols;
      p.register_count = u.type->register_slots();
      // Taken before the counter moves on, which keeps a parameter's registers contiguous. From 0,
      // a parameter of 4 slots gets 0 to 3 and the next one starts at 4.
      p.resource_index = static_cast<int>(next_constant_);
      // The register asked for in the source is just recorded; it does not change the virtual
      // number given above.
      p.requested_index = u.placement.constant_register;
      next_constant_ += static_cast<std::uint32_t>(p.register_count);
    }
    // Read before the push, so the size is the index the new record is about to get.
    param_of_uniform_[k] = static_cast<std::uint32_t>(out_.parameters.size());
    out_.parameters.push_back(std::move(p));
  }

  // Each root variable's value: its leaves read from their registers.
  std::vector<const Variable*> roots;
  // A struct parameter is listed as several uniforms that share one root. Collecting distinct
  // roots binds each variable once, as a whole.
  for (const UniformParameter& u : uniforms)
    if (u.root && std::find(roots.begin(), roots.end(), u.root) == roots.end()) roots.push_back(u.root);
  for (const Variable* root : roots) {
    std::vector<int> path;
    Value v = uniform_value(root, root->type, path);
    // A global constant with a known initialiser is folded into the program; it stays a
    // listed parameter, unreferenced, so the table shows every name the source declared.
    if (root->is_const && root->initializer && root->storage == Storage::kGlobalUniform) {
      Value init = expr(root->initializer);
      // An initialiser of another size, or with a component not known here, leaves the value
      // reading its registers.
      if (init.size() == v.size() && all_literal(init)) v = init;
    }
    bind(root, std::move(v));
    if (root->initializer && root->storage == Storage::kGlobalUniform) {
      Value init = expr(root->initializer);
      // The default goes to the record whose path is empty, which stands for the variable itself.
      // Leaves of a struct have a path and get no default here.
      if (all_literal(init))
        for (std::size_t k = 0; k < uniforms.size(); ++k)
          if (uniforms[k].root == root && uniforms[k].path.empty()) {
            auto& d = out_.parameters[param_of_uniform_[k]].default_value;
            for (const Comp& c : init) d.push_back(c.value);
          }
    }
  }
}

// Builds the value of the part of root that path leads to. A part listed as a uniform reads its
// registers; otherwise structs and arrays are taken apart and their pieces joined in declaration
// order. The caller's path is left as it was found.
Value Lowerer::uniform_value(const Variable* root, const Type* t, std::vector<int>& path) {
  const auto& uniforms = program_.uniforms;
  for (std::size_t k = 0; k < uniforms.size(); ++k) {
    if (uniforms[k].root != root || uniforms[k].path != path) continue;
    const ProgramParameter& p = out_.parameters[param_of_uniform_[k]];
    if (p.resource == CG_TEXUNIT0) {
      int count = std::max(1, p.array_size);
      Value v;
      for (int i = 0; i < count; ++i) v.push_back(reg_comp(RegisterType::kSampler, static_cast<std::uint32_t>(p.resource_index), 0));
      return v;
    }
    Value v;
    int elements = std::max(1, p.array_size);
    // Components run by element, then row, then column. With the base at 10, element 1 of a
    // float3x3 array has its row 2 in register 10 + 1 * 3 + 2 = 15.
    for (int e = 0; e < elements; ++e)
      for (int r = 0; r < p.rows; ++r)
        for (int c = 0; c < p.columns; ++c)
          v.push_back(reg_comp(RegisterType::kConst,
                               static_cast<std::uint32_t>(p.resource_index + e * p.rows + r), c));
    return v;
  }
  Value v;
  if (t->kind == TypeKind::kStruct) {
    for (std::size_t m = 0; m < t->structure->members.size(); ++m) {
      path.push_back(static_cast<int>(m));
      Value part = uniform_value(root, t->structure->members[m].type, path);
      path.pop_back();
      v.insert(v.end(), part.begin(), part.end());
    }
    return v;
  }
  // An array of numbers is not split, since it is looked up above as one uniform. Arrays of
  // structs or samplers go on element by element.
  if (t->kind == TypeKind::kArray && !t->element->is_numeric()) {
    for (std::uint32_t e = 0; e < t->array_size; ++e) {
      // Element 0 becomes -1 and element 1 becomes -2, so an element can never be mistaken for a
      // member index.
      path.push_back(-static_cast<int>(e) - 1);
      Value part = uniform_value(root, t->element, path);
      path.pop_back();
      v.insert(v.end(), part.begin(), part.end());
    }
    return v;
  }
  // A part with no uniform of its own still fills its full width with zeros; otherwise the members
  // after it would slide to wrong offsets.
  return constant(static_cast<std::size_t>(flat_size(t)), 0);
}

// Input registers are handed out in the order of program_.inputs. Pixel position and face live in
// their own register file and use none of them.
void Lowerer::declare_inputs() {
  int next = 0;
  for (const Varying& in : program_.inputs) {
    ProgramParameter p = varying_parameter(in, CG_IN);
    const int rows = p.rows, cols = p.columns;
    out_.parameters.push_back(std::move(p));

    RegisterType file = RegisterType::kInput;
    int reg = 0;
    std::string_view base = in.semantic.base;
    // These names are special in pixel programs alone. In a vertex program POSITION is an ordinary
    // attribute and goes through usage_of.
    if (!limits_.vertex && (base == "VPOS" || base == "WPOS" || base == "POSITION" || base == "POS")) {
      file = RegisterType::kMisc;
      reg = d3d9::kMiscPosition;
    } else if (!limits_.vertex && (base == "FACE" || base == "VFACE")) {
      file = RegisterType::kMisc;
      reg = d3d9::kMiscFace;
    } else {
      int usage = 0, index = 0;
      if (!usage_of(in.semantic, &usage, &index)) {
        fail(in.root ? in.root->loc : SourceLoc{}, "input '" + in.name + "' has semantic '" +
                                                       std::string(in.semantic.text) +
                                                       "', which the " + profile_text() +
                                                       " profile does not have",
             DiagCode::kBadSemantic);
        return;
      }
      reg = next;
      // Advanced by the whole input before the check, so a matrix that starts inside the register
      // file but ends beyond it is refused.
      next += rows;
      if (next > limits_.input_registers) {
        fail(in.root ? in.root->loc : SourceLoc{}, "the program has more inputs than the " +
                                                       std::to_string(limits_.input_registers) +
                                                       " registers of the " + profile_text() + " profile");
        return;
      }
      // A matrix takes consecutive registers and consecutive usage indices. The mask covers the
      // columns: 3 columns give (1 << 3) - 1 = 7, which is xyz.
      for (int r = 0; r < rows; ++r)
        out_.inputs.push_back(VaryingRegister{RegisterType::kInput, reg + r,
                                              static_cast<std::uint8_t>((1 << std::min(cols, 4)) - 1),
                                              usage, index + r});
    }
    // Two inputs may read the same special register, but it is declared once.
    if (file == RegisterType::kMisc &&
        std::none_of(out_.inputs.begin(), out_.inputs.end(), [&](const VaryingRegister& v) {
          return v.file == RegisterType::kMisc && v.reg == reg;
        }))
      out_.inputs.push_back(VaryingRegister{file, reg, static_cast<std::uint8_t>(reg == 0 ? 3 : 1), 0, 0});
    Value v;
    // A float4 position input therefore reads as (vPos.x, vPos.y, 0, 1), and a float2 face input
    // as (vFace.x, 0).
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // vPos has x and y only; vFace x only.
        if (file == RegisterType::kMisc && (reg == 0 ? c > 1 : c > 0))
          v.push_back(lit(c == 3 ? 1.0f : 0.0f));
        else
          v.push_back(reg_comp(file, static_cast<std::uint32_t>(reg + r), c));
      }
    if (!in.root) continue;
    Value& root = env(in.root);
    const Type* leaf = nullptr;
    // The input may be one leaf of a struct, so its components are written over that part of the
    // variable's value and the rest is kept. The bounds test stops the copy at the end of the
    // value.
    int offset = path_offset(in.root->type, in.path, &leaf);
    for (std::size_t i = 0; i < v.size() && offset + i < root.size(); ++i) root[offset + i] = v[i];
  }
}

// Must run after the body has been lowered, because it reads the final values of the out
// parameters and of the entry's result.
void Lowerer::write_outputs() {
  int next = 0;
  bool position = false;
  for (const Varying& o : program_.outputs) {
    ProgramParameter p = varying_parameter(o, CG_OUT);
    const int rows = p.rows, cols = p.columns;
    out_.parameters.push_back(std::move(p));

    // An output without a root variable comes from the return value, held in the entry's frame,
    // the first that run pushed.
    const Value& whole = o.root ? env(o.root) : frames_.front().result;
    const Type* leaf = nullptr;
    int offset = path_offset(o.root ? o.root->type : program_.entry->return_type, o.path, &leaf);
    Value v;
    for (int i = 0; i < rows * cols; ++i)
      v.push_back(offset + i < static_cast<int>(whole.size()) ? whole[offset + i] : lit(0));

    std::string_view base = o.semantic.base;
    RegisterType file = RegisterType::kOutput;
    int reg = 0;
    int usage = 0, index = 0;
    // In a pixel program the semantic picks the register, so COLOR2 goes to colour register 2
    // whatever the order. Vertex outputs are numbered in the order they are listed.
    if (!limits_.vertex) {
      if (base == "COLOR" || base == "COL") {
        file = RegisterType::kColorOut;
        reg = o.semantic.index;
        if (reg >= limits_.output_registers) {
          fail(program_.entry->loc, "output '" + o.name + "' names a colour target the " +
                                        profile_text() + " profile does not have",
               DiagCode::kBadSemantic);
          return;
        }
      } else if (base == "DEPTH") {
        file = RegisterType::kDepthOut;
      } else {
        fail(program_.entry->loc, "pixel program output '" + o.name + "' has semantic '" +
                                      std::string(o.semantic.text) + "'; only COLOR0-3 and DEPTH reach the target",
             DiagCode::kBadSemantic);
        return;
      }
    } else {
      if (!usage_of(o.semantic, &usage, &index)) {
        fail(program_.entry->loc, "output '" + o.name + "' has semantic '" + std::string(o.semantic.text) +
                                      "', which the " + profile_text() + " profile does not have",
             DiagCode::kBadSemantic);
        return;
      }
      // Only index 0 counts as the position, so a program that writes just POSITION1 still fails
      // the check at the end.
      if (usage == D3DDECLUSAGE_POSITION && index == 0) position = true;
      reg = next;
      next += rows;
      if (next > limits_.output_registers) {
        fail(program_.entry->loc, "the program has more outputs than the " +
                                      std::to_string(limits_.output_registers) + " registers of the " +
                                      profile_text() + " profile");
        return;
      }
    }
    for (int r = 0; r < rows; ++r) {
      int width = std::min(cols, 4);
      // Depth is a single number: of a wider value the first component is written.
      if (file == RegisterType::kDepthOut) width = 1;
      std::uint8_t mask = static_cast<std::uint8_t>((1 << width) - 1);
      if (file == RegisterType::kOutput)
        out_.outputs.push_back(VaryingRegister{file, reg + r, mask, usage, index + r});
      else
        out_.outputs.push_back(VaryingRegister{file, reg + r, mask,
                                               file == RegisterType::kDepthOut ? D3DDECLUSAGE_DEPTH : D3DDECLUSAGE_COLOR,
                                               reg + r});
      // Row r starts at component r * cols; with 3 columns, row 1 is components 3 to 5. The slice
      // is as wide as the mask.
      Value row(v.begin() + r * cols, v.begin() + r * cols + width);
      Instruction mov;
      mov.op = Opcode::kMov;
      mov.dst.file = file;
      mov.dst.index = static_cast<std::uint32_t>(reg + r);
      mov.dst.mask = mask;
      mov.src[0] = source(row);
      mov.source_count = 1;
      emit(mov);
    }
  }
  // Held back after an earlier failure, so that one error does not bring a misleading second one.
  if (limits_.vertex && !position && !failed_)
    fail(program_.entry->loc, "the vertex program does not write a POSITION output",
         DiagCode::kBadSemantic);
}

// Every variable small enough to hold, checked before any is built: values are copied
// freely while lowering, so one enormous array must not get that far.
bool Lowerer::sizes_fit() {
  auto fits = [&](const Variable* v) {
    if (flat_size(v->type) <= kMaxValueComponents) return true;
    fail(v->loc, "'" + std::string(v->name) + "' has more components than the " + profile_text() +
                     " profile has registers for", DiagCode::kArraySize);
    return false;
  };
  // Statements are walked with an explicit stack, so deep nesting uses heap memory and not the
  // call stack. Every function in the program is checked, whether or not the entry calls it.
  std::vector<const Stmt*> work;
  for (const Variable* g : program_.globals)
    if (!fits(g)) return false;
  for (const Function* f : program_.functions) {
    for (std::uint32_t i = 0; i < f->param_count; ++i)
      if (!fits(f->params[i])) return false;
    if (f->body) work.push_back(f->body);
  }
  while (!work.empty()) {
    const Stmt* s = work.back();
    work.pop_back();
    // Child statements are pushed without a test, so the absent ones are dropped here.
    if (!s) continue;
    for (std::uint32_t i = 0; i < s->var_count; ++i)
      if (!fits(s->vars[i])) return false;
    for (std::uint32_t i = 0; i < s->stmt_count; ++i) work.push_back(s->stmts[i]);
    work.push_back(s->init);
    work.push_back(s->body);
    work.push_back(s->else_body);
  }
  // The return value belongs to no variable, so the walk above does not cover it.
  if (flat_size(program_.entry->return_type) > kMaxValueComponents) {
    fail(program_.entry->loc, "the entry's result is too large", DiagCode::kArraySize);
    return false;
  }
  return true;
}

// The order matters: sizes first, then the entry's frame, uniforms, inputs, static globals, the
// body and at last the outputs. A step that fails sets failed_, which is tested before the later
// stages.
bool Lowerer::run() {
  out_.limits = limits_;
  if (!sizes_fit()) return false;
  // Variables are numbered densely; room for the usual few dozen avoids regrowing.
  env_.reserve(64);
  has_env_.reserve(64);
  out_.code.reserve(256);
  out_.literal_pool.reserve(64);
  out_.entry = std::string(program_.entry->name);
  frames_.push_back(Frame{});
  // The result starts as zeros, so it has its full width before the body assigns anything.
  frames_.back().result = constant(static_cast<std::size_t>(flat_size(program_.entry->return_type)), 0);
  loc_ = program_.entry->loc;
  declare_uniforms();
  declare_inputs();
  // Static globals come after the uniforms and inputs, whose values are bound by then. One without
  // an initialiser starts at zero.
  for (const Variable* g : program_.globals) {
    if (failed_) break;
    if (g->storage != Storage::kStaticGlobal) continue;
    Value v = g->initializer ? expr(g->initializer) : constant(static_cast<std::size_t>(flat_size(g->type)), 0);
    // Brings the initialiser to the width of the type, filling missing components with zero.
    v.resize(static_cast<std::size_t>(flat_size(g->type)), lit(0));
    bind(g, std::move(v));
  }
  if (!failed_) lower_body(program_.entry->body);
  if (!failed_) write_outputs();
  // Read last, because lowering the body and the outputs can still take new temporaries.
  out_.temp_count = next_temp_;
  // Parameters the code reads are found after optimisation; until then none is.
  return !failed_;
}

}  // namespace cg::lowering

namespace cg {

bool lower(const Program& program, const ProfileLimits& limits, DeviceProgram* out,
           DiagnosticList& diagnostics, UnrollBound bound) {
  // A program without an entry, or whose entry has no body, is refused without a diagnostic, and
  // out is not touched.
  if (!program.entry || !program.entry->body) return false;
  lowering::Lowerer lowerer(program, limits, out, diagnostics, bound);
  return lowerer.run();
}

}  // namespace cg
