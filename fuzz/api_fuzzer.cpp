// Reads a byte string as a sequence of flat API calls with small sizes, any
// float bit patterns for the angles and small pass counts, and checks after
// each call what must hold. The global renderer lives across inputs, so the
// model of it does too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "corvane/api.hpp"
#include "api/global_renderer.hpp"

namespace {

using namespace corvane;

struct Model {
    std::uint32_t width = 8;
    std::uint32_t height = 8;
    std::uint32_t samples = 0;
} model;

// Consumes bytes from the input; missing bytes read as zero.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;

    bool empty() const { return size == 0; }
    std::uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    float any_float() {
        std::uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits = bits << 8 | byte();
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
};

void require(bool condition) {
    if (!condition) std::abort();
}

void check_untouched_lock() {
    require(!RENDERER.poisoned);
    require(RENDERER.lock.try_lock());
    RENDERER.lock.unlock();
}

void init(Reader& in) {
    // Sizes 0..64: 0 must be refused and leave everything as it was.
    const std::uint32_t w = in.byte() % 65;
    const std::uint32_t h = in.byte() % 65;
    const bool sky = in.byte() % 2 == 1;
    if (w == 0 || h == 0) {
        bool refused = false;
        try {
            pt_init(w, h, sky);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        require(refused);
        check_untouched_lock();
        require(pt_samples() == model.samples);
        return;
    }
    pt_init(w, h, sky);
    model = {w, h, 0};
}

void step(Reader& in) {
    switch (in.byte() % 6) {
    case 0: init(in); break;
    case 1: {
        const std::uint32_t passes = in.byte() % 4;
        pt_render(passes);
        model.samples += passes;
        break;
    }
    case 2: {
        const auto frame = pt_frame();
        require(frame.size() == std::size_t{4} * model.width * model.height);
        for (std::size_t i = 3; i < frame.size(); i += 4) require(frame[i] == 255);
        break;
    }
    case 3: require(pt_samples() == model.samples); break;
    case 4: {
        const float yaw = in.any_float();
        const float pitch = in.any_float();
        pt_set_camera(yaw, pitch);
        model.samples = 0;
        break;
    }
    default: require(pt_threads() >= 1);
    }
    check_untouched_lock();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Start from a small renderer rather than the 320 x 240 default.
    pt_init(model.width, model.height, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    for (int calls = 0; calls < 64 && !in.empty(); ++calls) step(in);
    return 0;
}
