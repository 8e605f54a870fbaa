// Placing model geometry: the affine maps, and meshes gathered per material.
#include "scene_io/model_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "corvane/message_text.hpp"
#include "corvane/scene_file.hpp"
#include "core/finite.hpp"

namespace corvane {

Vec3 ModelTransform::point(Vec3 p) const {
    return {((at(0, 0) * p.x + at(0, 1) * p.y) + at(0, 2) * p.z) + at(0, 3),
            ((at(1, 0) * p.x + at(1, 1) * p.y) + at(1, 2) * p.z) + at(1, 3),
            ((at(2, 0) * p.x + at(2, 1) * p.y) + at(2, 2) * p.z) + at(2, 3)};
}

Vec3 ModelTransform::direction(Vec3 d) const {
    return {(at(0, 0) * d.x + at(0, 1) * d.y) + at(0, 2) * d.z,
            (at(1, 0) * d.x + at(1, 1) * d.y) + at(1, 2) * d.z,
            (at(2, 0) * d.x + at(2, 1) * d.y) + at(2, 2) * d.z};
}

float ModelTransform::determinant() const {
    const Vec3 r0 = v3(at(0, 0), at(0, 1), at(0, 2));
    const Vec3 r1 = v3(at(1, 0), at(1, 1), at(1, 2));
    const Vec3 r2 = v3(at(2, 0), at(2, 1), at(2, 2));
    return dot(r0, cross(r1, r2));
}

Vec3 ModelTransform::normal(Vec3 n) const {
    // The cofactor matrix is the inverse transpose times the determinant:
    // the same direction, flipped when the map mirrors, and no division.
    const Vec3 r0 = v3(at(0, 0), at(0, 1), at(0, 2));
    const Vec3 r1 = v3(at(1, 0), at(1, 1), at(1, 2));
    const Vec3 r2 = v3(at(2, 0), at(2, 1), at(2, 2));
    // With c_j these cross products, M times the matrix of columns c_j is
    // det I; so the inverse transpose, times det, has rows c_j.
    const Vec3 c0 = cross(r1, r2);
    const Vec3 c1 = cross(r2, r0);
    const Vec3 c2 = cross(r0, r1);
    Vec3 out = v3(dot(c0, n), dot(c1, n), dot(c2, n));
    if (determinant() < 0.0f) out = -out;
    return normalize(out);
}

ModelTransform operator*(const ModelTransform& a, const ModelTransform& b) {
    ModelTransform r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            float s = ((a.at(i, 0) * b.at(0, j) + a.at(i, 1) * b.at(1, j)) + a.at(i, 2) * b.at(2, j));
            if (j == 3) s = s + a.at(i, 3);
            r.m[static_cast<std::size_t>(i * 4 + j)] = s;
        }
    }
    return r;
}

void model_error(const std::string& name, const std::string& problem) { throw SceneFileError(name + ": " + problem); }

void ModelWarnings::add(const std::string& subject, const std::string& problem) {
    auto kind = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.problem == problem; });
    if (kind == kinds_.end()) kind = kinds_.insert(kinds_.end(), Kind{problem, {}});
    std::vector<std::string>& subjects = kind->subjects;
    if (!subject.empty() && std::find(subjects.begin(), subjects.end(), subject) == subjects.end()) {
        subjects.push_back(subject);
    }
}

namespace {

// "material 'a'" alone; "3 materials ('a', 'b', 'c')" for several of one
// noun, the first three named; the subjects as they are for mixed nouns.
std::string subjects_text(const std::vector<std::string>& subjects) {
    if (subjects.size() == 1) return subjects[0];
    const auto noun_of = [](const std::string& s) { return s.substr(0, s.find(' ')); };
    const std::string noun = noun_of(subjects[0]);
    const bool one_noun = std::all_of(subjects.begin(), subjects.end(), [&](const std::string& s) {
        return noun_of(s) == noun && s.size() > noun.size();
    });
    constexpr std::size_t kNamed = 3;
    std::string names;
    for (std::size_t i = 0; i < std::min(subjects.size(), kNamed); ++i) {
        names += (i > 0 ? ", " : "") + (one_noun ? subjects[i].substr(noun.size() + 1) : subjects[i]);
    }
    if (subjects.size() > kNamed) names += " and " + std::to_string(subjects.size() - kNamed) + " more";
    if (!one_noun) return names;
    return std::to_string(subjects.size()) + " " + noun + "s (" + names + ")";
}

}  // namespace

std::vector<std::string> ModelWarnings::take() {
    std::vector<std::string> lines;
    for (const Kind& k : kinds_) {
        lines.push_back(name_ + ": " + (k.subjects.empty() ? "" : subjects_text(k.subjects) + ": ") + k.problem);
    }
    kinds_.clear();
    return lines;
}

// Texture coordinates are kept while every part has them.
void MeshCollector::add_uvs(const std::vector<std::array<float, 2>>& from, bool& all,
                            std::vector<std::array<float, 2>>& into) {
    if (from.empty()) all = false;
    if (!all) {
        into.clear();
        return;
    }
    for (const auto& uv : from) {
        if (!std::isfinite(uv[0]) || !std::isfinite(uv[1])) model_error(name_, "a texture coordinate is not a finite number");
        into.push_back(uv);
    }
}

// Tangents are placed as directions, kept while every part has usable ones
// (else the renderer derives them from the texture coordinates). A
// mirroring map turns the bitangent's side over.
void MeshCollector::add_tangents(Gathered& g, const MeshPart& part, const ModelTransform& world) {
    if (part.tangents.empty()) g.all_tangents = false;
    const float side = world.determinant() < 0.0f ? -1.0f : 1.0f;
    for (std::size_t i = 0; g.all_tangents && i < part.tangents.size(); ++i) {
        const auto& [x, y, z, w] = part.tangents[i];
        if (!finite(v3(x, y, z)) || !std::isfinite(w)) model_error(name_, "a vertex tangent is not a finite number");
        const Vec3 placed = normalize(world.direction(v3(x, y, z)));
        if (!finite(placed)) {
            warnings_.add("material " + g.label, "a vertex tangent has no direction; tangents are derived from the texture coordinates");
            g.all_tangents = false;
            break;
        }
        g.mesh.tangents.push_back({placed.x, placed.y, placed.z, w < 0.0f ? -side : side});
    }
    if (!g.all_tangents) g.mesh.tangents.clear();
}

// Vertex colours multiply the base colour, white where a part has none;
// each within [0, 1].
void MeshCollector::add_colors(Gathered& g, const MeshPart& part, std::size_t base) {
    std::vector<Vec3>& colors = g.mesh.colors;
    if (!part.colors.empty() && !g.some_colors) colors.assign(base, v3(1.0f, 1.0f, 1.0f));
    g.some_colors = g.some_colors || !part.colors.empty();
    if (!g.some_colors) return;
    if (part.colors.empty()) {
        colors.resize(g.mesh.positions.size(), v3(1.0f, 1.0f, 1.0f));
        return;
    }
    const auto unit = [](float c) { return c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c); };
    for (const Vec3 c : part.colors) {
        if (!finite(c)) model_error(name_, "a vertex colour is not a finite number");
        colors.push_back(v3(unit(c.x), unit(c.y), unit(c.z)));
    }
}

void MeshCollector::add(int key, const Material& material, const std::string& label, const MeshPart& part,
                        const ModelTransform& world) {
    if (part.triangles.empty()) return;
    auto [found, added] = index_of_key_.emplace(key, gathered_.size());
    if (added) gathered_.push_back({Mesh{}, material, label});
    Gathered& g = gathered_[found->second];
    Mesh& mesh = g.mesh;

    const std::size_t base = mesh.positions.size();
    if (part.positions.size() > std::numeric_limits<std::uint32_t>::max() - base) {
        model_error(name_, "more than 4294967295 vertices share material " + label);
    }
    for (const Vec3 p : part.positions) {
        if (!finite(p)) model_error(name_, "a vertex position is not a finite number");
        const Vec3 placed = world.point(p);
        if (!finite(placed)) model_error(name_, "a vertex position overflows once transformed");
        mesh.positions.push_back(placed);
    }

    bool normals_ok = !part.normals.empty();
    if (normals_ok) {
        for (const Vec3 n : part.normals) {
            if (!finite(n)) model_error(name_, "a vertex normal is not a finite number");
            const Vec3 placed = world.normal(n);
            // A zero normal, or one the transform flattens, has no direction.
            if (!finite(placed) || !(dot(placed, placed) > 0.5f)) {
                warnings_.add("material " + label, "a vertex normal has no direction; the mesh is shaded flat");
                normals_ok = false;
                break;
            }
            mesh.normals.push_back(placed);
        }
    }
    g.some_normals = g.some_normals || normals_ok;
    if (!normals_ok) g.all_normals = false;
    if (!g.all_normals) mesh.normals.clear();

    add_uvs(part.uvs, g.all_uvs, mesh.uvs);
    add_uvs(part.uvs1, g.all_uvs1, mesh.uvs1);
    add_tangents(g, part, world);
    add_colors(g, part, base);

    // A mirroring map turns counter-clockwise into clockwise: swapping two
    // corners keeps each triangle's front where the file put it.
    const bool mirrored = world.determinant() < 0.0f;
    const auto offset = static_cast<std::uint32_t>(base);
    for (const auto& [a, b, c] : part.triangles) {
        if (mirrored) mesh.triangles.push_back({a + offset, c + offset, b + offset});
        else mesh.triangles.push_back({a + offset, b + offset, c + offset});
    }
}

// A texture whose set of coordinates the mesh lacks would read one texel
// everywhere: left out, with a word.
void MeshCollector::drop_unmapped_textures(Pbr& m, const Mesh& mesh, const std::string& label) {
    for (MaterialTexture* t : m.textures()) {
        if (!*t || !(t->uv_set == 0 ? mesh.uvs : mesh.uvs1).empty()) continue;
        warnings_.add("material " + label, "its textures need TEXCOORD_" + std::to_string(t->uv_set) +
                      ", which the triangles lack; its factors are used");
        *t = {};
    }
}

std::vector<Object> MeshCollector::finish() {
    std::vector<Object> objects;
    for (Gathered& g : gathered_) {
        if (!g.all_normals && g.some_normals) {
            warnings_.add("material " + g.label, "some triangles have no vertex normals; the mesh is shaded flat");
        }
        auto* diffuse = std::get_if<Diffuse>(&g.material);
        if (diffuse != nullptr && diffuse->texture && g.mesh.uvs.empty()) {
            warnings_.add("material " + g.label, "its texture needs texture coordinates the triangles lack; the colour factor is used");
            diffuse->texture = {};
        }
        if (auto* pbr = std::get_if<Pbr>(&g.material)) drop_unmapped_textures(*pbr, g.mesh, g.label);
        objects.push_back({std::move(g.mesh), g.material});
    }
    gathered_.clear();
    index_of_key_.clear();
    return objects;
}

}  // namespace corvane
