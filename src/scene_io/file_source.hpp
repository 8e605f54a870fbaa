// Where scene loading reads its files: the disk (keeping a copy of each file
// read, when asked), or only the files another process read and sent, so
// that ranks without a shared file system load the same scene.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corvane/scene_file.hpp"

namespace corvane {

// Why a file that is no regular file (a FIFO, a device, a socket) is not
// read: it could block forever or never end.
inline constexpr const char* kNotRegularFile = "it is not a regular file";

// Throws LoadStopped when the load running on this thread has been asked to
// stop (StopLoadsWhen); the loaders call it between stages and every few
// thousand faces, in their own code (a read while stopped fails instead).
void stop_point();
bool stop_requested();

struct FileRead {
    std::optional<std::string> bytes;
    std::string why;      // when there are no bytes: the system's reason
    bool folder = false;  // the path names a folder
};

class FileSource {
public:
    // The disk, regular files only, appending each file read to `*record` when given (once per path).
    static FileSource disk(std::vector<SceneSource>* record = nullptr);
    // `files` alone, found by the path exactly as the loader forms it.
    static FileSource given(const std::vector<SceneSource>& files);

    FileRead read(const std::filesystem::path& path) const;

private:
    std::vector<SceneSource>* record_ = nullptr;
    const std::vector<SceneSource>* given_ = nullptr;
};

}  // namespace corvane
