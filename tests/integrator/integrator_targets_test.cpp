// The integrator is one source compiled for every SIMD target. The 1-lane
// scalar target is the reference: every other target's passes must give its
// sums bit for bit, whatever the lane count, the image size (rows and widths
// that do not fill the lanes), the view, the row share and the number of
// workers; and every scene query any target makes must give exactly what
// Scene::intersect and Scene::occluded, the readable definition, give.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "corvane/renderer.hpp"
#include "images/environment_map.hpp"
#include "support/generated_meshes.hpp"
#include "integrator/integrator.hpp"
#include "integrator/materials/sampled.hpp"
#include "scene_io/material_values.hpp"

namespace corvane {
namespace {

struct Case {
    std::uint64_t width;
    std::uint64_t height;
    int passes;
    bool turned;  // a camera change before rendering
    RowShare share;
};

const Case kCases[] = {
    {1, 1, 3, false, {}},        // one pixel
    {37, 1, 2, false, {}},       // one row
    {1, 29, 2, false, {}},       // one column
    {23, 19, 3, false, {}},      // neither a multiple of any lane count
    {40, 33, 2, true, {}},       // another view
    {17, 21, 2, false, {2, 3}},  // a share of the rows
    {64, 48, 4, false, {}},      // enough paths for every material and depth
};

// A 3x2 texture of distinct colours, so that every texel shows.
std::shared_ptr<const Texture> colour_texture(Wrap wrap) {
    Texture t;
    t.width = 3;
    t.height = 2;
    t.texels = {v3(0.9f, 0.1f, 0.1f), v3(0.1f, 0.9f, 0.1f), v3(0.1f, 0.1f, 0.9f),
                v3(0.9f, 0.9f, 0.1f), v3(0.1f, 0.9f, 0.9f), v3(0.7f, 0.7f, 0.7f)};
    t.wrap = wrap;
    return std::make_shared<const Texture>(std::move(t));
}

// The box with textures on a parallelogram (repeated past its edges by a
// factor), a lone triangle and a mesh with coordinates, and one on a sphere
// (which reads (0, 0)).
Scene textured_scene() {
    Scene s = Scene::cornell_box();
    s.objects.push_back({Parallelogram{v3(-0.9f, 0.01f, -0.9f), v3(1.2f, 0.0f, 0.0f), v3(0.0f, 0.0f, 1.2f)},
                         Diffuse{v3(1.0f, 0.8f, 0.9f), colour_texture(Wrap::repeat)}});
    s.objects.push_back({Triangle{v3(0.2f, 0.2f, -0.9f), v3(0.9f, 0.2f, -0.9f), v3(0.5f, 1.2f, -0.9f)},
                         Diffuse{v3(1.0f, 1.0f, 1.0f), colour_texture(Wrap::mirror)}});
    Mesh ball = uv_sphere(v3(-0.3f, 0.9f, -0.2f), 0.3f, 8, 12, true);
    for (const Vec3 p : ball.positions) ball.uvs.push_back({p.x * 5.0f, p.y * 3.0f});  // past [0, 1]: wraps
    s.objects.push_back({std::move(ball), Diffuse{v3(0.9f, 0.9f, 0.9f), colour_texture(Wrap::clamp)}});
    s.objects.push_back({Sphere{v3(0.5f, 0.3f, 0.3f), 0.2f}, Diffuse{v3(1.0f, 1.0f, 1.0f), colour_texture(Wrap::repeat)}});
    return s;
}

// Metallic-roughness spheres and meshes across roughness and metal, smooth
// and flat, one textured with a normal map and one glowing through a
// texture, added to `s`.
Scene sampled_scene(Scene s) {
    const float roughness[] = {0.0f, 0.2f, 0.6f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        Pbr m;
        m.base_color = v3(0.9f, 0.6f - 0.1f * static_cast<float>(i), 0.3f);
        m.metallic = i % 2 == 0 ? 1.0f : 0.0f;
        m.roughness = roughness[i];
        s.objects.push_back({Sphere{v3(-0.7f + 0.45f * static_cast<float>(i), 0.2f, 0.4f), 0.18f}, m});
    }
    Pbr textured;
    textured.metallic = 0.3f;
    textured.roughness = 0.4f;
    textured.base_color_texture = {colour_texture(Wrap::repeat), 0};
    textured.metallic_roughness_texture = {colour_texture(Wrap::mirror), 1};
    textured.normal_texture = {colour_texture(Wrap::clamp), 0};
    Mesh ball = uv_sphere(v3(0.4f, 0.8f, -0.4f), 0.3f, 8, 12, true);
    for (const Vec3 p : ball.positions) ball.uvs.push_back({p.x * 5.0f, p.y * 3.0f});
    for (const Vec3 p : ball.positions) ball.uvs1.push_back({p.z, p.y});
    s.objects.push_back({std::move(ball), textured});
    Pbr glowing;
    glowing.metallic = 0.0f;
    glowing.roughness = 0.5f;
    glowing.emission = v3(3.0f, 2.0f, 1.0f);
    glowing.emissive_texture = {colour_texture(Wrap::repeat), 0};
    s.objects.push_back({Parallelogram{v3(-0.9f, 1.2f, -0.9f), v3(0.5f, 0.0f, 0.0f), v3(0.0f, 0.4f, 0.0f)}, glowing});
    s.objects.push_back({Sphere{v3(0.7f, 1.5f, 0.3f), 0.1f}, glowing});  // its texture read once, at (0, 0)
    s.objects.push_back({uv_sphere(v3(-0.4f, 1.1f, 0.1f), 0.2f, 6, 8, false), Pbr{}});
    return s;
}

// `s` with every metallic-roughness texture read through a transform of
// random offset, rotation and scale (mirrors among them), and a mesh's own
// tangents on the meshes that have vertex normals, for the normal map's
// turned frame.
Scene transformed(Scene s) {
    std::mt19937 random(35);
    std::uniform_real_distribution<float> offset(-2.0f, 2.0f);
    std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
    std::uniform_real_distribution<float> scale(-3.0f, 3.0f);
    for (Object& o : s.objects) {
        auto* m = std::get_if<Pbr>(&o.material);
        if (m == nullptr) continue;
        for (MaterialTexture* t : {&m->base_color_texture, &m->metallic_roughness_texture, &m->normal_texture,
                                   &m->emissive_texture}) {
            const float ou = offset(random);
            const float ov = offset(random);
            const float r = angle(random);
            const float su = scale(random);
            const float sv = scale(random);
            t->uv_transform = texture_transform({ou, ov}, r, {su, sv});
        }
        if (auto* mesh = std::get_if<Mesh>(&o.shape); mesh != nullptr && !mesh->normals.empty()) {
            for (const Vec3 n : mesh->normals) mesh->tangents.push_back({-n.z, 0.0f, n.x, n.y < 0.0f ? -1.0f : 1.0f});
        }
    }
    return s;
}

// Alpha in a 4x4 checkerboard of holes, repeated: leaves on a card.
std::shared_ptr<const Texture> holes_texture() {
    Texture t;
    t.width = 4;
    t.height = 4;
    t.texels.assign(16, v3(0.6f, 0.8f, 0.4f));
    for (std::size_t i = 0; i < 16; ++i) t.alpha.push_back(((i + i / 4) % 2) != 0 ? 1.0f : 0.0f);
    return std::make_shared<const Texture>(std::move(t));
}

Pbr cut_out(AlphaMode mode, float alpha, bool textured, std::uint8_t uv_set = 0) {
    Pbr m;
    m.alpha_mode = mode;
    m.alpha = alpha;
    if (textured) m.base_color_texture = {holes_texture(), uv_set};
    return m;
}

// The box with cut-outs the camera and the lamp's shadow rays look
// through: a masked card under the lamp, a blend mesh with coordinates, a
// masked mesh read in its second set, a blend triangle, a sphere masked
// away entirely and a blend quad.
Scene cut_out_scene() {
    Scene s = Scene::cornell_box();
    s.objects.push_back({Parallelogram{v3(-0.8f, 1.6f, -0.8f), v3(1.6f, 0.0f, 0.0f), v3(0.0f, 0.0f, 1.6f)},
                         cut_out(AlphaMode::mask, 1.0f, true)});
    Mesh ball = uv_sphere(v3(-0.3f, 0.7f, -0.2f), 0.35f, 10, 14, true);
    for (const Vec3 p : ball.positions) ball.uvs.push_back({p.x * 3.0f, p.y * 3.0f});
    s.objects.push_back({std::move(ball), cut_out(AlphaMode::blend, 0.7f, true)});
    Mesh second = uv_sphere(v3(0.45f, 0.5f, 0.1f), 0.3f, 8, 12, false);
    for (const Vec3 p : second.positions) {
        second.uvs.push_back({0.0f, 0.0f});
        second.uvs1.push_back({p.x * 4.0f, p.z * 4.0f});
    }
    s.objects.push_back({std::move(second), cut_out(AlphaMode::mask, 0.9f, true, 1)});
    s.objects.push_back({Triangle{v3(-0.9f, 0.1f, 0.4f), v3(0.9f, 0.1f, 0.4f), v3(0.0f, 1.8f, 0.4f)},
                         cut_out(AlphaMode::blend, 0.4f, false)});
    s.objects.push_back({Sphere{v3(0.5f, 1.2f, -0.5f), 0.25f}, cut_out(AlphaMode::mask, 0.3f, false)});
    s.objects.push_back({Quad{2, -0.9f, 0.9f, 0.05f, 1.0f, -0.6f}, cut_out(AlphaMode::blend, 0.6f, false)});
    return s;
}

// The scene under a small map with a bright patch, sampled beside its
// other lights (if any).
Scene lit_by_map(Scene s) {
    std::vector<Vec3> texels(8 * 4, v3(0.2f, 0.25f, 0.3f));
    texels[9] = v3(30.0f, 20.0f, 10.0f);
    s.environment = std::make_shared<const EnvironmentMap>(8, 4, std::move(texels), 0.8f, 0.3f);
    return s;
}

// The scene with a lamp of every kind besides its other lights: a point, a
// spot and a soft sun.
Scene with_lamps(Scene s) {
    PunctualLight point;
    point.position = v3(0.3f, 1.6f, 0.2f);
    point.intensity = v3(0.6f, 0.5f, 0.4f);
    PunctualLight spot;
    spot.type = PunctualLight::Type::spot;
    spot.position = v3(-0.5f, 1.8f, 0.6f);
    spot.direction = normalize(v3(0.3f, -1.0f, -0.4f));
    spot.intensity = v3(1.0f, 1.5f, 2.0f);
    spot.inner_angle = 0.2f;
    spot.outer_angle = 0.5f;
    PunctualLight sun;
    sun.type = PunctualLight::Type::sun;
    sun.direction = normalize(v3(0.2f, -1.0f, -0.3f));
    sun.intensity = v3(0.8f, 0.8f, 0.7f);
    sun.angular_diameter = 0.1f;
    s.lights = {point, spot, sun};
    return s;
}

// A lit checker floor among many spheres; the same plane twice and a sphere
// touching it, where ties must go to the earlier object; nothing at all;
// meshes (smooth and flat, glass and metal), a parallelogram and lights of
// every kind, one-sided triangles among them.
std::vector<Scene> other_scenes() {
    Scene lit = Scene::cornell_box();
    lit.objects[2].material = Checker{v3(0.8f, 0.8f, 0.8f), v3(0.2f, 0.3f, 0.4f), 0.25f};
    for (int i = 0; i < 20; ++i) {
        const float x = -0.9f + 0.09f * static_cast<float>(i);
        lit.objects.push_back({Sphere{v3(x, 0.05f, -0.8f), 0.05f}, Metal{v3(0.9f, 0.9f, 0.9f), 0.5f}});
    }
    Scene ties = Scene::cornell_box();
    ties.objects.push_back({Sphere{v3(0.0f, 0.3f, -0.5f), 0.3f}, Diffuse{v3(0.2f, 0.2f, 0.9f)}});
    ties.objects.push_back({ties.objects[2].shape, Diffuse{v3(0.9f, 0.2f, 0.2f)}});  // the floor again
    Scene empty = Scene::sky_scene();
    empty.objects.clear();
    Scene meshes = Scene::cornell_box();
    meshes.objects.push_back({uv_sphere(v3(-0.4f, 0.4f, -0.3f), 0.35f, 10, 14, true), Diffuse{v3(0.7f, 0.7f, 0.2f)}});
    meshes.objects.push_back({uv_sphere(v3(0.5f, 1.2f, 0.2f), 0.3f, 8, 10, true), Glass{1.5f}});
    meshes.objects.push_back({uv_sphere(v3(0.0f, 1.3f, -0.6f), 0.25f, 8, 10, false), Metal{v3(0.8f, 0.8f, 0.8f), 0.1f}});
    meshes.objects.push_back({Parallelogram{v3(-0.9f, 0.01f, -0.9f), v3(0.8f, 0.0f, 0.0f), v3(0.0f, 0.0f, 0.8f)},
                              Checker{v3(0.9f, 0.9f, 0.9f), v3(0.1f, 0.1f, 0.1f), 0.1f}});
    meshes.objects.push_back({Triangle{v3(-0.9f, 1.9f, 0.5f), v3(-0.5f, 1.9f, 0.9f), v3(-0.9f, 1.5f, 0.9f)},
                              Emissive{v3(6.0f, 2.0f, 2.0f)}});
    meshes.objects.push_back({Sphere{v3(0.8f, 1.7f, -0.8f), 0.1f}, Emissive{v3(2.0f, 6.0f, 2.0f)}});
    Scene coloured = meshes;
    coloured.objects.erase(coloured.objects.begin(), coloured.objects.begin() + 7);  // no box, no lamp
    coloured.background = v3(0.3f, 0.4f, 0.5f);
    coloured.distance = 3.5f;
    return {lit,    ties, empty, meshes, coloured, textured_scene(), lit_by_map(meshes), lit_by_map(coloured),
            sampled_scene(meshes), lit_by_map(sampled_scene(coloured)), cut_out_scene(),
            transformed(sampled_scene(meshes)), transformed(cut_out_scene()), with_lamps(meshes),
            with_lamps(sampled_scene(coloured)), lit_by_map(with_lamps(sampled_scene(meshes)))};
}

Renderer renderer_for(bool sky, const Case& c, const Scene* scene) {
    Renderer r(c.width, c.height, scene != nullptr ? *scene : sky ? Scene::sky_scene() : Scene::cornell_box(), c.share);
    if (c.turned) r.set_camera(0.7f, 0.4f);
    r.keep_features(true);
    return r;
}

struct Sums {
    std::vector<Vec3> beauty;
    std::vector<FeatureSums> features;
};

// The sums of c.passes passes on the scalar target, one row at a time.
Sums reference_sums(bool sky, const Case& c, const Scene* scene) {
    hwy::SetSupportedTargetsForTest(HWY_SCALAR);
    const Renderer r = renderer_for(sky, c, scene);
    Sums sums{std::vector<Vec3>(r.film().sums().size()), std::vector<FeatureSums>(r.film().sums().size())};
    for (int pass = 0; pass < c.passes; ++pass) {
        for (std::uint64_t i = 0; i < c.share.rows_of(c.height); ++i) {
            const std::uint64_t y = c.share.image_row(i);
            trace_rows({FlatScene(r.scene()), r.camera(), c.width, c.height, {y, c.height}, static_cast<std::uint32_t>(pass),
                        std::span<Vec3>(sums.beauty).subspan(i * c.width, c.width), 0,
                        std::span<FeatureSums>(sums.features).subspan(i * c.width, c.width)});
        }
    }
    hwy::SetSupportedTargetsForTest(0);
    return sums;
}

template <typename T>
::testing::AssertionResult same_bits(std::span<const T> actual, const std::vector<T>& expected, std::uint64_t width) {
    static_assert(sizeof(T) % sizeof(float) == 0);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&actual[i], &expected[i], sizeof(T)) != 0) {
            float a[sizeof(T) / sizeof(float)], e[sizeof(T) / sizeof(float)];
            std::memcpy(a, &actual[i], sizeof(T));
            std::memcpy(e, &expected[i], sizeof(T));
            auto failure = ::testing::AssertionFailure() << "pixel " << i % width << ", local row " << i / width
                                                         << " differs:";
            for (std::size_t k = 0; k < sizeof(T) / sizeof(float); ++k) failure << " " << a[k] << "/" << e[k];
            return failure << " (actual/expected)";
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::int64_t> compiled_targets() {
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), HWY_SCALAR), targets.end()) << "no scalar reference";
    return targets;
}

// Every target's passes, on all workers and on one, against the reference.
void expect_every_target_equal(bool sky, const Case& c, const Scene* scene = nullptr) {
    const Sums expected = reference_sums(sky, c, scene);
    for (const std::int64_t target : compiled_targets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        for (const std::size_t workers : {0u, 1u}) {
            Renderer r = renderer_for(sky, c, scene);
            r.set_max_workers(workers);
            for (int pass = 0; pass < c.passes; ++pass) r.render_pass();
            EXPECT_TRUE(same_bits(r.film().sums(), expected.beauty, c.width)) << workers << " workers";
            EXPECT_TRUE(same_bits(r.film().features(), expected.features, c.width)) << workers << " workers, features";
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(IntegratorTargets, EveryTargetGivesTheScalarReferenceSums) {
    for (const bool sky : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(::testing::Message() << (sky ? "sky " : "cornell ") << c.width << "x" << c.height);
            expect_every_target_equal(sky, c);
        }
    }
}

TEST(IntegratorTargets, OtherScenesToo) {
    for (const Scene& scene : other_scenes()) expect_every_target_equal(false, {29, 23, 3, false, {}}, &scene);
}

bool same_bits(Vec3 a, Vec3 b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What a sampled material makes of a triangle hit that Scene::intersect
// found, as the readable definition of the lanes' values: its colour, and
// its shading normal (bent by a normal map) turned as the hit's.
struct SampledHit {
    Vec3 colour;
    Vec3 shading_normal;
};

SampledHit sampled_hit(const Scene& scene, const Ray& ray, const Hit& hit) {
    const Shape& shape = scene.objects[hit.object].shape;
    Triangle t;
    if (const auto* one = std::get_if<Triangle>(&shape)) t = *one;
    if (const auto* p = std::get_if<Parallelogram>(&shape)) t = p->triangles()[hit.triangle];
    if (const auto* m = std::get_if<Mesh>(&shape)) t = m->triangle(hit.triangle);
    const TriangleHit on = *t.intersect(ray, kRayEpsilon, kNoLimit);
    const Vec3 g = t.normal();
    Vec3 before = g;
    if (const auto* m = std::get_if<Mesh>(&shape); m != nullptr && !m->normals.empty()) {
        const auto& [a, b, c] = m->triangles[hit.triangle];
        before = normalize((m->normals[a] * on.wa + m->normals[b] * on.wb) + m->normals[c] * on.wc);
    }
    const SampledValues at = sampled_values(hit.material, shape, hit.triangle, on, before);
    const Vec3 n = at.shading_normal;
    return {at.colour, (dot(n, g) < 0.0f) == hit.front_face ? -n : n};
}

// Every closest hit and shadow query of a few passes against the scene's own.
void expect_queries_as_defined(const Scene& scene, float yaw, float pitch, std::size_t min_hits) {
    const Camera camera(scene, 29, 23, yaw, pitch);
    std::vector<Vec3> sums(29 * 23);
    QueryLog log;
    const FlatScene flat(scene);
    for (std::uint32_t pass = 0; pass < 3; ++pass) trace_rows({flat, camera, 29, 23, {}, pass, sums}, log);
    std::size_t hits = 0;
    std::size_t textured_hits = 0;
    for (const QueryLog::ClosestHit& q : log.hits) {
        const auto expected = scene.intersect(q.ray, kRayEpsilon, kNoLimit);
        ASSERT_EQ(q.object >= 0, expected.has_value());
        if (!expected) continue;
        ++hits;
        ASSERT_EQ(scene.objects[static_cast<std::size_t>(q.object)].material, expected->material);
        ASSERT_TRUE(same_bits(q.point, expected->point));
        ASSERT_TRUE(same_bits(q.normal, expected->normal));
        ASSERT_EQ(q.front_face, expected->front_face);
        const auto* diffuse = std::get_if<Diffuse>(&expected->material);
        const bool on_triangles = !std::holds_alternative<Sphere>(scene.objects[expected->object].shape) &&
                                  !std::holds_alternative<Quad>(scene.objects[expected->object].shape);
        const bool textured = diffuse != nullptr && diffuse->texture && on_triangles;
        // A sampled material's triangle hit brings its values with it.
        const bool sampled = is_sampled(expected->material) && on_triangles;
        ASSERT_EQ(q.textured, textured || sampled);
        if (sampled) {
            const SampledHit at = sampled_hit(scene, q.ray, *expected);
            ASSERT_TRUE(same_bits(q.albedo, at.colour));
            ASSERT_TRUE(same_bits(q.shading_normal, at.shading_normal));
        } else {
            ASSERT_TRUE(same_bits(q.shading_normal, expected->shading_normal));
        }
        if (textured) {
            ++textured_hits;
            ASSERT_TRUE(same_bits(q.albedo, diffuse->albedo_at(expected->u, expected->v)));
        }
    }
    std::size_t blocked = 0;
    for (const QueryLog::Shadow& q : log.shadows) {
        ASSERT_EQ(q.occluded, scene.occluded(q.ray, kRayEpsilon, q.t_max));
        blocked += q.occluded ? 1 : 0;
    }
    EXPECT_GE(log.hits.size(), 29u * 23u * 3u) << "every camera ray asks";
    EXPECT_GE(hits, min_hits);
    const bool has_texture = std::any_of(scene.objects.begin(), scene.objects.end(), [](const Object& o) {
        const auto* d = std::get_if<Diffuse>(&o.material);
        return d != nullptr && d->texture && !std::holds_alternative<Sphere>(o.shape);
    });
    if (has_texture) {
        EXPECT_GT(textured_hits, 100u);
    }
    const bool lit = std::any_of(scene.objects.begin(), scene.objects.end(),
                                 [](const Object& o) { return std::holds_alternative<Emissive>(o.material); });
    if ((lit || scene.environment) && min_hits > 0) {
        EXPECT_GT(blocked, 10u);
    }
}

TEST(IntegratorTargets, EveryQueryOnEveryTargetIsTheScenesOwnAnswer) {
    Scene inside = Scene::sky_scene();  // the eye inside the glass sphere
    inside.look_at = v3(0.0f, 0.6f, 0.0f);
    inside.distance = 0.2f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const std::int64_t target : compiled_targets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        expect_queries_as_defined(Scene::cornell_box(), 0.0f, 0.0f, 2000);
        expect_queries_as_defined(Scene::sky_scene(), 0.0f, 0.3f, 2000);
        expect_queries_as_defined(inside, 0.4f, -0.2f, 2000);
        expect_queries_as_defined(Scene::cornell_box(), nan, 0.0f, 0);  // NaN rays hit nothing
        for (const Scene& scene : other_scenes()) {
            if (!scene.objects.empty()) expect_queries_as_defined(scene, 0.0f, 0.0f, 500);
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

}  // namespace
}  // namespace corvane
