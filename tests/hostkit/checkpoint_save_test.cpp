// A run saves only states it would resume: the save refuses what the load
// would call damaged, and keeps the state saved before.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "hostkit/checkpoint.hpp"
#include "corvane/film.hpp"
#include "corvane/scene.hpp"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CheckpointSave, AStateTheLoadWouldRefuseIsNeverWritten) {
    const fs::path folder = fs::path(::testing::TempDir()) / "checkpoint_save";
    // The folder name is fixed, so files from an earlier run may still be there and would upset
    // the listing at the end.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "ck").string();
    const RenderSettings settings{"cornell", 3, 2, 0.0f, 0.0f, 0, {}, {}};

    Film good(3, 2);
    // Six sums, one for each pixel of the 3 by 2 film, after one pass.
    good.restore(1, std::vector<Vec3>(6, v3(0.5f, 0.25f, 1.0f)));
    CheckpointFile(path, "out.png").save(settings, good);
    const std::string saved = contents(path);
    // A missing file also reads as empty, so without this the later comparisons could pass with
    // nothing saved at all.
    ASSERT_FALSE(saved.empty());

    const struct {
        const char* what;
        Vec3 sum;
        const char* says;
    } cases[] = {
        {"NaN", v3(0.5f, NAN, 0.5f), "ck': pixel (1, 1) holds nan, not a finite non-negative sum"},
        {"infinite", v3(INFINITY, 0.5f, 0.5f), "pixel (1, 1) holds inf, not a finite non-negative sum"},
        {"negative", v3(0.5f, 0.5f, -1.0f), "pixel (1, 1) holds -1, not a finite non-negative sum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Vec3> sums(6, v3(0.5f, 0.5f, 0.5f));
        // In rows of 3, index 4 is 1 * 3 + 1, the pixel (1, 1) that the messages name. The other
        // five sums stay valid, so this one must be the cause of the refusal.
        sums[4] = c.sum;
        Film bad(3, 2);
        bad.restore(2, std::move(sums));
        CheckpointFile file(path, "out.png");
        try {
            file.save(settings, bad);
            ADD_FAILURE() << "saved";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("the previous one is kept"), std::string::npos) << e.what();
        }
        // Compared byte for byte with the first good save, so a refusal that had already truncated
        // or partly written the file is caught.
        EXPECT_EQ(contents(path), saved);
        ASSERT_TRUE(file.load(settings)) << "the kept state still resumes";
    }
    // The refused saves may not leave a temporary file beside the checkpoint.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()),
              std::vector<fs::path>{folder / "ck"});
}

// A built-in scene's number in the header (the u32 after the magic and the
// format version) belongs to its name, as saved files have always held it,
// not to its place in the library's list; each loads back as itself.
TEST(CheckpointSave, ABuiltinSceneIsSavedUnderItsNamesNumber) {
    // These values are part of the saved format. Changing one would make existing files name
    // another scene; a new scene needs a new entry.
    const std::map<std::string_view, std::uint8_t> numbers = {{"cornell", 0}, {"sky", 1}};
    const fs::path folder = fs::path(::testing::TempDir()) / "checkpoint_numbers";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string_view name : kBuiltinScenes) {
        SCOPED_TRACE(name);
        // Stops the test before numbers.at(name) below, which would throw for a name that has no
        // entry.
        ASSERT_EQ(numbers.count(name), 1u) << "a new built-in scene takes the next number";
        const RenderSettings settings{std::string(name), 3, 2, 0.0f, 0.0f, 0, {}, {}};
        Film film(3, 2);
        film.restore(1, std::vector<Vec3>(6, v3(0.5f, 0.25f, 1.0f)));
        const std::vector<std::uint8_t> bytes = encode_checkpoint(settings, film);
        // Makes sure the slice of bytes 12 to 15 lies inside the buffer.
        ASSERT_GT(bytes.size(), 16u);
        // The number is a little-endian u32, low byte first: "sky" must give 1, 0, 0, 0.
        EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 16)),
                  (std::vector<std::uint8_t>{numbers.at(name), 0, 0, 0}));

        const std::string path = (folder / std::string(name)).string();
        CheckpointFile(path, "out.png").save(settings, film);
        // A second CheckpointFile does the loading, so the scene name has to come from the disk
        // and not from the object that saved it.
        const auto loaded = CheckpointFile(path, "out.png").load(settings);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->settings.scene, name);
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane::cli
