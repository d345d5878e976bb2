// Recognition by content: each decoder in turn says whether the bytes are its format.
#include "platform/d3dx/decoders.h"

namespace d3dx {

DecodeResult decode_picture(Bytes file, const DecodeLimits& limits) {
  using Decoder = DecodeResult (*)(Bytes, const DecodeLimits&);
  static constexpr Decoder kOrder[] = {decode_bmp, decode_ppm, decode_dds, decode_jpeg, decode_png,
                                       decode_pfm, decode_hdr, decode_tga, decode_dib};
  if (file.empty()) return refuse("file is empty");
  std::string first_refusal;
  for (Decoder decode : kOrder) {
    DecodeResult r = decode(file, limits);
    if (r.ok()) return r;
    if (r.status == DecodeStatus::kRefused && first_refusal.empty()) first_refusal = r.reason;
  }
  return refuse(first_refusal.empty() ? "no picture format recognises the file" : first_refusal);
}

}  // namespace d3dx
