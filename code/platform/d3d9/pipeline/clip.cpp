#include "platform/d3d9/pipeline/clip.h"

#include <cstring>

namespace d3d9 {
namespace {

constexpr int kPlanes = 6;
// A triangle clipped by six planes gains at most one vertex per plane while it stays
// convex; rounding can bend it slightly, so a pass may emit up to twice its input, and a
// polygon that grows past the convex bound is dropped (it is a sliver).
constexpr int kMaxPolygon = 3 + kPlanes;
constexpr int kPassCapacity = 2 * kMaxPolygon;

bool finite_position(const float* v) {
  for (int c = 0; c < 4; ++c)
    if (!(v[c] - v[c] == 0.0f)) return false;  // false for NaN and the infinities
  return true;
}

float distance(int plane, const float* v, const ClipVolume& c) {
  switch (plane) {
    case 0: return v[2];
    case 1: return v[3] - v[2];
    case 2: return c.guard_x * v[3] - v[0];
    case 3: return c.guard_x * v[3] + v[0];
    case 4: return c.guard_y * v[3] - v[1];
    default: return c.guard_y * v[3] + v[1];
  }
}

}  // namespace

void clip_triangles(const ShadedVertices& vertices, const uint32_t* indices, size_t triangle_count,
                    const ClipVolume& volume, ClippedTriangles* out) {
  const unsigned stride = vertices.stride;
  out->stride = stride;
  std::vector<float> polygon_a(kPassCapacity * stride), polygon_b(kPassCapacity * stride);
  for (size_t t = 0; t < triangle_count; ++t) {
    const float* v[3] = {vertices.vertex(indices[3 * t]), vertices.vertex(indices[3 * t + 1]),
                         vertices.vertex(indices[3 * t + 2])};
    // A position that is not a number has no place on screen.
    if (!finite_position(v[0]) || !finite_position(v[1]) || !finite_position(v[2])) continue;
    unsigned out_any = 0, out_all = (1u << kPlanes) - 1;
    for (int i = 0; i < 3; ++i) {
      unsigned code = 0;
      for (int p = 0; p < kPlanes; ++p)
        if (!(distance(p, v[i], volume) >= 0)) code |= 1u << p;
      out_any |= code, out_all &= code;
    }
    if (out_all) continue;
    if (!out_any) {
      for (int i = 0; i < 3; ++i) out->data.insert(out->data.end(), v[i], v[i] + stride);
      continue;
    }
    float* poly = polygon_a.data();
    float* next = polygon_b.data();
    int count = 3;
    for (int i = 0; i < 3; ++i) std::memcpy(poly + i * stride, v[i], stride * sizeof(float));
    for (int p = 0; p < kPlanes && count >= 3; ++p) {
      if (!(out_any & (1u << p))) continue;
      int kept = 0;
      for (int i = 0; i < count; ++i) {
        const float* a = poly + i * stride;
        const float* b = poly + ((i + 1) % count) * stride;
        float da = distance(p, a, volume), db = distance(p, b, volume);
        bool a_in = da >= 0, b_in = db >= 0;
        if (a_in) std::memcpy(next + (kept++) * stride, a, stride * sizeof(float));
        if (a_in != b_in) {
          float f = da / (da - db);
          float* o = next + (kept++) * stride;
          for (unsigned k = 0; k < stride; ++k) o[k] = a[k] + (b[k] - a[k]) * f;
        }
      }
      count = kept;
      std::swap(poly, next);
      if (count > kMaxPolygon) count = 0;
    }
    if (count < 3) continue;
    for (uint16_t offset : volume.flat_offsets)
      for (int i = 0; i < count; ++i) poly[i * stride + offset] = v[0][offset];
    for (int i = 1; i + 1 < count; ++i) {
      out->data.insert(out->data.end(), poly, poly + stride);
      out->data.insert(out->data.end(), poly + i * stride, poly + (i + 2) * stride);
    }
  }
}

}  // namespace d3d9
