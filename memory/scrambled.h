#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A string literal scrambled while compiling: the executable holds only the scrambled bytes, and
// the text exists in plain form only in the temporary string that text() returns.
namespace scrambled {

constexpr std::uint64_t mix(std::uint64_t x)
{
    // splitmix64
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

template <std::size_t N>
class Text
{
public:
    constexpr Text(const char (&plain)[N], std::uint64_t seed) : seed(seed)
    {
        std::uint64_t state = seed;
        for (std::size_t i = 0; i < N; ++i) {
            if (i % 8 == 0)
                state = mix(state);
            bytes[i] = static_cast<unsigned char>(plain[i] ^ static_cast<char>(state >> (8 * (i % 8))));
        }
    }

    std::string text() const
    {
        std::string out(N - 1, '\0');
        // volatile keeps the compiler from folding the plain text back into the binary
        volatile std::uint64_t state = seed;
        std::uint64_t s = state;
        for (std::size_t i = 0; i + 1 < N; ++i) {
            if (i % 8 == 0)
                s = mix(s);
            out[i] = static_cast<char>(bytes[i] ^ static_cast<unsigned char>(s >> (8 * (i % 8))));
        }
        return out;
    }

private:
    unsigned char bytes[N] = {};
    std::uint64_t seed;
};

} // namespace scrambled

// Each use gets its own seed, so equal texts look different in the binary.
#define SCRAMBLED(literal)                                                                                             \
    ([] {                                                                                                              \
        constexpr ::scrambled::Text<sizeof(literal)> held(literal, ::scrambled::mix(__LINE__ * 0x100000001B3ull +     \
                                                                                     __COUNTER__));                   \
        return held;                                                                                                   \
    }()                                                                                                                \
         .text())
