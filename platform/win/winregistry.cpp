// The Steam client's path and the start-up registration: values in the current user's registry.
#include "winbackend.h"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

namespace {

const wchar_t* const SteamKey = L"Software\\Valve\\Steam";
const wchar_t* const SteamValue = L"SteamExe";
const wchar_t* const RunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const RunValue = L"Velmora";

// WCHAR is 16 bits on Windows, so the UTF-16 units carry over one to one.
std::wstring toWide(const std::u16string& text)
{
    return std::wstring(text.begin(), text.end());
}

class Key
{
public:
    Key(const wchar_t* path, REGSAM access)
    {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, access, &key) != ERROR_SUCCESS)
            key = nullptr;
    }
    ~Key()
    {
        if (key)
            RegCloseKey(key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY key = nullptr;
};

// A text value (REG_SZ, or REG_EXPAND_SZ as stored) of a key under HKEY_CURRENT_USER. The stored
// data need not end in a null; the text ends at the first one. False when the key or the value is
// missing or the value holds no text.
bool readText(const wchar_t* path, const wchar_t* name, std::u16string& text)
{
    Key k(path, KEY_QUERY_VALUE);
    if (!k.key)
        return false;
    // Another writer may grow the value between asking its size and reading it: ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(k.key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return false;
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, 0);
        DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LONG result = RegQueryValueExW(k.key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
        if (result == ERROR_MORE_DATA)
            continue;
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        std::size_t length = 0;
        const std::size_t units = got / sizeof(wchar_t);
        while (length < units && buffer[length] != 0)
            ++length;
        text.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        return true;
    }
    return false;
}

} // namespace

std::u16string WinBackend::steamExecutable()
{
    std::u16string path;
    if (!readText(SteamKey, SteamValue, path))
        return {};
    return path;
}

std::u16string WinBackend::startupEntry(const std::u16string& executable)
{
    return u"\"" + executable + u"\"";
}

std::u16string WinBackend::startupLocation()
{
    return u"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Velmora";
}

bool WinBackend::startupRegistered()
{
    Key k(RunKey, KEY_QUERY_VALUE);
    return k.key && RegQueryValueExW(k.key, RunValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool WinBackend::readStartupEntry(std::u16string& entry)
{
    return readText(RunKey, RunValue, entry);
}

bool WinBackend::writeStartupEntry(const std::u16string& entry)
{
    // A null inside would cut the command line short where Windows reads it.
    if (entry.find(u'\0') != std::u16string::npos || entry.size() > 0x7FFF)
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const std::wstring data = toWide(entry);
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LONG result = RegSetValueExW(key, RunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

bool WinBackend::removeStartupEntry()
{
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, &key);
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    const LONG result = RegDeleteValueW(key, RunValue);
    RegCloseKey(key);
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

} // namespace platform
