// The built-in scenes' names as hosts' "scene" arguments meet them.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

bool is_builtin_scene(std::string_view name);

// "unknown scene 'NAME' (scenes: cornell, sky)": builtin_scene's refusal.
std::string unknown_scene_message(std::string_view name);

}  // namespace corvane
