// The scene as the integrator reads it: one flat record per object, in list
// order, whose fields each become one broadcast operand; the spheres and
// quads scanned on lanes; a BVH over every triangle; the lights.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "accel/bvh.hpp"
#include "core/kinds.hpp"
#include "corvane/scene.hpp"
#include "images/environment_map.hpp"
#include "images/texture.hpp"
#include "integrator/materials/sampled.hpp"

namespace corvane {

// A material's kind as the integrator's lanes hold it.
constexpr std::int32_t lane_kind(MaterialKind kind) { return static_cast<std::int32_t>(kind); }

struct FlatObject {
    enum Kind : std::int32_t { kSphere, kQuad, kTriangles };
    Kind shape = kSphere;
    std::int32_t index = 0;  // its place in the scene's list
    std::int32_t axis = 0;  // quads: 0, 1 or 2
    float cx = 0.0f, cy = 0.0f, cz = 0.0f, radius = 0.0f;
    float inverse_radius = 0.0f;  // 1 / radius, as Scene::intersect computes it per hit
    float a_min = 0.0f, a_max = 0.0f, b_min = 0.0f, b_max = 0.0f, offset = 0.0f;
    Vec3 quad_normal;
    const Mesh* mesh = nullptr;  // a mesh with vertex normals: the scene's own, for shading

    std::int32_t kind = 0;  // lane_kind of its MaterialKind
    Vec3 albedo;            // Diffuse (a textured one's factor), or a Checker's even cells
    // A textured diffuse triangle, parallelogram or mesh: its texture and
    // shape (the scene's own), for the texture coordinates of each hit.
    // Spheres and quads read the texture at (0, 0) once, into `albedo`.
    const Texture* texture = nullptr;
    const Shape* textured_shape = nullptr;
    Vec3 odd;               // a Checker's odd cells
    float cell = 1.0f;      // a Checker's cell size
    float fuzz = 0.0f;      // Metal, whose albedo is `albedo`
    float ior = 1.0f;       // Glass
    Vec3 emission;          // Emissive
    bool front_only = false;  // emits only from its front: triangles
    // A sampled material (materials/sampled.hpp): the scene's own, whose
    // values its triangles read at each hit (through `textured_shape`);
    // spheres and quads hold them once, in `albedo`, `emission` and
    // `parameters`.
    const Material* sampled = nullptr;
    std::array<float, kSampledParameters> parameters{};
    // Triangles whose alpha may cut holes in them: their material (the
    // scene's own; the shape is `textured_shape`), for the walks' coverage
    // test. Spheres and quads are covered all over or not at all, settled
    // when the scene is flattened.
    const Pbr* cut_out = nullptr;
};

// An emitter sampled directly: a point on it, uniform by area; or a lamp
// with no surface (kPoint, kSpot, kSun), which only light sampling finds.
struct FlatLight {
    enum Kind : std::int32_t { kQuad, kTriangle, kSphere, kEnvironment, kPoint, kSpot, kSun };
    Kind kind = kQuad;
    Quad quad;        // shines toward its negative axis side, as the built-in lamp
    Vec3 a, ab, ac;   // a triangle's corner and edges; it shines from its front
    Vec3 normal;      // the quad's axis, or the triangle's front
    Vec3 center;      // a sphere, shining outward
    float radius = 0.0f;
    Vec3 emission;    // a lamp's intensity (point, spot) or irradiance (sun)
    // A lamp's `area` is what its emission is multiplied by for its power:
    // 4 pi for a point, the solid angle of its outer cone for a spot (all
    // it can light), pi R^2 for the sun (the scene's bounding disc).
    float area = 0.0f;
    float weight = 1.0f;  // 1 / the chance of choosing it
    // Spot and sun (`normal` is where they shine, `center` a spot's place):
    // a spot's falloff, clamp(cos * spot_scale + spot_offset, 0, 1)^2, and
    // the cosine of the sun's half angle (1: one direction).
    float spot_scale = 0.0f;
    float spot_offset = 0.0f;
    float sun_cos = 1.0f;
    // A sampled material's emitter whose emission varies over it: its
    // material, for the emission at each point; `emission` is then its
    // mean, for the choice by power alone. With it or a cut-out, its shape
    // (the scene's own) and the triangle within it.
    const Material* sampled = nullptr;
    const Shape* shape = nullptr;
    std::uint32_t triangle = 0;
    bool two_sided = false;  // a sampled material's emitter shines from both sides
    std::uint32_t primitive = 0;  // its primitive order
    std::uint32_t object = 0;     // its object's place in the scene's list
    const Pbr* cut_out = nullptr;  // its material where alpha may cut holes in it, for the light there
};

// Whether light `l` is a lamp with no surface: no bounce ever meets it.
constexpr bool is_lamp(const FlatLight& l) {
    return l.kind == FlatLight::kPoint || l.kind == FlatLight::kSpot || l.kind == FlatLight::kSun;
}

// The chance of choosing the environment map among the other lights: a
// fixed half, so that neither a dim map nor a dim lamp is starved.
inline constexpr float kEnvironmentShare = 0.5f;

// Throws std::out_of_range, as the scalar tests would, for a quad whose axis
// is above 2 or a mesh index past its positions, and std::invalid_argument
// for a triangle corner that is not finite.
//
// Meshes with vertex normals, textured shapes, textures and the environment
// map are read from the scene itself, which must
// outlive this record and keep its objects where they are.
struct FlatScene {
    explicit FlatScene(const Scene& scene);

    std::vector<FlatObject> objects;
    std::vector<FlatObject> analytic;        // the spheres and quads again, in list order, for the lane scan
    std::vector<std::uint32_t> first_order;  // each object's first primitive among all, in list order
    Bvh bvh;                                 // every triangle, parallelograms and meshes included

    std::vector<FlatLight> lights;
    std::vector<float> light_cdf;  // chance of choosing lights up to and including each
    bool lit = false;              // a light is sampled at every diffuse hit
    bool one_lamp = false;         // the lights are one quad: the built-in box's own steps
    bool smooth = false;           // some mesh has vertex normals
    bool sky = false;
    bool background = false;  // escaping rays see `background_colour`
    Vec3 background_colour;
    // The scene's map, also the first of `lights` (kEnvironment); null without.
    const EnvironmentMap* environment = nullptr;
    // Some object has a sampled material: its bounces weigh what they hit
    // against the light sampling (multiple importance sampling), which needs
    // the light each emitting primitive is, by primitive order (-1: none).
    bool mis = false;
    std::vector<std::int32_t> light_of;
    // How many of a sampled material's numbers some object here uses: the
    // hits carry no more, so that a plain material pays for its own alone.
    std::size_t parameters_used = 0;
    // Which estimators those bounces use: both, weighed (every render), or
    // one alone, for tests that hold the three to the same image.
    enum class Estimators : std::uint8_t { both, lights_only, bounces_only };
    Estimators estimators = Estimators::both;

    // The light a draw in [0, 1) chooses.
    std::size_t light_for(float r) const;

    // Some triangle's alpha may cut it out: the walks then test coverage,
    // and scenes without cut-outs keep the plain walks.
    bool cut_outs = false;
    // Whether a ray stops at this hit of bvh.triangles()[triangle].
    bool covers(std::uint32_t triangle, const TriangleHit& on) const;
};

}  // namespace corvane
