// Renders a frame through the flat calls and through a Renderer of its own;
// writes the frame's bytes to standard output when both agree.
#include <corvane/api.hpp>
#include <corvane/renderer.hpp>
#include <corvane/version.hpp>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: consumer WIDTH HEIGHT PASSES\n");
        return 2;
    }
    const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const auto passes = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));

    corvane::pt_init(width, height, false);
    corvane::pt_render(passes);
    const auto frame = corvane::pt_frame();

    corvane::Renderer own(width, height, corvane::builtin_scene("cornell"));
    for (std::uint32_t i = 0; i < passes; ++i) own.render_pass();
    if (own.film().to_rgba8() != frame) {
        std::fprintf(stderr, "corvane %s: the two frames differ\n", CORVANE_VERSION);
        return 1;
    }
    std::fwrite(frame.data(), 1, frame.size(), stdout);
    return 0;
}
