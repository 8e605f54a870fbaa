/*
 * Decodes a Draco-compressed triangle mesh into plain corner indices and one packed byte array per
 * requested attribute. Each array is indexed by point, in the component type its request names, so
 * the same corner indices serve all of them. Problems are reported through model_error under the
 * given name and label. A build without Draco keeps the same two functions, one answering false
 * and the other reporting the missing support.
 */
#include "scene_io/gltf_draco.hpp"

#include <cstring>
#include <limits>

#include "scene_io/model_mesh.hpp"

#if CORVANE_HAVE_DRACO
#include <draco/compression/decode.h>
#endif

namespace corvane {

#if CORVANE_HAVE_DRACO

bool decodes_draco() { return true; }

namespace {

// glTF's component type codes.
constexpr int kByte = 5120, kUnsignedByte = 5121, kShort = 5122, kUnsignedShort = 5123, kUnsignedInt = 5125, kFloat = 5126;

// Returns 0 for an unknown type, which decode_draco turns into an error before it divides by the
// element size.
std::size_t component_bytes(int type) {
    switch (type) {
    case kByte:
    case kUnsignedByte: return 1;
    case kShort:
    case kUnsignedShort: return 2;
    case kUnsignedInt:
    case kFloat: return 4;
    default: return 0;
    }
}

// One point's value of `attribute` as `components` values of type T.
template <typename T>
bool put_value(const draco::PointAttribute& attribute, draco::AttributeValueIndex value, std::size_t components,
               unsigned char* out) {
    // Has room for four components; decode_draco refuses larger requests before it gets here.
    T element[4] = {};
    if (!attribute.ConvertValue<T>(value, static_cast<std::int8_t>(components), element)) return false;
    // Copying bytes works whatever the alignment of out.
    std::memcpy(out, element, components * sizeof(T));
    return true;
}

bool put(const draco::PointAttribute& attribute, draco::AttributeValueIndex value, const DracoRequest& r, unsigned char* out) {
    switch (r.component_type) {
    case kByte: return put_value<std::int8_t>(attribute, value, r.components, out);
    case kUnsignedByte: return put_value<std::uint8_t>(attribute, value, r.components, out);
    case kShort: return put_value<std::int16_t>(attribute, value, r.components, out);
    case kUnsignedShort: return put_value<std::uint16_t>(attribute, value, r.components, out);
    case kUnsignedInt: return put_value<std::uint32_t>(attribute, value, r.components, out);
    case kFloat: return put_value<float>(attribute, value, r.components, out);
    default: return false;
    }
}

}  // namespace

DracoPrimitive decode_draco(std::span<const unsigned char> bytes, const std::vector<DracoRequest>& wanted,
                            const std::string& name, const std::string& label) {
    // The code after each check goes on as if it had passed, so model_error must not return.
    const auto fail = [&](const std::string& problem) { model_error(name, label + ": " + problem); };
    draco::DecoderBuffer buffer;
    buffer.Init(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Looks at the header without consuming it, so the same buffer can be decoded from its start
    // below.
    const auto kind = draco::Decoder::GetEncodedGeometryType(&buffer);
    if (!kind.ok()) fail("its Draco data does not decode (" + printable(kind.status().error_msg_string()) + ")");
    if (kind.value() != draco::TRIANGULAR_MESH) fail("its Draco data is not a triangle mesh");
    draco::Decoder decoder;
    auto decoded = decoder.DecodeMeshFromBuffer(&buffer);
    if (!decoded.ok()) fail("its Draco data does not decode (" + printable(decoded.status().error_msg_string()) + ")");
    // The mesh stays owned by decoded, which must live as long as this reference.
    const draco::Mesh& mesh = *decoded.value();

    DracoPrimitive out;
    out.points = mesh.num_points();
    // Corner indices are stored in 32 bits, so the point count has to fit them too.
    if (out.points > std::numeric_limits<std::uint32_t>::max()) fail("its Draco data holds too many points");
    out.corners.reserve(static_cast<std::size_t>(mesh.num_faces()) * 3);
    for (draco::FaceIndex f(0); f < mesh.num_faces(); ++f) {
        for (const draco::PointIndex& corner : mesh.face(f)) out.corners.push_back(corner.value());
    }
    for (const DracoRequest& r : wanted) {
        const std::string what = "its Draco attribute " + std::to_string(r.id) + " (" + r.semantic + ")";
        const draco::PointAttribute* attribute = mesh.GetAttributeByUniqueId(r.id);
        if (attribute == nullptr) fail(what + " does not exist");
        if (attribute->num_components() != r.components) {
            fail(what + " has " + std::to_string(attribute->num_components()) + " components, its accessor " +
                 std::to_string(r.components));
        }
        // Three floats make 4 * 3 = 12 bytes, so point 5 starts at byte 60.
        const std::size_t element = component_bytes(r.component_type) * r.components;
        if (element == 0 || r.components > 4) fail(what + ": its accessor has an unknown component type");
        // The points were decoded already, so this is bounded by what Draco
        // itself allocated; the product is checked all the same.
        if (out.points > std::numeric_limits<std::size_t>::max() / element) fail(what + " is too large");
        std::vector<unsigned char> values(out.points * element);
        for (draco::PointIndex p(0); p < mesh.num_points(); ++p) {
            // Several points may share one stored value. Looking it up for every point writes
            // shared values out repeatedly, giving each attribute one entry per point.
            const draco::AttributeValueIndex value = attribute->mapped_index(p);
            // The index is tested first, so put is not called with a value outside the attribute.
            if (value.value() >= attribute->size() || !put(*attribute, value, r, values.data() + p.value() * element)) {
                fail(what + " has no usable value for point " + std::to_string(p.value()));
            }
        }
        // Added in the order of wanted, so the array at index i answers request i.
        out.attributes.push_back(std::move(values));
    }
    return out;
}

#else

bool decodes_draco() { return false; }

// Keeps the signature of the decoding build, so callers link unchanged; decodes_draco tells them
// beforehand that this one only reports an error.
DracoPrimitive decode_draco(std::span<const unsigned char>, const std::vector<DracoRequest>&, const std::string& name,
                            const std::string& label) {
    model_error(name, label + ": Draco-compressed meshes are not decoded in this build");
}

#endif

}  // namespace corvane
