// stb_image decodes a file held in memory as if it were whole: past its end
// every byte reads as 0, so a file cut short decodes, silently, to another
// image. Read through these callbacks, the decoder's reads show whether it
// needed bytes the file does not hold.
#pragma once

#include <stb/stb_image.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace corvane::image_files {

class StbWholeRead {
public:
    explicit StbWholeRead(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    // For one stbi_*_from_callbacks call each: a reader is not reused.
    const stbi_io_callbacks* callbacks() const { return &kCallbacks; }
    void* user() { return this; }

    // The decoder wanted bytes past the end of the file.
    bool ran_out() const { return ran_out_; }

private:
    // stb reads ahead into its own buffer, and its first read goes there: a
    // short read into that buffer is only the end of the file coming. A read
    // at the end, or a short one into any other place, is the decoder
    // needing bytes that are not there.
    static int read(void* user, char* data, int size) {
        auto& r = *static_cast<StbWholeRead*>(user);
        if (r.lookahead_ == nullptr) r.lookahead_ = data;
        const std::size_t left = r.bytes_.size() - r.position_;
        const std::size_t wanted = size > 0 ? static_cast<std::size_t>(size) : 0;
        const std::size_t n = wanted < left ? wanted : left;
        if (n < wanted && (n == 0 || data != r.lookahead_)) r.ran_out_ = true;
        if (n > 0) std::memcpy(data, r.bytes_.data() + r.position_, n);
        r.position_ += n;
        return static_cast<int>(n);
    }
    static void skip(void* user, int n) {
        auto& r = *static_cast<StbWholeRead*>(user);
        const std::size_t left = r.bytes_.size() - r.position_;
        const std::size_t wanted = n > 0 ? static_cast<std::size_t>(n) : 0;
        if (wanted > left) r.ran_out_ = true;
        r.position_ += wanted < left ? wanted : left;
    }
    static int eof(void* user) {
        const auto& r = *static_cast<const StbWholeRead*>(user);
        return r.position_ >= r.bytes_.size() ? 1 : 0;
    }
    static constexpr stbi_io_callbacks kCallbacks{&read, &skip, &eof};

    const std::vector<unsigned char>& bytes_;
    std::size_t position_ = 0;
    const char* lookahead_ = nullptr;
    bool ran_out_ = false;
};

}  // namespace corvane::image_files
