// Compressed and packed glTF geometry: Draco primitives and meshopt buffer
// views decode to their source's triangles through the checks plain
// accessors pass, damaged compressed data is refused in one line, and
// quantized accessors read as the floats glTF defines them to be.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "corvane/renderer.hpp"
#include "corvane/scene_file.hpp"
#include "scene_io/gltf_draco.hpp"
#include "scene_io/gltf_meshopt.hpp"
#include "scene_io/model_file.hpp"
#include "support/scene_errors.hpp"

#if CORVANE_HAVE_MESHOPT
#include <meshoptimizer.h>
#endif

namespace corvane {
namespace {

const std::string kModels = CORVANE_SOURCE_DIR "/tests/data/models/";

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Model parse_glb(const std::string& bytes) { return parse_model(bytes, ModelFormat::glb, {}, "m", {}); }

// A triangle's corners in the model's space: position, normal, uv.
using Corner = std::array<float, 8>;
using Triangle = std::array<Corner, 3>;

std::vector<Triangle> triangles_of(const Model& model) {
    std::vector<Triangle> out;
    for (const Object& o : model.objects) {
        const Mesh& mesh = std::get<Mesh>(o.shape);
        for (const auto& t : mesh.triangles) {
            Triangle tri{};
            for (std::size_t c = 0; c < 3; ++c) {
                const std::size_t v = t[c];
                const Vec3 p = mesh.positions[v];
                const Vec3 n = mesh.normals.at(v);
                const auto uv = mesh.uvs.at(v);
                tri[c] = {p.x, p.y, p.z, n.x, n.y, n.z, uv[0], uv[1]};
            }
            out.push_back(tri);
        }
    }
    return out;
}

// Whether corner by corner, up to where the loop of corners starts (the
// encoder may start it elsewhere, never turn it round), `a` is `b` within
// `position_step` in position and `direction_step` in normal and uv.
bool same_triangle(const Triangle& a, const Triangle& b, float position_step, float direction_step) {
    for (std::size_t start = 0; start < 3; ++start) {
        bool all = true;
        for (std::size_t c = 0; c < 3 && all; ++c) {
            const Corner& x = a[c];
            const Corner& y = b[(c + start) % 3];
            for (std::size_t k = 0; k < 8; ++k) all = all && std::fabs(x[k] - y[k]) <= (k < 3 ? position_step : direction_step);
        }
        if (all) return true;
    }
    return false;
}

// Every triangle of `expected` matched by one of `actual`, each used once.
void expect_same_triangles(const std::vector<Triangle>& actual, const std::vector<Triangle>& expected, float position_step,
                           float direction_step, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    std::vector<bool> used(actual.size(), false);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        bool found = false;
        for (std::size_t j = 0; j < actual.size() && !found; ++j) {
            if (!used[j] && same_triangle(expected[i], actual[j], position_step, direction_step)) used[j] = found = true;
        }
        EXPECT_TRUE(found) << what << ": triangle " << i << " has no match";
    }
}

// The model loads as a scene, and a pass renders.
void expect_renders(const std::string& path) {
    std::vector<std::string> warnings;
    const Scene scene = load_scene_file(path, &warnings);
    Renderer r(8, 6, scene);
    r.render_pass();
    EXPECT_EQ(r.samples(), 1u);
}

TEST(GltfDraco, DecodesToItsSourcesTrianglesWithOrWithoutAFallback) {
    if (!decodes_draco()) GTEST_SKIP() << "this build has no Draco decoder";
    const Model source = load_model(kModels + "scene.glb", {}, "m");
    const Model draco = load_model(kModels + "scene-draco.glb", {}, "m");
    const Model fallback = load_model(kModels + "scene-draco-fallback.glb", {}, "m");
    // The transcoder's defaults: 11 bits over the positions' range (2 units
    // after the nodes' scale of 2 here), 8 for normals, 10 for uvs.
    expect_same_triangles(triangles_of(draco), triangles_of(source), 2.0f * 2.0f / 2047.0f, 2.0f / 255.0f, "Draco");
    // The fallback's own accessors are the source's: the decoded data is drawn.
    expect_same_triangles(triangles_of(fallback), triangles_of(draco), 0.0f, 0.0f, "Draco beside its fallback");
    // Nothing of the compression itself is warned about: only what the
    // source's own materials warn of.
    EXPECT_EQ(draco.warnings, source.warnings);
    EXPECT_EQ(fallback.warnings, source.warnings);

    expect_renders(kModels + "scene-draco.glb");
}

// The length of a .glb's JSON chunk.
std::uint32_t json_length_of(const std::string& glb) {
    std::uint32_t length = 0;
    std::memcpy(&length, glb.data() + 12, 4);
    return length;
}

// The BIN chunk's first byte: where the Draco transcoder and gltfpack put
// the first compressed buffer view's data.
std::size_t first_binary_byte(const std::string& glb) { return 20 + json_length_of(glb) + 8; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(from.size(), to.size()) << "the JSON chunk keeps its length";
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(GltfDraco, DamagedDracoDataIsRefusedInOneLine) {
    if (!decodes_draco()) GTEST_SKIP() << "this build has no Draco decoder";
    const std::string glb = file_bytes(kModels + "scene-draco.glb");
    ASSERT_EQ(glb.substr(first_binary_byte(glb), 5), "DRACO");
    std::string no_magic = glb;
    no_magic.replace(first_binary_byte(glb), 5, "DRECO");
    std::string cut = glb;
    std::fill(cut.begin() + static_cast<std::ptrdiff_t>(first_binary_byte(glb) + 8), cut.begin() + static_cast<std::ptrdiff_t>(first_binary_byte(glb) + 40), '\0');
    const struct {
        std::string bytes;
        std::string message_start;
    } cases[] = {
        {no_magic, "m: mesh 0 primitive 0: its Draco data does not decode ("},
        {cut, "m: mesh 0 primitive 0: "},
        {replaced(glb, R"("POSITION":1,"TEXCOORD_0":2}}}})", R"("POSITION":7,"TEXCOORD_0":2}}}})"),
         "m: mesh 0 primitive 0: its Draco attribute 7 (POSITION) does not exist"},
        {replaced(glb, R"("bufferView":0,"attributes")", R"("bufferView":9,"attributes")"),
         "m: mesh 0 primitive 0: its Draco buffer view 9 does not exist"},
        {replaced(glb, R"({"NORMAL":0,"POSITION":1,)", R"({"NORMAL":0,"PASITION":1,)"),
         "m: mesh 0 primitive 0: its Draco data names 'PASITION', which the primitive lacks"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { parse_glb(c.bytes); });
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// Any one bit of the Draco data turned over (the lowest of each byte: some
// higher ones make libdraco itself spend seconds on a 172-byte mesh): the
// file loads or is refused in one line, never read past what was decoded.
TEST(GltfDraco, EveryBitOfTheDracoDataTurnedLoadsOrIsRefused) {
    if (!decodes_draco()) GTEST_SKIP() << "this build has no Draco decoder";
    const std::string glb = file_bytes(kModels + "scene-draco.glb");
    const std::size_t first = first_binary_byte(glb);
    std::size_t refused = 0;
    for (std::size_t i = first; i < glb.size(); ++i) {
        std::string damaged = glb;
        damaged[i] = static_cast<char>(damaged[i] ^ 0x01);
        const std::string message = error_of([&] { parse_glb(damaged); });
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        if (message != "(accepted)") ++refused;
    }
    EXPECT_GT(refused, 0u);
}

TEST(GltfMeshopt, DecodesToItsSourcesTriangles) {
    if (!decodes_meshopt()) GTEST_SKIP() << "this build has no meshopt decoder";
    const Model source = load_model(kModels + "scene.glb", {}, "m");
    const Model packed = load_model(kModels + "scene-meshopt.glb", {}, "m");
    const Model floats = load_model(kModels + "scene-meshopt-float.glb", {}, "m");
    // gltfpack's defaults: 14 bits over each mesh's unit bounds (then the
    // nodes' scale of 2) and 8-bit octahedral normals. Its quantized uvs
    // are rescaled by the textures' transforms, and these materials have
    // no textures: they are compared in the float file.
    const auto without_uvs = [](std::vector<Triangle> triangles) {
        for (Triangle& t : triangles) {
            for (Corner& c : t) c[6] = c[7] = 0.0f;
        }
        return triangles;
    };
    expect_same_triangles(without_uvs(triangles_of(packed)), without_uvs(triangles_of(source)), 2.0f / 16383.0f, 2.0f / 127.0f,
                          "meshopt");
    // Float positions and uvs through the exponential filter keep gltfpack's
    // mantissas (its default 14 bits for positions, 12 for uvs).
    expect_same_triangles(triangles_of(floats), triangles_of(source), 2.0f / 16384.0f, 2.0f / 127.0f, "meshopt floats");
    EXPECT_EQ(packed.warnings, source.warnings);
    EXPECT_EQ(floats.warnings, source.warnings);

    expect_renders(kModels + "scene-meshopt.glb");
}

// A .glb with its JSON chunk replaced by `json` (padded as the format asks).
std::string with_json(const std::string& glb, std::string json) {
    json.resize((json.size() + 3) / 4 * 4, ' ');
    std::string out = glb.substr(0, 20) + json + glb.substr(20 + json_length_of(glb));
    const auto put = [&](std::size_t at, std::size_t value) {
        const auto v = static_cast<std::uint32_t>(value);
        std::memcpy(out.data() + at, &v, 4);
    };
    put(8, out.size());
    put(12, json.size());
    return out;
}

std::string json_of(const std::string& glb) { return glb.substr(20, json_length_of(glb)); }

TEST(GltfMeshopt, DamagedDataIsRefusedInOneLine) {
    if (!decodes_meshopt()) GTEST_SKIP() << "this build has no meshopt decoder";
    const std::string glb = file_bytes(kModels + "scene-meshopt.glb");
    const std::string json = json_of(glb);
    const std::string first_view = R"("byteLength":68,"byteStride":8,"mode":"ATTRIBUTES","count":9)";
    const std::string normals = R"("byteStride":4,"mode":"ATTRIBUTES","filter":"OCTAHEDRAL")";
    const std::string triangles = R"("byteStride":2,"mode":"TRIANGLES","count":9)";
    const auto edited = [&](const std::string& from, const std::string& to) {
        std::string text = json;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return with_json(glb, text);
    };
    std::string bad_header = glb;
    const std::size_t first_byte = first_binary_byte(glb);
    ASSERT_EQ(static_cast<unsigned char>(bad_header[first_byte]), 0xa0u);
    bad_header[first_byte] = static_cast<char>(0xa7);
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {bad_header, "m: buffer view 0: its meshopt data does not decode as ATTRIBUTES (code -1)"},
        {edited(first_view, R"("byteLength":68,"byteStride":8,"mode":"ATTRIBUTES","count":8)"),
         "m: buffer view 0: its byteLength 72 is not its meshopt count times byteStride (64)"},
        {edited(first_view, R"("byteLength":68,"byteStride":6,"mode":"ATTRIBUTES","count":9)"),
         "m: buffer view 0: its byteStride 8 is not its meshopt byteStride 6"},
        {edited(first_view, R"("byteLength":68,"byteStride":8,"mode":"ATTRIBUTES","count":99999999)"),
         "m: buffer view 0: its 68 bytes of meshopt data cannot hold 99999999 elements of 8 bytes"},
        {edited(first_view, R"("byteLength":68,"byteStride":8,"mode":"VERTICES","count":9)"),
         "m: buffer view 0: its meshopt mode 'VERTICES' is none of ATTRIBUTES, TRIANGLES, INDICES"},
        {edited(normals, R"("byteStride":4,"mode":"ATTRIBUTES","filter":"QUATERNION")"),
         "m: buffer view 1: its meshopt byteStride 4 must be 8 for QUATERNION"},
        {edited(normals, R"("byteStride":4,"mode":"ATTRIBUTES","filter":"SPHERICAL")"),
         "m: buffer view 1: its meshopt filter 'SPHERICAL' is none of NONE, OCTAHEDRAL, QUATERNION, EXPONENTIAL"},
        {edited(first_view, R"("byteLength":6800,"byteStride":8,"mode":"ATTRIBUTES","count":9)"),
         "m: buffer view 0: its meshopt data reaches past the end of buffer 0"},
        {edited(first_view, R"("byteStride":8,"mode":"ATTRIBUTES","count":9)"), "m: buffer view 0: EXT_meshopt_compression needs byteLength"},
        {edited(triangles, R"("byteStride":2,"mode":"TRIANGLES","count":8)"), "m: buffer view 3: its meshopt count 8 is not whole triangles"},
        {edited(triangles, R"("byteStride":1,"mode":"TRIANGLES","count":9)"), "m: buffer view 3: its meshopt byteStride 1 must be 2 or 4 for TRIANGLES"},
        {edited(triangles, R"("byteStride":2,"mode":"INDICES","count":9)"), "m: buffer view 3: its meshopt data does not decode as INDICES"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { parse_glb(c.bytes); });
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message << "\nexpected: " << c.message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// Any one bit of the compressed data turned over: the file loads (the
// codecs carry no checksum) or is refused in one line, never read past.
TEST(GltfMeshopt, EveryBitOfTheCompressedDataTurnedLoadsOrIsRefused) {
    if (!decodes_meshopt()) GTEST_SKIP() << "this build has no meshopt decoder";
    const std::string glb = file_bytes(kModels + "scene-meshopt.glb");
    std::size_t refused = 0;
    for (std::size_t i = first_binary_byte(glb); i < glb.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = glb;
            damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
            const std::string message = error_of([&] { parse_glb(damaged); });
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            if (message != "(accepted)") ++refused;
        }
    }
    EXPECT_GT(refused, 0u);
}

#if CORVANE_HAVE_MESHOPT
// Values coded by the library's own encoders (filter, then attribute codec).
struct FilterCase {
    const char* filter;
    std::size_t stride;
    int bits;
    void (*encode)(void*, std::size_t, std::size_t, int, const float*);
    void (*library_decode)(void*, std::size_t, std::size_t);
};

// 37 elements (not a whole number of the library's groups of 4) of 4 floats
// each: a unit vector and a sign, over the square root of 2, so a unit
// quaternion too (octahedral coding keeps only the direction and the sign).
std::vector<float> unit_values() {
    std::vector<float> out;
    for (int i = 0; i < 37; ++i) {
        const float a = 0.37f * static_cast<float>(i), b = 0.61f * static_cast<float>(i) - 3.0f;
        const float v[4] = {std::cos(a) * std::cos(b), std::sin(a) * std::cos(b), std::sin(b), i % 2 == 0 ? 1.0f : -1.0f};
        for (const float c : v) out.push_back(c / std::sqrt(2.0f));
    }
    return out;
}

// The filters are this reader's own (the library's 8-bit octahedral one
// uses an approximate square root, which differs between processors): they
// agree with the library's to the one unit the extension allows, and the
// exponential one exactly.
TEST(GltfMeshopt, FiltersAgreeWithTheLibrarysToAUnit) {
    const FilterCase cases[] = {
        {"OCTAHEDRAL", 4, 8, &meshopt_encodeFilterOct, &meshopt_decodeFilterOct},
        {"OCTAHEDRAL", 8, 12, &meshopt_encodeFilterOct, &meshopt_decodeFilterOct},
        {"QUATERNION", 8, 11, &meshopt_encodeFilterQuat, &meshopt_decodeFilterQuat},
        {"EXPONENTIAL", 16, 15, &meshopt_encodeFilterExp, &meshopt_decodeFilterExp},
    };
    std::vector<float> values = unit_values();
    for (std::size_t i = 0; i < values.size(); i += 4) values[i] *= 1e6f * static_cast<float>(i);  // for the exponents
    const std::vector<float> units = unit_values();
    for (const FilterCase& c : cases) {
        const bool exponential = std::string(c.filter) == "EXPONENTIAL";
        const std::size_t count = 37;
        std::vector<unsigned char> raw(count * c.stride);
        c.encode(raw.data(), count, c.stride, c.bits, exponential ? values.data() : units.data());
        std::vector<unsigned char> coded(meshopt_encodeVertexBufferBound(count, c.stride));
        coded.resize(meshopt_encodeVertexBuffer(coded.data(), coded.size(), raw.data(), count, c.stride));
        std::vector<unsigned char> expected = raw;
        c.library_decode(expected.data(), count, c.stride);

        const MeshoptLayout layout{count, c.stride, "ATTRIBUTES", c.filter};
        const std::vector<unsigned char> decoded = decode_meshopt(coded, layout, "m", "buffer view 0");
        ASSERT_EQ(decoded.size(), expected.size()) << c.filter;
        if (exponential) {
            EXPECT_EQ(decoded, expected);
            continue;
        }
        const std::size_t component = c.stride / 4;
        for (std::size_t at = 0; at < decoded.size(); at += component) {
            int ours = 0, theirs = 0;
            if (component == 1) {
                ours = static_cast<std::int8_t>(decoded[at]);
                theirs = static_cast<std::int8_t>(expected[at]);
            } else {
                std::int16_t a = 0, b = 0;
                std::memcpy(&a, decoded.data() + at, 2);
                std::memcpy(&b, expected.data() + at, 2);
                ours = a;
                theirs = b;
            }
            EXPECT_LE(std::abs(ours - theirs), 1) << c.filter << " stride " << c.stride << " byte " << at;
        }
    }
}
#endif

// One triangle whose attributes are the integers KHR_mesh_quantization
// allows, under a node scaling it by 0.5.
struct QuantizedFixture {
    std::string position = R"({"bufferView": 0, "componentType": 5122, "count": 3, "type": "VEC3"})";
    std::string normal = R"({"bufferView": 0, "byteOffset": 20, "componentType": 5120, "normalized": true, "count": 3, "type": "VEC3"})";
    std::string uv = R"({"bufferView": 0, "byteOffset": 32, "componentType": 5121, "count": 3, "type": "VEC2"})";
    std::string tangent = R"({"bufferView": 0, "byteOffset": 40, "componentType": 5122, "normalized": true, "count": 3, "type": "VEC4"})";
    std::string uv1 = R"({"bufferView": 0, "byteOffset": 64, "componentType": 5122, "normalized": true, "count": 3, "type": "VEC2"})";

    std::string json() const {
        return R"({"asset": {"version": "2.0"}, "extensionsUsed": ["KHR_mesh_quantization"],
            "extensionsRequired": ["KHR_mesh_quantization"],
            "nodes": [{"mesh": 0, "scale": [0.5, 0.5, 0.5]}], "scenes": [{"nodes": [0]}],
            "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "NORMAL": 1, "TEXCOORD_0": 2, "TANGENT": 3, "TEXCOORD_1": 4}}]}],
            "accessors": [)" + position + ", " + normal + ", " + uv + ", " + tangent + ", " + uv1 + R"(],
            "bufferViews": [{"buffer": 0, "byteLength": 80, "byteStride": 0}],
            "buffers": [{"uri": "b.bin", "byteLength": 80}]})";
    }

    static std::string bin() {
        std::string out(80, '\0');
        const auto put = [&](std::size_t at, const void* p, std::size_t n) { std::memcpy(out.data() + at, p, n); };
        const std::int16_t positions[9] = {0, 0, 0, 300, -2, 0, 0, 32767, -32768};  // 18 bytes, 2 of padding
        const std::int8_t normals[9] = {0, 0, 127, -128, 0, 0, 0, -127, 64};         // 9 bytes, 3 of padding
        const std::uint8_t uvs[6] = {0, 0, 1, 0, 255, 2};
        const std::int16_t tangents[12] = {32767, 0, 0, 32767, 0, -32768, 0, -32767, 0, 0, 16384, 32767};
        const std::int16_t uvs1[6] = {0, 32767, -32768, 0, 16384, -1};
        put(0, positions, sizeof positions);
        put(20, normals, sizeof normals);
        put(32, uvs, sizeof uvs);
        put(40, tangents, sizeof tangents);
        put(64, uvs1, sizeof uvs1);
        return out;
    }

    Model parse() const {
        const ModelFileReader buffer = [](const std::string&) { return std::optional<std::string>(bin()); };
        return parse_model(json(), ModelFormat::gltf, {}, "m", buffer);
    }
};

TEST(GltfQuantization, IntegerAttributesReadAsTheirFloats) {
    const Model model = QuantizedFixture{}.parse();
    ASSERT_EQ(model.objects.size(), 1u);
    EXPECT_TRUE(model.warnings.empty()) << model.warnings.at(0);
    const Mesh& mesh = std::get<Mesh>(model.objects[0].shape);
    // Unnormalized positions are their values, then the node's scale.
    EXPECT_EQ(mesh.positions, (std::vector<Vec3>{v3(0, 0, 0), v3(150, -1, 0), v3(0, 16383.5f, -16384)}));
    // Normalized signed values are c / 127 (or 32767), no lower than -1.
    const float n64 = 64.0f / 127.0f;
    const Vec3 third = normalize(v3(0, -1, n64));
    ASSERT_EQ(mesh.normals.size(), 3u);
    EXPECT_EQ(mesh.normals[0], v3(0, 0, 1));
    EXPECT_EQ(mesh.normals[1], v3(-1, 0, 0));
    EXPECT_NEAR(mesh.normals[2].y, third.y, 1e-6f);
    EXPECT_NEAR(mesh.normals[2].z, third.z, 1e-6f);
    // Texture coordinates as plain ones: v turned over.
    EXPECT_EQ(mesh.uvs, (std::vector<std::array<float, 2>>{{0, 1}, {1, 1}, {255, -1}}));
    EXPECT_EQ(mesh.uvs1, (std::vector<std::array<float, 2>>{{0, 0}, {-1, 1}, {16384.0f / 32767.0f, 1.0f + 1.0f / 32767.0f}}));
    ASSERT_EQ(mesh.tangents.size(), 3u);
    EXPECT_EQ(mesh.tangents[0], (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(mesh.tangents[1][3], -1.0f) << "-32768 is -1 as -32767 is";
}

TEST(GltfQuantization, KindsGltfDoesNotAllowAreRefusedByName) {
    const struct {
        std::string QuantizedFixture::*accessor;
        std::string becomes;
        std::string message;
    } cases[] = {
        {&QuantizedFixture::position, R"({"bufferView": 0, "componentType": 5125, "count": 3, "type": "VEC3"})",
         "m: mesh 0 primitive 0 POSITION (accessor 0) must be floats or bytes or shorts"},
        {&QuantizedFixture::normal, R"({"bufferView": 0, "byteOffset": 20, "componentType": 5120, "count": 3, "type": "VEC3"})",
         "m: mesh 0 primitive 0 NORMAL (accessor 1) must be floats or normalized signed bytes or shorts"},
        {&QuantizedFixture::tangent,
         R"({"bufferView": 0, "byteOffset": 40, "componentType": 5123, "normalized": true, "count": 3, "type": "VEC4"})",
         "m: mesh 0 primitive 0 TANGENT (accessor 3) must be floats or normalized signed bytes or shorts"},
        {&QuantizedFixture::uv, R"({"bufferView": 0, "byteOffset": 32, "componentType": 5124, "count": 1, "type": "VEC2"})",
         "m: TEXCOORD_0 (accessor 2) must be floats or bytes or shorts"},
    };
    for (const auto& c : cases) {
        QuantizedFixture f;
        f.*c.accessor = c.becomes;
        EXPECT_EQ(error_of([&] { f.parse(); }), c.message);
    }
}

}  // namespace
}  // namespace corvane
