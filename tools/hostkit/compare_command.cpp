/*
 * Measures an image against a reference and reports in three ways: measures on standard output,
 * complaints on standard error, and an exit status. run_compare makes the cheap checks of the
 * output path first, then reads both images, brings them to one size and encoding or gives up, and
 * measures. The difference image comes last and uses the largest difference just measured as the
 * top of its colour scale.
 */
#include "hostkit/compare_command.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "corvane/version.hpp"
#include "hostkit/difference_image.hpp"
#include "hostkit/exit_status.hpp"
#include "formats/image.hpp"
#include "formats/image_input.hpp"
#include "hostkit/image_metrics.hpp"
#include "image_files/output_file.hpp"
#include "image_files/output_target.hpp"
#include "image_files/image_encoders.hpp"
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

using files::check_output;
using files::encode_png;
using files::TextChunks;
using files::would_replace;
using files::write_output;

namespace {

// The line is passed as an argument, not as the format, so a percent sign in a file name prints as
// itself.
void say(const std::string& line) { std::fprintf(stderr, "corvane compare: %s\n", printable(line).c_str()); }

std::string size_text(const Image& image) {
    return std::to_string(image.width) + "x" + std::to_string(image.height);
}

// Two 8-bit images compare in 8 bits, two linear ones linearly; a linear
// image against an 8-bit one is shown first as the renderer would show it.
void in_one_encoding(Image& a, Image& b) {
    // measure takes its scale from the reference alone, so mixed encodings must not reach it.
    if (a.encoding == b.encoding) return;
    a = as_eight_bit(a);
    b = as_eight_bit(b);
}

void print_difference(const Difference& d) {
    std::printf("psnr %.2f dB\n", d.psnr_db);
    std::printf("rmse %.6g\n", d.rmse);
    std::printf("relative-mse %.6g\n", d.relative_mse);
    std::printf("mean-abs %.6g\n", d.mean_abs);
    std::printf("max-abs %.6g\n", d.max_abs);
    // The share is a fraction of the pixels: 0.25 prints as 25 %.
    std::printf("off-by-more-than-one-step %.6g %%\n", d.off_by_more_than_one_step * 100.0);
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void write_difference_image(const std::string& path, const Image& a, const Image& b, double largest) {
    const std::vector<double> differences = largest_channel_differences(a, b);
    // The ramp is stretched to this pair's largest difference, so the same red means different
    // amounts in different pictures. The description records that amount.
    const TextChunks text = {
        {"Software", "corvane " CORVANE_VERSION},
        {"Description", "largest channel difference per pixel, black 0 to red " + number_text(largest)},
    };
    write_output(path, encode_png(false_colour(differences, largest), a.width, a.height, text));
}

// A line for each bound the difference breaks.
bool within_bounds(const CompareOptions& o, const Difference& d) {
    // Both bounds are tested even when the first fails, so one run names each broken one. The
    // comparisons are negated so that a NaN measure breaks its bound instead of passing. A bound
    // that was not given is skipped.
    bool within = true;
    if (o.max_rmse && !(d.rmse <= *o.max_rmse)) {
        say("rmse " + number_text(d.rmse) + " is above --max-rmse " + number_text(*o.max_rmse));
        within = false;
    }
    if (o.min_psnr && !(d.psnr_db >= *o.min_psnr)) {
        say("psnr " + number_text(d.psnr_db) + " dB is below --min-psnr " + number_text(*o.min_psnr));
        within = false;
    }
    return within;
}

}  // namespace

int run_compare(const CompareOptions& o) {
    // Done before anything is written, since the difference image would otherwise overwrite one of
    // the files being compared.
    for (const std::string* input : {&o.image, &o.reference}) {
        if (!o.diff.empty() && would_replace(o.diff, *input)) {
            say("--diff: " + quote(o.diff) + " is the image " + quote(*input) + " compared; name another file");
            return kUsageError;
        }
    }
    if (!o.diff.empty()) {
        try {
            check_output(o.diff);  // a mistyped folder fails before the work
        } catch (const std::exception& e) {
            say(e.what());
            return kRunError;
        }
    }
    Image a;
    Image b;
    try {
        a = read_image(o.image, o.size);
        b = read_image(o.reference, o.size);
    } catch (const ImageError& e) {
        say(e.what());
        return kUsageError;
    }
    // measure and largest_channel_differences index the image by the reference's length, so
    // unequal sizes must stop here.
    if (a.width != b.width || a.height != b.height) {
        say(quote(o.image) + " is " + size_text(a) + " but " + quote(o.reference) + " is " + size_text(b));
        return kUsageError;
    }
    in_one_encoding(a, b);
    const Difference d = measure(a, b);
    print_difference(d);

    // A broken bound does not return at once: the difference image is still written, to show where
    // the images differ.
    int status = within_bounds(o, d) ? kDone : kRunError;
    if (!o.diff.empty()) {
        try {
            write_difference_image(o.diff, a, b, d.max_abs);
        } catch (const std::exception& e) {
            say(e.what());
            // A failed write turns even a comparison within its bounds into an error; the measures
            // are already printed.
            status = kRunError;
        }
    }
    return status;
}

}  // namespace corvane::cli
