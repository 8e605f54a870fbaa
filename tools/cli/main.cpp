// corvane: the command-line host of the renderer.
//
// Exit status: 0 done, 1 the output could not be written (or a compare's
// bound failed), 2 bad input or not enough memory (nothing is written then).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "hostkit/bench_command.hpp"
#include "hostkit/command_line.hpp"
#include "hostkit/compare_command.hpp"
#include "corvane/scene_file.hpp"
#include "hostkit/exit_status.hpp"
#include "hostkit/memory_limit.hpp"
#include "hostkit/render_command.hpp"
#include "hostkit/render_setup.hpp"
#include "terminal/signals.hpp"
#include "terminal/terminal_text.hpp"

namespace {

using corvane::cli::kRunError;
using corvane::cli::kUsageError;

// Standard output is buffered: a full disk or a closed reader shows only
// when it is flushed, so every command ends here and a lost write fails the
// run. A standard output closed from the start is fine when nothing was
// written to it. Returns 0 or the errno of the failure (EIO when unknown).
int close_standard_output() {
    int error = 0;
    if (std::fflush(stdout) != 0) error = errno;
    else if (std::ferror(stdout) != 0) error = EIO;
    if (std::fclose(stdout) != 0 && error == 0 && errno != EBADF) error = errno;
    return error;
}

int finish(int status, const char* program) {
    const int error = close_standard_output();
    if (error == 0) return status;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program, std::strerror(error));
    return status == 0 ? kRunError : status;
}

int usage_error(const corvane::cli::UsageError& e) {
    std::fprintf(stderr, "%s\n", corvane::cli::usage_line(e).c_str());
    return kUsageError;
}

// Standard output or a named device (/dev/tty, /dev/stdout) that is a
// terminal: every format is binary. Only character devices are opened to
// ask, never a file or a FIFO.
bool writes_to_terminal(const std::string& output) {
    if (output == "-") return isatty(STDOUT_FILENO) == 1;
    struct stat status {};
    if (stat(output.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
    const int fd = open(output.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}

int compare(const corvane::cli::CompareOptions& options) {
    try {
        return corvane::cli::run_compare(options);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "corvane compare: not enough memory to hold both images\n");
        return kUsageError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane compare: %s\n", corvane::cli::printable(e.what()).c_str());
        return kRunError;
    }
}

int run(corvane::cli::CommandLine& command_line) {
    using namespace corvane::cli;
    if (command_line.wants_bench()) return run_bench(command_line.bench);
    if (command_line.wants_compare()) return compare(command_line.compare);

    RenderOptions& options = command_line.render;
    const MemoryLimit memory = memory_limit_for(options);
    try {
        check_render_options(options, memory);
        if (writes_to_terminal(options.output)) {
            throw UsageError("refusing to write binary data to a terminal; redirect it or use -o FILE");
        }
    } catch (const UsageError& e) {
        return usage_error(UsageError(e.what(), "render"));
    }
    // Read before anything is allocated or written; a scene file's message
    // names its own place, so it goes without the pointer to --help.
    SceneInput scene;
    try {
        std::vector<std::string> warnings;
        scene = scene_of(options, memory, &warnings);
        for (const std::string& w : warnings) std::fprintf(stderr, "corvane render: warning: %s\n", printable(w).c_str());
        check_scene_memory(options, scene.scene, memory);
    } catch (const corvane::SceneFileError& e) {
        std::fprintf(stderr, "corvane render: %s\n", printable(e.what()).c_str());
        return kUsageError;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "corvane render: %s\n", printable(e.what()).c_str());
        return kUsageError;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "corvane render: %s\n",
                     corvane::scene_out_of_memory_message(render_memory_of(options)).c_str());
        return kUsageError;
    }
    try {
        return run_render(options, scene);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "corvane render: %s\n", out_of_memory_message(options, scene.scene, memory).c_str());
        return kUsageError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane render: %s\n", printable(e.what()).c_str());
        return kRunError;
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvane::cli;
    signals::install();

    CommandLine command_line;
    try {
        command_line.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Through stdio, so that a failed write keeps its reason for finish().
        std::fputs(command_line.help_or_version(e).c_str(), stdout);
        return finish(0, command_line.program().c_str());
    } catch (const UsageError& e) {
        return finish(usage_error(e), "corvane");
    }
    return finish(run(command_line), command_line.program().c_str());
}
