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

std::optional<std::uint64_t> picture_data_end(Bytes prefix) {
  // Each answers only for bytes its own format's header claims, and no two claim the same
  // bytes: TGA, with no magic number, needs a second byte of 0 or 1, which no other format's
  // magic number has, nor a bare DIB's header size.
  using DataEnd = std::optional<std::uint64_t> (*)(Bytes);
  static constexpr DataEnd kFinders[] = {bmp_data_end, dds_data_end, jpeg_data_end, png_data_end, tga_data_end};
  for (DataEnd end : kFinders)
    if (std::optional<std::uint64_t> at = end(prefix)) return at;
  return std::nullopt;
}

}  // namespace d3dx
