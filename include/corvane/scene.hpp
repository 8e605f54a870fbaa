// Scene description: objects with materials (every emissive one a light),
// the camera settings, and the closest-hit query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "corvane/math.hpp"
#include "corvane/shapes.hpp"

namespace corvane {

// Images a scene refers to: scene files and model files load them. A host
// holds them only as handles inside a Scene; the library alone reads them.
struct Texture;
class EnvironmentMap;

// An image shared by every copy of the scene value that names it: hits copy
// materials, and must not copy texels.
template <class Image>
class SharedImage {
public:
    SharedImage() = default;
    SharedImage(std::shared_ptr<const Image> image) : image_(std::move(image)) {}  // NOLINT: implicit on purpose

    const Image* get() const { return image_.get(); }
    const Image& operator*() const { return *image_; }
    const Image* operator->() const { return image_.get(); }
    explicit operator bool() const { return image_ != nullptr; }

    // Equal when both are absent, or both hold equal images (contents, wrap
    // or placement), so a scene read twice equals itself.
    bool operator==(const SharedImage& other) const;

private:
    std::shared_ptr<const Image> image_;
};
extern template class SharedImage<Texture>;
extern template class SharedImage<EnvironmentMap>;

// Materials. The alternative index of Material is the kind number:
// 0 Diffuse, 1 Metal, 2 Glass, 3 Emissive, 4 Checker, 5 Pbr.
// A diffuse surface reflects `albedo`, times its texture's colour at the
// hit's texture coordinates when it has one (triangles, parallelograms and
// meshes carry coordinates; elsewhere the texture reads (0, 0)).
struct Diffuse {
    Vec3 albedo;
    SharedImage<Texture> texture = {};  // none: a plain colour
    friend bool operator==(const Diffuse&, const Diffuse&) = default;

    // The albedo at texture coordinates (u, v): texture.sample(u, v) * albedo.
    Vec3 albedo_at(float u, float v) const;
};
struct Metal {
    Vec3 albedo;
    float fuzz = 0.0f;
    friend bool operator==(const Metal&, const Metal&) = default;
};
struct Glass {
    float ior = 1.0f;
    friend bool operator==(const Glass&, const Glass&) = default;
};
struct Emissive {
    Vec3 emission;
    friend bool operator==(const Emissive&, const Emissive&) = default;
};
// Diffuse with a checkerboard albedo in the x-z plane, cells of edge `size`.
struct Checker {
    Vec3 even;
    Vec3 odd;
    float size = 1.0f;
    friend bool operator==(const Checker&, const Checker&) = default;

    // Albedo of the cell holding p: by the parity of floor(x/size) + floor(z/size).
    Vec3 albedo_at(Vec3 p) const;
};

// An image a Pbr material reads, and which of a mesh's sets of texture
// coordinates it reads at: 0 `uvs`, 1 `uvs1`.
struct MaterialTexture {
    SharedImage<Texture> image = {};  // none: the factor alone
    std::uint8_t uv_set = 0;
    // Where a hit's coordinates (u, v) of that set read the image: at
    // (m[0] u + m[1] v + m[2], m[3] u + m[4] v + m[5]). The identity reads
    // them unchanged; any other is glTF's KHR_texture_transform in these
    // coordinates (texture_transform in scene_io/material_values.hpp).
    std::array<float, 6> uv_transform = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    friend bool operator==(const MaterialTexture&, const MaterialTexture&) = default;
    explicit operator bool() const { return static_cast<bool>(image); }
};

// How a Pbr material's alpha covers its surface: not at all (opaque), cut
// at `alpha_cutoff` (mask), or as the chance a ray stops there (blend).
enum class AlphaMode : std::uint8_t { opaque, mask, blend };

// The glTF 2.0 metallic-roughness material: a Lambertian base under a
// GGX specular layer, mixed towards a metal by `metallic`, with emission.
// Each factor is multiplied by its texture where there is one; the base
// colour also by a mesh's vertex colours.
struct Pbr {
    Vec3 base_color = v3(1.0f, 1.0f, 1.0f);
    float alpha = 1.0f;  // the base colour's alpha: coverage under mask and blend
    float metallic = 1.0f;
    float roughness = 1.0f;  // perceptual: the distribution's width is its square
    Vec3 emission;           // radiance, emissive factor times strength
    float normal_scale = 1.0f;
    AlphaMode alpha_mode = AlphaMode::opaque;
    float alpha_cutoff = 0.5f;
    bool double_sided = false;
    MaterialTexture base_color_texture;          // colour (its alpha: coverage)
    MaterialTexture metallic_roughness_texture;  // data: blue metallic, green roughness
    MaterialTexture normal_texture;              // data: tangent-space normals
    MaterialTexture emissive_texture;            // colour
    // The dielectric layer (glTF's KHR_materials_ior and _specular): its
    // Fresnel at normal incidence is ((ior - 1) / (ior + 1))^2 times the
    // specular colour, at most 1 (ior 0: the colour itself), and `specular`
    // weighs the layer against the base beneath it. The metal is untouched.
    float ior = 1.5f;
    float specular = 1.0f;
    Vec3 specular_color = v3(1.0f, 1.0f, 1.0f);
    MaterialTexture specular_texture;        // data: its alpha times `specular`
    MaterialTexture specular_color_texture;  // colour: times `specular_color`
    // The dielectric base's share that transmits (glTF's
    // KHR_materials_transmission) instead of scattering diffusely: a rough
    // dielectric of the same roughness and ior, tinted by the base colour.
    float transmission = 0.0f;
    MaterialTexture transmission_texture;  // data: red times `transmission`
    // The volume behind it (KHR_materials_volume): thickness 0 is a thin
    // wall that lets light through unbent; any other thickness makes the
    // mesh a closed solid, refracting by ior, whose inside absorbs by
    // Beer-Lambert: `attenuation_color` is what is left of white light after
    // `attenuation_distance` (infinity: nothing absorbed).
    float thickness = 0.0f;
    Vec3 attenuation_color = v3(1.0f, 1.0f, 1.0f);
    float attenuation_distance = std::numeric_limits<float>::infinity();
    // A clear coat over everything (glTF's KHR_materials_clearcoat): a
    // dielectric of ior 1.5 weighing `clearcoat`, with its own GGX of width
    // clearcoat_roughness^2 about its own normal (the surface's before the
    // normal map, or its own map's). 0: no coat.
    float clearcoat = 0.0f;
    MaterialTexture clearcoat_texture;            // data: its red times `clearcoat`
    float clearcoat_roughness = 0.0f;
    MaterialTexture clearcoat_roughness_texture;  // data: its green times `clearcoat_roughness`
    MaterialTexture clearcoat_normal_texture;     // data: tangent-space normals of the coat
    float clearcoat_normal_scale = 1.0f;
    // A sheen over the base (glTF's KHR_materials_sheen): a Charlie lobe of
    // width sheen_roughness^2 tinted `sheen_color`. Black: no sheen.
    Vec3 sheen_color;
    MaterialTexture sheen_color_texture;      // colour: times `sheen_color`
    float sheen_roughness = 0.0f;
    MaterialTexture sheen_roughness_texture;  // data: its alpha times `sheen_roughness`
    friend bool operator==(const Pbr&, const Pbr&) = default;

    // Whether the coat or the sheen is there at all: without them the
    // material is drawn as if it had neither field.
    bool coated() const { return clearcoat > 0.0f; }
    bool sheened() const { return sheen_color.x > 0.0f || sheen_color.y > 0.0f || sheen_color.z > 0.0f; }

    // Every texture, in one order: what counts, checks or drops them all walks this.
    std::array<const MaterialTexture*, 12> textures() const {
        return {&base_color_texture,       &metallic_roughness_texture,  &normal_texture,
                &emissive_texture,         &specular_texture,            &specular_color_texture,
                &transmission_texture,     &clearcoat_texture,           &clearcoat_roughness_texture,
                &clearcoat_normal_texture, &sheen_color_texture,         &sheen_roughness_texture};
    }
    std::array<MaterialTexture*, 12> textures() {
        return {&base_color_texture,       &metallic_roughness_texture,  &normal_texture,
                &emissive_texture,         &specular_texture,            &specular_color_texture,
                &transmission_texture,     &clearcoat_texture,           &clearcoat_roughness_texture,
                &clearcoat_normal_texture, &sheen_color_texture,         &sheen_roughness_texture};
    }
};

using Material = std::variant<Diffuse, Metal, Glass, Emissive, Checker, Pbr>;

using Shape = std::variant<Sphere, Quad, Triangle, Parallelogram, Mesh>;

struct Object {
    Shape shape;
    Material material;
    friend bool operator==(const Object&, const Object&) = default;
};

struct Hit {
    Material material;  // a copy of the hit object's material
    Vec3 point;
    Vec3 normal;         // faces against the ray
    bool front_face = false;  // the ray met the outer side (sphere outside, quad's positive side, triangle's front)
    Vec3 shading_normal;  // normal, or a mesh's interpolated vertex normal turned to its side
    std::size_t object = 0;    // index in Scene::objects
    std::size_t triangle = 0;  // within a mesh or parallelogram
    // Texture coordinates: a mesh's per-vertex ones, a parallelogram's
    // (s, t), a lone triangle's corners (0, 0), (1, 0), (0, 1), interpolated
    // by the hit's corner weights; (0, 0) on spheres, quads and meshes
    // without coordinates.
    float u = 0.0f;
    float v = 0.0f;
};

// A lamp with no surface: a point, a spot or the sun. No ray ever meets one;
// only light sampling finds it. `intensity` is in the units of emission
// (radiance): a point or spot's radiant intensity, so a surface at distance
// r, facing it, receives intensity / r²; the sun's irradiance on a surface
// facing it. glTF's candela and lux are these divided by 683 (the model
// loaders convert).
struct PunctualLight {
    enum class Type : std::uint8_t { point, spot, sun };
    Type type = Type::point;
    Vec3 position;                         // point, spot
    Vec3 direction = v3(0.0f, -1.0f, 0.0f);  // spot, sun: where it shines, unit
    Vec3 intensity;
    // A spot's cone, half-angles in radians: full strength inside `inner`,
    // none outside `outer`, glTF's smooth falloff between.
    float inner_angle = 0.0f;
    float outer_angle = 0.7853982f;
    // The sun's angular diameter in radians: 0 a single direction with hard
    // shadows, above 0 a disc of directions with soft ones.
    float angular_diameter = 0.0f;
    friend bool operator==(const PunctualLight&, const PunctualLight&) = default;
};

// Largest finite float: the upper bound of an open query.
inline constexpr float kNoLimit = 3.4028235e38f;

// A scene is a value: what the renderer draws and where the camera starts.
struct Scene {
    std::string name;  // how hosts name it: "cornell", "sky"
    std::vector<Object> objects;  // every one with an Emissive material is also sampled as a light
    Vec3 look_at;
    float distance = 0.0f;
    float fov = 0.0f;          // vertical, degrees
    bool sky = false;          // escaping rays see the sky gradient, else `background`
    Vec3 background;           // what escaping rays see without the sky
    // An environment map around the scene, in place of the sky and the
    // background colour: seen by escaping rays and sampled as a light.
    SharedImage<EnvironmentMap> environment = {};
    bool orbit = false;        // camera circles look_at, else turns in place
    float start_yaw = 0.0f;    // the view a new renderer starts with
    float start_pitch = 0.0f;
    // The view at yaw 0, pitch 0: the eye stands `distance` from look_at
    // along `back`, `up` upright. The defaults give the built-in scenes' view.
    Vec3 back = v3(0.0f, 0.0f, 1.0f);
    Vec3 up = v3(0.0f, 1.0f, 0.0f);
    // A thin lens: its diameter (0: a pinhole) and the distance in focus.
    float aperture = 0.0f;
    float focus_distance = 1.0f;
    // A model framed on its own: the radius of a sphere about look_at that
    // the camera fits into the smaller of its two fields of view, which
    // only the image's size tells; the eye then stands at the distance that
    // fits it, not at `distance`, and a lens focuses at look_at. 0: none.
    float frame_radius = 0.0f;
    // Lamps besides the emissive objects, sampled with them by power.
    std::vector<PunctualLight> lights;

    // Closest object strictly inside (t_min, t_max); ties go to the earlier object.
    std::optional<Hit> intersect(const Ray& ray, float t_min, float t_max) const;

    // Whether anything lies strictly inside (t_min, t_max): the shadow query.
    bool occluded(const Ray& ray, float t_min, float t_max) const;

    static Scene cornell_box();
    static Scene sky_scene();

    // Every field alike, floats compared as floats; for tests and hosts
    // that cache by scene.
    friend bool operator==(const Scene&, const Scene&) = default;
};

// The largest albedo component (diffuse, metal, checker colours, a
// texture's factor) and emission component a scene may hold. Past them a
// path's products of up to ten bounces leave the float range and its
// samples turn infinite or NaN; below them every product stays far inside.
inline constexpr float kMaxAlbedo = 10.0f;
inline constexpr float kMaxEmission = 1e20f;

// Whether every component of a colour lies in [0, limit] (false for NaN).
inline bool colour_within(Vec3 c, float limit) {
    return c.x >= 0.0f && c.x <= limit && c.y >= 0.0f && c.y <= limit && c.z >= 0.0f && c.z <= limit;
}

// A value of a scene that cannot give finite samples. `key` names it as
// Scene names it ("look_at", "distance", "fov", "back", "up", "aperture",
// "focus_distance", "start_yaw", "start_pitch", "frame_radius") or, for a
// material's value, as the material does ("albedo", "fuzz", "ior",
// "emission", "even", "odd", "size"), with the object's index, or for a
// light's as the light does ("position", "direction", "intensity",
// "inner_angle", "outer_angle", "angular_diameter"), with the light's index;
// `why` completes a sentence about it.
struct SceneProblem {
    std::string key;
    std::optional<std::size_t> object;
    std::string why;
    std::optional<std::size_t> light;
};

// The first value of `material` that cannot give finite samples.
std::optional<SceneProblem> material_problem(const Material& material);

// The first value of `light` that cannot give finite samples.
std::optional<SceneProblem> light_problem(const PunctualLight& light);

// The first value of `scene`'s camera (at its start view), materials or lights that
// cannot give finite samples: what every way of making a renderer checks.
std::optional<SceneProblem> scene_problem(const Scene& scene);

// The problem as one line: "the scene's distance ...", "object 3's albedo ...",
// "light 0's intensity ...".
std::string problem_text(const SceneProblem& problem);

// A 64-bit hash of everything in `scene` that shapes the image (shapes,
// materials with their textures, lights, background and environment map,
// camera settings; not the name), floats by their bits: hosts that read a
// scene in several places (the ranks of an MPI job) compare it to make sure
// they all draw the same one.
std::uint64_t scene_fingerprint(const Scene& scene);

// The names of the built-in scenes, in the order hosts list them.
inline constexpr std::array<std::string_view, 2> kBuiltinScenes = {"cornell", "sky"};

// The built-in scene of that name. Throws std::invalid_argument
// "unknown scene 'NAME' (scenes: cornell, sky)" for any other name.
Scene builtin_scene(std::string_view name);

}  // namespace corvane
