/*
 * Sets up one CLI11 app with the subcommands `render` and `bench`, handing this object's option
 * structs to the functions that add their options; parse() then runs that app.
 */
#include "command_line.hpp"

#include <algorithm>

#include "corvane/version.hpp"

namespace corvane::cli {

CommandLine::CommandLine() : app_("Corvane: a small, fast, progressive Monte-Carlo path tracer.", "corvane") {
    app_.set_version_flag("--version", "corvane " CORVANE_VERSION);
    // Exactly one subcommand must be given, so after a successful parse, no bench means render.
    app_.require_subcommand(1);
    add_render_options(*app_.add_subcommand("render", "Render a built-in scene to a PNG, PFM or raw RGBA file"),
                       render);
    bench_command_ = app_.add_subcommand("bench", "Measure samples per second with one worker and with all");
    add_bench_options(*bench_command_, bench);
}

void CommandLine::parse(std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    app_.parse(args);
}

}  // namespace corvane::cli
