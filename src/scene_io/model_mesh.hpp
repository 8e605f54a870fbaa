// What the model loaders share: warnings said once, and meshes gathered per
// material and placed by their transforms.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corvane/message_text.hpp"  // printable, quote: text from inside a file as messages show it
#include "scene_io/model_file.hpp"

namespace corvane {

// "NAME: problem", thrown as SceneFileError.
[[noreturn]] void model_error(const std::string& name, const std::string& problem);


// Warning lines in order of first appearance, each kind once: a problem
// of several subjects ("material 'a'", "material 'b'") is one line that
// counts them, "NAME: 2 materials ('a', 'b'): problem".
class ModelWarnings {
public:
    explicit ModelWarnings(std::string name) : name_(std::move(name)) {}
    // A problem of the model as a whole.
    void add(const std::string& problem) { add("", problem); }
    // A problem of one subject: a noun and its name, "material 'wood'".
    void add(const std::string& subject, const std::string& problem);
    std::vector<std::string> take();

private:
    struct Kind {
        std::string problem;
        std::vector<std::string> subjects;  // none: the model's own
    };
    std::string name_;
    std::vector<Kind> kinds_;
};

// Triangles of one primitive or group before placement: normals, uvs and
// the rest per position, or empty.
struct MeshPart {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::vector<std::array<float, 2>> uvs1 = {};
    std::vector<std::array<float, 4>> tangents = {};  // xyz, w the bitangent's side
    std::vector<Vec3> colors = {};
};

// Parts gathered into one mesh per material key, objects in order of the
// keys' first use.
class MeshCollector {
public:
    MeshCollector(std::string name, ModelWarnings& warnings) : name_(std::move(name)), warnings_(warnings) {}

    // Places `part` by `world` and appends it to the mesh of `key`, made
    // with `material` on first use; `label` names the material in warnings.
    // Refuses coordinates that are not finite, in the file or once placed.
    void add(int key, const Material& material, const std::string& label, const MeshPart& part,
             const ModelTransform& world);

    std::vector<Object> finish();

private:
    struct Gathered {
        Mesh mesh;
        Material material;
        std::string label;
        bool all_normals = true;  // every part came with usable normals
        bool some_normals = false;
        bool all_uvs = true;
        bool all_uvs1 = true;
        bool all_tangents = true;
        bool some_colors = false;
    };
    void add_uvs(const std::vector<std::array<float, 2>>& from, bool& all, std::vector<std::array<float, 2>>& into);
    void add_tangents(Gathered& g, const MeshPart& part, const ModelTransform& world);
    void add_colors(Gathered& g, const MeshPart& part, std::size_t base);
    void drop_unmapped_textures(Pbr& m, const Mesh& mesh, const std::string& label);
    std::string name_;
    ModelWarnings& warnings_;
    std::map<int, std::size_t> index_of_key_;
    std::vector<Gathered> gathered_;
};

// The grey diffuse of triangles without a material.
inline const Material kDefaultModelMaterial = Diffuse{v3(0.8f, 0.8f, 0.8f)};

}  // namespace corvane
