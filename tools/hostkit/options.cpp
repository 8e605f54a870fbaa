/*
 * Turns the command-line text of render, bench and compare into option structs and refuses what
 * cannot be used with a UsageError. Work happens in two stages. The add_ functions register
 * callbacks that hold a reference to the caller's struct, and while the command line is parsed
 * each callback reads one value through the small parsers at the top and stores it. After the
 * parse, the finish_ functions judge what depends on several options at once, since those may come
 * in any order, and for a render they fill in the output path, the format and the pass count. The
 * structs must therefore outlive the parse, and a render's format may only be dereferenced once
 * finish_render_options has returned.
 */
#include "hostkit/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <span>
#include <string_view>
#include <map>
#include <system_error>

#include "corvane/api.hpp"
#include "corvane/camera.hpp"
#include "corvane/film.hpp"
#include "corvane/scene.hpp"
#include "hostkit/pass_loop.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

using files::format_from_extension;

namespace {

// 1048576, the bound on each side for both render sizes and --size of compare. Two such sides
// multiply to 2^40 pixels, so anything computed from both needs 64 bits.
constexpr std::uint32_t kMaxImageSide = 1u << 20;
// Even at these limits a bench run asks for 8192 * 8192 * 100000 pixel samples, about 6.7e12,
// which does not fit in 32 bits.
constexpr std::uint32_t kMaxBenchSide = 8192;
constexpr std::uint32_t kMaxBenchPasses = 100000;

// Decimal digits only: no base prefix, spaces, fraction or suffix, so "010"
// is ten and " 5" and "5 " are refused alike. A minus sign is read so that
// "-4" is called out of range rather than not a number.
std::uint32_t whole_number(const char* option, const std::string& text, std::uint32_t min, std::uint32_t max) {
    const bool negative = !text.empty() && text[0] == '-';
    // Skips the sign, so a lone "-" leaves no digits and is refused together with the empty text.
    const std::size_t first = negative ? 1 : 0;
    if (text.size() == first) throw UsageError(std::string(option) + ": " + quote(text) + " is not a whole number");
    // Held in 64 bits and capped at UINT64_MAX / 100, about 1.8e17: ten times that plus a digit
    // still fits, so the next step cannot wrap round to a small, acceptable number. The loop goes
    // on after the cap, so a stray letter late in a long text is still reported as not a whole
    // number.
    std::uint64_t value = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            throw UsageError(std::string(option) + ": " + quote(text) + " is not a whole number");
        }
        // Saturates far above any limit, so a long number stays out of range.
        value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(text[i] - '0'), UINT64_MAX / 100);
    }
    // The sign was dropped from `value`, so "-4" arrives here as 4 and would pass without the
    // first test. "-0" is plain zero: accepted where `min` is 0, as for --seed, and out of range
    // where it is 1.
    if ((negative && value != 0) || value < min || value > max) {
        throw UsageError(std::string(option) + ": " + quote(text) + " is out of range (" + std::to_string(min) +
                         " to " + std::to_string(max) + ")");
    }
    // Loses nothing, because `max` is itself a 32-bit number and larger values have been refused.
    return static_cast<std::uint32_t>(value);
}

// The whole text as a decimal number, in the C locale's notation whatever
// the user's locale; nullopt when it is not one.
template <class Real>
std::optional<Real> real_number(const std::string& text, bool& out_of_range) {
    // std::from_chars takes no leading space or plus sign, but it does read "inf" and "nan" as
    // numbers. Callers that need a finite value must test for that themselves.
    Real value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Set only when the whole text has the form of a number that the type cannot hold: as a float,
    // "1e99" sets it, while "1e99x" is merely not a number. Both return nullopt, so this flag is
    // the one way to tell them apart.
    out_of_range = error == std::errc::result_out_of_range && stop == end;
    // `stop` is where parsing ended, so "1.5x" reads 1.5 without error and is refused here for the
    // leftover "x".
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Radians, or degrees with "deg" after the number ("30deg").
float angle(const char* option, const std::string& text) {
    // The length test keeps a bare "deg" from becoming an empty number of degrees; it goes on as
    // it stands and is refused. "30deg" passes "30" to the parser, while "30 deg" passes "30 ",
    // which fails on the space.
    const bool degrees = text.size() > 3 && text.ends_with("deg");
    const std::string number = degrees ? text.substr(0, text.size() - 3) : text;
    bool out_of_range = false;
    const std::optional<float> value = real_number<float>(number, out_of_range);
    const std::string unit = degrees ? "degrees" : "radians";
    // Has to come before the test of `value`, which is empty in this case too; otherwise "1e99"
    // would be called not a number.
    if (out_of_range) throw UsageError(std::string(option) + ": " + quote(text) + " is out of range for an angle");
    if (!value) throw UsageError(std::string(option) + ": " + quote(text) + " is not a number of radians or degrees (30deg)");
    const float radians = degrees ? radians_of(*value) : static_cast<float>(*value);
    // Catches "inf" and "nan", which parse without error, and a conversion whose result is not
    // finite.
    if (!std::isfinite(radians)) {
        throw UsageError(std::string(option) + ": " + quote(text) + " is not a finite number of " + unit);
    }
    return radians;
}

// A positive finite number of `unit`.
double positive(const char* option, const std::string& text, const char* unit) {
    bool out_of_range = false;
    const std::optional<double> value = real_number<double>(text, out_of_range);
    // Written as !(x > 0) so that NaN, for which every comparison is false, is refused as well. A
    // number too large for a double comes back as nullopt and gets the same message.
    if (!value || !(*value > 0.0) || !std::isfinite(*value)) {
        throw UsageError(std::string(option) + ": " + quote(text) + " is not a positive number of " + unit);
    }
    return *value;
}

double seconds(const char* option, const std::string& text) { return positive(option, text, "seconds"); }

double decibels(const char* option, const std::string& text) { return positive(option, text, "decibels"); }

// One of `names`, else a message listing them.
std::string one_of(const char* option, const char* what, const std::string& text,
                   std::span<const std::string_view> names) {
    // Built up while searching and used only when nothing matches. `what` gets an "s" for the
    // list, so a wrong --format ends in "(formats: png, pfm, exr, rgba)".
    std::string list;
    for (const std::string_view name : names) {
        if (text == name) return text;
        list += list.empty() ? "" : ", ";
        list += name;
    }
    throw UsageError(std::string(option) + ": unknown " + what + " " + quote(text) + " (" + what + "s: " + list + ")");
}

// A path that can only name a folder, whatever is on disk.
bool names_a_folder(const std::string& path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is taken
    // as the last part. "out/" leaves an empty last part and counts as a folder. So does an empty
    // text, which is why callers refuse that first with a message of its own.
    const std::string last = path.substr(path.find_last_of('/') + 1);
    return last.empty() || last == "." || last == "..";
}

// "WxH", each side a whole number as --width and --height take it.
ImageSize image_size(const char* option, const std::string& text) {
    // Splits at the first 'x' only; in "640x480x2" the second part is "480x2", which whole_number
    // refuses.
    const auto x = text.find('x');
    if (x == std::string::npos) throw UsageError(std::string(option) + ": " + quote(text) + " is not WIDTHxHEIGHT");
    // Braced initialisers are evaluated from left to right, so when both sides are wrong it is the
    // width that gets reported.
    return {whole_number(option, text.substr(0, x), 1, kMaxImageSide),
            whole_number(option, text.substr(x + 1), 1, kMaxImageSide)};
}

// A finite number, as the float nearest its text; nullopt when it is not one.
std::optional<float> finite_float_of(const std::string& text) {
    bool out_of_range = false;
    const std::optional<float> value = real_number<float>(text, out_of_range);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// `what` completes the sentence "... is not", so it has to be a phrase with its article, such as
// "a finite number of degrees".
float finite_float(const char* option, const std::string& text, const char* what = "a finite number") {
    const std::optional<float> value = finite_float_of(text);
    if (!value) throw UsageError(std::string(option) + ": " + quote(text) + " is not " + what);
    return *value;
}

// "A,B,C": three finite numbers; nullopt when the text is not that, and
// `non_finite` set when it is three numbers of which one is not finite.
std::optional<Vec3> three_numbers(const std::string& text, bool& non_finite) {
    // For "0,1.5,-2" the commas are at 1 and 5, so the middle piece starts at 2 and is 5 - 1 - 1 =
    // 3 characters long: "1.5".
    const auto first = text.find(',');
    const auto second = first == std::string::npos ? first : text.find(',', first + 1);
    non_finite = false;
    // Fewer than two commas or more than two is the wrong shape, and `non_finite` stays false so
    // that the caller explains the form instead of blaming a number.
    if (second == std::string::npos || text.find(',', second + 1) != std::string::npos) return std::nullopt;
    const std::optional<float> a = finite_float_of(text.substr(0, first));
    const std::optional<float> b = finite_float_of(text.substr(first + 1, second - first - 1));
    const std::optional<float> c = finite_float_of(text.substr(second + 1));
    // The shape is right by now, so the failure lies in one of the pieces. That covers "1,inf,3",
    // but also an empty piece or a word, as in "1,a,3".
    non_finite = !a || !b || !c;
    if (non_finite) return std::nullopt;
    return v3(*a, *b, *c);
}

// "X,Y,Z": three finite numbers.
Vec3 point(const char* option, const std::string& text) {
    bool non_finite = false;
    if (const std::optional<Vec3> p = three_numbers(text, non_finite)) return *p;
    throw UsageError(std::string(option) + ": " + quote(text) +
                     (non_finite ? " is not X,Y,Z: each must be a finite number"
                                 : " is not X,Y,Z (three numbers, such as 0,1.5,-2)"));
}

// Unlike positive(), lets zero and negative numbers through; a caller with a narrower range tests
// it on the result.
double finite_number(const char* option, const std::string& text) {
    bool out_of_range = false;
    const std::optional<double> value = real_number<double>(text, out_of_range);
    if (!value || !std::isfinite(*value)) {
        throw UsageError(std::string(option) + ": " + quote(text) + " is not a finite number");
    }
    return *value;
}

// `which` is the positional's name, A or B. Refusing an empty name here lets
// finish_compare_options read an empty member as an image that was not given.
std::string image_path(const char* which, const std::string& text) {
    if (text.empty()) throw UsageError(std::string("the file name of ") + which + " is empty");
    return text;
}

// Standard output carries the numbers, so the image needs a file of its own.
std::string diff_path(const std::string& text) {
    if (text.empty()) throw UsageError("--diff: the file name is empty");
    if (text == "-") throw UsageError("--diff: standard output carries the numbers; name a .png file");
    // A trailing slash, "." or ".." is judged from the text alone, without looking at the disk.
    if (names_a_folder(text) || format_from_extension(text) != Format::png) {
        throw UsageError("--diff: " + quote(text) + " is no .png file name");
    }
    return text;
}

// Stops of exposure within what a Display holds.
float exposure(const char* option, const std::string& text) {
    bool out_of_range = false;
    const std::optional<float> value = real_number<float>(text, out_of_range);
    if (!value || !std::isfinite(*value)) {
        throw UsageError(std::string(option) + ": " + quote(text) + " is not a number of stops (EV)");
    }
    // The limits themselves are accepted. A number too large even for a float never gets this far
    // and is reported as not a number of stops.
    if (std::fabs(*value) > kMaxExposure) {
        throw UsageError(std::string(option) + ": " + quote(text) + " is out of range (" +
                         shortest_text(-kMaxExposure) + " to " + shortest_text(kMaxExposure) + " stops)");
    }
    return *value;
}

// sky, black, or a colour R,G,B.
void read_background(const std::string& text, LightingChanges& c) {
    if (text == "sky" || text == "black") {
        c.background = text == "sky" ? BackgroundChoice::sky : BackgroundChoice::black;
        return;
    }
    // Required by three_numbers but not read afterwards, since one message covers both ways to
    // fail.
    bool non_finite = false;
    const std::optional<Vec3> colour = three_numbers(text, non_finite);
    if (!colour) {
        throw UsageError("--background: " + quote(text) + " is not sky, black or a colour R,G,B (such as 0.2,0.2,0.25)");
    }
    // Reached only once all three components have parsed, so the choice and its colour are set
    // together. The components are checked here for being finite, not for a range.
    c.background = BackgroundChoice::colour;
    c.background_colour = *colour;
}

// Registers an option that CLI11 hands over as raw text, so the parsers above decide what counts
// as a number and word the refusal. `set` runs only if the option is given; otherwise the member
// keeps the value it had. It is moved into the option and runs later, during the parse, so
// whatever it captures by reference must still exist then. `names` may list aliases separated by
// commas, and a name without dashes makes a positional argument. The returned option lets the
// caller add default_str or needs.
template <class Set>
CLI::Option* add_value(CLI::App& command, const char* names, const std::string& help, const char* type, Set set) {
    return command.add_option_function<std::string>(names, std::move(set), help)->type_name(type);
}

void add_lighting_options(CLI::App& command, LightingChanges& c) {
    add_value(command, "--env", "Light the scene with this environment map (.hdr, .exr), in place of its background",
              "FILE", [&c](const std::string& t) {
                  if (t.empty()) throw UsageError("--env: the file name is empty");
                  c.environment = t;
              });
    add_value(command, "--env-intensity", "A factor on the environment map's light (default: 1, or the scene's own)",
              "X", [&c](const std::string& t) {
                  c.environment_intensity = finite_float("--env-intensity", t, "a finite number");
              });
    add_value(command, "--env-rotation", "Turn the environment map by DEG degrees about the vertical", "DEG",
              [&c](const std::string& t) {
                  c.environment_rotation = finite_float("--env-rotation", t, "a finite number of degrees");
              });
    add_value(command, "--background", "What the scene shows behind it: sky, black or a colour R,G,B", "sky|black|R,G,B",
              [&c](const std::string& t) { read_background(t, c); });
    // A flag is bound straight to its member and needs no parser. disable_flag_override makes
    // CLI11 refuse "--ground=false", so a flag can only switch things on.
    command.add_flag("--ground", c.ground, "Stand the scene on a large grey floor at its lowest point")
        ->disable_flag_override();
}

// The camera's options; their ranges are apply_camera_changes's to check.
void add_camera_options(CLI::App& command, CameraChanges& c) {
    // Only finiteness is tested while parsing: "200" is stored here, and judging it is left to the
    // camera checks made once all camera options are known.
    add_value(command, "--fov", "Vertical field of view in degrees, above 0 and below 180 (default: the scene's)",
              "DEG", [&c](const std::string& t) { c.fov = finite_float("--fov", t); });
    add_value(command, "--distance", "Distance from the eye to the point it looks at, moving the eye along that line "
              "(default: the scene's, or what frames a model)", "D",
              [&c](const std::string& t) { c.distance = finite_float("--distance", t); });
    add_value(command, "--look-at", "The point the camera looks at; the eye keeps its place unless --position is given",
              "X,Y,Z", [&c](const std::string& t) { c.look_at = point("--look-at", t); });
    add_value(command, "--position", "Where the eye stands; --yaw and --pitch then turn from that view", "X,Y,Z",
              [&c](const std::string& t) { c.position = point("--position", t); });
    add_value(command, "--up", "Which way is up in the picture (default: the scene's, usually 0,1,0)", "X,Y,Z",
              [&c](const std::string& t) { c.up = point("--up", t); });
    add_value(command, "--aperture", "Lens diameter, 0 for a pinhole; a lens on a pinhole view focuses at the look-at point",
              "D", [&c](const std::string& t) { c.aperture = finite_float("--aperture", t); });
    add_value(command, "--focus-distance", "How far in front of the eye things are sharp (default: the scene's)", "D",
              [&c](const std::string& t) { c.focus_distance = finite_float("--focus-distance", t); });
}

}  // namespace

// Registers the render options in the order the help shows them. default_str sets only the text
// shown in the help and does not run the callback, so the value in force is whatever the member
// already holds. That text is read from `o` now, so `o` must hold its defaults when this is
// called.
void add_render_options(CLI::App& command, RenderOptions& o) {
    const std::string scene_help = "cornell, sky, a scene file (" + std::string(kSceneFileExtension) + ") or a model (" +
                                   model_extensions_text() + ")";
    add_value(command, "--scene", scene_help, "NAME|FILE", [&o](const std::string& t) {
        // scene_name_problem answers with the reason for a refusal, and an empty answer means the
        // name is accepted.
        if (const std::string problem = scene_name_problem(t); !problem.empty()) throw UsageError("--scene: " + problem);
        o.scene = t;
    })
        ->default_str(o.scene);
    add_value(command, "--width", "Image width in pixels", "W",
              [&o](const std::string& t) { o.width = whole_number("--width", t, 1, kMaxImageSide); })
        ->default_str(std::to_string(o.width));
    add_value(command, "--height", "Image height in pixels", "H",
              [&o](const std::string& t) { o.height = whole_number("--height", t, 1, kMaxImageSide); })
        ->default_str(std::to_string(o.height));
    add_value(command, "--passes,--spp", "Passes, each one sample per pixel", "N", [&o](const std::string& t) {
        // Any 32-bit count passes here; the lower bound kMaxPasses is applied in
        // finish_render_options, which can explain it. `passes_given` is needed because "--passes
        // 128" and no option at all both leave 128, yet only the first is a bound the user chose
        // beside --time or --noise-target.
        o.passes = whole_number("--passes", t, 1, UINT32_MAX);
        o.passes_given = true;
    })->default_str(std::to_string(o.passes));
    add_value(command, "--yaw", "Camera yaw in radians, or in degrees as 30deg (default: the scene's start view)",
              "ANGLE", [&o](const std::string& t) { o.yaw = angle("--yaw", t); });
    add_value(command, "--pitch", "Camera pitch in radians, or in degrees as -5deg (default: the scene's start view)",
              "ANGLE", [&o](const std::string& t) { o.pitch = angle("--pitch", t); });
    add_camera_options(command, o.camera);
    add_value(command, "--seed",
              "Another seed, another image of the same view with independent noise (0: the usual image)", "N",
              [&o](const std::string& t) { o.seed = whole_number("--seed", t, 0, UINT32_MAX); })
        ->default_str("0");
    add_value(command, "--threads", "At most this many workers, and never more than the cores (default: all cores)",
              "N", [&o](const std::string& t) { o.threads = whole_number("--threads", t, 1, UINT32_MAX); });
    // Built from kMaxPasses, so the help follows the constant when it changes.
    const std::string time_help = "Stop after the pass during which SECONDS ran out (at least one pass); "
                                  "without --passes, until then or " + std::to_string(kMaxPasses) + " passes";
    add_value(command, "--time", time_help.c_str(), "SECONDS",
              [&o](const std::string& t) { o.time_budget = seconds("--time", t); });
    const std::string tile = std::to_string(kNoiseTile) + "x" + std::to_string(kNoiseTile);
    const std::string noise_help = "Stop after the first pass whose estimated PSNR against the converged image, in the "
                                   "worst " + tile + " tile that shows a surface, reaches DB (--passes and --time stay "
                                   "upper bounds); without --passes, until then or " + std::to_string(kMaxPasses) +
                                   " passes";
    add_value(command, "--noise-target", noise_help.c_str(), "DB",
              [&o](const std::string& t) { o.noise_target = decibels("--noise-target", t); });
    add_value(command, "-o,--output", "Output file, its format from its extension (.png, .pfm, .exr, .rgba), or - for standard output (default: <scene>.png)", "FILE",
              [&o](const std::string& t) {
                  // Stored without a check, because whether a name will do depends on --scene and
                  // --format, which may come later on the command line.
                  o.output = t;
                  o.output_given = true;
              });
    add_value(command, "--format", "png, pfm, exr or rgba (default: from the output's extension)", "NAME",
              [&o](const std::string& t) {
                  static constexpr std::string_view kFormats[] = {"png", "pfm", "exr", "rgba"};
                  const std::string name = one_of("--format", "format", t, kFormats);
                  // one_of returns only names from kFormats, so the last branch can only be rgba.
                  // A name added to that list without a branch here would silently be written as
                  // raw RGBA.
                  o.format = name == "png"   ? Format::png
                             : name == "pfm" ? Format::pfm
                             : name == "exr" ? Format::exr
                                             : Format::rgba;
              });
    command.add_flag("--aovs", o.aovs,
                     "OpenEXR only: also write the albedo, normal, depth and variance layers")
        ->disable_flag_override();
    command.add_flag("--denoise", o.denoise, "Write the denoised image instead of the plain one")
        ->disable_flag_override();
    add_value(command, "--exposure", "PNG and raw RGBA: scale by 2^EV before the view (1 doubles); PFM and OpenEXR stay linear",
              "EV", [&o](const std::string& t) { o.display.exposure = exposure("--exposure", t); })
        ->default_str("0");
    add_value(command, "--view",
              "PNG and raw RGBA: standard (clips at white) or filmic (rolls highlights off); PFM and OpenEXR stay linear",
              "NAME", [&o](const std::string& t) {
                  static constexpr std::string_view kViews[] = {"standard", "filmic"};
                  // Anything but "filmic" becomes standard, which is exact only while the list
                  // holds these two names.
                  o.display.view = one_of("--view", "view", t, kViews) == "filmic" ? ViewTransform::filmic
                                                                                  : ViewTransform::standard;
              })
        ->default_str("standard");
    command.add_flag("-q,--quiet", o.quiet, "No progress bar and no summary")->disable_flag_override();

    // Resumable renders.
    CLI::Option* checkpoint = add_value(
        command, "--checkpoint",
        "Save the render's state to FILE now and then, and when it ends or is interrupted; "
        "resume from FILE when it exists",
        "FILE", [&o](const std::string& t) {
            // An empty path is how RenderOptions says that there is no checkpoint, so accepting
            // one here would render without saving any state although the user asked for it.
            if (t.empty()) throw UsageError("--checkpoint: the file name is empty");
            o.checkpoint = t;
        });
    // needs() makes CLI11 refuse --checkpoint-every without --checkpoint, where it would have no
    // effect. The cast to int shows the default as "60" instead of "60.000000".
    add_value(command, "--checkpoint-every", "Seconds between checkpoints", "SECONDS",
              [&o](const std::string& t) { o.checkpoint_every = seconds("--checkpoint-every", t); })
        ->default_str(std::to_string(static_cast<int>(o.checkpoint_every)))
        ->needs(checkpoint);

    add_lighting_options(command, o.lighting);
}

// Bench values are judged one by one as they are parsed, with tighter bounds than a render's, and
// no option here depends on another.
void add_bench_options(CLI::App& command, BenchOptions& o) {
    add_value(command, "--width", "Image width", "W",
              [&o](const std::string& t) { o.width = whole_number("--width", t, 1, kMaxBenchSide); })
        ->default_str(std::to_string(o.width));
    add_value(command, "--height", "Image height", "H",
              [&o](const std::string& t) { o.height = whole_number("--height", t, 1, kMaxBenchSide); })
        ->default_str(std::to_string(o.height));
    add_value(command, "--passes", "Timed passes per run", "N",
              [&o](const std::string& t) { o.passes = whole_number("--passes", t, 1, kMaxBenchPasses); })
        ->default_str(std::to_string(o.passes));
}

// A and B have no dashes, so they are positionals, filled in the order they are registered here.
// They are not marked as required for CLI11; finish_compare_options reports a missing one in the
// tool's own words.
void add_compare_options(CLI::App& command, CompareOptions& o) {
    add_value(command, "A", "The image under test (.png, .pfm, .exr, or raw RGBA with --size)", "",
              [&o](const std::string& t) { o.image = image_path("A", t); });
    add_value(command, "B", "The reference, in the same size", "",
              [&o](const std::string& t) { o.reference = image_path("B", t); });
    add_value(command, "--size", "Width and height of raw 8-bit RGBA files (any extension but .png, .pfm, .exr)",
              "WxH", [&o](const std::string& t) { o.size = image_size("--size", t); });
    add_value(command, "--diff", "Write a false-colour image of |A - B| to FILE.png", "FILE.png",
              [&o](const std::string& t) { o.diff = diff_path(t); });
    add_value(command, "--max-rmse", "Exit 1 when the root-mean-square difference is above X (0 to 1 is full scale)",
              "X", [&o](const std::string& t) {
                  o.max_rmse = finite_number("--max-rmse", t);
                  // finite_number lets negative values through because --min-psnr shares it. A
                  // root-mean-square is never below zero, so a negative limit could not be met,
                  // while a PSNR does go below zero once the error exceeds full scale.
                  if (*o.max_rmse < 0.0) throw UsageError("--max-rmse: " + quote(t) + " is negative");
              });
    add_value(command, "--min-psnr", "Exit 1 when the PSNR is below DB decibels", "DB",
              [&o](const std::string& t) { o.min_psnr = finite_number("--min-psnr", t); });
}

void finish_compare_options(const CompareOptions& o) {
    // Naming only A leaves `reference` empty and ends here too. The second argument sets the
    // error's `command`, so that compare's help is the one that applies.
    if (o.image.empty() || o.reference.empty()) throw UsageError("needs two images: corvane compare A B", "compare");
}

// Settles the options in place, and the order matters: the output path comes first, the format is
// derived from it, and the --aovs check reads that format. The pass count comes last, so that its
// bound is tested on the number the user gave and not on the one put in its place.
void finish_render_options(RenderOptions& o) {
    if (o.output_given && o.output.empty()) throw UsageError("--output: the file name is empty");
    if (!o.output_given) o.output = default_output(o.scene);
    // Selects the overload of is_directory that does not throw. A path that does not exist or
    // cannot be examined then simply counts as no folder.
    std::error_code ignored;
    // Two tests, because each misses a case: "out/" means a folder even when nothing is on disk,
    // and "out" is one only if the disk says so. "-" is left out because it stands for standard
    // output.
    if (o.output != "-" && (names_a_folder(o.output) || std::filesystem::is_directory(o.output, ignored))) {
        // back() needs a text that is not empty, which holds here: an empty -o was refused above,
        // and default_output always ends in ".png". For "out" the suggestion becomes
        // "out/cornell.png" with the default scene.
        const std::string folder = o.output.back() == '/' ? o.output : o.output + "/";
        throw UsageError("--output: " + quote(o.output) + " is a folder; name a file in it, such as " +
                         quote(folder + default_output(o.scene)));
    }
    // A given --format wins over the extension, so "-o a.dat --format exr" is fine. After this
    // block `o.format` holds a value on every path that goes on, and the --aovs message below
    // relies on that to dereference it.
    if (!o.format) {
        if (o.output == "-") throw UsageError("--output: '-' (standard output) needs --format png, pfm, exr or rgba");
        o.format = format_from_extension(o.output);
        if (!o.format) {
            throw UsageError("--output: cannot tell the format of " + quote(o.output) +
                             " from its extension; use .png, .pfm, .exr, .rgba or --format");
        }
    }
    if (o.checkpoint == "-") throw UsageError("--checkpoint: '-' (standard output) cannot hold the state; name a file");
    // Image and state would otherwise be written over each other in the same file.
    if (!o.checkpoint.empty() && o.checkpoint == o.output) {
        throw UsageError("--checkpoint: " + quote(o.checkpoint) + " is the output too; name another file");
    }
    if (o.passes > kMaxPasses) {
        throw UsageError("--passes: at most " + std::to_string(kMaxPasses) +
                         ": beyond that the single-precision pixel sums drift from the exact average");
    }
    if (o.aovs && o.format != Format::exr) {
        throw UsageError(std::string("--aovs: only OpenEXR files hold the feature layers, not ") +
                         format_name(*o.format) + "; write a .exr file or add --format exr");
    }
    try {
        // Reports a bad value as std::invalid_argument, which is not a UsageError; it is rethrown
        // as one so that the caller has a single type to handle for wrong input.
        check_camera_changes(o.camera);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    // A time budget or a noise target alone runs until it or the bound.
    o.passes = passes_to_stop_at(o.passes_given ? std::optional(o.passes) : std::nullopt, o.time_budget,
                                 o.noise_target, o.passes);
}

// Carries over the camera and lighting options only; yaw and pitch are not part of the result and
// have to be taken from the options.
SceneChanges scene_changes_of(const RenderOptions& o) {
    SceneChanges changes;
    changes.camera = o.camera;
    changes.lighting = o.lighting;
    return changes;
}

std::string default_output(const std::string& scene) {
    // A built-in name is used as it is: "cornell" gives "cornell.png".
    if (!is_scene_file(scene)) return scene + ".png";
    // stem() drops the folder and the last extension, so the image of a scene in another folder is
    // named for the current one, and "a.b.c" gives "a.b.png". A path ending in a slash has no stem
    // and falls back to "scene.png".
    const std::string stem = std::filesystem::path(scene).stem().string();
    return (stem.empty() ? "scene" : stem) + ".png";
}

const char* format_name(Format format) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a format is added. The names match the words --format accepts and should stay in
    // step with them.
    switch (format) {
    case Format::png: return "png";
    case Format::pfm: return "pfm";
    case Format::rgba: return "rgba";
    case Format::exr: return "exr";
    }
    // Reached only by a value outside the cases above. Every result is a string literal, so
    // callers may keep the pointer.
    return "?";
}

}  // namespace corvane::cli
