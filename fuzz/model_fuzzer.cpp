// Reads a byte string as a model file: the first byte picks the format (OBJ,
// glTF, GLB), the rest is the file. Any file the model names (an MTL
// library, a glTF buffer) reads as the same bytes, so one input can hold an
// OBJ and its materials. Whatever the bytes, the loader either refuses them
// with one line naming the file, or returns meshes the renderer can take.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "corvane/scene_file.hpp"
#include "scene_io/model_file.hpp"

namespace {

using namespace corvane;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool colour(Vec3 c) { return finite(c) && c.x >= 0.0f && c.y >= 0.0f && c.z >= 0.0f; }

void check(bool holds) {
    if (!holds) std::abort();
}

void check_model(const Model& model) {
    for (const Object& o : model.objects) {
        const Mesh& mesh = std::get<Mesh>(o.shape);
        check(!mesh.triangles.empty());
        for (const Vec3 p : mesh.positions) check(finite(p));
        for (const auto& t : mesh.triangles) {
            for (const std::uint32_t i : t) check(i < mesh.positions.size());
        }
        check(mesh.normals.empty() || mesh.normals.size() == mesh.positions.size());
        for (const Vec3 n : mesh.normals) check(finite(n) && std::fabs(dot(n, n) - 1.0f) < 1e-3f);
        check(mesh.uvs.empty() || mesh.uvs.size() == mesh.positions.size());
        for (const auto& uv : mesh.uvs) check(std::isfinite(uv[0]) && std::isfinite(uv[1]));
        check(mesh.uvs1.empty() || mesh.uvs1.size() == mesh.positions.size());
        for (const auto& uv : mesh.uvs1) check(std::isfinite(uv[0]) && std::isfinite(uv[1]));
        check(mesh.tangents.empty() || mesh.tangents.size() == mesh.positions.size());
        for (const auto& t : mesh.tangents) check(finite(v3(t[0], t[1], t[2])) && (t[3] == 1.0f || t[3] == -1.0f));
        check(mesh.colors.empty() || mesh.colors.size() == mesh.positions.size());
        for (const Vec3 c : mesh.colors) check(colour(c) && c.x <= 1.0f && c.y <= 1.0f && c.z <= 1.0f);
        // Factors out of range (an MTL's Kd of 65) are the scene's to refuse, by
        // material_problem, as for every other material; the loader keeps them finite.
        if (const auto* p = std::get_if<Pbr>(&o.material)) {
            check(colour(p->base_color) && colour(p->emission) && std::isfinite(p->alpha) &&
                  std::isfinite(p->metallic) && std::isfinite(p->roughness) && std::isfinite(p->normal_scale));
        }
        if (const auto* d = std::get_if<Diffuse>(&o.material)) check(colour(d->albedo));
        if (const auto* m = std::get_if<Metal>(&o.material)) check(colour(m->albedo) && m->fuzz >= 0.0f && std::isfinite(m->fuzz));
        if (const auto* g = std::get_if<Glass>(&o.material)) check(g->ior > 0.0f && std::isfinite(g->ior));
        if (const auto* e = std::get_if<Emissive>(&o.material)) check(colour(e->emission));
        check(!std::holds_alternative<Checker>(o.material));
    }
    if (model.camera) {
        check(finite(model.camera->position) && finite(model.camera->look_at) && finite(model.camera->up));
        check(model.camera->fov > 0.0f && model.camera->fov < 180.0f);
    }
    for (const std::string& w : model.warnings) check(w.rfind("fuzz: ", 0) == 0 && w.find('\n') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ModelFormat formats[] = {ModelFormat::obj, ModelFormat::gltf, ModelFormat::glb};
    const ModelFormat format = formats[data[0] % 3];
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const ModelFileReader same = [&bytes](const std::string&) { return std::optional<std::string>(bytes); };
    try {
        check_model(parse_model(bytes, format, {}, "fuzz", same));
    } catch (const SceneFileError& e) {
        const std::string_view message = e.what();
        check(message.rfind("fuzz: ", 0) == 0 && message.find('\n') == std::string_view::npos);
    }
    return 0;
}
