#pragma once
// KHR_draco_mesh_compression: a primitive's triangles and attributes coded
// by Draco in one buffer view, decoded here with libdraco. The decoder's
// input is a file's bytes: whatever it makes of them is checked before use.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// Whether this build decodes Draco (the web build has no decoder).
bool decodes_draco();

// One attribute wanted from the Draco data: its id there and the layout of
// the glTF accessor it fills (component type code and count per element).
struct DracoRequest {
    std::uint32_t id = 0;
    int component_type = 0;
    std::size_t components = 0;
    std::string semantic;  // for messages
};

// What the Draco data decodes to: the corners of its triangles (three
// point numbers each), and per request the points' values packed as the
// accessor's elements, one after the other.
struct DracoPrimitive {
    std::size_t points = 0;
    std::vector<std::uint32_t> corners;
    std::vector<std::vector<unsigned char>> attributes;
};

// Decodes `bytes` for `wanted`; a fault is refused as a problem of the
// model `name`'s primitive `label`.
DracoPrimitive decode_draco(std::span<const unsigned char> bytes, const std::vector<DracoRequest>& wanted,
                            const std::string& name, const std::string& label);

}  // namespace corvane
