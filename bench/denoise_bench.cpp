// The denoiser measured: for each built-in scene, the PSNR of the plain and
// the denoised 8-bit frame against an independent long render (another
// seed) at every power-of-two pass count, the goals read off that ladder,
// the denoiser's time beside a pass's, and the variants the defaults were
// chosen among. Run by hand; its tables are in the README.
//
//   corvane_denoise_bench [--size WxH] [--reference-passes N] [--max-passes N]
//                         [--references DIR] [--variants] [--timing-rounds N]
//
// Defaults: 640x480, references of 16384 passes, the ladder to 1024, the
// references kept in /tmp (rendered when missing: minutes each), 9 rounds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "corvane/renderer.hpp"
#include "denoise/denoise.hpp"
#include "denoise/denoise_settings.hpp"
#include "film/display_bytes.hpp"

namespace {

using corvane::DenoiseInput;
using corvane::DenoiseSettings;
using corvane::Renderer;
using corvane::Scene;
using Clock = std::chrono::steady_clock;

struct Options {
    std::uint64_t width = 640;
    std::uint64_t height = 480;
    std::uint32_t reference_passes = 16384;
    std::uint32_t max_passes = 1024;
    std::string references = "/tmp";
    bool variants = false;
    int timing_rounds = 9;
};

// The film's byte for a linear value.
std::uint8_t to_byte(float linear) { return corvane::display_byte(linear); }

std::vector<std::uint8_t> to_bytes(const std::vector<float>& linear) {
    std::vector<std::uint8_t> out(linear.size());
    for (std::size_t i = 0; i < linear.size(); ++i) out[i] = to_byte(linear[i]);
    return out;
}

// Averages the squared error over all channel bytes, with 255 as the peak. If every byte is off by
// 1, the sum equals the byte count and the result is 10 log10(65025), about 48.13 dB. Equal frames
// give infinity instead of a division by zero. `b` must be at least as long as `a`, whose size
// drives the loop.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    return sum == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// References as PFM (rows from the bottom, little-endian), what
// `corvane render --seed 1 --passes N -o FILE.pfm` writes too.
bool read_pfm(const std::string& path, std::uint64_t width, std::uint64_t height, std::vector<float>& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::uint64_t w = 0, h = 0;
    double scale = 0.0;
    // A negative scale is how PFM marks little-endian floats; the other byte order is refused,
    // since the bytes are read straight into memory. On a refusal `out` is left as it was and the
    // caller renders the reference afresh.
    if (!(in >> magic >> w >> h >> scale) || magic != "PF" || w != width || h != height || scale >= 0.0) return false;
    // Skips the single whitespace byte that ends the header. Without this, every float would be
    // read one byte out of step.
    in.get();
    std::vector<float> rows(width * height * 3);
    if (!in.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size() * sizeof(float)))) return false;
    out.resize(rows.size());
    for (std::uint64_t y = 0; y < height; ++y) {
        // Turns the picture over: for a height of 480, row 0 of `out` comes from row 479 of the
        // file.
        std::memcpy(out.data() + y * width * 3, rows.data() + (height - 1 - y) * width * 3, width * 3 * sizeof(float));
    }
    return true;
}

void write_pfm(const std::string& path, std::uint64_t width, std::uint64_t height, const std::vector<float>& image) {
    std::ofstream out(path, std::ios::binary);
    // The -1.0 declares little-endian data, while the floats go out in the machine's own order, so
    // the header is true on little-endian machines.
    out << "PF\n" << width << ' ' << height << "\n-1.0\n";
    // Tests before it decrements, so the unsigned y runs from height - 1 down to 0 and the loop
    // ends without wrapping round.
    for (std::uint64_t y = height; y-- > 0;) {
        out.write(reinterpret_cast<const char*>(image.data() + y * width * 3), static_cast<std::streamsize>(width * 3 * sizeof(float)));
    }
}

// The file name carries the scene, the size and the pass count, so changing one of these options
// leads to another file. Nothing else is in the name: after a change to the renderer or to a
// built-in scene, the old files have to be deleted by hand, or they will go on being used.
std::vector<std::uint8_t> reference(const Options& o, const char* scene) {
    const std::string path = o.references + "/dn-ref-" + scene + "-" + std::to_string(o.width) + "x" +
                             std::to_string(o.height) + "-" + std::to_string(o.reference_passes) + ".pfm";
    std::vector<float> image;
    if (!read_pfm(path, o.width, o.height, image)) {
        std::fprintf(stderr, "rendering the %s reference, %u passes, into %s\n", scene, o.reference_passes, path.c_str());
        Renderer r(o.width, o.height, corvane::builtin_scene(scene));
        r.set_seed(1);
        for (std::uint32_t p = 0; p < o.reference_passes; ++p) r.render_pass();
        // Kept as linear floats and turned into bytes only on return, so a stored reference stays
        // valid if the display rule changes.
        image = r.film().linear();
        write_pfm(path, o.width, o.height, image);
    }
    return to_bytes(image);
}

// The film's buffers at one moment, owned, as the denoiser reads them.
struct Snapshot {
    std::uint64_t width = 0, height = 0;
    std::vector<float> colour, albedo, normal, depth, variance;
    std::uint32_t passes = 0;

    // The buffers and the pass count are taken together, with no pass between them, so `passes` is
    // the number that made these sums. Both callers turn keep_features on before their first pass.
    explicit Snapshot(const Renderer& r)
        : width(r.width()), height(r.height()), colour(r.film().linear()), albedo(r.film().albedo()),
          normal(r.film().normal()), depth(r.film().depth()), variance(r.film().variance()), passes(r.samples()) {}
    DenoiseInput input() const { return {width, height, colour, albedo, normal, depth, variance, passes}; }
};

struct Variant {
    const char* name;
    DenoiseSettings settings;
};

// The default settings must stay first: main reads the goals from column 0. The others come only
// on request.
std::vector<Variant> variants(bool all) {
    std::vector<Variant> v{{"chosen", DenoiseSettings{}}};
    if (!all) return v;
    DenoiseSettings s;
    s.demodulate = true;
    v.push_back({"demodulated", s});
    // Back to the defaults before the next change, so that a variant differs from the chosen
    // settings in one respect only.
    s = {};
    s.colour_sigma = 0.0f;
    v.push_back({"features only", s});
    s = {};
    s.variance_radius = 0;
    v.push_back({"raw variance", s});
    s = {};
    s.levels = 5;
    v.push_back({"5 levels", s});
    s = {};
    // Scaled from the default, not set to a number, so the variant follows when the default is
    // retuned.
    s.colour_sigma *= 2.0f;
    v.push_back({"colour sigma x2", s});
    s = {};
    s.colour_sigma *= 0.5f;
    v.push_back({"colour sigma /2", s});
    return v;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, because it sorts. The list must not be empty. With an even count it gives the
// upper of the two middle values: for 4 values, index 2.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Ladder {
    std::vector<std::uint32_t> passes;
    std::vector<double> plain;
    std::vector<std::vector<double>> denoised;  // per variant

    // Looks a pass count up among the rungs. One that was not measured gives NAN: with
    // --max-passes 256, the goal line prints nan for plain at 512 passes.
    double at(const std::vector<double>& column, std::uint32_t p) const {
        for (std::size_t i = 0; i < passes.size(); ++i) {
            if (passes[i] == p) return column[i];
        }
        return NAN;
    }
};

Ladder run_ladder(const Options& o, const char* scene, const std::vector<Variant>& vs) {
    const std::vector<std::uint8_t> ref = reference(o, scene);
    Renderer r(o.width, o.height, corvane::builtin_scene(scene));
    r.keep_features(true);
    Ladder l;
    l.denoised.resize(vs.size());
    // One renderer climbs the whole ladder, so a rung costs only the passes it adds: going from 64
    // to 128 renders 64 more. A limit that is no power of two stops at the one below: 1000 ends at
    // 512.
    for (std::uint32_t next = 1; next <= o.max_passes; next *= 2) {
        while (r.samples() < next) r.render_pass();
        // Taken once per rung, so the plain column and all variants judge the very same noise.
        const Snapshot s(r);
        l.passes.push_back(next);
        l.plain.push_back(psnr(to_bytes(s.colour), ref));
        for (std::size_t v = 0; v < vs.size(); ++v) {
            l.denoised[v].push_back(psnr(to_bytes(corvane::denoise_with(s.input(), vs[v].settings)), ref));
        }
    }
    return l;
}

void print_ladder(const char* scene, const Ladder& l, const std::vector<Variant>& vs) {
    std::printf("\n%s: PSNR (dB) of the 8-bit frame against the reference\n| passes | plain |", scene);
    for (const Variant& v : vs) std::printf(" %s |", v.name);
    std::printf("\n|---:|---:|");
    for (std::size_t v = 0; v < vs.size(); ++v) std::printf("---:|");
    std::printf("\n");
    for (std::size_t i = 0; i < l.passes.size(); ++i) {
        std::printf("| %u | %.2f |", l.passes[i], l.plain[i]);
        for (std::size_t v = 0; v < vs.size(); ++v) std::printf(" %.2f |", l.denoised[v][i]);
        std::printf("\n");
    }
    // The worst rung of each variant. A negative figure means that denoising made the frame worse
    // at some pass count.
    for (std::size_t v = 0; v < vs.size(); ++v) {
        double margin = INFINITY;
        for (std::size_t i = 0; i < l.passes.size(); ++i) margin = std::min(margin, l.denoised[v][i] - l.plain[i]);
        std::printf("%s: smallest gain over plain %+.2f dB\n", vs[v].name, margin);
    }
}

// A pass and a denoise of its film, alternately, so that both see the same
// machine state; medians of the rounds.
void time_side_by_side(const Options& o, const char* scene, std::uint32_t warm_passes) {
    Renderer r(o.width, o.height, corvane::builtin_scene(scene));
    r.keep_features(true);
    // Untimed, so that the filter works on a film that already holds several passes.
    for (std::uint32_t p = 0; p < warm_passes; ++p) r.render_pass();
    std::vector<double> pass, filter;
    for (int i = 0; i < o.timing_rounds; ++i) {
        Clock::time_point start = Clock::now();
        r.render_pass();
        pass.push_back(seconds_since(start));
        // The copying falls between the two timed stretches and counts for neither.
        const Snapshot s(r);
        start = Clock::now();
        // The result lives until the end of the round, so freeing it comes after the clock has
        // been read.
        const std::vector<float> out = corvane::denoise(s.input());
        filter.push_back(seconds_since(start));
    }
    const double p = median(pass), f = median(filter);
    // The last figure is the filter's cost in passes: 10 ms beside a pass of 4 ms makes 2.50.
    std::printf("%s %llux%llu on %zu workers: pass %.2f ms, denoise %.2f ms = %.2f passes\n", scene,
                static_cast<unsigned long long>(o.width), static_cast<unsigned long long>(o.height), r.workers(),
                p * 1e3, f * 1e3, f / p);
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches none of the branches below and ends
        // in the final else, so it is refused like an unknown one.
        const bool has_value = i + 1 < argc;
        if (a == "--variants") {
            o.variants = true;
        } else if (a == "--size" && has_value) {
            unsigned long long w = 0, h = 0;
            if (std::sscanf(argv[++i], "%llux%llu", &w, &h) != 2 || w == 0 || h == 0) return false;
            o.width = w;
            o.height = h;
        } else if (a == "--reference-passes" && has_value) {
            o.reference_passes = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--max-passes" && has_value) {
            o.max_passes = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (a == "--references" && has_value) {
            o.references = argv[++i];
        } else if (a == "--timing-rounds" && has_value) {
            // atoi gives 0 for a word that is not a number; at least one round is needed, because
            // median reads an element.
            o.timing_rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            return false;
        }
    }
    // Also catches pass counts that were not numbers, for which strtoul gave 0.
    return o.reference_passes > 0 && o.max_passes > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--size WxH] [--reference-passes N] [--max-passes N] [--references DIR] "
                             "[--variants] [--timing-rounds N]\n", argv[0]);
        return 2;
    }
    const std::vector<Variant> vs = variants(o.variants);
    struct Goal {
        const char* scene;
        std::uint32_t denoised, plain;
    };
    // Both goals set the denoised frame against a plain one of eight times the passes. The counts
    // must be powers of two, or the ladder has no such rung.
    const Goal goals[] = {{"cornell", 64, 512}, {"sky", 16, 128}};
    for (const Goal& g : goals) {
        const Ladder l = run_ladder(o, g.scene, vs);
        print_ladder(g.scene, l, vs);
        std::printf("goal %s: denoised at %u passes %.2f dB, plain at %u passes %.2f dB\n", g.scene, g.denoised,
                    l.at(l.denoised[0], g.denoised), g.plain, l.at(l.plain, g.plain));
    }
    std::printf("\n");
    for (const Goal& g : goals) time_side_by_side(o, g.scene, 16);
    return 0;
}
