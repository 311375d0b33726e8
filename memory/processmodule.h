#pragma once

#include <cstdint>
#include <string>

// One module loaded in the game process, with a local copy of its image while a search holds it.
class ProcessModule
{
public:
    ProcessModule(std::uintptr_t base, std::uint64_t size, std::string name)
        : base(base), size(size), name(std::move(name))
    {
    }
    ~ProcessModule() { FreeImage(); }
    ProcessModule(const ProcessModule&) = delete;
    ProcessModule& operator=(const ProcessModule&) = delete;

    // Takes ownership of a buffer of GetSize() bytes allocated with new[].
    void SetImage(unsigned char* buffer)
    {
        delete[] image;
        image = buffer;
    }
    void FreeImage() { SetImage(nullptr); }
    const unsigned char* GetImage() const { return image; }
    std::string GetName() const { return name; }
    std::uintptr_t GetBase() const { return base; }
    std::uint64_t GetSize() const { return size; }

private:
    std::uintptr_t base;
    std::uint64_t size;
    std::string name;
    unsigned char* image = nullptr;
};
