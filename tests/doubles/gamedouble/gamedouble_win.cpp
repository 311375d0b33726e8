// The Windows side of the game double. A module snapshot lists the DLLs the loader loaded, so every
// module becomes a DLL file whose image is one zeroed section of the module's size; the double loads
// it, makes the image writable and copies the module's bytes over it, headers included (nothing reads
// them once the loader is done: the snapshot takes name, base and size from the loader's list).
#include "gamedouble.h"

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <string>

namespace {

constexpr DWORD HeaderSize = 0x200; // the headers' share of the file, one file-alignment unit

// A DLL of `imageSize` bytes: the header page and one uninitialized, writable section. No entry point,
// no imports; without relocations but not marked as stripped of them, so the loader may put it anywhere.
std::string emptyDll(std::size_t imageSize, std::size_t page)
{
    std::string file(HeaderSize, '\0');
    IMAGE_DOS_HEADER dos;
    std::memset(&dos, 0, sizeof dos);
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = sizeof dos;

    IMAGE_NT_HEADERS64 nt;
    std::memset(&nt, 0, sizeof nt);
    nt.Signature = IMAGE_NT_SIGNATURE;
    nt.FileHeader.Machine = IMAGE_FILE_MACHINE_AMD64;
    nt.FileHeader.NumberOfSections = 1;
    nt.FileHeader.SizeOfOptionalHeader = sizeof nt.OptionalHeader;
    nt.FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE | IMAGE_FILE_DLL;
    IMAGE_OPTIONAL_HEADER64& o = nt.OptionalHeader;
    o.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    o.ImageBase = 0x180000000;
    o.SectionAlignment = static_cast<DWORD>(page);
    o.FileAlignment = HeaderSize;
    o.MajorOperatingSystemVersion = 6;
    o.MajorSubsystemVersion = 6;
    o.SizeOfImage = static_cast<DWORD>(imageSize);
    o.SizeOfHeaders = HeaderSize;
    o.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
    o.DllCharacteristics = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    o.SizeOfStackReserve = 0x100000;
    o.SizeOfStackCommit = 0x1000;
    o.SizeOfHeapReserve = 0x100000;
    o.SizeOfHeapCommit = 0x1000;
    o.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;

    IMAGE_SECTION_HEADER section;
    std::memset(&section, 0, sizeof section);
    std::memcpy(section.Name, ".data", 5);
    section.Misc.VirtualSize = static_cast<DWORD>(imageSize - page);
    section.VirtualAddress = static_cast<DWORD>(page);
    section.Characteristics = IMAGE_SCN_CNT_UNINITIALIZED_DATA | IMAGE_SCN_MEM_READ | IMAGE_SCN_MEM_WRITE;

    std::memcpy(&file[0], &dos, sizeof dos);
    std::memcpy(&file[sizeof dos], &nt, sizeof nt);
    std::memcpy(&file[sizeof dos + sizeof nt], &section, sizeof section);
    return file;
}

std::wstring wide(const std::string& path)
{
    std::wstring out(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0)), L'\0');
    if (!out.empty())
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &out[0], static_cast<int>(out.size()));
    if (!out.empty())
        out.pop_back(); // the terminator
    return out;
}

// Looked up once, at the first call (the guard pages at start-up): while "modules hidden" holds, a
// module lookup by name finds nothing.
FARPROC ntdllFunction(const char* name)
{
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? GetProcAddress(ntdll, name) : nullptr;
}

bool underWine()
{
    static const bool wine = ntdllFunction("wine_get_version") != nullptr;
    return wine;
}

// Wine's ReadProcessMemory copies through the kernel's view of the process, which reads any mapped
// page whatever its protection; only a page that is not mapped at all stays unreadable there. So under
// wine the page goes from the address space behind wine's back (a Linux munmap: wine still counts it
// as part of its view and maps nothing else there).
bool unmapBehindWine(void* page, std::size_t size)
{
    long result = 0;
    __asm__ volatile("syscall" : "=a"(result) : "a"(11L /* munmap */), "D"(page), "S"(size) : "rcx", "r11", "memory");
    return result == 0;
}

// Runs `change` on the head of the loader's list of modules in load order (the first list of the PEB's
// loader data), under the loader lock; false when either cannot be had.
template <typename Change> bool changeLoadOrder(Change change)
{
    struct LoaderData
    {
        ULONG length;
        BOOLEAN initialized;
        PVOID ssHandle;
        LIST_ENTRY inLoadOrder;
    };
    using LockFn = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    using UnlockFn = LONG(NTAPI*)(ULONG, ULONG_PTR);
    static const auto lock = reinterpret_cast<LockFn>(reinterpret_cast<void*>(ntdllFunction("LdrLockLoaderLock")));
    static const auto unlock =
        reinterpret_cast<UnlockFn>(reinterpret_cast<void*>(ntdllFunction("LdrUnlockLoaderLock")));
    PROCESS_BASIC_INFORMATION basic{};
    ULONG_PTR cookie = 0;
    if (!lock || !unlock ||
        NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        lock(0, nullptr, &cookie) != 0)
        return false;
    change(reinterpret_cast<LoaderData*>(basic.PebBaseAddress->Ldr)->inLoadOrder);
    unlock(0, cookie);
    return true;
}

} // namespace

bool GameDouble::mapModule(Module& module, std::string& error)
{
    const std::string image = emptyDll(module.bytes.size(), pageSize);
    const HANDLE file = CreateFileW(wide(module.file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool saved = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &written, nullptr) &&
                       written == image.size();
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!saved) {
        error = "cannot write " + module.file;
        return false;
    }
    const HMODULE loaded = LoadLibraryExW(wide(module.file).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loaded) {
        error = "cannot load " + module.file + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD previous = 0;
    if (!VirtualProtect(loaded, module.bytes.size(), PAGE_READWRITE, &previous)) {
        error = "cannot make " + module.file + " writable";
        return false;
    }
    module.base = reinterpret_cast<unsigned char*>(loaded);
    std::memcpy(module.base, module.bytes.data(), module.bytes.size());
    return true;
}

bool GameDouble::hideModules(std::string& error)
{
    // A module snapshot walks the loader's list of the process's modules, in load order: with the list's
    // head pointing at itself the snapshot finds no module at all, as one taken while the process starts
    // can. The entries keep their links, so putting the head's two back restores the list.
    LIST_ENTRY* first = nullptr;
    LIST_ENTRY* last = nullptr;
    if (!changeLoadOrder([&](LIST_ENTRY& head) {
            first = head.Flink;
            last = head.Blink;
            head.Flink = head.Blink = &head;
        })) {
        error = "cannot reach the loader's list";
        return false;
    }
    hidden = {first, last};
    return true;
}

void GameDouble::showModules()
{
    if (hidden.size() != 2)
        return;
    changeLoadOrder([this](LIST_ENTRY& head) {
        head.Flink = static_cast<LIST_ENTRY*>(hidden[0]);
        head.Blink = static_cast<LIST_ENTRY*>(hidden[1]);
    });
    hidden.clear();
}

unsigned char* GameDouble::allocatePages(std::size_t size)
{
    return static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

bool GameDouble::denyAccess(unsigned char* page)
{
    if (underWine())
        return unmapBehindWine(page, pageSize);
    DWORD previous = 0;
    return VirtualProtect(page, pageSize, PAGE_NOACCESS, &previous) != FALSE;
}

bool GameDouble::unmapPage(unsigned char* page)
{
    // An image's pages cannot be freed one by one; denied access is what a reader sees of a page gone.
    return denyAccess(page);
}

std::size_t GameDouble::systemPageSize()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

unsigned long GameDouble::processId()
{
    return GetCurrentProcessId();
}
