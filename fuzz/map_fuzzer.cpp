// Reads a byte string as an environment map (Radiance HDR or OpenEXR, by
// content) or, when the first byte is odd, as a texture (PNG or JPEG); the
// rest is the file. Whatever the bytes, the loader either refuses them with
// one line naming the file, or returns an image of the size it says whose
// texels a scene can use: never a read past the input or a crash.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "images/environment_map.hpp"
#include "scene_io/file_source.hpp"
#include "images/texture.hpp"
#include "scene_io/image_files.hpp"

namespace {

using namespace corvane;

void check(bool holds) {
    if (!holds) std::abort();
}

void check_message(const std::string& what) {
    check(what.rfind("fuzz: ", 0) == 0 && what.find('\n') == std::string::npos);
}

bool usable(float c) { return c >= 0.0f && std::isfinite(c); }
bool usable(Vec3 t) { return usable(t.x) && usable(t.y) && usable(t.z); }

void load_map(const std::string& bytes) {
    const std::vector<SceneSource> files = {{"map", bytes}};
    const EnvironmentMap map = load_environment_map("map", 1.0f, 0.0f, "fuzz", FileSource::given(files));
    check(std::uint64_t{map.width()} * map.height() == map.texels().size());
    for (const Vec3 t : map.texels()) check(usable(t));
}

void load_image(const std::string& bytes) {
    const Texture texture = decode_texture(std::vector<unsigned char>(bytes.begin(), bytes.end()), Wrap::repeat, "fuzz");
    check(texture.width >= 1 && texture.height >= 1);
    check(std::uint64_t{texture.width} * texture.height == texture.texels.size());
    for (const Vec3 t : texture.texels) check(usable(t) && t.x <= 1.0f && t.y <= 1.0f && t.z <= 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0) load_map(bytes);
        else load_image(bytes);
    } catch (const std::runtime_error& e) {
        check_message(e.what());
    }
    return 0;
}
