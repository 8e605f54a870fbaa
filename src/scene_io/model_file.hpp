// Model files (Wavefront OBJ with MTL, glTF 2.0) read into scene objects:
// one mesh per material, placed by a transform. Formats and material tables
// are described in docs/scene-format.md, "Models".
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/scene.hpp"
#include "scene_io/image_files.hpp"

namespace corvane {
class ImageCache;
}

namespace corvane {

// An affine map, a 4x4 row-major matrix whose last row is 0 0 0 1 (that
// row is not read). Positions are mapped by it, normals by the inverse
// transpose of its 3x3 part and renormalised. Every sum runs left to right,
// so the same matrix gives the same bits everywhere.
struct ModelTransform {
    std::array<float, 16> m = {1.0f, 0.0f, 0.0f, 0.0f,  //
                               0.0f, 1.0f, 0.0f, 0.0f,  //
                               0.0f, 0.0f, 1.0f, 0.0f,  //
                               0.0f, 0.0f, 0.0f, 1.0f};

    float at(int row, int column) const { return m[static_cast<std::size_t>(row * 4 + column)]; }

    // ((m00 x + m01 y) + m02 z) + m03, and so on per row.
    Vec3 point(Vec3 p) const;
    // The 3x3 part alone.
    Vec3 direction(Vec3 d) const;
    // The 3x3 part's determinant: negative for a mirroring map.
    float determinant() const;
    // Normal n mapped by the inverse transpose, unit length; computed from
    // the cofactors, so no division by the determinant. A zero or singular
    // case gives a vector that is not finite.
    Vec3 normal(Vec3 n) const;

    // `a` after `b`: (a * b).point(p) is a.point(b.point(p)) up to rounding.
    friend ModelTransform operator*(const ModelTransform& a, const ModelTransform& b);
    friend bool operator==(const ModelTransform&, const ModelTransform&) = default;
};

// A camera stored in the model, placed by the transform.
struct ModelCamera {
    Vec3 position;
    Vec3 look_at;  // one unit in front of position
    Vec3 up;       // unit length
    float fov = 0.0f;  // vertical, degrees, above 0 and below 180
    friend bool operator==(const ModelCamera&, const ModelCamera&) = default;
};

struct Model {
    std::vector<Object> objects;  // one Mesh per material, in order of first use
    std::optional<ModelCamera> camera;  // glTF only: the first node holding a camera
    std::vector<std::string> warnings;  // one line each, starting with the file's name
    std::vector<PunctualLight> lights;  // glTF's KHR_lights_punctual, placed by the transform
};

// The model in `file`, its format from the extension (.obj, .gltf, .glb,
// any case). Messages start with `name_for_messages`. Throws SceneFileError
// with one line for a file that cannot be read or is not a valid model.
// Textures come through `images` when given (shared with the rest of the
// scene), else each is read on its own.
Model load_model(const std::filesystem::path& file, const ModelTransform& transform,
                 const std::string& name_for_messages, const FileSource& files = FileSource::disk(),
                 ImageCache* images = nullptr);

// In the order of kModelExtensions.
enum class ModelFormat { obj, gltf, glb };

// A path's extension in lower case, with its dot ("" for none).
std::string lower_extension(const std::filesystem::path& path);

// The format a model file's extension (any case) names; none for another file.
std::optional<ModelFormat> model_format_of(const std::filesystem::path& path);

// Where the files a model names (MTL libraries, glTF buffers) come from:
// the bytes of the file of that name, relative to the model's folder, or
// empty when it cannot be read (the error is the loader's to word).
using ModelFileReader = std::function<std::optional<std::string>(const std::string& relative_name)>;

// Where the textures a model names come from: the image file of that name,
// relative to the model's folder, read with `wrap` and decoded by `coding`.
// Throws std::runtime_error with one line when it cannot be read; the
// loaders then warn and use the material's factor.
using ModelTextureLoader =
    std::function<std::shared_ptr<const Texture>(const std::string& relative_name, Wraps wrap, TexelCoding coding)>;

// Where the images a model holds inside itself (a glTF's buffer views and
// data URIs) are decoded: `key` names the image within the model ("image
// 3"). Throws as ModelTextureLoader does. Without one, each is decoded on
// the spot, once per image, wrap and coding.
using ModelImageDecoder =
    std::function<std::shared_ptr<const Texture>(const std::string& key, const std::vector<unsigned char>& bytes,
                                                 Wraps wrap, const std::string& name, TexelCoding coding)>;

// The model in `bytes`, as load_model reads a file's contents; for tests
// and fuzzing. Without a texture loader, textures are left out with a
// warning.
Model parse_model(std::string_view bytes, ModelFormat format, const ModelTransform& transform,
                  const std::string& name_for_messages, const ModelFileReader& read_file,
                  const ModelTextureLoader& load_texture = {}, const ModelImageDecoder& decode_image = {});

// The most corners an OBJ face may have: polygons are split into triangles
// in time that grows faster than their corners.
inline constexpr std::size_t kMaxFaceCorners = 4096;

// The loaders behind parse_model, one per format.
Model parse_obj(std::string_view bytes, const ModelTransform& transform, const std::string& name,
                const ModelFileReader& read_file, const ModelTextureLoader& load_texture = {});
Model parse_gltf(std::string_view bytes, bool binary, const ModelTransform& transform, const std::string& name,
                 const ModelFileReader& read_file, const ModelTextureLoader& load_texture = {},
                 const ModelImageDecoder& decode_image = {});

}  // namespace corvane
