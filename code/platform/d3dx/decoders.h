// Every picture decoder, and the detector that tries them in the kit's order. Each takes
// the whole file's bytes and answers not-mine, refused (with a reason) or decoded; none
// reads outside the bytes it is given or allocates before the picture passes the limits.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/d3dx/image.h"

namespace d3dx {

DecodeResult decode_bmp(Bytes file, const DecodeLimits& limits = {});
DecodeResult decode_dib(Bytes file, const DecodeLimits& limits = {});  // no file header
DecodeResult decode_ppm(Bytes file, const DecodeLimits& limits = {});
DecodeResult decode_dds(Bytes file, const DecodeLimits& limits = {});
DecodeResult decode_jpeg(Bytes file, const DecodeLimits& limits = {});
DecodeResult decode_png(Bytes file, const DecodeLimits& limits = {});
DecodeResult decode_pfm(Bytes file, const DecodeLimits& limits = {});
DecodeResult decode_hdr(Bytes file, const DecodeLimits& limits = {});
DecodeResult decode_tga(Bytes file, const DecodeLimits& limits = {});

// Tries the decoders in the order BMP, PPM, DDS, JPEG, PNG, PFM, Radiance HDR, TGA and bare
// DIB; the first that decodes wins. When none does, the reason is that of the first
// decoder that recognised the bytes but refused them, or says no format matched.
DecodeResult decode_picture(Bytes file, const DecodeLimits& limits = {});

// Where a picture's data ends in a file that begins with `prefix` (the whole file, or enough
// of it for the headers): JPEG at its end-of-image marker, PNG after IEND, BMP, TGA and DDS
// at the size their headers give; nullopt while the bytes do not tell, or for a format that
// does not say. Decoding those bytes alone gives what decoding the whole file gives.
std::optional<std::uint64_t> picture_data_end(Bytes prefix);
std::optional<std::uint64_t> bmp_data_end(Bytes prefix);
std::optional<std::uint64_t> dds_data_end(Bytes prefix);
std::optional<std::uint64_t> jpeg_data_end(Bytes prefix);
std::optional<std::uint64_t> png_data_end(Bytes prefix);
std::optional<std::uint64_t> tga_data_end(Bytes prefix);

}  // namespace d3dx
