// corvane: the command-line host of the renderer.
//
// Exit status: 0 done, 1 the output could not be written, 2 bad input or
// not enough memory (nothing is written then).
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "bench_command.hpp"
#include "command_line.hpp"
#include "memory_limit.hpp"
#include "render_command.hpp"

namespace {

constexpr int kUsageError = 2;
constexpr int kRunError = 1;

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane::cli;

    CommandLine command_line;
    try {
        command_line.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return command_line.exit(e);  // --help, --version
        std::fprintf(stderr, "corvane: %s (see corvane --help)\n", e.what());
        return kUsageError;
    }
    if (command_line.wants_bench()) return run_bench(command_line.bench);

    RenderOptions& options = command_line.render;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const MemoryLimit memory = memory_limit(std::min<std::size_t>(options.threads.value_or(cores), cores));
    try {
        finish_render_options(options);
        check_memory(options, memory);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "corvane render: %s\n", e.what());
        return kUsageError;
    }
    try {
        return run_render(options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "corvane render: %s\n", out_of_memory_message(options, memory).c_str());
        return kUsageError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane render: %s\n", e.what());
        return kRunError;
    }
}
