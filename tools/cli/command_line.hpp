// The whole command line of `corvane`: its subcommands and their options.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "options.hpp"

namespace corvane::cli {

class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Throw CLI::ParseError; its exit code is 0 for --help and --version.
    void parse(int argc, char** argv) { app_.parse(argc, argv); }
    void parse(std::vector<std::string> args);  // without the program name

    bool wants_bench() const { return bench_command_->parsed(); }

    // Prints help or version for a ParseError whose exit code is 0.
    int exit(const CLI::ParseError& e) const { return app_.exit(e); }

    RenderOptions render;
    BenchOptions bench;

private:
    CLI::App app_;
    CLI::App* bench_command_ = nullptr;
};

}  // namespace corvane::cli
