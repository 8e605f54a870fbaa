#include "corvane/camera.hpp"

namespace corvane {

void apply_camera_changes(Scene&, const CameraChanges&) {}

std::vector<std::string> camera_arguments(const CameraChanges&) { return {}; }

}  // namespace corvane
