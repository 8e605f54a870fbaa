#pragma once
// What a loader refuses, as the tests compare it: the one line of its
// SceneFileError, or "(accepted)" when it takes the input.
#include <functional>
#include <string>

#include "corvane/scene_file.hpp"

namespace corvane {

inline std::string error_of(const std::function<void()>& load) {
    try {
        load();
    } catch (const SceneFileError& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace corvane
