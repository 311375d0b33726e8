// Code-like filler for the game double's modules and the scan benchmark: bytes drawn with the
// frequencies of x86-64 machine code, from a seeded generator so that runs repeat.
#pragma once

#include "bytefrequency.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CodeBytes
{
public:
    explicit CodeBytes(std::uint64_t seed) : state(seed ? seed : 1)
    {
        for (int b = 0; b < 256; ++b)
            table.insert(table.end(), CodeByteFrequency[static_cast<std::size_t>(b)], static_cast<unsigned char>(b));
    }

    std::uint64_t next()
    {
        // xorshift64*
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }

    unsigned char byte() { return table[static_cast<std::size_t>((next() >> 32) % table.size())]; }

    void fill(unsigned char* out, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            out[i] = byte();
    }

private:
    std::uint64_t state;
    std::vector<unsigned char> table;
};
