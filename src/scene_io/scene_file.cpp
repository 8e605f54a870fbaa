// Scene files, version 1: no key unknown, every number finite and in its
// range, so that a typo is refused rather than rendered; keys that have a
// natural value may be left out.
#include "corvane/scene_file.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>

#include "corvane/camera.hpp"
#include "corvane/message_text.hpp"
#include "core/camera_fit.hpp"
#include "core/kinds.hpp"
#include "core/scene_names.hpp"
#include "core/triangle_test.hpp"

#include "images/environment_map.hpp"
#include "scene_io/image_cache.hpp"
#include "libm/libm_functions.hpp"
#include "scene_io/material_values.hpp"
#include "scene_io/model_file.hpp"
#include "scene_io/strict_json.hpp"
#include "scene_io/image_files.hpp"

namespace corvane {

namespace {

using Json = nlohmann::json;

// The keys whose values name files: a mesh object's model and a "pbr"
// texture's image, a diffuse material's image, the background's
// environment map.
constexpr const char* kFileKey = "file";
// These keys are read both when a scene is built and by scene_file_references, so a name changed
// here changes in both places.
constexpr const char* kTextureKey = "texture";
constexpr const char* kEnvironmentKey = "environment";

// A value of the document and its JSON pointer, for messages.
struct Node {
    // Nothing is copied but the pointer: value refers into the parsed document and file to the
    // caller's name, so both must outlive each Node made from them. parse_scene_from keeps the
    // document as a local for the whole read.
    const Json& value;
    std::string pointer;
    const std::string& file;

    // The whole document has an empty pointer, shown as "/". A deeper value gives, for instance,
    // "scene.json: /camera/fov: must be below 180 degrees".
    [[noreturn]] void fail(const std::string& problem) const {
        throw SceneFileError(file + ": " + (pointer.empty() ? "/" : pointer) + ": " + problem);
    }

    // A JSON pointer step: '~' and '/' in a key are escaped, and what a
    // message cannot show as it is (a NUL, a megabyte of key).
    Node child(const std::string& key) const {
        // Escaping goes character by character into a new string, so a '~' produced by one
        // replacement is never escaped again: a material "a/b" becomes the step "a~1b".
        std::string step;
        for (const char c : key) step += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        // value.at throws the JSON library's own exception when the key is absent or value is no
        // object, and that is not a SceneFileError. Callers therefore establish the key first,
        // with expect_keys, has or contains.
        return {value.at(key), pointer + "/" + escaped(step), file};
    }
    // An index past the end also throws the library's exception, so the array's kind and size are
    // checked before this is called.
    Node child(std::size_t index) const { return {value.at(index), pointer + "/" + std::to_string(index), file}; }

    // An object with all of `required`, any of `optional` and nothing else.
    void expect_keys(std::initializer_list<const char*> required, std::initializer_list<const char*> optional = {}) const {
        // This check comes first because the loops below need an object. Readers call expect_keys
        // before child on a required key, and get the refusal with a pointer rather than a library
        // error.
        if (!value.is_object()) fail("must be an object");
        // The list of known keys is joined before it is known to be needed, required keys first:
        // for a sphere it reads "type, center, radius, material".
        std::string list;
        for (const auto& keys : {required, optional}) {
            // Two appends, not ", " + std::string(k): GCC 12 under LTO takes that
            // copy for one of more than PTRDIFF_MAX bytes (-Wstringop-overflow, a false positive).
            for (const char* k : keys) {
                list += list.empty() ? "" : ", ";
                list += k;
            }
        }
        // Unknown keys are looked for before missing ones, so a misspelt required key is reported
        // as the typo it is: "raduis" on a sphere fails at that key with the list of keys, not as
        // a missing "radius".
        for (const auto& [k, v] : value.items()) {
            bool known = false;
            for (const auto& keys : {required, optional}) {
                for (const char* expected : keys) known = known || k == expected;
            }
            if (!known) child(k).fail("unknown key (keys here: " + list + ")");
        }
        for (const char* k : required) {
            if (!value.contains(k)) fail("missing key \"" + std::string(k) + "\"");
        }
    }

    // contains answers false for a value that is not an object, so has may be asked before the
    // kind of the value is known. read_camera and read_transform do this to pick a form before
    // expect_keys runs.
    bool has(const char* key) const { return value.contains(key); }

    std::string text() const {
        if (!value.is_string()) fail("must be a string");
        return value.get<std::string>();
    }

    // The float of a number; the parser already rounded fractions to float.
    float number(const char* must_be = "must be a finite number") const {
        // NaN stands for "no number yet": a string, a boolean, null or an array matches none of
        // the branches, stays NaN and is refused by the same isfinite test as an infinite value.
        float x = NAN;
        if (value.is_number_float()) x = static_cast<float>(value.get<double>());
        else if (value.is_number_unsigned()) x = static_cast<float>(value.get<std::uint64_t>());
        else if (value.is_number_integer()) x = static_cast<float>(value.get<std::int64_t>());
        if (!std::isfinite(x)) fail(must_be);
        return x;
    }
    // Radians, or degrees as a string such as "30deg".
    float angle() const {
        // A bare number is taken as radians with no conversion, so 30 means 30 radians and only
        // "30deg" means about 0.5236. Keys read with number() instead, such as rotate_x, take
        // plain degrees.
        if (!value.is_string()) return number("must be a finite number of radians, or degrees as \"30deg\"");
        const char* must_be = "must be a finite number of radians, or degrees as \"30deg\"";
        const std::string t = value.get<std::string>();
        // The size test refuses "deg" alone, which would leave no text for the number, and
        // guarantees that the substr below has at least one character.
        if (t.size() <= 3 || !t.ends_with("deg")) fail(must_be);
        // The number as the file's own numbers are read: the float nearest its text.
        Json degrees;
        try {
            // Only the part before "deg" is parsed, "30" of "30deg". The parser's error would
            // speak of that fragment as if it were the file, so it is replaced by this node's
            // message, which carries the pointer.
            degrees = parse_strict_json(std::string_view(t).substr(0, t.size() - 3), file);
        } catch (const SceneFileError&) {
            fail(must_be);
        }
        // The text before "deg" can be valid JSON without being a number: "truedeg" parses to a
        // boolean and is refused here, before get<double> would throw.
        if (!degrees.is_number()) fail(must_be);
        const float radians = radians_of(static_cast<float>(degrees.get<double>()));
        if (!std::isfinite(radians)) fail(must_be);
        return radians;
    }
    float positive() const {
        const char* must_be = "must be a positive finite number";
        const float x = number(must_be);
        // number has already refused NaN and infinities, so what this adds is the refusal of zero
        // and of negative values.
        if (!(x > 0.0f)) fail(must_be);
        return x;
    }

    // The length must match exactly, as callers index the result without looking at its size. Each
    // element is read through its own child node, so a bad second component of look_at is reported
    // at "/camera/look_at/1".
    std::vector<float> numbers(std::size_t count, const char* what) const {
        if (!value.is_array() || value.size() != count) fail("must be " + std::string(what));
        std::vector<float> xs;
        for (std::size_t i = 0; i < count; ++i) xs.push_back(child(i).number());
        return xs;
    }
    Vec3 vec3() const {
        const std::vector<float> v = numbers(3, "an array of 3 numbers");
        return v3(v[0], v[1], v[2]);
    }
    // A colour: no component below zero.
    Vec3 colour() const {
        const Vec3 c = vec3();
        // There is no upper limit here: an emission of [10, 10, 10] passes. Readers of materials
        // leave any further range to material_problem.
        if (c.x < 0.0f || c.y < 0.0f || c.z < 0.0f) fail("must have no negative component");
        return c;
    }
    std::pair<float, float> range() const {
        const std::vector<float> r = numbers(2, "an array [min, max] of 2 numbers");
        // Equal ends are refused as well as reversed ones, so [1, 1] fails and a quad built from
        // two ranges has a positive extent along both.
        if (!(r[0] < r[1])) fail("must be [min, max] with min below max");
        return {r[0], r[1]};
    }
    // One of `names`, as its index.
    std::size_t choice(std::initializer_list<const char*> names) const { return choice_in(names); }
    // One of the names of `types`, as its kind.
    template <class Kind, std::size_t N>
    Kind kind(const std::pair<const char*, Kind> (&types)[N]) const {
        // The kind comes from the matching pair and not from its position, so a table's order
        // affects only how the message lists the names; it need not follow the enumeration.
        std::vector<const char*> names;
        for (const auto& type : types) names.push_back(type.first);
        return types[choice_in(names)].second;
    }

private:
    template <class Names>
    std::size_t choice_in(const Names& names) const {
        const std::string t = text();
        std::string list;
        std::size_t i = 0;
        for (const char* name : names) {
            // A match returns at once, so the list is complete only when no name matched, which is
            // exactly when the message below needs it.
            if (t == name) return i;
            list += (list.empty() ? "" : ", ") + std::string("\"") + name + "\"";
            ++i;
        }
        fail("must be one of " + list);
    }
};

// A unit vector from a non-zero one.
Vec3 direction(const Node& node, Vec3 v) {
    // A zero vector has no direction to normalise. Failing at the node passed in puts the error on
    // the key the vector came from, such as "up" or a lamp's "direction".
    if (v == Vec3{}) node.fail("must not be the zero vector");
    return normalize(v);
}

// The key of the camera object that holds a Scene field.
Node camera_key(const Node& camera, const std::string& field) {
    // With a "position", back and distance were both computed from it, so a problem with either
    // belongs to that key. Fields whose key was left out fall back to the camera object, since
    // there is no value to point at.
    const bool placed = camera.has("position");
    if (placed && (field == "back" || field == "distance")) return camera.child("position");
    if (field == "start_yaw") return camera.has("yaw") ? camera.child("yaw") : camera;
    if (field == "start_pitch") return camera.has("pitch") ? camera.child("pitch") : camera;
    return camera.has(field.c_str()) ? camera.child(field) : camera;  // "up" by default
}

// Two forms: the built-in scenes' (look_at, distance, mode, yaw, pitch) and
// the look-at form (position, look_at, up), whose view is yaw 0, pitch 0 of
// a frame turned to it; either with a thin lens.
void read_camera(const Node& camera, Scene& scene) {
    // The presence of "position" alone chooses the form. Each form then admits just its own keys,
    // so a "distance" beside a "position" is refused as unknown rather than quietly ignored.
    if (camera.has("position")) {
        camera.expect_keys({"position", "look_at", "fov"}, {"up", "mode", "yaw", "pitch", "aperture", "focus_distance"});
        const Node position = camera.child("position");
        scene.look_at = camera.child("look_at").vec3();
        // The offset runs from look_at to the eye, and back is its unit vector. With look_at [0,
        // 0, 0] and position [0, 0, 5], distance is 5 and back is (0, 0, 1).
        const Vec3 offset = position.vec3() - scene.look_at;
        if (offset == Vec3{}) position.fail("must differ from look_at");
        scene.distance = length(offset);
        scene.back = normalize(offset);
        if (camera.has("up")) scene.up = direction(camera.child("up"), camera.child("up").vec3());
        // An offset too long or short to normalise is scene_problem's to name.
        if (!(scene.back == Vec3{}) && length(cross(scene.back, scene.up)) == 0.0f) {
            if (camera.has("up")) camera.child("up").fail("must not point along the view");
            camera.fail("the view is straight up or down: give \"up\" (by default [0, 1, 0])");
        }
        // choice gives 0 for "turn" and 1 for "orbit", so a missing mode means orbit.
        scene.orbit = !camera.has("mode") || camera.child("mode").choice({"turn", "orbit"}) == 1;
    } else {
        camera.expect_keys({"look_at", "distance", "fov"}, {"mode", "yaw", "pitch", "aperture", "focus_distance"});
        scene.look_at = camera.child("look_at").vec3();
        scene.distance = camera.child("distance").positive();
        scene.orbit = !camera.has("mode") || camera.child("mode").choice({"turn", "orbit"}) == 1;
    }
    scene.fov = camera.child("fov").positive();
    // Together with positive() this keeps fov strictly between 0 and 180 degrees; at 180 the half
    // angle is a right angle, whose tangent has no finite value.
    if (!(scene.fov < 180.0f)) camera.child("fov").fail("must be below 180 degrees");
    if (camera.has("yaw")) scene.start_yaw = camera.child("yaw").angle();
    if (camera.has("pitch")) scene.start_pitch = camera.child("pitch").angle();
    if (camera.has("aperture")) {
        scene.aperture = camera.child("aperture").number();
        if (scene.aperture < 0.0f) camera.child("aperture").fail("must not be negative");
    }
    if (camera.has("focus_distance")) {
        scene.focus_distance = camera.child("focus_distance").positive();
    } else if (scene.aperture > 0.0f) {
        // This needs scene.distance, which both forms have set by now. Without a lens opening the
        // focus distance is left as the Scene had it.
        scene.focus_distance = scene.distance;  // in focus at look_at
    }
    // The check on the scene as a whole waits until each camera field is in place, since it judges
    // values together that passed their own tests one by one.
    if (const auto problem = scene_problem(scene)) {
        // In the look-at form the file has no back or distance, so the usual reason would name
        // things its writer never wrote. The message is put in terms of position and look_at
        // instead.
        const bool placed = camera.has("position") && (problem->key == "back" || problem->key == "distance");
        camera_key(camera, problem->key)
            .fail(placed ? "is too near look_at or too far from it for the view to be computed in floats" : problem->why);
    }
}

// What reading one file shares: where its relative paths start and the
// warnings of the models it names.
struct Reading {
    // A reading lasts for one call of parse_scene_from. files and images are references and must
    // outlive it; warnings may be null, which means that the caller does not want them.
    std::filesystem::path base_folder;
    std::vector<std::string>* warnings;
    const FileSource& files;
    ImageCache& images;
};

// How messages name a file a scene file names: "scene.json: /pointer: 'file'".
std::string file_label(const Node& file) { return file.file + ": " + file.pointer + ": " + quote(file.text()); }


// Three forms share one key: a name, an environment map, or a plain colour. The first two record
// themselves in scene and return a zero colour; the last returns its colour, and the caller stores
// the result as scene.background in each case.
Vec3 read_background(const Node& background, const Reading& reading, Scene& scene) {
    if (background.value.is_string()) {
        scene.sky = background.choice({"black", "sky"}) == 1;
        return {};
    }
    if (background.has(kEnvironmentKey)) {
        background.expect_keys({kEnvironmentKey}, {"intensity", "rotation"});
        const Node file = background.child(kEnvironmentKey);
        float intensity = 1.0f;
        if (background.has("intensity")) {
            intensity = background.child("intensity").number();
            // Zero is allowed and only negative values are refused, as for a lamp's intensity.
            if (intensity < 0.0f) background.child("intensity").fail("must not be negative");
        }
        // Degrees, as the transforms' rotations.
        const float rotation = background.has("rotation") ? environment_rotation_of(background.child("rotation").number()) : 0.0f;
        scene.environment = load_image([&] {
            return reading.images.environment_map(reading.base_folder / file.text(), intensity, rotation,
                                                  file_label(file));
        });
        return {};
    }
    background.expect_keys({"color"});
    return background.child("color").colour();
}

// The index is cast straight to Wrap, so these names must stay in the order of its enumerators:
// "clamp" is index 1 and becomes the Wrap of value 1.
Wrap read_wrap(const Node& wrap) { return static_cast<Wrap>(wrap.choice({"repeat", "clamp", "mirror"})); }

// The image a file-name key names, relative to the scene file's folder.
std::shared_ptr<const Texture> read_texture_file(const Node& file, Wrap wrap, TexelCoding coding, const Reading& reading) {
    // Joining with "/" follows std::filesystem: a relative name is appended to the base folder,
    // while an absolute one replaces it. The label goes along so that messages can name the key as
    // well as the file.
    return load_image([&] {
        return reading.images.texture(reading.base_folder / file.text(), wrap, file_label(file), coding);
    });
}

// A diffuse colour, or a texture times an optional factor.
Diffuse read_diffuse(const Node& m, const Reading& reading) {
    // Neither albedo nor texture can be listed as required, because either one is enough. The
    // tests below ask for one of them, and refuse a wrap that would have no texture to act on.
    m.expect_keys({"type"}, {"albedo", kTextureKey, "wrap"});
    if (!m.has(kTextureKey)) {
        if (m.has("wrap")) m.child("wrap").fail("only a material with a \"texture\" has a wrap");
        if (!m.has("albedo")) m.fail("missing key \"albedo\" (or \"texture\")");
        return Diffuse{m.child("albedo").colour()};
    }
    // With a texture present albedo changes its role from the colour itself to a factor on the
    // image, and its default is white so that the image comes out unchanged.
    const Vec3 factor = m.has("albedo") ? m.child("albedo").colour() : v3(1.0f, 1.0f, 1.0f);
    const Wrap wrap = m.has("wrap") ? read_wrap(m.child("wrap")) : Wrap::repeat;
    return Diffuse{factor, read_texture_file(m.child(kTextureKey), wrap, TexelCoding::colour, reading)};
}

// A texture's "offset", "rotation" and "scale", as glTF's
// KHR_texture_transform gives them.
std::array<float, 6> read_uv_transform(const Node& t) {
    // Both components take the same default, so the calls below give offset (0, 0) and scale (1,
    // 1), and with rotation 0 a texture with none of these keys is left in place.
    const auto pair = [&](const char* key, float otherwise) {
        if (!t.has(key)) return std::array<float, 2>{otherwise, otherwise};
        const std::vector<float> v = t.child(key).numbers(2, "an array of 2 numbers");
        return std::array<float, 2>{v[0], v[1]};
    };
    // Unlike a mesh's rotate_x and the background's rotation, which are degrees, this one goes
    // through angle(): a plain number is radians, and degrees need the "deg" ending.
    const float rotation = t.has("rotation") ? t.child("rotation").angle() : 0.0f;
    return texture_transform(pair("offset", 0.0f), rotation, pair("scale", 1.0f));
}

// A "pbr" material's texture: a file name, or {"file", "wrap", "uv_set",
// "offset", "rotation", "scale"}.
MaterialTexture read_material_texture(const Node& t, TexelCoding coding, const Reading& reading) {
    // The short form keeps the transform and coordinate set of a default MaterialTexture and
    // repeats the image. For anything else that is no object, the next line names both forms,
    // where expect_keys would only ask for an object.
    if (t.value.is_string()) return {read_texture_file(t, Wrap::repeat, coding, reading)};
    if (!t.value.is_object()) t.fail("must be a file name, or an object with \"file\"");
    t.expect_keys({kFileKey}, {"wrap", "uv_set", "offset", "rotation", "scale"});
    MaterialTexture texture;
    texture.uv_transform = read_uv_transform(t);
    if (t.has("uv_set")) {
        const Node set = t.child("uv_set");
        // The range is tested before the cast to eight bits, where 256 would otherwise wrap to 0.
        // An unsigned value too large for int64 turns negative in the conversion and is refused
        // too, and 1.0 is refused because it is not an integer.
        if (!set.value.is_number_integer() || set.value.get<std::int64_t>() < 0 || set.value.get<std::int64_t>() > 1) {
            set.fail("must be 0 or 1");
        }
        texture.uv_set = static_cast<std::uint8_t>(set.value.get<std::int64_t>());
    }
    const Wrap wrap = t.has("wrap") ? read_wrap(t.child("wrap")) : Wrap::repeat;
    texture.image = read_texture_file(t.child(kFileKey), wrap, coding, reading);
    return texture;
}

bool read_boolean(const Node& b) {
    if (!b.value.is_boolean()) b.fail("must be true or false");
    return b.value.get<bool>();
}

// The keys of a "pbr" material that name images, the texture each is, and
// how its codes are read.
struct PbrTextureKey {
    // Each row ties a JSON key to a member of Pbr through a pointer to member, so one loop can
    // fill the textures without a branch for each.
    const char* key;
    MaterialTexture Pbr::*texture;
    TexelCoding coding;
};
// read_pbr and scene_file_references both loop over this table, but the list of allowed keys in
// read_pbr names its rows one by one, 0 to 11. A new row also needs its index added there, or its
// key is refused as unknown.
constexpr PbrTextureKey kPbrTextures[] = {
    {"base_color_texture", &Pbr::base_color_texture, TexelCoding::colour},
    {"metallic_roughness_texture", &Pbr::metallic_roughness_texture, TexelCoding::data},
    {"normal_texture", &Pbr::normal_texture, TexelCoding::data},
    {"emissive_texture", &Pbr::emissive_texture, TexelCoding::colour},
    {"specular_texture", &Pbr::specular_texture, TexelCoding::data},
    {"specular_color_texture", &Pbr::specular_color_texture, TexelCoding::colour},
    {"transmission_texture", &Pbr::transmission_texture, TexelCoding::data},
    {"clearcoat_texture", &Pbr::clearcoat_texture, TexelCoding::data},
    {"clearcoat_roughness_texture", &Pbr::clearcoat_roughness_texture, TexelCoding::data},
    {"clearcoat_normal_texture", &Pbr::clearcoat_normal_texture, TexelCoding::data},
    {"sheen_color_texture", &Pbr::sheen_color_texture, TexelCoding::colour},
    {"sheen_roughness_texture", &Pbr::sheen_roughness_texture, TexelCoding::data},
};

// The metallic-roughness material; ranges are material_problem's to check.
Pbr read_pbr(const Node& m, const Reading& reading) {
    m.expect_keys({"type"}, {"base_color", "alpha", "metallic", "roughness", "emission", "normal_scale", "alpha_mode",
                             "alpha_cutoff", "double_sided", "ior", "specular", "specular_color", "transmission",
                             "thickness", "attenuation_color", "attenuation_distance", "clearcoat",
                             "clearcoat_roughness", "clearcoat_normal_scale", "sheen_color", "sheen_roughness",
                             kPbrTextures[0].key, kPbrTextures[1].key, kPbrTextures[2].key, kPbrTextures[3].key, kPbrTextures[4].key, kPbrTextures[5].key, kPbrTextures[6].key, kPbrTextures[7].key, kPbrTextures[8].key, kPbrTextures[9].key, kPbrTextures[10].key, kPbrTextures[11].key});
    // Keys that are left out keep the values of plastic_pbr, except roughness, which starts at 0.5
    // here. The lines below overwrite only what the file gives.
    Pbr p = plastic_pbr();
    p.roughness = 0.5f;
    if (m.has("base_color")) p.base_color = m.child("base_color").colour();
    if (m.has("emission")) p.emission = m.child("emission").colour();
    if (m.has("specular_color")) p.specular_color = m.child("specular_color").colour();
    if (m.has("attenuation_color")) p.attenuation_color = m.child("attenuation_color").colour();
    if (m.has("sheen_color")) p.sheen_color = m.child("sheen_color").colour();
    // Pairs of key and destination let one line read all the plain numbers. The first pair spells
    // out its type so that the braces after it can be converted to the same one. The pointers lead
    // into the local p, so they are good only until it is returned.
    for (const auto& [key, value] : {std::pair<const char*, float*>{"alpha", &p.alpha}, {"metallic", &p.metallic},
                                     {"roughness", &p.roughness}, {"normal_scale", &p.normal_scale},
                                     {"alpha_cutoff", &p.alpha_cutoff}, {"ior", &p.ior}, {"specular", &p.specular},
                                     {"transmission", &p.transmission}, {"thickness", &p.thickness},
                                     {"attenuation_distance", &p.attenuation_distance},
                                     {"clearcoat", &p.clearcoat}, {"clearcoat_roughness", &p.clearcoat_roughness},
                                     {"clearcoat_normal_scale", &p.clearcoat_normal_scale},
                                     {"sheen_roughness", &p.sheen_roughness}}) {
        if (m.has(key)) *value = m.child(key).number();
    }
    // As with Wrap, the index is cast to the enumeration, so the three names must follow the order
    // of AlphaMode.
    if (m.has("alpha_mode")) p.alpha_mode = static_cast<AlphaMode>(m.child("alpha_mode").choice({"opaque", "mask", "blend"}));
    if (m.has("double_sided")) p.double_sided = read_boolean(m.child("double_sided"));
    for (const PbrTextureKey& t : kPbrTextures) {
        if (m.has(t.key)) p.*t.texture = read_material_texture(m.child(t.key), t.coding, reading);
    }
    return p;
}

Material read_material_values(const Node& m, const Reading& reading);

// The "type" of each material and shape, in the order messages list them.
constexpr std::pair<const char*, MaterialKind> kMaterialTypes[] = {
    {"diffuse", MaterialKind::diffuse}, {"metal", MaterialKind::metal},       {"glass", MaterialKind::glass},
    {"emissive", MaterialKind::emissive}, {"checker", MaterialKind::checker}, {"pbr", MaterialKind::pbr},
};
// "mesh" is in this table so that messages list it and is_shape_type accepts it, although
// read_objects sends meshes to read_mesh before read_shape could see them.
constexpr std::pair<const char*, ShapeKind> kShapeTypes[] = {
    {"sphere", ShapeKind::sphere},     {"quad", ShapeKind::quad}, {"parallelogram", ShapeKind::parallelogram},
    {"triangle", ShapeKind::triangle}, {"mesh", ShapeKind::mesh},
};

// A material whose values keep samples finite, refused at the value that does not.
Material read_material(const Node& m, const Reading& reading) {
    // Reading comes first and judging second, so material_problem sees the finished material with
    // its defaults filled in. The key it names may be one the file left out; the error then points
    // at the material as a whole.
    Material material = read_material_values(m, reading);
    if (const auto problem = material_problem(material)) {
        (m.has(problem->key.c_str()) ? m.child(problem->key) : m).fail(problem->why);
    }
    return material;
}

Material read_material_values(const Node& m, const Reading& reading) {
    if (!m.value.is_object()) m.fail("must be an object");
    // The type has to be known to exist before child("type") is called, and the keys cannot be
    // checked in full until the type has picked which set applies.
    if (!m.value.contains("type")) m.fail("missing key \"type\"");
    switch (m.child("type").kind(kMaterialTypes)) {
    case MaterialKind::diffuse: return read_diffuse(m, reading);
    case MaterialKind::metal: {
        m.expect_keys({"type", "albedo"}, {"fuzz"});
        const float fuzz = m.has("fuzz") ? m.child("fuzz").number() : 0.0f;
        if (fuzz < 0.0f) m.child("fuzz").fail("must not be negative");
        return Metal{m.child("albedo").colour(), fuzz};
    }
    case MaterialKind::glass:
        m.expect_keys({"type"}, {"ior"});
        return Glass{m.has("ior") ? m.child("ior").positive() : kDefaultIor};
    case MaterialKind::emissive: m.expect_keys({"type", "emission"}); return Emissive{m.child("emission").colour()};
    case MaterialKind::checker:
        m.expect_keys({"type", "even", "odd"}, {"size"});
        return Checker{m.child("even").colour(), m.child("odd").colour(), m.has("size") ? m.child("size").positive() : 1.0f};
    case MaterialKind::pbr: return read_pbr(m, reading);
    }
    // Each case above returns, so this is reached only by a kind that has a row in kMaterialTypes
    // but no case in the switch. It is a logic_error because the fault would be in the program and
    // not in the scene file.
    throw std::logic_error("a material kind without a reader");
}

// Each material is read and checked whether or not an object uses it, so an unused one with a
// mistake still refuses the file and an unused one with a texture still has its image loaded.
// Objects later take copies from this map.
std::map<std::string, Material> read_materials(const Node& materials, const Reading& reading) {
    if (!materials.value.is_object()) materials.fail("must be an object");
    std::map<std::string, Material> named;
    for (const auto& [name, value] : materials.value.items()) {
        named.emplace(name, read_material(materials.child(name), reading));
    }
    return named;
}

// A rotation about one axis by whole or fractional degrees.
ModelTransform rotation(int axis, float degrees) {
    // The factor turns degrees into radians; the pair comes back as sine, then cosine.
    const auto [s, c] = libm_sincosf(degrees * 0.017453292f);
    // Just four entries are written below, so the rest, among them the 1 on the rotation's own
    // axis, must come from ModelTransform's default being the identity. Entries lie row by row, at
    // row * 4 + column.
    ModelTransform r;
    // i and j come out as y, z for axis 0, as x, z for axis 1 and as x, y for axis 2. Right-handed
    // order about y would be z, x, which is why that axis alone swaps the signs of the sines.
    const int i = axis == 0 ? 1 : 0;  // the two axes the rotation turns, in right-handed order
    const int j = axis == 2 ? 1 : 2;
    const bool flip = axis == 1;      // about y, z turns toward x
    r.m[static_cast<std::size_t>(i * 4 + i)] = c;
    r.m[static_cast<std::size_t>(j * 4 + j)] = c;
    // About y by 90 degrees, s is 1 and c is 0, so m[2] is 1 and m[8] is -1: the point (0, 0, 1)
    // moves to (1, 0, 0), z toward x.
    r.m[static_cast<std::size_t>(i * 4 + j)] = flip ? s : -s;
    r.m[static_cast<std::size_t>(j * 4 + i)] = flip ? -s : s;
    return r;
}

// A mesh's placement: a matrix, or scale, rotations about x, y and z (in
// degrees) and a translation, applied in that order.
ModelTransform read_transform(const Node& t) {
    ModelTransform m;
    // A matrix stands alone: beside it "scale" or "translate" is an unknown key, as there would be
    // no telling in which order to combine them.
    if (t.has("matrix")) {
        t.expect_keys({"matrix"});
        const std::vector<float> rows = t.child("matrix").numbers(16, "an array of 16 numbers, row by row");
        for (std::size_t i = 0; i < 16; ++i) m.m[i] = rows[i];
        // Any other last row would be a projection, not a placement. The comparison is exact, so
        // 0.9999 in the corner is refused too.
        if (rows[12] != 0.0f || rows[13] != 0.0f || rows[14] != 0.0f || rows[15] != 1.0f) {
            t.child("matrix").fail("must end with the row 0, 0, 0, 1");
        }
        return m;
    }
    t.expect_keys({}, {"scale", "rotate_x", "rotate_y", "rotate_z", "translate"});
    if (t.has("scale")) {
        const Node scale = t.child("scale");
        // One number scales all three axes alike. Negative factors pass and mirror the mesh; zero
        // is refused because it would flatten the mesh along that axis.
        const Vec3 s = scale.value.is_array() ? scale.vec3() : v3(scale.number(), scale.number(), scale.number());
        if (s.x == 0.0f || s.y == 0.0f || s.z == 0.0f) scale.fail("must not be zero");
        m.m[0] = s.x;
        m.m[5] = s.y;
        m.m[10] = s.z;
    }
    const char* rotations[3] = {"rotate_x", "rotate_y", "rotate_z"};
    for (int axis = 0; axis < 3; ++axis) {
        // The new rotation is multiplied on the left, so it acts after what m already holds. With
        // all three given the result is Rz * Ry * Rx * scale, and swapping the operands would
        // reverse that order.
        if (t.has(rotations[axis])) m = rotation(axis, t.child(rotations[axis]).number()) * m;
    }
    if (t.has("translate")) {
        const Vec3 d = t.child("translate").vec3();
        // Scale and rotations leave the last column at zero, so adding there moves the mesh after
        // both. With scale 2 and translate [1, 0, 0] the point (1, 0, 0) lands at x = 2 + 1 = 3.
        m.m[3] += d.x;
        m.m[7] += d.y;
        m.m[11] += d.z;
    }
    return m;
}

// The first of a model's own materials that cannot give finite samples, as
// "mesh N's KEY WHY".
std::optional<std::string> model_material_problem(const std::vector<Object>& objects) {
    // Meshes are numbered from 0 in the model's order, and the search stops at the first with a
    // problem.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (const auto problem = material_problem(objects[i].material)) {
            return "mesh " + std::to_string(i) + "'s " + problem->key + " " + problem->why;
        }
    }
    return std::nullopt;
}

// A mesh object: the model's meshes, each with the given material or the
// model's own.
void read_mesh(const Node& o, const std::map<std::string, Material>& materials, const Reading& reading, Scene& scene) {
    o.expect_keys({"type", kFileKey}, {"transform", "material"});
    const Node file = o.child(kFileKey);
    const ModelTransform transform = o.has("transform") ? read_transform(o.child("transform")) : ModelTransform{};
    std::optional<Material> material;
    // The name is looked up before the model is loaded, so a misspelt material is reported without
    // first reading a possibly large file.
    if (o.has("material")) {
        const Node m = o.child("material");
        const auto found = materials.find(m.text());
        if (found == materials.end()) m.fail("no material is named " + quote(m.text(), '"'));
        material = found->second;
    }
    // The scene's image cache is handed on, so the model's textures go through the same cache as
    // those the scene file names.
    Model model = load_model(reading.base_folder / file.text(), transform,
                             file_label(file), reading.files, &reading.images);
    if (reading.warnings != nullptr) {
        // Warnings are passed on before the checks below, so the caller has them even when one of
        // those checks then refuses the scene.
        reading.warnings->insert(reading.warnings->end(), model.warnings.begin(), model.warnings.end());
    }
    // The model's own materials matter only when none is given. With an override they are about to
    // be replaced, so a bad one among them does not refuse the mesh.
    if (!material) {
        if (const auto problem = model_material_problem(model.objects)) file.fail("'" + file.text() + "': " + *problem);
    }
    if (material) {
        // The two flags tell which coordinate sets the material's textures read. A single mesh in
        // the model without a needed set refuses the whole object, since the override goes to all
        // of them.
        const std::array<bool, 2> sets = coordinate_sets_read(*material);
        for (Object& object : model.objects) {
            // std::get throws if the shape is anything but a Mesh, so this counts on load_model
            // filling its objects with meshes only.
            const Mesh& mesh = std::get<Mesh>(object.shape);
            if ((sets[0] && mesh.uvs.empty()) || (sets[1] && mesh.uvs1.empty())) {
                o.child("material").fail("material " + quote(o.child("material").text(), '"') + " has a texture, but " +
                                         quote(file.text()) + " has no " + (sets[0] && mesh.uvs.empty() ? "" : "second set of ") +
                                         "texture coordinates for it");
            }
            object.material = *material;
        }
    }
    for (Object& object : model.objects) scene.objects.push_back(std::move(object));
    // The model's lights join the scene even when its materials are overridden.
    scene.lights.insert(scene.lights.end(), model.lights.begin(), model.lights.end());
}

// The lamps' "type"s, in the order messages list them.
constexpr std::pair<const char*, PunctualLight::Type> kLampTypes[] = {
    {"point", PunctualLight::Type::point}, {"spot", PunctualLight::Type::spot}, {"sun", PunctualLight::Type::sun}};

// The raw JSON value is compared, so a type that is not a string, such as 5, simply matches
// nothing, and read_objects can answer with its list of types.
bool is_lamp_type(const Json& type) {
    for (const auto& [name, kind] : kLampTypes) {
        if (type == name) return true;
    }
    return false;
}

bool is_shape_type(const Json& type) {
    for (const auto& [name, kind] : kShapeTypes) {
        if (type == name) return true;
    }
    return false;
}

// Every object "type", shapes then lamps, as a message lists them.
std::string object_types_text() {
    // The names come out quoted and separated by commas, from "sphere" through "mesh" and then
    // "point" to "sun". Using the tables keeps the message in step with what is accepted.
    std::string list;
    const auto add = [&](const char* name) { list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\""; };
    for (const auto& type : kShapeTypes) add(type.first);
    for (const auto& type : kLampTypes) add(type.first);
    return list;
}

// A point, spot or sun: "color" times "intensity", placed by "position",
// shining along "direction"; a spot's cone and the sun's disc as angles.
PunctualLight read_lamp(const Node& o) {
    PunctualLight lamp;
    lamp.type = o.child("type").kind(kLampTypes);
    // Each type admits its own keys, so a "position" on a sun is refused as unknown. After this
    // switch has() is enough to tell which fields apply to the lamp.
    switch (lamp.type) {
    case PunctualLight::Type::point: o.expect_keys({"type", "position", "intensity"}, {"color"}); break;
    case PunctualLight::Type::spot:
        o.expect_keys({"type", "position", "direction", "intensity"}, {"color", "inner_angle", "outer_angle"});
        break;
    case PunctualLight::Type::sun: o.expect_keys({"type", "direction", "intensity"}, {"color", "angular_diameter"}); break;
    }
    if (o.has("position")) lamp.position = o.child("position").vec3();
    if (o.has("direction")) lamp.direction = direction(o.child("direction"), o.child("direction").vec3());
    const Node intensity = o.child("intensity");
    const float strength = intensity.number("must be a finite number, not negative");
    if (strength < 0.0f) intensity.fail("must be a finite number, not negative");
    const Vec3 colour = o.has("color") ? o.child("color").colour() : v3(1.0f, 1.0f, 1.0f);
    // Two keys end up in one field. With color [1, 0.5, 0] and intensity 10 the lamp gets (10, 5,
    // 0).
    lamp.intensity = colour * strength;
    if (o.has("inner_angle")) lamp.inner_angle = o.child("inner_angle").angle();
    if (o.has("outer_angle")) lamp.outer_angle = o.child("outer_angle").angle();
    if (o.has("angular_diameter")) lamp.angular_diameter = o.child("angular_diameter").angle();
    if (const auto problem = light_problem(lamp)) {
        const bool named = problem->key == "inner_angle" || problem->key == "outer_angle" ||
                           problem->key == "angular_diameter" || problem->key == "direction" || problem->key == "position";
        // The strength has passed its own test by now, so when light_problem objects to the
        // product the error goes to "color" if that was given, and to the lamp as a whole if not.
        const bool colour_given = problem->key == "intensity" && o.has("color");
        (named && o.has(problem->key.c_str()) ? o.child(problem->key) : colour_given ? o.child("color") : o)
            .fail(problem->why);
    }
    return lamp;
}

// The caller has made sure that "type" exists and names a shape. Each case checks its keys before
// reading them, "material" included, which read_objects relies on when it fetches that key
// afterwards.
Shape read_shape(const Node& o) {
    switch (o.child("type").kind(kShapeTypes)) {
    case ShapeKind::sphere:
        o.expect_keys({"type", "center", "radius", "material"});
        return Sphere{o.child("center").vec3(), o.child("radius").positive()};
    case ShapeKind::quad: {
        o.expect_keys({"type", "axis", "a", "b", "offset", "material"});
        const auto [a_min, a_max] = o.child("a").range();
        const auto [b_min, b_max] = o.child("b").range();
        // The axis is kept as a number: "x" is 0, "y" is 1 and "z" is 2, from the order of the
        // names.
        return Quad{o.child("axis").choice({"x", "y", "z"}), a_min, a_max, b_min, b_max, o.child("offset").number()};
    }
    case ShapeKind::parallelogram:
        o.expect_keys({"type", "corner", "u", "v", "material"});
        return Parallelogram{o.child("corner").vec3(), o.child("u").vec3(), o.child("v").vec3()};
    case ShapeKind::triangle:
    case ShapeKind::mesh: {  // meshes are read whole by read_mesh, never here
        o.expect_keys({"type", "vertices", "material"});
        const Node vertices = o.child("vertices");
        if (!vertices.value.is_array() || vertices.value.size() != 3) vertices.fail("must be an array of 3 points");
        return Triangle{vertices.child(0).vec3(), vertices.child(1).vec3(), vertices.child(2).vec3()};
    }
    }
    throw std::logic_error("a shape kind without a reader");
}

void read_objects(const Node& objects, const std::map<std::string, Material>& materials, const Reading& reading,
                  Scene& scene) {
    // Objects are read in file order and added to the scene as they are read, so the first mistake
    // met is the one reported.
    if (!objects.value.is_array()) objects.fail("must be an array");
    for (std::size_t i = 0; i < objects.value.size(); ++i) {
        const Node o = objects.child(i);
        if (!o.value.is_object()) o.fail("must be an object");
        if (!o.value.contains("type")) o.fail("missing key \"type\"");
        // Meshes branch off first because one object can add many meshes and lights to the scene,
        // and because is_shape_type would also accept "mesh" and let it through to read_shape.
        if (o.child("type").value == "mesh") {
            read_mesh(o, materials, reading, scene);
            continue;
        }
        // Testing both tables together lets the message offer shapes and lamps. Left to
        // read_shape, an unknown type would be answered with the list of shapes alone.
        if (!is_shape_type(o.child("type").value) && !is_lamp_type(o.child("type").value)) {
            o.child("type").fail("must be one of " + object_types_text());
        }
        if (is_lamp_type(o.child("type").value)) {
            // Lamps leave the loop before the material lookup: they have no "material" key, and
            // asking for it would throw.
            scene.lights.push_back(read_lamp(o));
            continue;
        }
        const Shape shape = read_shape(o);
        const Node material = o.child("material");
        const auto found = materials.find(material.text());
        if (found == materials.end()) material.fail("no material is named " + quote(material.text(), '"'));
        const std::array<bool, 2> sets = coordinate_sets_read(found->second);
        // This is checked per object, not per material, since the same textured material is fine
        // on a parallelogram or triangle.
        if ((sets[0] || sets[1]) && (kind_of(shape) == ShapeKind::sphere || kind_of(shape) == ShapeKind::quad)) {
            material.fail("material " + quote(material.text(), '"') + " has a texture, and a " +
                          (kind_of(shape) == ShapeKind::sphere ? "sphere" : "quad") +
                          " has no texture coordinates: use a parallelogram, triangle or mesh");
        }
        // What gets this far with a texture is a parallelogram or a triangle, which offer the
        // first coordinate set and not the second.
        if (sets[1]) {
            material.fail("material " + quote(material.text(), '"') +
                          " reads texture coordinates 1 (\"uv_set\": 1), which only a mesh's model can give");
        }
        scene.objects.push_back({shape, found->second});
    }
}

Scene parse_scene_from(std::string_view text, const std::string& name, const std::filesystem::path& base_folder,
                       std::vector<std::string>* warnings, const FileSource& files, const MemoryLimit& images) {
    const Json document = parse_strict_json(text, name);
    // The root holds references to document and name, and the nodes below are made from it, so
    // document must stay a local of this function until the scene is complete.
    const Node root{document, "", name};
    if (!document.is_object()) root.fail("must be an object holding the scene");
    if (!document.contains("corvane_scene")) root.fail("missing key \"corvane_scene\" (the format version)");
    const Node version = root.child("corvane_scene");
    if (!version.value.is_number_integer()) version.fail("must be a whole number, the format version");
    // The version is settled before the keys are checked, so a file of another version is refused
    // for its version and not for a key that this one does not know.
    if (version.value.get<std::int64_t>() != kSceneFormatVersion) {
        version.fail("format version " + version.value.dump() + ", but this version of corvane reads version " +
                     std::to_string(kSceneFormatVersion));
    }
    root.expect_keys({"corvane_scene", "camera", "objects"}, {"background", "materials"});

    Scene scene;
    scene.name = name;
    // The camera is read before anything that opens other files, so a mistake in it is reported
    // without loading an image or a model.
    read_camera(root.child("camera"), scene);
    // One cache serves the background, the materials and the meshes of this scene. It must be made
    // before the Reading that refers to it.
    ImageCache cache(files, images);
    const Reading reading{base_folder, warnings, files, cache};
    if (root.has("background")) scene.background = read_background(root.child("background"), reading, scene);
    // Materials must be complete before the objects, which look them up by name. Without the key
    // the map is empty, and an object that names a material then fails at its own "material".
    const std::map<std::string, Material> materials =
        root.has("materials") ? read_materials(root.child("materials"), reading) : std::map<std::string, Material>{};
    read_objects(root.child("objects"), materials, reading, scene);
    return scene;
}

// A stopped load ends in LoadStopped, never in a file's error (a read fails
// once stopped) nor in a scene (a texture's failure was only a warning).
template <class Load>
Scene unless_stopped(const Load& load) {
    try {
        Scene scene = load();
        // A load that was stopped may still have returned a scene, one lacking textures, so a last
        // look at the stop comes before the scene is handed out.
        stop_point();
        return scene;
    } catch (const SceneFileError&) {
        // When the load was stopped, this call throws and its exception takes the place of the
        // file's error. Otherwise the bare throw passes on the original error unchanged.
        stop_point();
        throw;
    }
}

}  // namespace

Scene parse_scene(std::string_view text, const std::string& name, const std::filesystem::path& base_folder,
                  std::vector<std::string>* warnings, const MemoryLimit& images) {
    // The scene's text is given by the caller, but the images and models it names are still read
    // from disk, starting at base_folder.
    return unless_stopped([&] { return parse_scene_from(text, name, base_folder, warnings, FileSource::disk(), images); });
}

namespace {

bool is_model(const std::filesystem::path& path) { return model_format_of(path).has_value(); }

// A JSON value's string at `key`, when it is an object that has one.
void add_string_at(const Json& value, const char* key, std::vector<std::string>& names) {
    // Anything of an unexpected kind is skipped without an error, since the only caller collects
    // names from text that has not been checked.
    if (!value.is_object()) return;
    const auto found = value.find(key);
    if (found != value.end() && found->is_string()) names.push_back(found->get<std::string>());
}

Scene model_view(Model& model, const std::string& path);

// A model on its own: under the sky, seen through its own camera or from
// the front, far enough back that its bounds fill about two thirds of the
// smaller side of the view; refused when that view cannot be computed in floats.
Scene model_scene(const std::string& path, std::vector<std::string>* warnings, const FileSource& files,
                  const MemoryLimit& images) {
    // The same steps as for a mesh in a scene file, but with no placement and no override, and
    // with messages that begin with the model's path instead of a JSON pointer.
    ImageCache cache(files, images);
    Model model = load_model(path, ModelTransform{}, path, files, &cache);
    if (warnings != nullptr) warnings->insert(warnings->end(), model.warnings.begin(), model.warnings.end());
    // The materials must be checked before model_view, which moves the objects out of the model;
    // afterwards this loop would find nothing to check.
    if (const auto problem = model_material_problem(model.objects)) throw SceneFileError(path + ": " + *problem);
    Scene scene = model_view(model, path);
    if (const auto problem = scene_problem(scene)) {
        // model_view leaves the camera in the model, so it can still be asked here whether the
        // failing view was the model's own or the computed frame.
        throw SceneFileError(path + ": " +
                             (model.camera ? "its camera cannot be used: " + problem->key + " " + problem->why
                                           : "is too large or too small to frame in floats: the view's " + problem->key + " " + problem->why));
    }
    return scene;
}

// The model under the sky, through its own camera or framed from the front.
Scene model_view(Model& model, const std::string& path) {
    Scene scene;
    scene.name = path;
    // The objects are moved, not copied, which leaves the model without them; from here on the
    // meshes are read from scene.objects.
    scene.objects = std::move(model.objects);
    scene.lights = std::move(model.lights);  // with the sky: a lamp lights what the sky does not reach
    scene.sky = true;
    if (model.camera) {
        scene.look_at = model.camera->look_at;
        scene.back = normalize(model.camera->position - model.camera->look_at);
        scene.distance = length(model.camera->position - model.camera->look_at);
        scene.up = model.camera->up;
        scene.fov = model.camera->fov;
        // With its own camera the view turns in place rather than orbiting, and the function
        // returns before any framing is computed.
        scene.orbit = false;
        return scene;
    }
    Box bounds;
    for (const Object& object : scene.objects) {
        if (const auto* mesh = std::get_if<Mesh>(&object.shape)) {
            for (const Vec3 p : mesh->positions) bounds.grow(p);
        }
    }
    // With no vertex to grow it the box is still empty, its low corner not at or below its high
    // one, so one axis is enough to notice a model with nothing to show.
    if (!(bounds.lo.x <= bounds.hi.x)) throw SceneFileError(path + ": has no triangles to show");
    scene.look_at = (bounds.lo + bounds.hi) * 0.5f;
    // The sphere about the centre through the farthest vertex, tighter than
    // the box's corners, so that round and long models fill alike.
    float radius = std::numeric_limits<float>::min();  // a model of one point still has a view
    // A second pass is needed because the centre is known only after the first. For a ball of
    // radius 1 the farthest vertex is 1 away, while the corners of its box are about 1.73 away and
    // would push the eye back too far.
    for (const Object& object : scene.objects) {
        if (const auto* mesh = std::get_if<Mesh>(&object.shape)) {
            for (const Vec3 p : mesh->positions) radius = std::max(radius, length(p - scene.look_at));
        }
    }
    scene.frame_radius = radius;
    scene.fov = 40.0f;
    scene.orbit = true;
    // The pitch is in radians, about 11.5 degrees, while fov above is in degrees.
    scene.start_pitch = 0.2f;
    // The distance is worked out from the scene itself, so it comes after the radius and the field
    // of view are set.
    scene.distance = eye_distance(scene, 1, 1);  // the camera's own for a square image
    return scene;
}

Scene load_scene_once(const std::string& path, std::vector<std::string>* warnings, const FileSource& files,
                      const MemoryLimit& images) {
    // The path alone decides between a model and a scene file, before anything is read.
    if (is_model(path)) return model_scene(path, warnings, files, images);
    const FileRead file = files.read(path);
    if (file.folder) throw SceneFileError(path + ": is a folder, not a scene file");
    if (!file.bytes) throw SceneFileError(path + ": cannot be read: " + file.why);
    // Names in "scenes/room.json" are looked up from "scenes", so "wood.png" there means
    // "scenes/wood.png". For a bare "room.json" the parent path is empty and names stay relative
    // to the working directory.
    return parse_scene_from(*file.bytes, path, std::filesystem::path(path).parent_path(), warnings, files, images);
}

Scene load_scene(const std::string& path, std::vector<std::string>* warnings, const FileSource& files,
                 const MemoryLimit& images) {
    return unless_stopped([&] { return load_scene_once(path, warnings, files, images); });
}

}  // namespace

std::string model_extensions_text(const char* last) {
    std::string text;
    for (std::size_t i = 0; i < kModelExtensions.size(); ++i) {
        // The first entry gets no separator, and the last one gets the caller's word. For
        // extensions A, B and C with " or " the text is "A, B or C"; with a single one it is just
        // that.
        text += i == 0 ? "" : i + 1 == kModelExtensions.size() ? last : ", ";
        text += kModelExtensions[i];
    }
    return text;
}

bool is_scene_file(const std::string& scene) {
    // A slash anywhere makes it a path whatever its extension, so "./room" is a file. Without a
    // slash the extension decides, and what is left is taken for a built-in scene's name.
    return scene.find('/') != std::string::npos || lower_extension(scene) == kSceneFileExtension || is_model(scene);
}

std::vector<std::string> scene_file_references(std::string_view text) {
    // The last argument turns exceptions off: text that is no JSON yields a discarded value, which
    // is no object, so the answer is an empty list. This function gathers names and leaves the
    // judging to the loader.
    const Json scene = Json::parse(text.begin(), text.end(), nullptr, false);
    std::vector<std::string> names;
    if (!scene.is_object()) return names;
    if (const auto objects = scene.find("objects"); objects != scene.end() && objects->is_array()) {
        // The names are given as written, neither joined to a folder nor freed of duplicates, with
        // those of objects first, then materials, then the background.
        for (const Json& object : *objects) add_string_at(object, kFileKey, names);
    }
    if (const auto materials = scene.find("materials"); materials != scene.end() && materials->is_object()) {
        for (const Json& material : *materials) {
            add_string_at(material, kTextureKey, names);
            for (const PbrTextureKey& t : kPbrTextures) {
                // A "pbr" texture may be a plain string or an object with "file". The two calls
                // cover one form each, and the one that does not fit adds nothing.
                add_string_at(material, t.key, names);
                if (material.is_object() && material.contains(t.key)) add_string_at(material.at(t.key), kFileKey, names);
            }
        }
    }
    if (const auto background = scene.find("background"); background != scene.end()) {
        add_string_at(*background, kEnvironmentKey, names);
    }
    return names;
}

std::string scene_name_problem(const std::string& scene) {
    // An empty string means that the name can be used. For a file only the form of the name is
    // judged here; whether it exists shows when it is loaded.
    return is_builtin_scene(scene) || is_scene_file(scene) ? std::string() : unknown_scene_message(scene);
}

Scene load_named_scene(const std::string& scene, std::vector<std::string>* warnings, const MemoryLimit& images,
                       std::vector<SceneSource>* read) {
    // A built-in scene touches no file, so neither warnings nor read is changed for it.
    if (!is_scene_file(scene)) return builtin_scene(scene);
    return load_scene(scene, warnings, FileSource::disk(read), images);
}

Scene load_scene_file(const std::string& path, std::vector<std::string>* warnings, const MemoryLimit& images) {
    return load_scene(path, warnings, FileSource::disk(), images);
}

Scene load_scene_file(const std::string& path, std::vector<SceneSource>& read, std::vector<std::string>* warnings,
                      const MemoryLimit& images) {
    // The disk source is handed the list, so that the files it reads can be recorded there for the
    // caller.
    return load_scene(path, warnings, FileSource::disk(&read), images);
}

Scene load_scene_from(const std::vector<SceneSource>& files, const std::string& path,
                      std::vector<std::string>* warnings, const MemoryLimit& images) {
    // The same load runs over the files handed in instead of the disk. The path still decides
    // between model and scene, and still gives the folder from which the scene's own names start.
    return load_scene(path, warnings, FileSource::given(files), images);
}

}  // namespace corvane
