// Text the tool shows on a terminal: user-supplied strings made safe to
// print (the library's rule, corvane/message_text.hpp), and counted nouns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "corvane/message_text.hpp"

namespace corvane::cli {

using corvane::printable;
using corvane::quote;

// The shortest decimal text that reads back as the same float: "0.3", not
// "0.300000012". The one form of an angle or a float in files and messages.
std::string shortest_text(float value);

// "1 pass", "2 passes".
std::string count_of(std::uint64_t count, std::string_view singular, std::string_view plural);

}  // namespace corvane::cli
