// A run saves only states it would resume: the save refuses what the load
// would call damaged, and keeps the state saved before.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostkit/checkpoint.hpp"
#include "corvane/film.hpp"

namespace corvane::cli {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CheckpointSave, AStateTheLoadWouldRefuseIsNeverWritten) {
    const fs::path folder = fs::path(::testing::TempDir()) / "checkpoint_save";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "ck").string();
    const RenderSettings settings{"cornell", 3, 2, 0.0f, 0.0f, 0, {}};

    Film good(3, 2);
    good.restore(1, std::vector<Vec3>(6, v3(0.5f, 0.25f, 1.0f)));
    CheckpointFile(path, "out.png").save(settings, good);
    const std::string saved = contents(path);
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
        EXPECT_EQ(contents(path), saved);
        ASSERT_TRUE(file.load(settings)) << "the kept state still resumes";
    }
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder), fs::directory_iterator()),
              std::vector<fs::path>{folder / "ck"});
}

}  // namespace
}  // namespace corvane::cli
