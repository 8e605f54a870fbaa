// An optional value that the exit handlers never destroy: threads still
// running after main has returned find it intact. It is trivially
// destructible, so a constant-initialised one needs no code at load time
// either (not even the registration of a destructor).
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace corvane {

template <class T>
class LastingOptional {
public:
    constexpr LastingOptional() = default;
    LastingOptional(const LastingOptional&) = delete;
    LastingOptional& operator=(const LastingOptional&) = delete;

    bool has_value() const { return full_; }
    explicit operator bool() const { return full_; }

    T& operator*() { return *std::launder(reinterpret_cast<T*>(bytes_)); }
    const T& operator*() const { return *std::launder(reinterpret_cast<const T*>(bytes_)); }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

    // Destroys the current value, if any, then builds the new one; empty if that throws.
    template <class... Args>
    T& emplace(Args&&... args) {
        reset();
        ::new (static_cast<void*>(bytes_)) T(std::forward<Args>(args)...);
        full_ = true;
        return **this;
    }

    LastingOptional& operator=(T&& value) {
        if (full_) **this = std::move(value);
        else emplace(std::move(value));
        return *this;
    }

    // Destroying on request is fine: only the end of the process skips it.
    void reset() {
        if (!full_) return;
        full_ = false;
        (**this).~T();
    }

private:
    alignas(T) unsigned char bytes_[sizeof(T)] = {};
    bool full_ = false;
};

}  // namespace corvane
