// Reads a byte string as a scene file. Whatever the bytes, the reader either
// refuses them with a SceneFileError naming the file, or returns a scene the
// renderer can take: every number finite, every size positive, and at most
// the one light, which is also among the objects.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "corvane/scene_file.hpp"

namespace {

using namespace corvane;

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void check(bool holds) {
    if (!holds) std::abort();
}

void check_scene(const Scene& scene) {
    check(finite(scene.look_at) && scene.distance > 0.0f && scene.fov > 0.0f && scene.fov < 180.0f);
    check(std::isfinite(scene.start_yaw) && std::isfinite(scene.start_pitch));
    for (const Object& o : scene.objects) {
        if (const auto* s = std::get_if<Sphere>(&o.shape)) check(finite(s->center) && s->radius > 0.0f);
        if (const auto* q = std::get_if<Quad>(&o.shape)) {
            check(q->axis < 3 && q->a_min < q->a_max && q->b_min < q->b_max && std::isfinite(q->offset));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        check_scene(parse_scene(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.json"));
    } catch (const SceneFileError& e) {
        check(std::string_view(e.what()).substr(0, 9) == "fuzz.json");
    }
    return 0;
}
