// Textures and environment maps in scenes: what scene files read, the
// texture coordinates a hit carries, and what the integrator makes of an
// environment map (bit equality across targets is integrator_targets_test's).
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>  // getpid

#include "corvane/camera.hpp"
#include "corvane/scene_file.hpp"
#include "images/environment_map.hpp"
#include "support/temp_folder.hpp"
#include "accel/flat_scene.hpp"
#include "integrator/integrator.hpp"
#include "images/texture.hpp"
#include "scene_io/image_files.hpp"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// A folder with a 2x1 PNG (red, blue) and a 4x2 HDR map, removed afterwards.
class SceneImages : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "maps");
        const unsigned char png[] = {255, 0, 0, 0, 0, 255};
        ASSERT_NE(stbi_write_png((dir_ / "maps" / "wood.png").c_str(), 2, 1, 3, png, 6), 0);
        const std::vector<float> hdr(4 * 2 * 3, 0.5f);
        ASSERT_NE(stbi_write_hdr((dir_ / "studio.hdr").c_str(), 4, 2, 3, hdr.data()), 0);
    }

    // The scene file `text` in the folder, read back.
    Scene load(const std::string& text) const {
        const fs::path file = dir_ / "scene.json";
        std::ofstream(file) << text;
        return load_scene_file(file.string());
    }
    std::string error_of(const std::string& text) const {
        try {
            load(text);
        } catch (const SceneFileError& e) {
            return std::string(e.what()).substr((dir_ / "scene.json").string().size());
        }
        return "(accepted)";
    }

    corvane::testing_support::TempFolder folder_;
    fs::path dir_ = folder_.path();
};

std::string scene_text(const std::string& background, const std::string& material, const std::string& object) {
    return R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
 "background": )" + background + R"(, "materials": {"wood": )" + material + R"(}, "objects": [)" + object + "]}";
}

const std::string kPlank = R"({"type": "parallelogram", "corner": [0, 0, 0], "u": [1, 0, 0], "v": [0, 1, 0], "material": "wood"})";

TEST_F(SceneImages, TexturesAndEnvironmentAreReadRelativeToTheFile) {
    const Scene scene = load(scene_text(R"({"environment": "studio.hdr", "intensity": 2, "rotation": 90})",
                                        R"({"type": "diffuse", "texture": "maps/wood.png", "albedo": [0.5, 1, 1], "wrap": "mirror"})",
                                        kPlank));
    const auto& wood = std::get<Diffuse>(scene.objects.at(0).material);
    ASSERT_TRUE(wood.texture);
    EXPECT_EQ(*wood.texture, load_texture(dir_ / "maps" / "wood.png", Wrap::mirror, "wood"));
    EXPECT_EQ(wood.albedo, v3(0.5f, 1.0f, 1.0f));
    ASSERT_TRUE(scene.environment);
    EXPECT_EQ(scene.environment->scale(), 2.0f);
    EXPECT_EQ(scene.environment->rotation(), 90.0f * 0.017453292f) << "degrees";
    EXPECT_EQ(scene.environment->texels(), std::vector<Vec3>(8, v3(0.5f, 0.5f, 0.5f)));

    // Defaults: factor white, repeat; intensity 1, no rotation. Equal
    // contents make equal scenes, though each read has its own images.
    const std::string plain = scene_text(R"({"environment": "studio.hdr"})",
                                         R"({"type": "diffuse", "texture": "maps/wood.png"})", kPlank);
    const Scene a = load(plain);
    const auto& defaults = std::get<Diffuse>(a.objects.at(0).material);
    EXPECT_EQ(defaults.albedo, v3(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(defaults.texture->wrap, Wrap::repeat);
    EXPECT_EQ(a.environment->scale(), 1.0f);
    EXPECT_EQ(a.environment->rotation(), 0.0f);
    Scene b = load(plain);
    EXPECT_NE(std::get<Diffuse>(b.objects[0].material).texture.get(), defaults.texture.get());
    b.name = a.name;
    EXPECT_EQ(a, b);
    EXPECT_NE(a, scene);
}

// An offset of half the image moves a texture two texels wide by one
// texel: the plank, glowing through its texture, looks as it does with the
// texels swapped in the file, and unlike the texture unmoved.
TEST_F(SceneImages, AHalfOffsetShowsTheTextureShifted) {
    const unsigned char swapped[] = {0, 0, 255, 255, 0, 0};
    ASSERT_NE(stbi_write_png((dir_ / "maps" / "swapped.png").c_str(), 2, 1, 3, swapped, 6), 0);
    const auto image = [&](const std::string& texture) {
        const Scene scene = load(scene_text(
            R"("black")", R"({"type": "pbr", "base_color": [0, 0, 0], "emission": [1, 1, 1], "emissive_texture": )" + texture + "}",
            kPlank));
        constexpr std::uint64_t w = 16;
        const Camera camera(scene, w, w, 0.0f, 0.0f);
        const FlatScene flat(scene);
        std::vector<Vec3> sums(w * w);
        for (std::uint32_t pass = 0; pass < 4; ++pass) trace_rows({flat, camera, w, w, {}, pass, sums});
        return sums;
    };
    const std::vector<Vec3> shifted = image(R"({"file": "maps/wood.png", "offset": [0.5, 0]})");
    const std::vector<Vec3> moved = image(R"("maps/swapped.png")");
    const std::vector<Vec3> unmoved = image(R"("maps/wood.png")");
    std::size_t lit = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < shifted.size(); ++i) {
        for (const auto& [a, b, c] : {std::tuple{shifted[i].x, moved[i].x, unmoved[i].x}, {shifted[i].z, moved[i].z, unmoved[i].z}}) {
            EXPECT_NEAR(a, b, 1e-4f) << "pixel " << i;
            lit += a > 0.5f ? 1 : 0;
            differing += std::abs(a - c) > 0.5f ? 1 : 0;
        }
    }
    EXPECT_GT(lit, 40u) << "the plank fills part of the view";
    EXPECT_GT(differing, 40u);
}

TEST_F(SceneImages, TextureAndEnvironmentMistakesAreRefused) {
    const std::string textured = R"({"type": "diffuse", "texture": "maps/wood.png"})";
    const std::string black = R"("black")";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {scene_text(black, textured, R"({"type": "sphere", "center": [0, 0, 0], "radius": 1, "material": "wood"})"),
         ": /objects/0/material: material \"wood\" has a texture, and a sphere has no texture coordinates: use a "
         "parallelogram, triangle or mesh"},
        {scene_text(black, textured, R"({"type": "quad", "axis": "y", "a": [0, 1], "b": [0, 1], "offset": 0, "material": "wood"})"),
         ": /objects/0/material: material \"wood\" has a texture, and a quad has no texture coordinates: use a "
         "parallelogram, triangle or mesh"},
        {scene_text(black, R"({"type": "diffuse", "texture": "oak.png"})", kPlank), ": /materials/wood/texture: 'oak.png': cannot read: "},
        {scene_text(black, R"({"type": "diffuse", "texture": "studio.hdr"})", kPlank),
         ": /materials/wood/texture: 'studio.hdr': is a Radiance HDR image; textures are PNG or JPEG"},
        {scene_text(black, R"({"type": "diffuse", "albedo": [1, 1, 1], "wrap": "clamp"})", kPlank),
         ": /materials/wood/wrap: only a material with a \"texture\" has a wrap"},
        {scene_text(black, R"({"type": "diffuse", "texture": "maps/wood.png", "wrap": "tile"})", kPlank),
         ": /materials/wood/wrap: must be one of \"repeat\", \"clamp\", \"mirror\""},
        {scene_text(black, R"({"type": "diffuse"})", kPlank), ": /materials/wood: missing key \"albedo\" (or \"texture\")"},
        {scene_text(R"({"environment": "none.hdr"})", textured, kPlank), ": /background/environment: 'none.hdr': cannot read: "},
        {scene_text(R"({"environment": "studio.hdr", "intensity": -1})", textured, kPlank),
         ": /background/intensity: must not be negative"},
        {scene_text(R"({"environment": "studio.hdr", "color": [1, 1, 1]})", textured, kPlank),
         ": /background/color: unknown key (keys here: environment, intensity, rotation)"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.text);
        EXPECT_EQ(error.substr(0, c.message.size()), c.message) << c.text;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// The hit's (u, v) for a ray straight down -z onto the plane z = 0 at (x, y).
std::array<float, 2> uv_at(const Scene& scene, float x, float y) {
    const auto hit = scene.intersect({v3(x, y, 1.0f), v3(0.0f, 0.0f, -1.0f)}, 1e-4f, kNoLimit);
    EXPECT_TRUE(hit.has_value());
    return hit ? std::array<float, 2>{hit->u, hit->v} : std::array<float, 2>{-1.0f, -1.0f};
}

TEST(TextureCoordinates, ParallelogramTriangleAndMeshInterpolateTheirCorners) {
    const Material white = Diffuse{v3(1.0f, 1.0f, 1.0f)};
    Scene s;
    // A sheared parallelogram: (s, t) follow its own edges, on both of its triangles.
    s.objects = {{Parallelogram{v3(1.0f, 1.0f, 0.0f), v3(2.0f, 0.0f, 0.0f), v3(1.0f, 4.0f, 0.0f)}, white}};
    for (const auto& [st, name] : {std::pair{std::array{0.25f, 0.125f}, "first triangle"}, {std::array{0.25f, 0.75f}, "second"}}) {
        const auto uv = uv_at(s, 1.0f + 2.0f * st[0] + 1.0f * st[1], 1.0f + 4.0f * st[1]);
        EXPECT_NEAR(uv[0], st[0], 1e-6f) << name;
        EXPECT_NEAR(uv[1], st[1], 1e-6f) << name;
    }
    s.objects = {{Triangle{v3(0.0f, 0.0f, 0.0f), v3(2.0f, 0.0f, 0.0f), v3(0.0f, 2.0f, 0.0f)}, white}};
    EXPECT_NEAR(uv_at(s, 0.5f, 1.0f)[0], 0.25f, 1e-6f);
    EXPECT_NEAR(uv_at(s, 0.5f, 1.0f)[1], 0.5f, 1e-6f);

    Mesh quad{{v3(0, 0, 0), v3(1, 0, 0), v3(1, 1, 0), v3(0, 1, 0)}, {{0, 1, 2}, {0, 2, 3}}, {}, {{0.5f, 0.5f}, {1.5f, 0.5f}, {1.5f, 2.5f}, {0.5f, 2.5f}}};
    s.objects = {{quad, white}};
    EXPECT_NEAR(uv_at(s, 0.75f, 0.25f)[0], 1.25f, 1e-6f);
    EXPECT_NEAR(uv_at(s, 0.75f, 0.25f)[1], 1.0f, 1e-6f);
    EXPECT_NEAR(uv_at(s, 0.25f, 0.75f)[1], 2.0f, 1e-6f);
    quad.uvs.clear();
    s.objects = {{quad, white}};
    EXPECT_EQ(uv_at(s, 0.25f, 0.75f), (std::array{0.0f, 0.0f})) << "a mesh without coordinates reads (0, 0)";
    quad.uvs = {{0.0f, 0.0f}};
    s.objects = {{quad, white}};
    EXPECT_THROW(FlatScene{s}, std::invalid_argument) << "coordinates must be one per position";
}

// The mean pixel of `passes` passes of a small image of `flat`.
Vec3 mean_pixel(const FlatScene& flat, const Scene& scene, std::uint32_t passes) {
    constexpr std::uint64_t w = 8;
    constexpr std::uint64_t h = 8;
    const Camera camera(scene, w, h, 0.0f, 0.0f);
    std::vector<Vec3> sums(w * h);
    for (std::uint32_t pass = 0; pass < passes; ++pass) trace_rows({flat, camera, w, h, {}, pass, sums});
    Vec3 total;
    for (const Vec3 v : sums) total = total + v;
    return total * (1.0f / static_cast<float>(w * h * passes));
}

// A white-ish wall facing the camera under a map, and the same map with its
// light sampling taken away: then only escaping rays see it.
struct MapScene {
    Scene scene;
    explicit MapScene(std::vector<Vec3> texels, float albedo) {
        scene.look_at = v3(0.0f, 0.0f, 0.0f);
        scene.distance = 3.0f;
        scene.fov = 20.0f;
        scene.objects = {{Parallelogram{v3(-50.0f, -50.0f, 0.0f), v3(100.0f, 0.0f, 0.0f), v3(0.0f, 100.0f, 0.0f)},
                          Diffuse{v3(albedo, albedo, albedo)}}};
        scene.environment = std::make_shared<const EnvironmentMap>(16, 8, std::move(texels));
    }
    static FlatScene unsampled(const Scene& scene) {
        FlatScene flat(scene);
        flat.lights.clear();
        flat.light_cdf.clear();
        flat.lit = false;
        return flat;
    }
};

TEST(EnvironmentLight, ConstantMapLightsAWhitePlaneToTheAnalyticValue) {
    // Radiance L all around: a diffuse wall of albedo a shows a L.
    const MapScene m(std::vector<Vec3>(16 * 8, v3(1.5f, 1.5f, 1.5f)), 0.6f);
    const FlatScene flat(m.scene);
    ASSERT_TRUE(flat.lit);
    const Vec3 sampled = mean_pixel(flat, m.scene, 400);
    EXPECT_NEAR(sampled.x, 0.9f, 0.9f * 0.01f);
    EXPECT_EQ(sampled.x, sampled.y);
    const Vec3 escaping = mean_pixel(MapScene::unsampled(m.scene), m.scene, 50);
    EXPECT_NEAR(escaping.x, 0.9f, 1e-4f) << "every bounce escapes and sees 1.5";
}

TEST(EnvironmentLight, SamplingTheMapGivesTheMeanOfEscapingRays) {
    // Brighter towards +y, with hot texels: sampling must find the same
    // light as rays that happen to escape.
    std::vector<Vec3> texels(16 * 8);
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t column = 0; column < 16; ++column) {
            const float g = 0.2f + 0.3f * static_cast<float>(8 - row);
            texels[row * 16 + column] = v3(g, g * 0.5f, 1.0f);
        }
    }
    // Kept below the sample clamp for escaping rays, which would bias them.
    texels[2 * 16 + 8] = v3(20.0f, 20.0f, 20.0f);  // behind the wall: it must not light it
    texels[3 * 16 + 0] = v3(20.0f, 15.0f, 10.0f);  // just above the horizon, in front
    const MapScene m(std::move(texels), 0.5f);
    const Vec3 sampled = mean_pixel(FlatScene(m.scene), m.scene, 400);
    const Vec3 escaping = mean_pixel(MapScene::unsampled(m.scene), m.scene, 1600);
    for (const auto& [a, b] : {std::pair{sampled.x, escaping.x}, {sampled.y, escaping.y}, {sampled.z, escaping.z}}) {
        EXPECT_NEAR(a, b, 0.03f * b);
    }
}

}  // namespace
}  // namespace corvane
