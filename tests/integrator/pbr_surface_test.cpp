// A metallic-roughness material's values at a hit: factors times textures
// and vertex colours, and the shading normal bent by a normal map in the
// file's tangent frame or one derived from the texture coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "images/texture.hpp"
#include "integrator/materials/pbr_surface.hpp"
#include "scene_io/material_values.hpp"

namespace corvane {
namespace {

// A 1x1 texture of data codes (code / 255), as a normal or metallic-roughness map decodes.
MaterialTexture data_texel(int r, int g, int b, std::uint8_t uv_set = 0) {
    const auto f = [](int c) { return static_cast<float>(c) / 255.0f; };
    return {std::make_shared<const Texture>(Texture{1, 1, {v3(f(r), f(g), f(b))}, Wrap::repeat}), uv_set};
}

// 2x2 texels, rows from the top: what (u, v) = (0.25, 0.25) reads is
// exactly the bottom-left one, (0.75, 0.75) the top-right.
MaterialTexture quad_texels(Vec3 top_left, Vec3 top_right, Vec3 bottom_left, Vec3 bottom_right, std::uint8_t uv_set = 0) {
    return {std::make_shared<const Texture>(Texture{2, 2, {top_left, top_right, bottom_left, bottom_right}, Wrap::repeat}),
            uv_set};
}

// The triangle (0,0,0), (1,0,0), (0,1,0) facing +z as a mesh, corner
// coordinates as a Triangle's own: (0,0), (1,0), (0,1).
Mesh unit_mesh() {
    Mesh m;
    m.positions = {v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)};
    m.triangles = {{0, 1, 2}};
    m.uvs = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}};
    return m;
}

// Weights that put the Triangle's implicit coordinates at (0.25, 0.25).
const TriangleHit kAtQuarter{1.0f, 0.5f, 0.25f, 0.25f};
const Vec3 kUp = v3(0, 0, 1);
const Vec3 kDefaultF0 = v3(0.04f, 0.04f, 0.04f);

void expect_vec(Vec3 actual, Vec3 expected, float tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// The dielectric layer: F0 from the ior times the colour factor and
// texture, at most 1, and the weight times the specular texture's alpha.
TEST(PbrSurface, DielectricLayerFromIorAndSpecular) {
    // A 2x2 texture whose bottom-left texel (what kAtQuarter reads) is
    // (0.5, 1, 0.25) with alpha 0.5.
    Texture with_alpha{2, 2, {{}, {}, v3(0.5f, 1.0f, 0.25f), {}}, Wrap::repeat};
    with_alpha.alpha = {0.0f, 0.0f, 0.5f, 0.0f};
    const MaterialTexture tinted{std::make_shared<const Texture>(with_alpha)};
    // Fed through a value the compiler cannot fold, as the renderer gets it.
    volatile float two = 2.0f;
    const float third_squared = (1.0f / 3.0f) * (1.0f / 3.0f);
    const struct {
        const char* what;
        float ior, specular;
        Vec3 colour;
        MaterialTexture weight_texture, colour_texture;
        Vec3 f0;
        float weight;
    } cases[] = {
        {"the defaults: window glass's 0.04 exactly", 1.5f, 1.0f, v3(1, 1, 1), {}, {}, kDefaultF0, 1.0f},
        {"ior 2", two, 1.0f, v3(1, 1, 1), {}, {}, v3(third_squared, third_squared, third_squared), 1.0f},
        {"ior 1 reflects nothing head-on", 1.0f, 0.5f, v3(1, 1, 1), {}, {}, v3(0, 0, 0), 0.5f},
        {"ior 0: the colour is F0", 0.0f, 1.0f, v3(0.5f, 0.25f, 1.0f), {}, {}, v3(0.5f, 0.25f, 1.0f), 1.0f},
        {"a bright colour is clamped to 1", 1.5f, 1.0f, v3(10.0f, 25.0f, 50.0f), {}, {},
         v3(0.04f * 10.0f, 1.0f, 1.0f), 1.0f},
        {"textures: colour times F0, alpha times the weight", 1.5f, 0.5f, v3(1.0f, 1.0f, 2.0f), tinted, tinted,
         v3(0.02f, 0.04f, 0.02f), 0.25f},
        {"an opaque weight texture leaves the factor", 1.5f, 0.5f, v3(1, 1, 1), data_texel(10, 20, 30), {},
         kDefaultF0, 0.5f},
    };
    for (const auto& c : cases) {
        Pbr m;
        m.ior = c.ior;
        m.specular = c.specular;
        m.specular_color = c.colour;
        m.specular_texture = c.weight_texture;
        m.specular_color_texture = c.colour_texture;
        const PbrSurface s = pbr_surface(m, Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, 0, kAtQuarter, kUp);
        EXPECT_EQ(s.specular_f0, c.f0) << c.what;
        EXPECT_EQ(s.specular, c.weight) << c.what;
    }
    // The quotient's own square for 1.5 is an ulp away: why the default is kept as a constant.
    volatile float window = 1.5f;
    const float r = (window - 1.0f) / (window + 1.0f);
    EXPECT_NE(r * r, 0.04f);
    EXPECT_EQ(ior_f0(window), 0.04f);
}

TEST(PbrSurface, FactorsTimesTexturesAndVertexColours) {
    Pbr plain;
    plain.base_color = v3(0.5f, 0.25f, 1.0f);
    plain.metallic = 0.75f;
    plain.roughness = 0.5f;
    plain.emission = v3(2.0f, 4.0f, 8.0f);

    Pbr textured = plain;
    textured.base_color_texture = quad_texels(v3(0, 0, 0), v3(0, 0, 0), v3(0.5f, 1.0f, 0.25f), v3(0, 0, 0));
    textured.metallic_roughness_texture = quad_texels({}, {}, v3(0.0f, 0.5f, 0.25f), {});  // green 0.5, blue 0.25
    textured.emissive_texture = quad_texels({}, {}, v3(1.0f, 0.5f, 0.0f), {});

    Mesh coloured = unit_mesh();
    coloured.colors = {v3(1.0f, 0.0f, 0.5f), v3(0.0f, 1.0f, 0.5f), v3(0.0f, 0.0f, 0.5f)};  // blend: 0.5, 0.25, 0.5

    Pbr second_set = plain;
    second_set.base_color_texture = quad_texels(v3(1, 1, 1), v3(0.25f, 0.25f, 0.25f), v3(0, 0, 0), v3(0, 0, 0), 1);
    Mesh two_sets = unit_mesh();
    two_sets.uvs1 = {{0.75f, 0.75f}, {0.75f, 0.75f}, {0.75f, 0.75f}};  // set 1 reads the top right everywhere

    const struct {
        const char* what;
        Pbr material;
        Shape shape;
        PbrSurface expected;
    } cases[] = {
        {"factors alone", plain, Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)},
         {plain.base_color, 0.75f, 0.5f, plain.emission, kUp, kDefaultF0, 1.0f, 0.0f}},
        {"textures at a texel's centre", textured, Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)},
         {v3(0.25f, 0.25f, 0.25f), 0.75f * 0.25f, 0.5f * 0.5f, v3(2.0f, 2.0f, 0.0f), kUp, kDefaultF0, 1.0f, 0.0f}},
        {"vertex colours", plain, coloured, {v3(0.25f, 0.0625f, 0.5f), 0.75f, 0.5f, plain.emission, kUp, kDefaultF0, 1.0f, 0.0f}},
        {"texture coordinates of set 1", second_set, two_sets,
         {v3(0.125f, 0.0625f, 0.25f), 0.75f, 0.5f, plain.emission, kUp, kDefaultF0, 1.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        const PbrSurface s = pbr_surface(c.material, c.shape, 0, kAtQuarter, kUp);
        EXPECT_EQ(s.base_color, c.expected.base_color) << c.what;
        EXPECT_EQ(s.metallic, c.expected.metallic) << c.what;
        EXPECT_EQ(s.roughness, c.expected.roughness) << c.what;
        EXPECT_EQ(s.emission, c.expected.emission) << c.what;
        EXPECT_EQ(s.shading_normal, c.expected.shading_normal) << c.what;
        EXPECT_EQ(s.specular_f0, c.expected.specular_f0) << c.what;
        EXPECT_EQ(s.specular, c.expected.specular) << c.what;
    }

    // A sphere's hit reads every texture at (0, 0) and keeps its normal
    // whatever the map.
    textured.normal_texture = data_texel(255, 128, 128);
    const PbrSurface on_sphere = pbr_surface(textured, v3(0, 1, 0));
    EXPECT_EQ(on_sphere.base_color, textured.base_color * textured.base_color_texture.image->sample(0.0f, 0.0f));
    EXPECT_EQ(on_sphere.roughness, 0.5f * textured.metallic_roughness_texture.image->sample(0.0f, 0.0f).y);
    EXPECT_EQ(on_sphere.emission, textured.emission * textured.emissive_texture.image->sample(0.0f, 0.0f));
    EXPECT_EQ(on_sphere.shading_normal, v3(0, 1, 0));
}

TEST(PbrSurface, NormalMapsBendTheNormalInTheTangentFrame) {
    const Shape triangle = Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)};  // T +x, B +y
    Mesh along_y = unit_mesh();
    along_y.tangents = std::vector<std::array<float, 4>>(3, {0.0f, 2.0f, 0.0f, 1.0f});  // any length
    Mesh along_y_flipped = along_y;
    for (auto& t : along_y_flipped.tangents) t[3] = -1.0f;
    Mesh degenerate = unit_mesh();
    degenerate.uvs = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    Mesh mirrored = unit_mesh();
    mirrored.uvs = {{0.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, 1.0f}};  // u grows along -x: T is -x
    Mesh swapped = unit_mesh();
    swapped.uvs = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}};  // u along +y, v along +x: B on the other side

    const Vec3 tilt_x = normalize(v3(1.0f, 0.0f, 1.0f));
    const MaterialTexture grey_half{std::make_shared<const Texture>(Texture{1, 1, {v3(0.5f, 0.5f, 0.5f)}}), 0};  // (0, 0, 0)
    const struct {
        const char* what;
        MaterialTexture map;
        float scale;
        Shape shape;
        Vec3 expected;
        float tolerance;
    } cases[] = {
        {"flat texel (128, 128, 255) keeps N", data_texel(128, 128, 255), 1.0f, triangle, kUp, 0.01f},
        {"tilted towards T", data_texel(255, 128, 255), 1.0f, triangle, tilt_x, 0.01f},
        {"tilted towards B", data_texel(128, 255, 255), 1.0f, triangle, normalize(v3(0, 1, 1)), 0.01f},
        {"scale halves the tilt", data_texel(255, 128, 255), 0.5f, triangle, normalize(v3(0.5f, 0.0f, 1.0f)), 0.01f},
        {"the file's tangent", data_texel(255, 128, 255), 1.0f, along_y, normalize(v3(0, 1, 1)), 0.01f},
        {"its bitangent, w = 1", data_texel(128, 255, 255), 1.0f, along_y, normalize(v3(-1, 0, 1)), 0.01f},
        {"its bitangent, w = -1", data_texel(128, 255, 255), 1.0f, along_y_flipped, tilt_x, 0.01f},
        {"derived from mirrored coordinates", data_texel(255, 128, 255), 1.0f, mirrored, normalize(v3(-1, 0, 1)), 0.01f},
        {"derived, B on the other side", data_texel(128, 255, 255), 1.0f, swapped, tilt_x, 0.01f},
        {"degenerate coordinates keep N", data_texel(255, 128, 255), 1.0f, degenerate, kUp, 0.0f},
        {"behind the triangle keeps N", data_texel(255, 128, 0), 1.0f, triangle, kUp, 0.0f},
        {"no direction keeps N", grey_half, 1.0f, triangle, kUp, 0.0f},
    };
    for (const auto& c : cases) {
        Pbr m;
        m.normal_texture = c.map;
        m.normal_scale = c.scale;
        const Vec3 n = pbr_surface(m, c.shape, 0, kAtQuarter, kUp).shading_normal;
        expect_vec(n, c.expected, c.tolerance, c.what);
        EXPECT_NEAR(dot(n, n), 1.0f, 1e-6f) << c.what;
    }
}

// The clear coat's and the sheen's values: factors times their texture
// channels, and the coat's own normal, which the base's normal map never
// bends and the coat's own map does, through the same tangent frame.
TEST(PbrSurface, CoatAndSheenReadTheirTexturesAndTheCoatKeepsItsOwnNormal) {
    const Shape triangle = Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)};  // T +x, B +y
    Pbr m;
    m.clearcoat = 0.5f;
    m.clearcoat_texture = data_texel(51, 255, 255);  // red 0.2
    m.clearcoat_roughness = 0.5f;
    m.clearcoat_roughness_texture = data_texel(255, 102, 255);  // green 0.4
    m.sheen_color = v3(1.0f, 0.5f, 0.25f);
    m.sheen_roughness = 0.75f;
    m.normal_texture = data_texel(255, 128, 255);  // the base leans towards T
    const PbrSurface plain_coat = pbr_surface(m, triangle, 0, kAtQuarter, kUp);
    EXPECT_EQ(plain_coat.clearcoat, 0.5f * (51.0f / 255.0f));
    EXPECT_EQ(plain_coat.clearcoat_roughness, 0.5f * (102.0f / 255.0f));
    EXPECT_EQ(plain_coat.sheen_color, m.sheen_color);
    EXPECT_EQ(plain_coat.sheen_roughness, 0.75f);
    expect_vec(plain_coat.shading_normal, normalize(v3(1, 0, 1)), 0.01f, "the base's map bends the shading normal");
    EXPECT_EQ(plain_coat.clearcoat_normal, kUp) << "and not the coat's";

    m.clearcoat_normal_texture = data_texel(128, 255, 255);  // the coat leans towards B
    m.clearcoat_normal_scale = 0.5f;
    const PbrSurface mapped = pbr_surface(m, triangle, 0, kAtQuarter, kUp);
    expect_vec(mapped.clearcoat_normal, normalize(v3(0.0f, 0.5f, 1.0f)), 0.01f, "the coat's own map and scale");
    expect_vec(mapped.shading_normal, plain_coat.shading_normal, 0.0f, "the base's normal is its own");

    // Without a coat its normal is not worked out; a sphere's is the shading normal's.
    m.clearcoat = 0.0f;
    EXPECT_EQ(pbr_surface(m, triangle, 0, kAtQuarter, kUp).clearcoat_normal, Vec3{});
    m.clearcoat = 1.0f;
    EXPECT_EQ(pbr_surface(m, v3(0, 1, 0)).clearcoat_normal, Vec3{});
}

// glTF's transform moves where each texture is read, in glTF's own sense
// of v (down from the image's top); a texCoord of the other set is read
// through the same transform.
TEST(PbrSurface, TextureTransformsMoveWhereTexturesAreRead) {
    const Vec3 tl = v3(1, 0, 0), tr = v3(0, 1, 0), bl = v3(0, 0, 1), br = v3(1, 1, 0);
    const Shape triangle = Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)};  // reads (0.25, 0.25): bottom left
    Mesh two_sets = unit_mesh();
    two_sets.uvs1 = {{0.75f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.25f}};  // bottom right everywhere
    const float quarter_turn = 1.5707964f;
    const struct {
        const char* what;
        std::array<float, 2> offset;
        float rotation;
        std::array<float, 2> scale;
        std::uint8_t uv_set;
        Shape shape;
        Vec3 expected;
    } cases[] = {
        {"identity", {0, 0}, 0.0f, {1, 1}, 0, triangle, bl},
        {"offset in u", {0.5f, 0}, 0.0f, {1, 1}, 0, triangle, br},
        {"offset in v moves down the image", {0, 0.5f}, 0.0f, {1, 1}, 0, triangle, tl},
        {"whole repeats change nothing", {2, -3}, 0.0f, {1, 1}, 0, triangle, bl},
        {"scale", {0, 0}, 0.0f, {3, 3}, 0, triangle, tr},
        {"a quarter turn", {0, 0}, quarter_turn, {1, 1}, 0, triangle, br},
        {"a mirror", {0, 0}, 0.0f, {-1, 1}, 0, triangle, br},
        {"the second set, offset", {0.5f, 0}, 0.0f, {1, 1}, 1, two_sets, bl},
    };
    for (const auto& c : cases) {
        Pbr m;
        m.base_color_texture = quad_texels(tl, tr, bl, br, c.uv_set);
        m.base_color_texture.uv_transform = texture_transform(c.offset, c.rotation, c.scale);
        EXPECT_EQ(pbr_surface(m, c.shape, 0, kAtQuarter, kUp).base_color, c.expected) << c.what;
    }
    // Each texture has its own.
    Pbr m;
    m.base_color_texture = quad_texels(tl, tr, bl, br);
    m.emissive_texture = quad_texels(tl, tr, bl, br);
    m.emission = v3(1, 1, 1);
    m.emissive_texture.uv_transform = texture_transform({0.5f, 0}, 0.0f, {1, 1});
    const PbrSurface both = pbr_surface(m, triangle, 0, kAtQuarter, kUp);
    EXPECT_EQ(both.base_color, bl);
    EXPECT_EQ(both.emission, br);
}

// The normal map's texel leans along where its transformed u grows: the
// frame turns with a rotation, the bitangent changes side with a mirror,
// alike for a derived tangent and for the mesh's own. A transform without
// an inverse bends nothing.
TEST(PbrSurface, ATransformedNormalMapTurnsItsTangentFrame) {
    const Shape triangle = Triangle{v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)};  // u along +x, v along +y
    Mesh along_y = unit_mesh();
    along_y.tangents = std::vector<std::array<float, 4>>(3, {0.0f, 2.0f, 0.0f, 1.0f});  // u along +y, v along -x
    const float quarter_turn = 1.5707964f;
    const MaterialTexture towards_t = data_texel(255, 128, 255);
    const MaterialTexture towards_b = data_texel(128, 255, 255);
    const struct {
        const char* what;
        MaterialTexture map;
        float rotation;
        std::array<float, 2> scale;
        Shape shape;
        Vec3 expected;
    } cases[] = {
        {"derived, a quarter turn: u' = 1 - v", towards_t, quarter_turn, {1, 1}, triangle, normalize(v3(0, -1, 1))},
        {"derived, a quarter turn, B", towards_b, quarter_turn, {1, 1}, triangle, normalize(v3(1, 0, 1))},
        {"the file's, a quarter turn", towards_t, quarter_turn, {1, 1}, along_y, normalize(v3(1, 0, 1))},
        {"the file's, a quarter turn, B", towards_b, quarter_turn, {1, 1}, along_y, normalize(v3(0, 1, 1))},
        {"derived, mirrored in u", towards_t, 0.0f, {-1, 1}, triangle, normalize(v3(-1, 0, 1))},
        {"derived, mirrored in u, B", towards_b, 0.0f, {-1, 1}, triangle, normalize(v3(0, 1, 1))},
        {"the file's, mirrored in u", towards_t, 0.0f, {-1, 1}, along_y, normalize(v3(0, -1, 1))},
        {"the file's, mirrored in u, B", towards_b, 0.0f, {-1, 1}, along_y, normalize(v3(-1, 0, 1))},
        {"the file's, scaled alike", towards_t, 0.0f, {4, 4}, along_y, normalize(v3(0, 1, 1))},
        {"derived, scale 0 keeps N", towards_t, 0.0f, {0, 1}, triangle, kUp},
        {"the file's, scale 0 keeps N", towards_t, 0.0f, {0, 1}, along_y, kUp},
    };
    for (const auto& c : cases) {
        Pbr m;
        m.normal_texture = c.map;
        m.normal_texture.uv_transform = texture_transform({0.25f, 0.5f}, c.rotation, c.scale);
        const Vec3 n = pbr_surface(m, c.shape, 0, kAtQuarter, kUp).shading_normal;
        expect_vec(n, c.expected, 0.01f, c.what);
    }
}

}  // namespace
}  // namespace corvane
