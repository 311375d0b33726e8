// A stand-in for the platform conformance program whose run ends the way the environment variable PROBE
// says, for the runner of the conformance test: "passes", "empty" (main returns at once), "failed" (a
// verdict with a failure, status 0), "none" (a verdict of no checks), "cut" (the program exits before its
// verdict), "twice" (two whole verdicts, as two runs' output in one) and "crash" (a whole verdict, then the
// process dies of an access violation or a segfault in the middle of a line it writes).

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main()
{
    const char* env = std::getenv("PROBE");
    const char* mode = env ? env : "";
    if (std::strcmp(mode, "empty") == 0)
        return 0;
    std::printf("backend under test: probe\n");
    std::fflush(stdout);
    if (std::strcmp(mode, "cut") == 0)
        std::exit(0);
    if (std::strcmp(mode, "failed") == 0) {
        std::printf("FAIL line 1: planted failure\n");
        std::printf("platform conformance: 2 passed, 1 failed\n");
    } else if (std::strcmp(mode, "none") == 0) {
        std::printf("platform conformance: 0 passed, 0 failed\n");
    } else if (std::strcmp(mode, "twice") == 0) {
        std::printf("platform conformance: 3 passed, 0 failed\n");
        std::printf("backend under test: probe\n");
        std::printf("platform conformance: 3 passed, 0 failed\n");
    } else {
        std::printf("platform conformance: 3 passed, 0 failed\n");
    }
    std::fflush(stdout);
    if (std::strcmp(mode, "crash") == 0) {
        // What a crash's notice follows: the start of a line, out before the line's end.
        std::printf("checking the window again ... ");
        std::fflush(stdout);
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    return 0;
}
