// The images a scene names: each file decoded once for every material that
// names it, and counted against the room left before it is decoded.
#include <gtest/gtest.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/memory.hpp"
#include "corvane/scene_file.hpp"
#include "images/texture.hpp"
#include "scene_io/image_cache.hpp"
#include "support/tool_test.hpp"

namespace corvane {
namespace {

// Loads scenes under a MemoryLimit small enough to show how many decoded copies of an image are
// paid for. The scene tests write images, models and scene JSON into the fixture's work folder,
// pass the path to load_scene_file, then either compare texture pointers to prove sharing or
// compare the SceneFileError text to prove a refusal. The last test leaves scene files out and
// calls ImageCache directly, checking decoded_bytes after its textures. Inputs must be completely
// written before the load, and the helpers reuse fixed file names, so a scene has to be loaded
// before the next one is written.
constexpr std::uint64_t kMiB = 1 << 20;

// A .glb of one triangle drawn in `materials` materials, each of them
// textured by the one PNG `png` held in the file's binary chunk.
std::string glb_sharing(const std::vector<unsigned char>& png, int materials) {
    // Sixty bytes hold the 15 floats below: 36 bytes of positions, then 24 of texture coordinates.
    // The JSON's bufferViews repeat these offsets as literals, so the two must change together.
    std::string bin(60, '\0');
    const float corners[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};  // positions, then coordinates
    std::memcpy(bin.data(), corners, sizeof corners);
    // The PNG starts at byte 60, and padding follows it. For a PNG of 70 bytes the buffer grows to
    // 130 and then to 132, yet the image's view still gives 70, so the padding is not part of the
    // image.
    bin.append(png.begin(), png.end());
    bin.resize((bin.size() + 3) / 4 * 4, '\0');
    std::string list;
    std::string primitives;
    for (int i = 0; i < materials; ++i) {
        list += std::string(i == 0 ? "" : ", ") + R"({"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}, "metallicFactor": 0}})";
        primitives += std::string(i == 0 ? "" : ", ") + R"({"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "material": )" +
                      std::to_string(i) + "}";
    }
    std::string json = R"({"asset": {"version": "2.0"}, "buffers": [{"byteLength": )" + std::to_string(bin.size()) +
                       R"(}], "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24}, {"buffer": 0, "byteOffset": 60, "byteLength": )" +
                       std::to_string(png.size()) +
                       R"(}], "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]}, {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"}], "images": [{"bufferView": 2, "mimeType": "image/png"}], "textures": [{"source": 0}], "materials": [)" +
                       list + R"(], "meshes": [{"primitives": [)" + primitives +
                       R"(]}], "nodes": [{"mesh": 0}], "scenes": [{"nodes": [0]}], "scene": 0})";
    // The JSON chunk is padded with spaces, which leave it valid JSON; 101 bytes become 104. This
    // must come before the lengths are written below.
    json.resize((json.size() + 3) / 4 * 4, ' ');
    std::string out = "glTF";
    // Appends the low 32 bits of a number, lowest byte first, as the container's header fields
    // need.
    const auto u32 = [&](std::size_t v) {
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    };
    u32(2);
    // The total counts the 12-byte header, then 8 bytes of length and tag in front of each of the
    // two chunks.
    u32(12 + 8 + json.size() + 8 + bin.size());
    u32(json.size());
    out += "JSON" + json;
    u32(bin.size());
    // The explicit length 4 keeps the tag's closing NUL, which a string built from the bare
    // literal would drop.
    out += std::string("BIN\0", 4) + bin;
    return out;
}

// A PNG of `width` x `height` (grey), or one pixel whose header says so.
std::vector<unsigned char> png_of(int width, int height, bool claimed_only) {
    // With claimed_only a single pixel is encoded, so a huge size can be claimed without
    // allocating its pixels.
    const int w = claimed_only ? 1 : width;
    const int h = claimed_only ? 1 : height;
    std::vector<unsigned char> grey(static_cast<std::size_t>(w * h), 90);
    int length = 0;
    unsigned char* encoded = stbi_write_png_to_mem(grey.data(), w, w, h, 1, &length);
    std::vector<unsigned char> png(encoded, encoded + length);
    // The encoder's buffer is released with the library's own macro, after its bytes were copied
    // into the vector.
    STBIW_FREE(encoded);
    // Overwrites the width at byte 16 and the height at byte 20 of the PNG header, highest byte
    // first. 8192 is 0x2000 and becomes 0, 0, 0x20, 0. For an image encoded whole, this writes
    // back the values already there.
    for (int b = 0; b < 4; ++b) {
        png[16 + b] = static_cast<unsigned char>(width >> (24 - 8 * b));
        png[20 + b] = static_cast<unsigned char>(height >> (24 - 8 * b));
    }
    return png;
}

// Builds scenes in the test's work folder, where the image a scene names sits beside it under a
// relative name.
class ImageCacheScenes : public tool_test::FolderTest {
protected:
    std::string path(const std::string& name) const { return (work() / name).string(); }

    // A scene of `materials` textured materials naming `image` with `wrap`,
    // a triangle of each.
    std::string write_scene(int materials, const std::string& image, const std::string& wrap = "repeat") const {
        // Material i is called "m" plus i and triangle i uses it, so scene.objects[i] can be
        // matched to it in the tests.
        std::string named;
        std::string objects;
        for (int i = 0; i < materials; ++i) {
            const std::string m = "m" + std::to_string(i);
            named += std::string(i == 0 ? "" : ", ") + "\"" + m + "\": {\"type\": \"diffuse\", \"texture\": \"" + image +
                     "\", \"wrap\": \"" + wrap + "\"}";
            objects += std::string(i == 0 ? "" : ", ") +
                       "{\"type\": \"triangle\", \"vertices\": [[0, 0, 0], [1, 0, 0], [0, 1, 0]], \"material\": \"" + m +
                       "\"}";
        }
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before the path is returned. The name is fixed: a second call replaces the first scene.
        std::ofstream(path("s.json")) << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
            "materials": {)" << named << "}, \"objects\": [" << objects << "]}";
        return path("s.json");
    }

};

TEST_F(ImageCacheScenes, OneFileIsDecodedOnceForEveryMaterialAndCountedOnce) {
    std::vector<unsigned char> rgb(512 * 512 * 3, 200);
    ASSERT_NE(stbi_write_png(path("t.png").c_str(), 512, 512, 3, rgb.data(), 512 * 3), 0);
    const std::uint64_t one = 512 * 512 * sizeof(Vec3);  // 3 MiB decoded

    // Eight materials in room for two decoded copies: one is decoded.
    Scene scene = load_scene_file(write_scene(8, "t.png"), nullptr, MemoryLimit{2 * one, "test"});
    ASSERT_EQ(scene.objects.size(), 8u);
    // Compares addresses rather than texels: equal contents would not show that the image was
    // decoded once.
    const auto texture_of = [&](std::size_t i) { return std::get<Diffuse>(scene.objects[i].material).texture.get(); };
    for (std::size_t i = 1; i < scene.objects.size(); ++i) EXPECT_EQ(texture_of(i), texture_of(0)) << i;

    // The same render request is measured with and without the textures, so everything else
    // cancels in the difference.
    const RenderMemory render{8, 8, 0, ""};
    const std::uint64_t with = render_memory(render, &scene);
    // All eight references are dropped. The difference is still one image, which shows that
    // render_memory counts a shared texture once.
    for (Object& o : scene.objects) std::get<Diffuse>(o.material).texture = {};
    EXPECT_EQ(with - render_memory(render, &scene), one);

    // Another wrap is another texture, and needs room of its own.
    EXPECT_NO_THROW(load_scene_file(write_scene(2, "t.png", "clamp"), nullptr, MemoryLimit{one, "test"}));
}

TEST_F(ImageCacheScenes, AnImageThatDoesNotFitIsRefusedFromItsDeclaredSize) {
    // A 1x1 PNG whose header claims 8192 x 8192: 768 MiB once decoded, were
    // it whole. The refusal comes before the decoder would find it cut.
    const unsigned char one[3] = {1, 2, 3};
    ASSERT_NE(stbi_write_png(path("big.png").c_str(), 1, 1, 3, one, 3), 0);
    std::ifstream in(path("big.png"), std::ios::binary);
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // 0x2000 twice, highest byte first: the width and height of 8192 that go to bytes 16 to 23.
    const unsigned char size[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
    std::memcpy(bytes.data() + 16, size, sizeof size);
    std::ofstream(path("big.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const std::string scene = write_scene(8, "big.png");
    try {
        load_scene_file(scene, nullptr, MemoryLimit{100 * kMiB, "ulimit -v"});
        // Reached when no exception is thrown; without it, a load that succeeds would pass the
        // test.
        ADD_FAILURE() << "loaded";
    } catch (const SceneFileError& e) {
        // The place named is m0, the first of the eight materials. 8192 x 8192 texels of 12 bytes
        // make 805306368 bytes, which is 768 MiB.
        EXPECT_EQ(std::string(e.what()), scene + ": /materials/m0/texture: 'big.png': a 8192x8192 image needs 768 MiB "
                                                 "decoded, but only 100 MiB is left for images (ulimit -v)");
    }
    // With room enough, the decoder has its say.
    try {
        // 800 MiB is above the 768 needed, so the size check passes and the single encoded pixel
        // is what fails.
        load_scene_file(scene, nullptr, MemoryLimit{800 * kMiB, "test"});
        ADD_FAILURE() << "loaded";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("does not decode"), std::string::npos) << e.what();
    }
}

// A map counts its texels and its sampling tables, from the size its header
// declares, before a row is decoded.
TEST_F(ImageCacheScenes, AMapThatDoesNotFitIsRefusedFromItsDeclaredSize) {
    // The size line gives the height first, hence 8192x4096 in the message. The 16 bytes after it
    // are far too few for the rows.
    std::ofstream(path("big.hdr"), std::ios::binary) << "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 8192\n"
                                                     << std::string(16, '\x01');
    std::ofstream(path("m.json")) << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
        "background": {"environment": "big.hdr"}, "objects": []})";
    try {
        load_scene_file(path("m.json"), nullptr, MemoryLimit{100 * kMiB, "ulimit -v"});
        ADD_FAILURE() << "loaded";
    } catch (const SceneFileError& e) {
        // Texels take 8192 x 4096 x 12 bytes, or 384 MiB; the sampling tables make up the rest of
        // the 513.
        EXPECT_EQ(std::string(e.what()), path("m.json") + ": /background/environment: 'big.hdr': a 8192x4096 image "
                                                          "needs 513 MiB decoded, but only 100 MiB is left for images "
                                                          "(ulimit -v)");
    }
}

// Images inside a model are the scene's too: decoded once however many of
// its materials name them, and refused from their declared size.
TEST_F(ImageCacheScenes, ImagesInsideAModelAreSharedAndCountedToo) {
    // Both file names are reused, so the first scene must be loaded before this is called again
    // with another image.
    const auto scene_of = [&](const std::vector<unsigned char>& png) {
        const std::string glb = glb_sharing(png, 8);
        std::ofstream(path("m.glb"), std::ios::binary).write(glb.data(), static_cast<std::streamsize>(glb.size()));
        std::ofstream(path("g.json")) << R"({"corvane_scene": 1, "camera": {"look_at": [0, 0, 0], "distance": 3, "fov": 40},
            "objects": [{"type": "mesh", "file": "m.glb"}]})";
        return path("g.json");
    };
    const std::uint64_t one = 512 * 512 * sizeof(Vec3);
    // The limit is 6 MiB, while eight separate copies would need 24.
    const Scene shared = load_scene_file(scene_of(png_of(512, 512, false)), nullptr, MemoryLimit{2 * one, "test"});
    ASSERT_EQ(shared.objects.size(), 8u);
    const auto texture_of = [&](std::size_t i) {
        return std::get<Pbr>(shared.objects[i].material).base_color_texture.image.get();
    };
    // Without this check, eight missing textures would compare equal and pass as shared.
    ASSERT_NE(texture_of(0), nullptr);
    for (std::size_t i = 1; i < shared.objects.size(); ++i) EXPECT_EQ(texture_of(i), texture_of(0)) << i;

    const std::string big = scene_of(png_of(8192, 8192, true));
    try {
        load_scene_file(big, nullptr, MemoryLimit{100 * kMiB, "ulimit -v"});
        ADD_FAILURE() << "loaded";
    } catch (const SceneFileError& e) {
        EXPECT_NE(std::string(e.what()).find("image 0: a 8192x8192 image needs 768 MiB decoded, but only 100 MiB is left "
                                             "for images (ulimit -v)"),
                  std::string::npos)
            << e.what();
    }
}

// Alpha is counted from the declared channels and given back when every
// texel is opaque; one file read as colour and as data is two textures.
TEST(ImageCache, AlphaAndCodingAreCountedAndKeyedApart) {
    const auto png = [](int channels, unsigned char alpha) {
        std::vector<unsigned char> pixels(64 * 64 * static_cast<std::size_t>(channels), 100);
        // Starts at the first alpha byte, index 3, and steps a pixel at a time; the test on
        // channels skips the loop for images without alpha.
        for (std::size_t i = static_cast<std::size_t>(channels) - 1; channels == 4 && i < pixels.size(); i += 4) pixels[i] = alpha;
        int length = 0;
        unsigned char* encoded = stbi_write_png_to_mem(pixels.data(), 64 * channels, 64, 64, channels, &length);
        std::vector<unsigned char> bytes(encoded, encoded + length);
        STBIW_FREE(encoded);
        return bytes;
    };
    const std::uint64_t texels = 64 * 64;
    ImageCache cache(FileSource::disk());
    const auto see_through = cache.texture_in("a", png(4, 128), Wrap::repeat, "a", TexelCoding::colour);
    EXPECT_EQ(see_through->alpha.size(), texels);
    // 4096 texels of 12 bytes of colour and 4 of alpha: 65536 bytes.
    EXPECT_EQ(cache.decoded_bytes(), texels * (sizeof(Vec3) + sizeof(float)));
    const auto opaque = cache.texture_in("o", png(4, 255), Wrap::repeat, "o", TexelCoding::colour);
    EXPECT_TRUE(opaque->alpha.empty());
    // The opaque image adds its colour alone, so two colour planes and one alpha plane remain:
    // 114688 bytes.
    EXPECT_EQ(cache.decoded_bytes(), texels * (2 * sizeof(Vec3) + sizeof(float)));

    // Same key, bytes and wrap as the first call; the coding alone makes it a second texture.
    const auto as_data = cache.texture_in("a", png(4, 128), Wrap::repeat, "a", TexelCoding::data);
    EXPECT_NE(as_data, see_through);
    // Byte 100 is 100/255 when read as data, while the colour reading of the same byte goes
    // through the sRGB table.
    EXPECT_EQ(as_data->texels[0], v3(100.0f / 255.0f, 100.0f / 255.0f, 100.0f / 255.0f));
    EXPECT_EQ(see_through->texels[0].x, kSrgbToLinear[100]);
    // No bytes are passed, so the texture can only come from what the cache already holds.
    EXPECT_EQ(cache.texture_in("a", {}, Wrap::repeat, "a", TexelCoding::data), as_data) << "found by its key";
    // Three colour planes and two alpha planes; the lookup just before added nothing.
    EXPECT_EQ(cache.decoded_bytes(), texels * (3 * sizeof(Vec3) + 2 * sizeof(float)));
}

}  // namespace
}  // namespace corvane
