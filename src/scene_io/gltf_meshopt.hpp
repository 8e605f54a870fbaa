#pragma once
// EXT_meshopt_compression: buffer views whose bytes are kept coded by the
// meshopt codecs in another buffer, decoded here into the plain bytes the
// accessors then read. The codecs are libmeshoptimizer's (the web build has
// none); the filters after them are this file's own, from exact operations,
// so that every machine decodes a file to the same bits.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tinygltf {
class Model;
}

namespace corvane {

inline constexpr const char* kMeshopt = "EXT_meshopt_compression";

// Whether this build decodes meshopt-compressed buffer views.
bool decodes_meshopt();

// How one buffer view was coded: `count` elements of `stride` bytes, by the
// codec of `mode` (ATTRIBUTES, TRIANGLES, INDICES), then `filter` (NONE,
// OCTAHEDRAL, QUATERNION, EXPONENTIAL).
struct MeshoptLayout {
    std::size_t count = 0;
    std::size_t stride = 0;
    std::string mode;
    std::string filter = "NONE";
};

// The count * stride bytes `coded` decodes to; a fault is refused as a
// problem of the model `name`'s `label` (its buffer view).
std::vector<unsigned char> decode_meshopt(std::span<const unsigned char> coded, const MeshoptLayout& layout,
                                          const std::string& name, const std::string& label);

// Before loading: the buffers that only stand in for decoded data (a
// fallback, which may have no bytes at all) are given one byte in the
// document instead, never read. Whether any was.
bool stand_in_meshopt_fallbacks(nlohmann::json& document);

// After loading: every compressed buffer view decoded into a buffer of its
// own, which it then names.
void unpack_meshopt(tinygltf::Model& g, const std::string& name);

}  // namespace corvane
