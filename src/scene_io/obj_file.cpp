// Wavefront OBJ with MTL materials, read by tinyobjloader. Its parser is
// compiled here, in this project's floating-point mode, so that polygons are
// split the same way on every platform.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "core/finite.hpp"
#include "scene_io/file_source.hpp"
#include "scene_io/material_values.hpp"
#include "scene_io/model_file.hpp"
#include "scene_io/model_mesh.hpp"
#include "scene_io/obj_lines.hpp"

namespace corvane {

namespace {

// MTL libraries through the model's file reader, not tinyobjloader's own
// search path (which splits folder names at ':').
class MtlReader : public tinyobj::MaterialReader {
public:
    MtlReader(const ModelFileReader& read, const std::string& model_name, ModelWarnings& warnings)
        : read_(read), model_name_(model_name), warnings_(warnings) {}

    bool operator()(const std::string& name, std::vector<tinyobj::material_t>* materials,
                    std::map<std::string, int>* names, std::string* warn, std::string* err) override {
        const std::optional<std::string> text = read_ ? read_(name) : std::nullopt;
        if (!text) {
            warnings_.add("the material library " + quote(name) + " cannot be read; its materials are grey");
            return false;
        }
        check_mtl_lines(*text, model_name_, name);
        std::istringstream in(*text);
        tinyobj::LoadMtl(names, materials, &in, warn, err);
        return true;
    }

private:
    const ModelFileReader& read_;
    const std::string& model_name_;
    ModelWarnings& warnings_;
};

// The file's bytes as a stream, a slice at a time, without a copy; it ends
// early once the load is asked to stop (the parser then finds its end, and
// the stop is raised in this file's code, never through the parser's).
class StoppableBytes : public std::streambuf {
public:
    explicit StoppableBytes(std::string_view bytes) : rest_(bytes) {}

protected:
    int_type underflow() override {
        if (rest_.empty() || stop_requested()) return traits_type::eof();
        const std::size_t n = std::min<std::size_t>(rest_.size(), std::size_t{1} << 16);
        char* slice = const_cast<char*>(rest_.data());  // read only: the stream never writes back
        setg(slice, slice, slice + n);
        rest_.remove_prefix(n);
        return traits_type::to_int_type(*slice);
    }

private:
    std::string_view rest_;
};

Vec3 colour(const tinyobj::material_t& m, const tinyobj::real_t (&c)[3], const char* key, const std::string& name) {
    const Vec3 v = v3(c[0], c[1], c[2]);
    if (!finite(v) || v.x < 0.0f || v.y < 0.0f || v.z < 0.0f) {
        model_error(name, "material " + quote(m.name) + ": " + key + " must be three finite numbers, none negative");
    }
    return v;
}

// The table in docs/scene-format.md, "Models".
Material obj_material(const tinyobj::material_t& m, const std::string& name, ModelWarnings& warnings,
                      const ModelTextureLoader& load_texture) {
    const std::string label = "material " + quote(m.name);
    const Vec3 kd = colour(m, m.diffuse, "Kd", name);
    const Vec3 ks = colour(m, m.specular, "Ks", name);
    const Vec3 ke = colour(m, m.emission, "Ke", name);
    for (const float x : {m.shininess, m.ior, m.dissolve}) {
        if (!std::isfinite(x)) model_error(name, label + ": Ns, Ni and d must be finite numbers");
    }
    SharedImage<Texture> texture;
    if (!m.diffuse_texname.empty() && !load_texture) {
        warnings.add(label + ": map_Kd: textures are not read here; Kd is used");
    } else if (!m.diffuse_texname.empty()) {
        try {
            texture = load_texture(m.diffuse_texname, m.diffuse_texopt.clamp ? Wrap::clamp : Wrap::repeat, TexelCoding::colour);
        } catch (const ImagesDoNotFit& e) {
            model_error(name, label + ": map_Kd " + e.what());
        } catch (const std::runtime_error& e) {
            warnings.add(label + ": map_Kd " + printable(e.what()) + "; Kd is used");
        }
    }
    const std::pair<const std::string&, const char*> ignored[] = {
        {m.ambient_texname, "map_Ka"},   {m.specular_texname, "map_Ks"},     {m.specular_highlight_texname, "map_Ns"},
        {m.bump_texname, "bump"},        {m.displacement_texname, "disp"},  {m.alpha_texname, "map_d"},
        {m.reflection_texname, "refl"},  {m.roughness_texname, "map_Pr"},   {m.metallic_texname, "map_Pm"},
        {m.sheen_texname, "map_Ps"},     {m.emissive_texname, "map_Ke"},    {m.normal_texname, "norm"},
    };
    for (const auto& [texture, key] : ignored) {
        if (!texture.empty()) warnings.add(label + ": " + key + " (textures) is not supported; ignored");
    }

    ModelMaterialValues values;
    values.emission = ke;
    const int illum = m.illum;
    values.glass = illum == 4 || illum == 6 || illum == 7 || m.dissolve < 1.0f;
    // tinyobjloader reads a missing Ni as 1, and glass of index 1 would not
    // be seen at all: that is the default's.
    values.ior = m.ior == 1.0f ? 0.0f : m.ior;
    values.metal = illum == 3 || illum == 5;
    values.specular = ks;
    values.width = width_from_phong(m.shininess);
    values.base = kd;  // MTL: the texture times Kd
    values.texture = texture;
    const Material material = model_material(values);
    if (std::holds_alternative<Glass>(material) && values.ior != 0.0f && !(values.ior > 0.0f)) {
        model_error(name, label + ": Ni must be positive");
    }
    return material;
}

// One mesh's worth of corners, each distinct (position, uv, normal) triple
// once.
struct PartBuilder {
    MeshPart part;
    std::map<std::array<int, 3>, std::uint32_t> corner_index;
    bool any_without_normal = false;
    bool any_without_uv = false;
    bool any_normal = false;
};

}  // namespace

std::optional<double> tinyobj_number(std::string_view word) {
    double value = 0.0;
    if (!tinyobj::tryParseDouble(word.data(), word.data() + word.size(), &value)) return std::nullopt;
    return value;
}

Model parse_obj(std::string_view bytes, const ModelTransform& transform, const std::string& name,
                const ModelFileReader& read_file, const ModelTextureLoader& load_texture) {
    if (bytes.find('\0') != std::string_view::npos) model_error(name, "not an OBJ file: it holds binary data");
    check_obj_lines(bytes, name);

    ModelWarnings warnings(name);
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn;
    std::string err;
    StoppableBytes stream(bytes);
    std::istream in(&stream);
    MtlReader mtl(read_file, name, warnings);
    const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &in, &mtl, /*triangulate=*/true,
                                     /*default_vcols_fallback=*/false);
    stop_point();
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream s(text);
        for (std::string line; std::getline(s, line);) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '.')) line.pop_back();
            if (!line.empty()) out.push_back(printable(line));
        }
        return out;
    };
    if (!ok || !err.empty()) {
        const std::vector<std::string> problems = lines(err);
        model_error(name, problems.empty() ? std::string("not a valid OBJ file") : problems.front());
    }
    for (const std::string& line : lines(warn)) {
        // tinyobjloader skips faces with indices past the vertices and only
        // warns: a hole in the model is an error here.
        if (line.find("out of bounds") != std::string::npos || line.find("invalid vertex index") != std::string::npos) {
            model_error(name, "a face refers to a vertex, normal or texture coordinate the file does not have");
        }
        warnings.add(line);
    }
    if (attrib.vertices.empty()) model_error(name, "not an OBJ file: it holds no vertices");

    const auto count = [](const std::vector<tinyobj::real_t>& v, int per) { return static_cast<long long>(v.size() / per); };
    const long long positions = count(attrib.vertices, 3);
    const long long normals = count(attrib.normals, 3);
    const long long uvs = count(attrib.texcoords, 2);

    std::map<int, std::size_t> builder_of_material;
    std::vector<std::pair<int, PartBuilder>> builders;  // in order of first use
    for (const tinyobj::shape_t& shape : shapes) {
        const tinyobj::mesh_t& mesh = shape.mesh;
        std::size_t next = 0;
        for (std::size_t face = 0; face < mesh.num_face_vertices.size(); ++face) {
            if (face % 4096 == 0) stop_point();
            const std::size_t corners = mesh.num_face_vertices[face];
            if (corners != 3 || next + 3 > mesh.indices.size()) model_error(name, "a face could not be split into triangles");
            int material = face < mesh.material_ids.size() ? mesh.material_ids[face] : -1;
            if (material < 0 || static_cast<std::size_t>(material) >= materials.size()) material = -1;
            const auto [at, added] = builder_of_material.emplace(material, builders.size());
            if (added) builders.emplace_back(material, PartBuilder{});
            PartBuilder& b = builders[at->second].second;

            std::array<std::uint32_t, 3> triangle{};
            for (std::size_t k = 0; k < 3; ++k) {
                const tinyobj::index_t& i = mesh.indices[next + k];
                if (i.vertex_index < 0 || i.vertex_index >= positions || i.normal_index >= normals ||
                    i.texcoord_index >= uvs) {
                    model_error(name, "group " + quote(shape.name) +
                                          ": a face refers to a vertex, normal or texture coordinate the file does not have");
                }
                const std::array<int, 3> key{i.vertex_index, i.texcoord_index < 0 ? -1 : i.texcoord_index,
                                             i.normal_index < 0 ? -1 : i.normal_index};
                const auto [corner, fresh] =
                    b.corner_index.emplace(key, static_cast<std::uint32_t>(b.part.positions.size()));
                if (fresh) {
                    const auto v = static_cast<std::size_t>(i.vertex_index) * 3;
                    b.part.positions.push_back(v3(attrib.vertices[v], attrib.vertices[v + 1], attrib.vertices[v + 2]));
                    if (key[2] >= 0) {
                        const auto n = static_cast<std::size_t>(key[2]) * 3;
                        b.part.normals.push_back(v3(attrib.normals[n], attrib.normals[n + 1], attrib.normals[n + 2]));
                        b.any_normal = true;
                    } else {
                        b.part.normals.push_back(Vec3{});
                        b.any_without_normal = true;
                    }
                    if (key[1] >= 0) {
                        const auto t = static_cast<std::size_t>(key[1]) * 2;
                        b.part.uvs.push_back({attrib.texcoords[t], attrib.texcoords[t + 1]});
                    } else {
                        b.part.uvs.push_back({0.0f, 0.0f});
                        b.any_without_uv = true;
                    }
                }
                triangle[k] = corner->second;
            }
            b.part.triangles.push_back(triangle);
            next += 3;
        }
        if (!shape.lines.indices.empty() || !shape.points.indices.empty()) {
            warnings.add("lines and points are not supported; ignored");
        }
    }

    MeshCollector collector(name, warnings);
    for (auto& [material, b] : builders) {
        const Material m = material < 0 ? kDefaultModelMaterial
                                        : obj_material(materials[static_cast<std::size_t>(material)], name, warnings, load_texture);
        const std::string label = material < 0 ? std::string("(none)") : quote(materials[static_cast<std::size_t>(material)].name);
        if (b.any_without_normal) {
            if (b.any_normal) warnings.add("material " + label + ": some triangles have no vertex normals; the mesh is shaded flat");
            b.part.normals.clear();
        }
        if (b.any_without_uv) b.part.uvs.clear();
        collector.add(material, m, label, b.part, transform);
    }
    Model model;
    model.objects = collector.finish();
    if (model.objects.empty()) warnings.add("holds no triangles");
    model.warnings = warnings.take();
    return model;
}

}  // namespace corvane
