// Text the tool shows on a terminal: user-supplied strings made safe to
// print (the library's rule, corvane/message_text.hpp), and counted nouns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/message_text.hpp"
#include "image_files/float_text.hpp"

namespace corvane::cli {

using corvane::printable;
using corvane::quote;

using files::shortest_text;

// "1 pass", "2 passes".
std::string count_of(std::uint64_t count, std::string_view singular, std::string_view plural);

}  // namespace corvane::cli
