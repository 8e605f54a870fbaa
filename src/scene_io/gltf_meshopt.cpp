/*
 * Replaces meshopt-compressed buffer views with plain decoded ones, in two passes around the glTF
 * load. Before it, stand_in_meshopt_fallbacks edits the JSON so that fallback buffers need no real
 * data. After it, unpack_meshopt reads each view's extension object, checks it against the view
 * and the source buffer, and has decode_meshopt run the codec and then the filter in place. The
 * result is appended as a new buffer and the view is redirected to it. Until that second pass has
 * run, a view on a fallback buffer may reach past its single byte, so accessors must be read
 * afterwards.
 */
#include "scene_io/gltf_meshopt.hpp"

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "scene_io/model_mesh.hpp"

#if CORVANE_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif

namespace corvane {

namespace {

// The codecs read here spend at least 2 bits on every 16 bytes they make
// (the index codecs a byte per triangle or index), so no honest input grows
// more than this: a larger layout is refused before anything is allocated.
constexpr std::size_t kMostGrowth = 64;

// Copies through memcpy because the address is a plain byte position, which need not be aligned
// for T, and a pointer cast would break the aliasing rules.
template <typename T>
T load(const unsigned char* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
void store(unsigned char* p, T value) {
    std::memcpy(p, &value, sizeof value);
}

// Round half away from zero to a whole number, as the filters specify.
int rounded(float x) { return static_cast<int>(x >= 0.0f ? x + 0.5f : x - 0.5f); }

// OCTAHEDRAL: x and y on the octahedron in units of the third component's
// "one", unfolded, normalized and stored back as normalized integers of T;
// the fourth component (a tangent's sign) is kept.
template <typename T>
void unfold_octahedral(unsigned char* element) {
    // The largest code of T, 127 or 32767, is the scale of the output; the input's scale is the
    // third component, which has to be read before the loop below overwrites it with z.
    const float most = static_cast<float>(std::numeric_limits<T>::max());
    const float one = static_cast<float>(load<T>(element + 2 * sizeof(T)));
    float x = static_cast<float>(load<T>(element)) / one;
    float y = static_cast<float>(load<T>(element + sizeof(T))) / one;
    // Must use x and y as they were before folding. A negative z marks the lower half: bytes (127,
    // 127, 127) give x = y = 1 and z = -1, the fold of -1 brings x and y to 0, and the result is
    // (0, 0, -127).
    const float z = 1.0f - std::fabs(x) - std::fabs(y);
    const float fold = std::min(z, 0.0f);
    // Folded back towards the axes below the equator.
    x += x >= 0.0f ? fold : -fold;
    y += y >= 0.0f ? fold : -fold;
    const float length = std::sqrt(x * x + y * y + z * z);
    // A zero "one" or a zero vector has no direction: it stays zero.
    const bool usable = std::isfinite(length) && length > 0.0f;
    const float v[3] = {x, y, z};
    for (std::size_t k = 0; k < 3; ++k) {
        store<T>(element + k * sizeof(T), static_cast<T>(usable ? rounded(v[k] / length * most) : 0));
    }
}

// QUATERNION: three components in units of the fourth's "one" (its two low
// bits name the component left out, the largest, rebuilt as positive).
void rebuild_quaternion(unsigned char* element) {
    // The components kept are not the largest of a unit quaternion, so none exceeds 1/sqrt(2) in
    // size; the codes are spread over that smaller range for precision.
    const float range = 1.0f / std::sqrt(2.0f);
    const std::int16_t last = load<std::int16_t>(element + 6);
    // Setting both low bits recovers the scale whatever index they carry: a last value of 32765
    // gives a scale of 32767 and, further down, index 1.
    const float one = static_cast<float>(last | 3);
    float q[3];
    // All three inputs are copied out before any store, because the outputs land on the same eight
    // bytes in another order.
    for (std::size_t k = 0; k < 3; ++k) q[k] = static_cast<float>(load<std::int16_t>(element + 2 * k)) / one * range;
    // Quantized components can have squares that sum to slightly more than 1; the clamp keeps the
    // square root from becoming NaN.
    const float w = std::sqrt(std::max(0.0f, 1.0f - q[0] * q[0] - q[1] * q[1] - q[2] * q[2]));
    const int largest = last & 3;
    // The kept components fill the slots after the omitted one, wrapping round: with index 1 they
    // go to slots 2, 3 and 0, and w goes to slot 1.
    for (int k = 0; k < 3; ++k) store<std::int16_t>(element + 2 * ((largest + 1 + k) % 4), static_cast<std::int16_t>(rounded(q[k] * 32767.0f)));
    store<std::int16_t>(element + 2 * largest, static_cast<std::int16_t>(rounded(w * 32767.0f)));
}

// EXPONENTIAL: a signed 8-bit exponent over a signed 24-bit mantissa, the
// float 2^e * m (exact for every exponent the format allows).
void expand_exponential(unsigned char* value) {
    const std::int32_t bits = load<std::int32_t>(value);
    const int exponent = bits >> 24;
    // Shifting left as unsigned drops the exponent byte, and the signed shift back extends the
    // mantissa's sign. The bits 0xFF000003 give exponent -1 and mantissa 3, hence 1.5.
    const auto mantissa = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits) << 8) >> 8;
    store<float>(value, std::ldexp(static_cast<float>(mantissa), exponent));
}

// Rewrites the elements in place, each filter keeping its element's size. The steps rely on
// layout_problem having passed: OCTAHEDRAL then has a stride of 4 (four 8-bit components) or 8
// (four 16-bit ones), and EXPONENTIAL walks single 32-bit values, which any ATTRIBUTES stride
// holds a whole number of. NONE leaves the bytes as decoded.
void apply_filter(std::vector<unsigned char>& bytes, const MeshoptLayout& layout) {
    if (layout.filter == "OCTAHEDRAL") {
        for (std::size_t at = 0; at < bytes.size(); at += layout.stride) {
            if (layout.stride == 4) unfold_octahedral<std::int8_t>(bytes.data() + at);
            else unfold_octahedral<std::int16_t>(bytes.data() + at);
        }
    } else if (layout.filter == "QUATERNION") {
        for (std::size_t at = 0; at < bytes.size(); at += 8) rebuild_quaternion(bytes.data() + at);
    } else if (layout.filter == "EXPONENTIAL") {
        for (std::size_t at = 0; at < bytes.size(); at += 4) expand_exponential(bytes.data() + at);
    }
}

// What of the layout the extension rules out, or empty: the codecs and
// filters take nothing else.
std::string layout_problem(const MeshoptLayout& l, std::size_t coded_bytes) {
    const std::string stride = "its meshopt byteStride " + std::to_string(l.stride);
    const bool index_size = l.stride == 2 || l.stride == 4;
    if (l.mode == "ATTRIBUTES") {
        if (l.stride == 0 || l.stride > 256 || l.stride % 4 != 0) return stride + " must be a multiple of 4 from 4 to 256";
    } else if (l.mode == "TRIANGLES" || l.mode == "INDICES") {
        if (!index_size) return stride + " must be 2 or 4 for " + l.mode;
        if (l.mode == "TRIANGLES" && l.count % 3 != 0) return "its meshopt count " + std::to_string(l.count) + " is not whole triangles";
        if (l.filter != "NONE") return "its meshopt filter must be NONE for " + l.mode;
    } else {
        return "its meshopt mode " + quote(l.mode) + " is none of ATTRIBUTES, TRIANGLES, INDICES";
    }
    if (l.filter == "OCTAHEDRAL" && l.stride != 4 && l.stride != 8) return stride + " must be 4 or 8 for OCTAHEDRAL";
    if (l.filter == "QUATERNION" && l.stride != 8) return stride + " must be 8 for QUATERNION";
    if (l.filter != "NONE" && l.filter != "OCTAHEDRAL" && l.filter != "QUATERNION" && l.filter != "EXPONENTIAL") {
        return "its meshopt filter " + quote(l.filter) + " is none of NONE, OCTAHEDRAL, QUATERNION, EXPONENTIAL";
    }
    if (l.count == 0) return "its meshopt count must be at least 1";
    // Both mode branches have refused a stride of 0 by now, so the division is defined. For
    // example, 10 coded bytes at stride 4 allow at most 10 * 64 / 4 = 160 elements.
    if (l.count > coded_bytes * kMostGrowth / l.stride) {
        return "its " + std::to_string(coded_bytes) + " bytes of meshopt data cannot hold " + std::to_string(l.count) +
               " elements of " + std::to_string(l.stride) + " bytes";
    }
    return {};
}

#if CORVANE_HAVE_MESHOPT
// Returns 0 on success. `out` must already hold count * stride bytes, and the last return stands
// for INDICES, since layout_problem lets no fourth mode through.
int run_codec(std::vector<unsigned char>& out, const MeshoptLayout& l, std::span<const unsigned char> coded) {
    if (l.mode == "ATTRIBUTES") return meshopt_decodeVertexBuffer(out.data(), l.count, l.stride, coded.data(), coded.size());
    if (l.mode == "TRIANGLES") return meshopt_decodeIndexBuffer(out.data(), l.count, l.stride, coded.data(), coded.size());
    return meshopt_decodeIndexSequence(out.data(), l.count, l.stride, coded.data(), coded.size());
}
#else
// Lets decode_meshopt compile without the library; it refuses the input before reaching this call.
int run_codec(std::vector<unsigned char>&, const MeshoptLayout&, std::span<const unsigned char>) { return -1; }
#endif

// A whole number at least 0 from the extension's object, or `fallback`
// when absent (-1: required).
std::size_t whole(const tinygltf::Value& object, const char* key, long long fallback, const std::string& name,
                  const std::string& label) {
    // The negative fallback has to end in model_error's throw, as the cast would otherwise turn -1
    // into a huge size. Zero is accepted here and left to layout_problem, which refuses it for
    // stride and count.
    if (!object.Has(key)) {
        if (fallback < 0) model_error(name, label + ": " + kMeshopt + " needs " + key);
        return static_cast<std::size_t>(fallback);
    }
    const tinygltf::Value& v = object.Get(key);
    if (!v.IsInt() || v.GetNumberAsInt() < 0) model_error(name, label + ": its meshopt " + key + " must be a whole number");
    return static_cast<std::size_t>(v.GetNumberAsInt());
}

// An empty `fallback` marks the key as required, the counterpart of -1 in whole().
std::string text(const tinygltf::Value& object, const char* key, const std::string& fallback, const std::string& name,
                 const std::string& label) {
    if (!object.Has(key)) {
        if (fallback.empty()) model_error(name, label + ": " + kMeshopt + " needs " + key);
        return fallback;
    }
    if (!object.Get(key).IsString()) model_error(name, label + ": its meshopt " + key + " must be a string");
    return object.Get(key).Get<std::string>();
}

// One compressed buffer view decoded and pointed at its decoded bytes.
void unpack_view(tinygltf::Model& g, std::size_t index, const tinygltf::Value& extension, const std::string& name) {
    const std::string label = "buffer view " + std::to_string(index);
    const auto fail = [&](const std::string& problem) { model_error(name, label + ": " + problem); };
    if (!extension.IsObject()) fail(std::string(kMeshopt) + " must be an object");
    const std::size_t buffer = whole(extension, "buffer", -1, name, label);
    const std::size_t offset = whole(extension, "byteOffset", 0, name, label);
    const std::size_t length = whole(extension, "byteLength", -1, name, label);
    MeshoptLayout layout;
    layout.stride = whole(extension, "byteStride", -1, name, label);
    layout.count = whole(extension, "count", -1, name, label);
    layout.mode = text(extension, "mode", "", name, label);
    layout.filter = text(extension, "filter", "NONE", name, label);
    if (buffer >= g.buffers.size()) fail("its meshopt buffer " + std::to_string(buffer) + " does not exist");
    const std::vector<unsigned char>& data = g.buffers[buffer].data;
    // Testing length first keeps the subtraction from wrapping, and no sum of offset and length is
    // formed that could overflow. In a 100-byte buffer, a length of 40 allows offsets up to 60.
    if (length > data.size() || offset > data.size() - length) fail("its meshopt data reaches past the end of buffer " + std::to_string(buffer));
    tinygltf::BufferView& view = g.bufferViews[index];
    // A byteStride of 0 means the view states none, so there is nothing to compare.
    if (view.byteStride != 0 && view.byteStride != layout.stride) {
        fail("its byteStride " + std::to_string(view.byteStride) + " is not its meshopt byteStride " + std::to_string(layout.stride));
    }
    // Checked before the product is formed: count * stride then fits.
    const std::string problem = layout_problem(layout, length);
    if (!problem.empty()) fail(problem);
    if (view.byteLength != layout.count * layout.stride) {
        fail("its byteLength " + std::to_string(view.byteLength) + " is not its meshopt count times byteStride (" +
             std::to_string(layout.count * layout.stride) + ")");
    }
    std::vector<unsigned char> decoded = decode_meshopt({data.data() + offset, length}, layout, name, label);
    // The current buffer count is the index the appended buffer will get, so it is taken before
    // the append. Appending may reallocate g.buffers and invalidate `data`, which is why decoding
    // has finished by then. Existing indices do not shift, so the extensions of later views still
    // name the right buffers.
    view.buffer = static_cast<int>(g.buffers.size());
    view.byteOffset = 0;
    g.buffers.emplace_back().data = std::move(decoded);
}

}  // namespace

bool decodes_meshopt() {
#if CORVANE_HAVE_MESHOPT
    return true;
#else
    return false;
#endif
}

std::vector<unsigned char> decode_meshopt(std::span<const unsigned char> coded, const MeshoptLayout& layout,
                                          const std::string& name, const std::string& label) {
    const auto fail = [&](const std::string& problem) { model_error(name, label + ": " + problem); };
    if (!decodes_meshopt()) fail("meshopt-compressed buffers are not decoded in this build");
    // Checked here as well as in unpack_view, because this function can be called directly; it
    // bounds the allocation below to 64 times the coded size.
    const std::string problem = layout_problem(layout, coded.size());
    if (!problem.empty()) fail(problem);
    std::vector<unsigned char> out(layout.count * layout.stride);
    const int status = run_codec(out, layout, coded);
    if (status != 0) fail("its meshopt data does not decode as " + layout.mode + " (code " + std::to_string(status) + ")");
    apply_filter(out, layout);
    return out;
}

bool stand_in_meshopt_fallbacks(nlohmann::json& document) {
    if (!document.contains("buffers") || !document["buffers"].is_array()) return false;
    bool any = false;
    for (nlohmann::json& buffer : document["buffers"]) {
        if (!buffer.is_object() || !buffer.contains("extensions") || !buffer["extensions"].is_object()) continue;
        const nlohmann::json& extensions = buffer["extensions"];
        if (!extensions.contains(kMeshopt) || !extensions[kMeshopt].is_object()) continue;
        // Only a JSON true counts: a missing member defaults to false, and a value of another
        // type, such as 1, does not compare equal to true.
        const nlohmann::json& fallback = extensions[kMeshopt].value("fallback", nlohmann::json(false));
        if (fallback != nlohmann::json(true)) continue;
        // Size and uri are replaced together so that they agree; a uri the buffer already had is
        // overwritten and so not loaded.
        buffer["byteLength"] = 1;
        buffer["uri"] = "data:application/octet-stream;base64,AA==";
        any = true;
    }
    return any;
}

void unpack_meshopt(tinygltf::Model& g, const std::string& name) {
    // Unpacking grows g.buffers but not g.bufferViews, so the loop bound and the extension
    // reference passed on stay valid.
    for (std::size_t v = 0; v < g.bufferViews.size(); ++v) {
        const auto found = g.bufferViews[v].extensions.find(kMeshopt);
        if (found != g.bufferViews[v].extensions.end()) unpack_view(g, v, found->second, name);
    }
}

}  // namespace corvane
