// Stands in for a downloaded update: started by the updater, it records how it was started in
// handover.txt beside itself (its own path, then each argument, one a line) and ends.
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string self = argv[0];
    const auto slash = self.find_last_of("/\\"); // Windows names it with backslashes
    const std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
    const std::string partial = folder + "/handover.part";
    std::FILE* out = std::fopen(partial.c_str(), "wb"); // the same bytes on Windows: no CR before each LF
    if (!out)
        return 1;
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    if (std::fclose(out) != 0)
        return 1;
    // Renamed into place whole, so the test never reads half a file.
    return std::rename(partial.c_str(), (folder + "/handover.txt").c_str()) == 0 ? 0 : 1;
}
