/*
 * Turns vertex declarations and flexible vertex format codes into one list of elements, and
 * decodes single elements to four floats. Both builders return a finished, read-only layout or
 * null, so a caller never receives a partly built one. Fetching needs only an element's type and
 * address, and it reads unaligned data through memcpy.
 */
#include "platform/d3d9/pipeline/vertex_layout.h"

#include <cstring>

namespace d3d9 {
namespace {

// Widens a 16-bit float by rebuilding its bits: the exponent bias moves from 15 to 127 and the
// 10-bit mantissa shifts up to 23 bits. Each half value has an exact float, so nothing is rounded.
float half_to_float(uint16_t h) {
  uint32_t sign = uint32_t(h >> 15) << 31, exponent = (h >> 10) & 31, mantissa = h & 1023, bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {  // subnormal: renormalise
      // Shifts the mantissa until its leading one reaches bit 10, lowering the exponent each time.
      // For 0x0001 that takes 10 shifts, from 113 to 103, giving 2^-24. The mask below then drops
      // that leading one, which a normal float implies.
      exponent = 127 - 15 + 1;
      while (!(mantissa & 1024)) mantissa <<= 1, --exponent;
      bits = sign | (exponent << 23) | ((mantissa & 1023) << 13);
    }
  } else if (exponent == 31) {
    // An all-ones exponent stays all ones, so infinity remains infinity and a NaN keeps its
    // mantissa bits.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    // For 0x3C00 the exponent 15 becomes 127, which is 1.0.
    bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Copies the bytes instead of casting the pointer, because vertex data need not be aligned for T.
template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

int VertexLayout::find(uint8_t usage, uint8_t usage_index) const {
  for (size_t i = 0; i < elements.size(); ++i)
    if (elements[i].usage == usage && elements[i].usage_index == usage_index) return int(i);
  return -1;
}

// The table is indexed by the D3DDECLTYPE value, so its order must follow that enumeration, from
// FLOAT1 at 0 to FLOAT16_4 at 16.
unsigned element_size(uint8_t type) {
  static constexpr unsigned kSizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < 17 ? kSizes[type] : 0;
}

std::shared_ptr<const VertexLayout> make_vertex_layout(const D3DVERTEXELEMENT9* elements, UINT* count,
                                                       std::string* reason) {
  // The reason is optional. Failures leave *count untouched.
  auto fail = [&](const char* why) {
    if (reason) *reason = why;
    return nullptr;
  };
  if (!elements) return fail("no elements");
  auto layout = std::make_shared<VertexLayout>();
  for (UINT i = 0;; ++i) {
    // Tested before the element is read, so the scan looks at no more than MAXD3DDECLLENGTH
    // elements plus one place for the end marker.
    if (i > MAXD3DDECLLENGTH) return fail("no end marker");
    const D3DVERTEXELEMENT9& e = elements[i];
    if (e.Stream == 0xFF) {
      if (e.Type != D3DDECLTYPE_UNUSED) return fail("end marker with a type");
      // The index is zero-based, so + 1 counts the marker too. An array holding just the marker
      // succeeds with an empty layout and a count of 1.
      if (count) *count = i + 1;
      return layout;
    }
    if (e.Stream >= kStreamCount) return fail("stream out of range");
    if (e.Type >= D3DDECLTYPE_UNUSED) return fail("unknown element type");
    if (e.Method != D3DDECLMETHOD_DEFAULT) return fail("tessellation methods are not supported");
    if (e.Usage > D3DDECLUSAGE_SAMPLE) return fail("unknown usage");
    if (e.UsageIndex >= 16) return fail("usage index out of range");
    if (e.Offset % 4 != 0) return fail("offset not a multiple of 4");
    // The layout holds only the elements accepted so far, so this compares each one with those
    // before it and the second of a pair is refused.
    if (layout->find(e.Usage, e.UsageIndex) >= 0) return fail("usage and index given twice");
    layout->elements.push_back({e.Stream, e.Offset, e.Type, e.Usage, e.UsageIndex});
  }
}

std::shared_ptr<const VertexLayout> layout_from_fvf(DWORD fvf, UINT* stride) {
  // The top 16 bits hold two size bits for each of eight texture coordinate sets, so all of them
  // are accepted here. Bits outside this mask make the code invalid.
  constexpr DWORD kKnown = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE |
                           D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK | D3DFVF_LASTBETA_UBYTE4 |
                           D3DFVF_LASTBETA_D3DCOLOR | 0xFFFF0000u;
  if (fvf & ~kKnown) return nullptr;
  auto layout = std::make_shared<VertexLayout>();
  uint16_t offset = 0;
  // Each element starts where the previous one ended, so the order of the add() calls is the
  // vertex's memory order and must not change. Position, diffuse and one two-float coordinate set
  // land at 0, 12 and 16, for a stride of 24.
  auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
    layout->elements.push_back({0, offset, type, usage, index});
    offset = uint16_t(offset + element_size(type));
  };
  DWORD position = fvf & D3DFVF_POSITION_MASK;
  unsigned weights = 0;
  switch (position) {
    case D3DFVF_XYZ: add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZRHW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0); break;
    case D3DFVF_XYZW: add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0); break;
    case D3DFVF_XYZB1: case D3DFVF_XYZB2: case D3DFVF_XYZB3: case D3DFVF_XYZB4: case D3DFVF_XYZB5:
      add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
      weights = (position - D3DFVF_XYZ) / 2;
      break;
    default: return nullptr;
  }
  if (weights) {
    bool last_is_indices = fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR);
    unsigned floats = weights - (last_is_indices ? 1 : 0);
    if (floats) add(uint8_t(D3DDECLTYPE_FLOAT1 + floats - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
    if (last_is_indices)
      add(fvf & D3DFVF_LASTBETA_UBYTE4 ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES, 0);
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
  if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
  unsigned sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field can express up to 15, but there are size bits for only eight sets.
  if (sets > 8) return nullptr;
  for (unsigned i = 0; i < sets; ++i) {
    // Ordered by the format's two-bit size code, where 0 means two floats, 1 three, 2 four and 3
    // one. Code 0 being two floats is why plain texture flags give 2-D coordinates.
    static constexpr uint8_t kTypes[] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                         D3DDECLTYPE_FLOAT1};
    add(kTypes[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, uint8_t(i));
  }
  if (stride) *stride = offset;
  return layout;
}

// Reads as many bytes as element_size() gives for the type, so the caller must have that many
// available at p.
void fetch_element(uint8_t type, const uint8_t* p, float out[4]) {
  // Set first so that each case writes only the components its type has. An unknown type leaves
  // exactly these values.
  out[0] = 0, out[1] = 0, out[2] = 0, out[3] = 1;
  switch (type) {
    // Enters at the type's last component and falls through to the first, so FLOAT2 reads y, then
    // x, and keeps z = 0 and w = 1.
    case D3DDECLTYPE_FLOAT4: out[3] = load<float>(p + 12); [[fallthrough]];
    case D3DDECLTYPE_FLOAT3: out[2] = load<float>(p + 8); [[fallthrough]];
    case D3DDECLTYPE_FLOAT2: out[1] = load<float>(p + 4); [[fallthrough]];
    case D3DDECLTYPE_FLOAT1: out[0] = load<float>(p); break;
    case D3DDECLTYPE_D3DCOLOR:  // 0xAARRGGBB, bytes B, G, R, A
      // Red is the third byte in memory and blue the first, so the indices swap to give out[] in
      // R, G, B, A order.
      out[0] = p[2] / 255.0f, out[1] = p[1] / 255.0f, out[2] = p[0] / 255.0f, out[3] = p[3] / 255.0f;
      break;
    case D3DDECLTYPE_UBYTE4: for (int i = 0; i < 4; ++i) out[i] = p[i]; break;
    case D3DDECLTYPE_UBYTE4N: for (int i = 0; i < 4; ++i) out[i] = p[i] / 255.0f; break;
    // The four-component types read z and w here, then share the x and y code of their
    // two-component form. The integers become floats of the same value, without scaling.
    case D3DDECLTYPE_SHORT4:
      out[2] = load<int16_t>(p + 4), out[3] = load<int16_t>(p + 6);
      [[fallthrough]];
    case D3DDECLTYPE_SHORT2: out[0] = load<int16_t>(p), out[1] = load<int16_t>(p + 2); break;
    case D3DDECLTYPE_SHORT4N:
      out[2] = load<int16_t>(p + 4) / 32767.0f, out[3] = load<int16_t>(p + 6) / 32767.0f;
      [[fallthrough]];
    case D3DDECLTYPE_SHORT2N:
      out[0] = load<int16_t>(p) / 32767.0f, out[1] = load<int16_t>(p + 2) / 32767.0f;
      // -32768 would give slightly below -1; the normalised range is [-1, 1].
      for (int i = 0; i < 4; ++i) out[i] = out[i] < -1.0f ? -1.0f : out[i];
      break;
    case D3DDECLTYPE_USHORT4N:
      out[2] = load<uint16_t>(p + 4) / 65535.0f, out[3] = load<uint16_t>(p + 6) / 65535.0f;
      [[fallthrough]];
    case D3DDECLTYPE_USHORT2N:
      out[0] = load<uint16_t>(p) / 65535.0f, out[1] = load<uint16_t>(p + 2) / 65535.0f;
      break;
    case D3DDECLTYPE_UDEC3: {
      uint32_t v = load<uint32_t>(p);
      // Three unsigned 10-bit fields from the low bits up, left unscaled in 0 to 1023. The top two
      // bits are ignored.
      out[0] = float(v & 1023), out[1] = float((v >> 10) & 1023), out[2] = float((v >> 20) & 1023);
      break;
    }
    case D3DDECLTYPE_DEC3N: {
      uint32_t v = load<uint32_t>(p);
      for (int i = 0; i < 3; ++i) {
        int32_t c = int32_t((v >> (10 * i)) & 1023);
        // Bit 9 is the field's sign, so subtracting 1024 extends it: 1023 becomes -1, and 512
        // becomes -512. The latter divides to just under -1, which the clamp below corrects, while
        // 511 gives exactly 1.
        if (c & 512) c -= 1024;
        float f = c / 511.0f;
        out[i] = f < -1.0f ? -1.0f : f;
      }
      break;
    }
    case D3DDECLTYPE_FLOAT16_4:
      out[2] = half_to_float(load<uint16_t>(p + 4)), out[3] = half_to_float(load<uint16_t>(p + 6));
      [[fallthrough]];
    case D3DDECLTYPE_FLOAT16_2:
      out[0] = half_to_float(load<uint16_t>(p)), out[1] = half_to_float(load<uint16_t>(p + 2));
      break;
    default: break;
  }
}

}  // namespace d3d9
