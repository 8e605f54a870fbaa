// Owen-scrambled Sobol points padded by shuffling (Burley, "Practical
// Hash-based Owen Scrambling", JCGT 2020): every draw of a path has a
// dimension of its own; each dimension's points are the first one or two
// Sobol dimensions at an index shuffled for it, scrambled for it and the
// pixel. The first 2^k passes of a pixel are then stratified in each
// dimension and each pair as a (0, k, 2)-net, while different dimensions
// and pixels stay independent. Integer arithmetic alone, so every target
// and build gives the same bits.
#pragma once

#include <array>
#include <cstdint>

namespace corvane {

namespace padded_sobol {

constexpr std::uint32_t reverse_bits(std::uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// A nested uniform scramble of the binary fraction x / 2^32: each bit is
// flipped by a hash of the bits above it alone (Burley's constants), which
// is what keeps a net a net.
constexpr std::uint32_t owen_scramble(std::uint32_t x, std::uint32_t seed) {
    x = reverse_bits(x);
    x ^= x * 0x3D20ADEAu;
    x += seed;
    x *= (seed >> 16) | 1u;
    x ^= x * 0x05526C56u;
    x ^= x * 0x53A22864u;
    return reverse_bits(x);
}

// Sobol's first two dimensions as binary fractions: the van der Corput
// sequence, and the one whose generator columns are each the last xor'ed
// with itself shifted right.
constexpr std::uint32_t sobol_first(std::uint32_t index) { return reverse_bits(index); }

constexpr std::uint32_t sobol_second(std::uint32_t index) {
    std::uint32_t result = 0;
    for (std::uint32_t column = 0x80000000u; index != 0; index >>= 1, column ^= column >> 1) {
        if ((index & 1u) != 0) result ^= column;
    }
    return result;
}

// MurmurHash3's finaliser of a combination of two words.
constexpr std::uint32_t hash(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a ^ (b * 0x9E3779B9u + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

// Multiples of 2^-24 in [0, 1 - 2^-24], as the generator's draws are.
constexpr float to_unit(std::uint32_t fraction) { return static_cast<float>(fraction >> 8) * 5.9604645e-8f; }

}  // namespace padded_sobol

// The points of one pixel: `pixel` a hash of where it is and of the
// render's seed (another seed, another scramble), `index` its pass.
struct PaddedSobol {
    std::uint32_t pixel = 0;
    std::uint32_t index = 0;

    // The draw of dimension `dimension` in [0, 1).
    constexpr float sample_1d(std::uint32_t dimension) const {
        using namespace padded_sobol;
        const std::uint32_t seed = hash(pixel, dimension);
        const std::uint32_t shuffled = owen_scramble(index, seed);
        return to_unit(owen_scramble(sobol_first(shuffled), hash(seed, 1u)));
    }

    // The two draws of dimension pair `dimension` in [0, 1)^2.
    constexpr std::array<float, 2> sample_2d(std::uint32_t dimension) const {
        using namespace padded_sobol;
        const std::uint32_t seed = hash(pixel, dimension);
        const std::uint32_t shuffled = owen_scramble(index, seed);
        return {to_unit(owen_scramble(sobol_first(shuffled), hash(seed, 1u))),
                to_unit(owen_scramble(sobol_second(shuffled), hash(seed, 2u)))};
    }
};

// The pixel word of PaddedSobol for column x, row y under a render's seed.
constexpr std::uint32_t sobol_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    return padded_sobol::hash(padded_sobol::hash(x, y), seed);
}

}  // namespace corvane
