// The global renderer from an empty process to poisoned. One scenario in
// order: the states cannot be left once entered.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "corvane/api.hpp"
#include "api/global_renderer.hpp"

namespace corvane {
namespace {

TEST(ApiLifecycle, EmptyThenDefaultThenPoisoned) {
    // Empty: the thread count neither takes the lock nor creates a renderer.
    EXPECT_GE(pt_threads(), 1u);
    EXPECT_FALSE(RENDERER.renderer.has_value());

    // Any locked call installs the default 320 x 240 Cornell box.
    EXPECT_EQ(pt_samples(), 0u);
    ASSERT_TRUE(RENDERER.renderer.has_value());
    EXPECT_EQ(RENDERER.renderer->width(), 320u);
    EXPECT_EQ(RENDERER.renderer->height(), 240u);
    EXPECT_EQ(RENDERER.renderer->scene().objects.size(), 10u);
    const auto black = pt_frame();
    ASSERT_EQ(black.size(), 307200u);
    for (std::size_t i = 0; i < black.size(); ++i) ASSERT_EQ(black[i], i % 4 == 3 ? 255 : 0);

    // A failing pass poisons the lock.
    fail_next_pass();
    try {
        pt_render(1);
        FAIL() << "the armed pass ran";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kInjectedFailureMessage);
    }
    const std::function<void()> locked_calls[] = {
        [] { pt_init(4, 4, false); }, [] { pt_render(1); },      [] { (void)pt_frame(); },
        [] { (void)pt_samples(); },   [] { pt_set_camera(0, 0); },
    };
    for (const auto& call : locked_calls) {
        try {
            call();
            ADD_FAILURE() << "a locked call ran on a poisoned renderer";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "called `Result::unwrap()` on an `Err` value: PoisonError { .. }");
        }
    }
    EXPECT_GE(pt_threads(), 1u);
    EXPECT_EQ(RENDERER.renderer->width(), 320u) << "the failed renderer stays where it is";
}

}  // namespace
}  // namespace corvane
