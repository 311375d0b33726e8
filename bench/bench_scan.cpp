// How fast the signature scan runs over a large, code-like module, against memchr over the same
// buffer. Prints the throughputs and their ratio.
#include "pattern.h"
#include "gameprocess.h"

#include "../tests/doubles/codebytes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double bestSeconds(int repeats, F&& run)
{
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

volatile std::size_t sink;

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 128;
    const std::size_t size = mib << 20;
    std::vector<unsigned char> image(size);
    CodeBytes(2024).fill(image.data(), size);

    // A signature led by bytes as common as in real code, planted near the end.
    const char* text = "48 8B 05 ?? ?? ?? ?? 48 85 C0 74 ?? 8B 88 ?? ?? ?? ?? 85 C9 74";
    const unsigned char planted[] = {0x48, 0x8B, 0x05, 0x11, 0x22, 0x33, 0x44, 0x48, 0x85, 0xC0, 0x74,
                                     0x10, 0x8B, 0x88, 0x00, 0x01, 0x00, 0x00, 0x85, 0xC9, 0x74};
    const std::size_t at = size - 4096;
    std::memcpy(image.data() + at, planted, sizeof planted);
    // Where memchr looks for a byte that is not there.
    const unsigned char absent = 0xF1;
    std::replace(image.begin(), image.end(), absent, static_cast<unsigned char>(0xF2));

    const std::size_t expected = ScanImageNaive(image.data(), size, text);
    const int repeats = 7;
    const double memchrTime = bestSeconds(repeats, [&] { sink = std::memchr(image.data(), absent, size) != nullptr; });
    std::printf("buffer: %zu MiB, signature at %zu (expected %zu)\n", mib, at, expected);
    std::printf("%-10s %8.2f GiB/s\n", "memchr", double(size) / memchrTime / (1 << 30));

    struct Kernel
    {
        const char* name;
        ScanKernel kernel;
    };
    int failures = 0;
    double autoRatio = 0;
    for (const Kernel& k : {Kernel{"scan", ScanKernel::Auto}, Kernel{"avx2", ScanKernel::Avx2},
                            Kernel{"sse2", ScanKernel::Sse2}, Kernel{"portable", ScanKernel::Portable}}) {
        std::size_t found = NotFound;
        const double t = bestSeconds(repeats, [&] { found = ScanImageWith(k.kernel, image.data(), size, text); });
        if (found != expected)
            ++failures;
        const double ratio = memchrTime / t;
        if (k.kernel == ScanKernel::Auto)
            autoRatio = ratio;
        std::printf("%-10s %8.2f GiB/s   %.2fx memchr%s\n", k.name, double(size) / t / (1 << 30), ratio,
                    found == expected ? "" : "   WRONG POSITION");
    }
    std::printf("scan/memchr throughput ratio: %.2f (target >= 0.60)\n", autoRatio);
    return failures ? 1 : 0;
}
