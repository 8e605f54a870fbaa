// The whole command line of `corvane`: its subcommands and their options.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "hostkit/options.hpp"

namespace corvane::cli {

class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Throw UsageError for a command line that cannot run, naming the
    // command it was for, and CLI::ParseError only for --help and --version
    // (pass it to exit()).
    void parse(int argc, char** argv);
    void parse(std::vector<std::string> args);  // without the program name

    bool wants_bench() const { return bench_command_->parsed(); }
    bool wants_compare() const { return compare_command_->parsed(); }

    // The help or version text a ParseError of exit code 0 asks for.
    std::string help_or_version(const CLI::ParseError& e) const;

    RenderOptions render;
    BenchOptions bench;
    CompareOptions compare;

    // "corvane render", "corvane bench", "corvane compare", or "corvane" before a command.
    std::string program() const;

private:
    std::string current_command() const;
    void refuse_leftovers() const;

    CLI::App app_;
    CLI::App* render_command_ = nullptr;
    CLI::App* bench_command_ = nullptr;
    CLI::App* compare_command_ = nullptr;
};

// The tool ("corvane", "corvane-mpi") followed by the command, if any.
std::string program_name(const std::string& command, const std::string& tool = "corvane");

// The one line a usage error shows, pointing to the failed command's help:
// "corvane render: --width: 'abc' is not a whole number; see 'corvane render --help'".
std::string usage_line(const UsageError& error, const std::string& tool = "corvane");

}  // namespace corvane::cli
