/*
 * Turns an argument list into filled options for one command, or into a single UsageError naming
 * that command. The constructor registers the subcommands and hands each its public option member.
 * parse then runs CLI11, rewords its exceptions and lets refuse_leftovers judge the words CLI11
 * set aside. Which command was meant is read from CLI11's parsed state, so the queries mean
 * something only after parse.
 */
#include "hostkit/command_line.hpp"

#include <algorithm>
#include <sstream>

#include "terminal/terminal_text.hpp"

#include "corvane/version.hpp"

namespace corvane::cli {

namespace {

constexpr const char* kCommands = "commands: render, bench, compare";

constexpr const char* kCompareNotes =
    "Prints one line per measure: psnr, rmse, relative-mse, mean-abs, max-abs, off-by-more-than-one-step.\n"
    "Two 8-bit images (PNG, raw) are compared in their 8-bit values, two float images (PFM, OpenEXR)\n"
    "in their linear values; a float image compared with an 8-bit one is first converted to 8 bits\n"
    "as the renderer converts its frame (clamp, gamma 1/2.2, round). Alpha is ignored. Differences\n"
    "are in full-scale units (an 8-bit value over 255), so PSNR is 10 log10(1 / MSE) and identical\n"
    "images have a PSNR of inf. relative-mse is the mean of (A - B)^2 / (B^2 + 0.01), B the reference.\n"
    "The difference image shows the largest channel difference of each pixel, black (none) through\n"
    "blue, green and yellow to red (max-abs).\n"
    "Exit status: 0 done, 1 a bound failed or the difference image could not be written, 2 bad input.";

// A lone "-" has size 1 and counts as an ordinary word, while "-5" counts as an option.
bool looks_like_option(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// CLI11's own texts for what it refuses before the options see a value.
std::string describe(const CLI::ParseError& e) {
    const std::string text = e.what();
    // CLI11 gives both cases one exception type, so the wording tells them apart. "--width: 1
    // required INT missing" is cut at the colon and becomes "--width: needs a value". The override
    // text names the flag without dashes, so they are put back.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        if (text.find(" missing") != std::string::npos) return text.substr(0, text.find(':')) + ": needs a value";
        const auto given = text.find(" was given a disallowed flag override");
        if (given != std::string::npos) return "--" + text.substr(0, given) + ": takes no value";
    }
    return text;
}

}  // namespace

CommandLine::CommandLine() : app_("Corvane: a small, fast, progressive Monte-Carlo path tracer.", "corvane") {
    app_.set_version_flag("--version", "corvane " CORVANE_VERSION);
    // Leftover arguments are kept, not thrown, so that they get this tool's
    // messages; a repeated option takes its last value, as is usual.
    app_.allow_extras();
    // Zero commands are let through here so that refuse_leftovers can report a missing one in this
    // tool's words.
    app_.require_subcommand(0, 1);
    // A CLI11 subcommand copies these settings when it is created, so this line and allow_extras
    // must stay above the first add_subcommand.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    render_command_ = app_.add_subcommand("render", "Render a built-in scene or a scene file to a PNG, PFM, OpenEXR or raw RGBA file");
    add_render_options(*render_command_, render);
    bench_command_ = app_.add_subcommand("bench", "Measure samples per second with one worker and with all");
    add_bench_options(*bench_command_, bench);
    compare_command_ = app_.add_subcommand("compare", "Compare an image with a reference: PSNR and other differences");
    add_compare_options(*compare_command_, compare);
    compare_command_->footer(kCompareNotes);
    app_.footer(std::string("Commands have options of their own: corvane render --help, corvane bench --help, "
                            "corvane compare --help."));
}

// With argc 0 there is no program name to skip; the min then gives an empty range instead of one
// starting past its end.
void CommandLine::parse(int argc, char** argv) { parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc)); }

void CommandLine::parse(std::vector<std::string> args) {
    std::reverse(args.begin(), args.end());  // CLI11 takes them last first
    try {
        app_.parse(args);
    } catch (const CLI::ParseError& e) {
        // Exit code 0 marks a request for text, not an error, so it goes on unchanged for
        // help_or_version to print.
        if (e.get_exit_code() == 0) throw;  // --help, --version
        throw UsageError(describe(e), current_command());
    } catch (const UsageError& e) {
        throw UsageError(e.what(), current_command());
    }
    // Stands outside the try, so its errors keep the command they were thrown with.
    refuse_leftovers();
}

std::string CommandLine::help_or_version(const CLI::ParseError& e) const {
    std::ostringstream text;
    // CLI11 picks one of two streams by the kind of exception; giving it the same one twice
    // catches the text either way.
    app_.exit(e, text, text);
    return text.str();
}

// At most one subcommand can be parsed, so the order of the tests does not matter. Empty means
// none was.
std::string CommandLine::current_command() const {
    if (render_command_->parsed()) return render_command_->get_name();
    if (bench_command_->parsed()) return bench_command_->get_name();
    if (compare_command_->parsed()) return compare_command_->get_name();
    return "";
}

void CommandLine::refuse_leftovers() const {
    // remaining() does not descend into subcommands, so these are the top level's own leftovers,
    // and the loop below asks each command for its own. Just the first leftover is reported.
    const std::vector<std::string> top = app_.remaining();
    if (!top.empty()) {
        const std::string& first = top.front();
        if (looks_like_option(first)) throw UsageError("unknown option " + quote(first));
        if (first == "render" || first == "bench" || first == "compare") throw UsageError("one command at a time, not also " + quote(first));
        throw UsageError("unknown command " + quote(first) + " (" + kCommands + ")");
    }
    for (const CLI::App* command : {render_command_, bench_command_, compare_command_}) {
        const std::vector<std::string> left = command->remaining();
        if (left.empty()) continue;
        const std::string& first = left.front();
        throw UsageError((looks_like_option(first) ? "unknown option " : "unexpected argument ") + quote(first),
                         command->get_name());
    }
    // Tested after the leftovers, so that "corvane redner" is called an unknown command rather
    // than a missing one.
    if (current_command().empty()) throw UsageError(std::string("no command given (") + kCommands + ")");
    // Checks on compare's options as a whole wait until its command line is known to be complete;
    // render's are made in check_render_options.
    if (compare_command_->parsed()) finish_compare_options(compare);
}

std::string CommandLine::program() const { return program_name(current_command()); }

std::string program_name(const std::string& command, const std::string& tool) {
    return command.empty() ? tool : tool + " " + command;
}

std::string usage_line(const UsageError& error, const std::string& tool) {
    // Without a command the line points to the general help: "see 'corvane --help'".
    const std::string program = program_name(error.command, tool);
    // Whole-line escaping as well: CLI11's own texts quote nothing.
    return printable(program + ": " + error.what() + "; see '" + program + " --help'");
}

}  // namespace corvane::cli
