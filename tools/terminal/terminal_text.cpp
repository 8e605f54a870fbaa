/*
 * Puts a count before its noun; only 1 takes the singular, so 0 is plural.
 */
#include "terminal/terminal_text.hpp"

namespace corvane::cli {

std::string count_of(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

}  // namespace corvane::cli
