// A host of a few lines: render the Cornell box and print its average colour.
#include <corvane/api.hpp>

#include <cstdio>

int main() {
    corvane::pt_init(64, 48, false);  // 64 x 48, Cornell box
    corvane::pt_set_camera(0.1f, 0.05f);  // absolute yaw and pitch, radians
    corvane::pt_render(16);               // 16 passes: 16 samples per pixel
    const auto frame = corvane::pt_frame();  // RGBA8, rows from the top
    unsigned long sum[3] = {};
    for (std::size_t i = 0; i < frame.size(); i += 4)
        for (int c = 0; c < 3; ++c) sum[c] += frame[i + c];
    const std::size_t pixels = frame.size() / 4;
    std::printf("%u passes on %u workers, mean RGB %lu %lu %lu\n", corvane::pt_samples(), corvane::pt_threads(),
                sum[0] / pixels, sum[1] / pixels, sum[2] / pixels);
}
