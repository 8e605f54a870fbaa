/*
 * Builds the out-of-range message, length first and then index, and throws it as std::out_of_range
 * without returning.
 */
#include "corvane/math.hpp"

#include <stdexcept>
#include <string>

namespace corvane {

void throw_index_out_of_bounds(std::size_t len, std::size_t index) {
    throw std::out_of_range("index out of bounds: the len is " + std::to_string(len) +
                            " but the index is " + std::to_string(index));
}

}  // namespace corvane
