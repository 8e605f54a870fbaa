/*
 * Turns command-line text into render and bench settings in two stages. The add functions bind
 * each option to a field of the caller's struct, and CLI11 fills and range-checks those fields one
 * by one while it parses. finish_render_options then has to run on the parsed result, because the
 * output name, the format and the pass count depend on several options at once. Values refused
 * while parsing surface as CLI11 errors, those refused afterwards as UsageError.
 */
#include "options.hpp"

#include <cmath>
#include <cstdlib>
#include <map>

#include "corvane/api.hpp"

namespace corvane::cli {

namespace {

// Looks only at the part after the last slash, so a dot in a folder name does not count:
// "v1.png/out" has no extension and gives nullopt. The last dot decides, so "a.b.exr" is exr. The
// match is case-sensitive, and ".PNG" is not found.
std::optional<Format> format_from_extension(const std::string& path) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
    // path.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos) return std::nullopt;
    static const std::map<std::string, Format> extensions = {
        {".png", Format::png}, {".pfm", Format::pfm}, {".rgba", Format::rgba}, {".exr", Format::exr}};
    const auto it = extensions.find(name.substr(dot));
    if (it == extensions.end()) return std::nullopt;
    return it->second;
}

// Angles must be finite: CLI11 reads "nan" and "inf" as numbers. Text that
// is no number at all is left for the conversion to refuse.
const CLI::Validator kFinite(
    [](std::string& text) {
        char* end = nullptr;
        const float value = std::strtof(text.c_str(), &end);
        // An empty string tells CLI11 that the value passed. A number too large for a float, such
        // as 1e60, comes back from strtof as infinity and is refused here.
        if (end == text.c_str() || *end != '\0' || std::isfinite(value)) return std::string();
        return "must be a finite number of radians, not " + text;
    },
    "FINITE");

const CLI::Validator kPositiveSeconds(
    [](std::string& text) {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // Unlike kFinite, this refuses text that is not wholly a number, such as "5s", where end
        // stops at the "s". Writing !(value > 0.0) instead of value <= 0.0 also catches NaN, for
        // which every ordered comparison is false.
        if (end == text.c_str() || *end != '\0' || !(value > 0.0) || !std::isfinite(value)) {
            return "must be a positive number of seconds, not " + text;
        }
        return std::string();
    },
    "POSITIVE");

}  // namespace

// CLI11 keeps references to the fields, and two callbacks capture `o`, so `o` must outlive the
// parsing. The std::optional fields stay empty when their option is absent, which keeps "not
// given" distinct from any value.
void add_render_options(CLI::App& command, RenderOptions& o) {
    command.add_option("--scene", o.scene, "cornell or sky")
        ->check(CLI::IsMember({"cornell", "sky"}))
        ->capture_default_str();
    command.add_option("--width", o.width, "Image width in pixels")
        ->check(CLI::Range(1u, 1u << 20))
        ->capture_default_str();
    command.add_option("--height", o.height, "Image height in pixels")
        ->check(CLI::Range(1u, 1u << 20))
        ->capture_default_str();
    // passes_given is needed because an explicit 128 looks the same as the default: "--time 60"
    // alone raises the count to kMaxPasses later, while "--passes 128 --time 60" keeps 128. The
    // range here is wide on purpose of the later check, which refuses counts above kMaxPasses with
    // a reason.
    command.add_option("--passes,--spp", o.passes, "Passes, each one sample per pixel")
        ->check(CLI::Range(1u, UINT32_MAX))
        ->capture_default_str()
        ->each([&o](const std::string&) { o.passes_given = true; });
    command.add_option("--yaw", o.yaw, "Camera yaw in radians (default: the scene's start view)")->check(kFinite);
    command.add_option("--pitch", o.pitch, "Camera pitch in radians (default: the scene's start view)")
        ->check(kFinite);
    command.add_option("--threads", o.threads, "At most this many workers (default: all cores)")
        ->check(CLI::Range(1u, 4096u));
    command.add_option("--time", o.time_budget,
                       "Stop after the pass during which SECONDS ran out (at least one pass); "
                       "without --passes, until then or " + std::to_string(kMaxPasses) + " passes")
        ->check(kPositiveSeconds)
        ->type_name("SECONDS");
    command.add_option("-o,--output", o.output, "Output file, or - for standard output (default: <scene>.png)");
    command
        .add_option_function<std::string>(
            "--format",
            [&o](const std::string& name) {
                // The IsMember check runs before this callback, so the last branch is reached only
                // for "rgba".
                o.format = name == "png"   ? Format::png
                           : name == "pfm" ? Format::pfm
                           : name == "exr" ? Format::exr
                                           : Format::rgba;
            },
            "png, pfm, exr or rgba (default: from the output's extension)")
        ->check(CLI::IsMember({"png", "pfm", "exr", "rgba"}));
    command.add_flag("-q,--quiet", o.quiet, "No progress bar and no summary");
}

void add_bench_options(CLI::App& command, BenchOptions& o) {
    command.add_option("--width", o.width, "Image width")->check(CLI::Range(1u, 8192u))->capture_default_str();
    command.add_option("--height", o.height, "Image height")->check(CLI::Range(1u, 8192u))->capture_default_str();
    command.add_option("--passes", o.passes, "Timed passes per run")
        ->check(CLI::Range(1u, 100000u))
        ->capture_default_str();
}

void finish_render_options(RenderOptions& o) {
    // Must come before the format is chosen: with neither -o nor --format, "cornell" becomes
    // "cornell.png", whose extension then selects png.
    if (o.output.empty()) o.output = o.scene + ".png";
    // A given --format wins and the extension is not consulted, so any file name is accepted with
    // it.
    if (!o.format) {
        if (o.output == "-") throw UsageError("--output -: writing to standard output needs --format");
        o.format = format_from_extension(o.output);
        if (!o.format) {
            throw UsageError("--output " + o.output +
                             ": cannot tell the format from the extension; use .png, .pfm, .exr, .rgba or --format");
        }
    }
    if (o.passes > kMaxPasses) {
        throw UsageError("--passes: at most " + std::to_string(kMaxPasses) +
                         ": beyond that the single-precision pixel sums drift from the exact average");
    }
    // A time budget alone runs until the budget or the bound.
    if (o.time_budget && !o.passes_given) o.passes = kMaxPasses;
}

const char* format_name(Format format) {
    switch (format) {
    case Format::png: return "png";
    case Format::pfm: return "pfm";
    case Format::rgba: return "rgba";
    case Format::exr: return "exr";
    }
    // Reached only for a value outside the enumerators; the switch has no default, so compilers
    // can warn when a new format is not handled.
    return "?";
}

}  // namespace corvane::cli
