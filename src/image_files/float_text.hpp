// Floats as files and messages write them.
#pragma once

#include <string>

namespace corvane::files {

// The shortest decimal text that reads back as the same float: "0.3", not
// "0.300000012". The one form of an angle or a float in files and messages.
std::string shortest_text(float value);

}  // namespace corvane::files
