// How many scan lines an OpenEXR file stores per chunk under each
// compression: what both readers of OpenEXR (environment maps here, the
// tools' images) size a file's chunk table and a decoded block by, before
// the library allocates for them.
#pragma once

#include <ImfCompression.h>

#include <cstdint>

namespace corvane {

inline std::uint64_t exr_lines_per_chunk(Imf::Compression compression) {
    switch (compression) {
    case Imf::NO_COMPRESSION:
    case Imf::RLE_COMPRESSION:
    case Imf::ZIPS_COMPRESSION: return 1;
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    default: return 256;
    }
}

}  // namespace corvane
