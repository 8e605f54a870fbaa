// Wavefront OBJ with MTL materials, read by tinyobjloader. Its parser is
// compiled here, in this project's floating-point mode, so that polygons are
// split the same way on every platform.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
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
        check_mtl_lines(*text, model_name_, name, given_);
        std::istringstream in(*text);
        tinyobj::LoadMtl(names, materials, &in, warn, err);
        return true;
    }

    // What each material of the libraries read so far gives.
    const std::set<std::string>& given(const std::string& material) const {
        static const std::set<std::string> none;
        const auto found = given_.find(material);
        return found == given_.end() ? none : found->second;
    }

private:
    MtlStatements given_;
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

// A material's maps as images, each one that cannot be read left out with a
// warning that says what is drawn instead.
class MapLoader {
public:
    MapLoader(const std::string& name, const std::string& label, ModelWarnings& warnings,
              const ModelTextureLoader& load_texture)
        : name_(name), label_(label), warnings_(warnings), load_texture_(load_texture) {}

    SharedImage<Texture> operator()(const std::string& file, const tinyobj::texture_option_t& option, const char* key,
                                    TexelCoding coding, const char* instead) const {
        if (file.empty()) return {};
        if (!load_texture_) {
            warnings_.add(label_, key + std::string(": textures are not read here; ") + instead);
            return {};
        }
        try {
            return load_texture_(file, option.clamp ? Wrap::clamp : Wrap::repeat, coding);
        } catch (const ImagesDoNotFit& e) {
            model_error(name_, label_ + ": " + key + " " + e.what());
        } catch (const std::runtime_error& e) {
            warnings_.add(label_, key + (" " + printable(e.what())) + "; " + instead);
        }
        return {};
    }

private:
    const std::string& name_;
    const std::string& label_;
    ModelWarnings& warnings_;
    const ModelTextureLoader& load_texture_;
};

// Texel (x, y) of a width x height grid as `image` gives it: its own texel
// where the sizes agree, else its bilinear blend at that texel's centre.
Vec3 texel_on_grid(const Texture& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    if (image.width == width && image.height == height) return image.texels[std::size_t{y} * width + x];
    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
    const float v = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(height);  // row 0 is the top
    return image.sample(u, v);
}

// An image whose every texel is `texel(x, y)`, on the grid and wrap of `grid`.
template <class Texel>
Texture image_like(const Texture& grid, Texel&& texel) {
    Texture out;
    out.width = grid.width;
    out.height = grid.height;
    out.wrap = grid.wrap;
    out.texels.reserve(grid.texels.size());
    for (std::uint32_t y = 0; y < grid.height; ++y) {
        for (std::uint32_t x = 0; x < grid.width; ++x) out.texels.push_back(texel(x, y));
    }
    return out;
}

// map_d's coverage as a grey image: the image's alpha, or a grey image's value.
Texture coverage_of(const Texture& d) {
    if (d.alpha.empty()) return d;
    return image_like(d, [&](std::uint32_t x, std::uint32_t y) {
        const float a = d.alpha[std::size_t{y} * d.width + x];
        return v3(a, a, a);
    });
}

// The base colour image with map_d's coverage as its alpha (white where
// there is no map_Kd); map_Kd itself when it already holds that alpha, as
// when both name one image.
SharedImage<Texture> with_coverage(const SharedImage<Texture>& colour, const Texture& d) {
    const Texture coverage = coverage_of(d);
    Texture out = colour ? *colour : image_like(coverage, [](std::uint32_t, std::uint32_t) { return v3(1, 1, 1); });
    out.alpha.clear();
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) out.alpha.push_back(texel_on_grid(coverage, x, y, out.width, out.height).x);
    }
    if (colour && colour->alpha == out.alpha) return colour;
    return std::make_shared<const Texture>(std::move(out));
}

// map_Pr and map_Pm as one image, roughness green and metallic blue, each 1
// where its map is missing so that the factor alone holds.
SharedImage<Texture> metallic_roughness_of(const SharedImage<Texture>& roughness, const SharedImage<Texture>& metallic) {
    if (!roughness && !metallic) return {};
    const Texture& grid = roughness ? *roughness : *metallic;
    const auto channel = [&](const SharedImage<Texture>& map, std::uint32_t x, std::uint32_t y) {
        return map ? texel_on_grid(*map, x, y, grid.width, grid.height).x : 1.0f;
    };
    return std::make_shared<const Texture>(image_like(grid, [&](std::uint32_t x, std::uint32_t y) {
        return v3(0.0f, channel(roughness, x, y), channel(metallic, x, y));
    }));
}

bool is_grey(const Texture& t) {
    for (const Vec3 c : t.texels) {
        if (c.x != c.y || c.y != c.z) return false;
    }
    return true;
}

// A fraction from the file, refused outside [0, 1].
float fraction(float x, const std::string& name, const std::string& label, const char* key) {
    if (!(x >= 0.0f && x <= 1.0f)) model_error(name, label + ": " + key + " must be a number from 0 to 1");
    return x;
}

// The table in docs/scene-format.md, "Models".
Material obj_material(const tinyobj::material_t& m, const std::set<std::string>& given, const std::string& name,
                      ModelWarnings& warnings, const ModelTextureLoader& load_texture) {
    const std::string label = "material " + quote(m.name);
    const Vec3 kd = colour(m, m.diffuse, "Kd", name);
    const Vec3 ks = colour(m, m.specular, "Ks", name);
    const Vec3 ke = colour(m, m.emission, "Ke", name);
    for (const float x : {m.shininess, m.ior, m.dissolve, m.roughness, m.metallic, m.clearcoat_thickness,
                          m.clearcoat_roughness}) {
        if (!std::isfinite(x)) model_error(name, label + ": Ns, Ni, d, Pr, Pm, Pc and Pcr must be finite numbers");
    }
    const float d = fraction(m.dissolve, name, label, "d (1 - Tr)");
    const bool gives_pr = given.count("Pr") != 0;
    const bool gives_pm = given.count("Pm") != 0;
    if (gives_pr) fraction(m.roughness, name, label, "Pr");
    if (gives_pm) fraction(m.metallic, name, label, "Pm");
    // The PBR extension's clear coat: its weight and its roughness.
    const bool gives_pc = given.count("Pc") != 0;
    const bool gives_pcr = given.count("Pcr") != 0;
    if (gives_pc) fraction(m.clearcoat_thickness, name, label, "Pc");
    if (gives_pcr) fraction(m.clearcoat_roughness, name, label, "Pcr");

    const MapLoader map(name, label, warnings, load_texture);
    const SharedImage<Texture> texture = map(m.diffuse_texname, m.diffuse_texopt, "map_Kd", TexelCoding::colour, "Kd is used");
    const SharedImage<Texture> emissive = map(m.emissive_texname, m.emissive_texopt, "map_Ke", TexelCoding::colour, "Ke is used");
    const SharedImage<Texture> roughness = map(m.roughness_texname, m.roughness_texopt, "map_Pr", TexelCoding::data, "Pr is used");
    const SharedImage<Texture> metallic = map(m.metallic_texname, m.metallic_texopt, "map_Pm", TexelCoding::data, "Pm is used");
    const SharedImage<Texture> dissolve = map(m.alpha_texname, m.alpha_texopt, "map_d", TexelCoding::data, "d is used");
    // Modelling tools write their normal maps as bump maps too; a grey one
    // is a height map.
    const bool norm = !m.normal_texname.empty();
    const char* const normal_key = norm ? "norm" : "bump";
    const tinyobj::texture_option_t& normal_option = norm ? m.normal_texopt : m.bump_texopt;
    SharedImage<Texture> normal = map(norm ? m.normal_texname : m.bump_texname, normal_option, normal_key,
                                      TexelCoding::data, "the surface shows no bumps");
    if (normal && !norm && is_grey(*normal)) {
        warnings.add(label, "bump is a height map (a grey image), which is not drawn; ignored: the surface shows no bumps");
        normal = {};
    }
    const std::pair<const std::string&, const char*> ignored[] = {
        {m.ambient_texname, "map_Ka: ambient light is not drawn"},
        {m.specular_texname, "map_Ks: Ks is used"},
        {m.specular_highlight_texname, "map_Ns: Ns is used"},
        {m.displacement_texname, "disp: the surface is not displaced"},
        {m.reflection_texname, "refl: reflections come from the scene"},
        {m.sheen_texname, "map_Ps: the surface has no sheen"},
    };
    for (const auto& [file, what] : ignored) {
        if (!file.empty()) warnings.add(label, what + std::string(" (textures are not supported; ignored)"));
    }

    ModelMaterialValues values;
    values.emission = ke;
    const int illum = m.illum;
    values.glass = illum == 4 || illum == 6 || illum == 7;
    // tinyobjloader reads a missing Ni as 1, and glass of index 1 would not
    // be seen at all: that is the default's.
    values.ior = m.ior == 1.0f ? 0.0f : m.ior;
    values.metal = illum == 3 || illum == 5;
    values.specular = ks;
    values.width = width_from_phong(m.shininess);
    values.base = kd;  // MTL: the texture times Kd
    values.texture = texture;
    // What only the metallic-roughness material draws; without any of it a
    // material is the classic one it always was.
    const bool extended =
        gives_pr || gives_pm || gives_pc || emissive || roughness || metallic || dissolve || normal || d < 1.0f;
    const bool highlight = any_above_zero(ks) && !values.metal && !any_above_zero(ke);
    if (extended || highlight) {
        Pbr pbr = plastic_pbr();
        // A metal by illum keeps the classic metal's colour, Ks.
        const bool metal_by_illum = values.metal && !gives_pm;
        pbr.base_color = metal_by_illum ? ks : kd;
        pbr.base_color_texture.image = dissolve ? with_coverage(texture, *dissolve) : texture;
        pbr.alpha = d;
        pbr.alpha_mode = d < 1.0f || dissolve ? AlphaMode::blend : AlphaMode::opaque;
        pbr.metallic = gives_pm ? m.metallic : metallic || metal_by_illum ? 1.0f : 0.0f;
        pbr.roughness = gives_pr                                 ? m.roughness
                        : roughness                              ? 1.0f
                        : any_above_zero(ks) || metal_by_illum  ? roughness_from_phong(m.shininess)
                                                                 : 1.0f;
        pbr.metallic_roughness_texture.image = metallic_roughness_of(roughness, metallic);
        pbr.emission = emissive && given.count("Ke") == 0 ? v3(1.0f, 1.0f, 1.0f) : ke;
        pbr.emissive_texture.image = emissive;
        pbr.normal_texture.image = normal;
        pbr.normal_scale = normal_option.bump_multiplier;
        pbr.double_sided = true;  // OBJ surfaces have no back to hide
        // Ni, the optical density, is the index of refraction the
        // highlight's Fresnel starts from (modelling tools write 1.45 or 1.5).
        if (given.count("Ni") != 0) {
            if (!(m.ior >= 0.0f && std::isfinite(m.ior))) model_error(name, label + ": Ni must be a finite number, not negative");
            pbr.ior = m.ior;
        }
        if (gives_pc) pbr.clearcoat = m.clearcoat_thickness;
        if (gives_pcr) pbr.clearcoat_roughness = m.clearcoat_roughness;
        values.pbr = pbr;
    }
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
            warnings.add("lines and points are not supported; they are not drawn");
        }
    }

    MeshCollector collector(name, warnings);
    for (auto& [material, b] : builders) {
        const Material m = material < 0 ? kDefaultModelMaterial
                                        : obj_material(materials[static_cast<std::size_t>(material)],
                                                       mtl.given(materials[static_cast<std::size_t>(material)].name), name,
                                                       warnings, load_texture);
        const std::string label = material < 0 ? std::string("(none)") : quote(materials[static_cast<std::size_t>(material)].name);
        if (b.any_without_normal) {
            if (b.any_normal) warnings.add("material " + label, "some triangles have no vertex normals; the mesh is shaded flat");
            b.part.normals.clear();
        }
        if (b.any_without_uv) b.part.uvs.clear();
        collector.add(material, m, label, b.part, transform);
    }
    Model model;
    model.objects = collector.finish();
    if (model.objects.empty()) warnings.add("holds no triangles; nothing of it is drawn");
    model.warnings = warnings.take();
    return model;
}

}  // namespace corvane
