#include "fakebackend.h"

namespace platform {

std::u16string FakeBackend::steamExecutable()
{
    return steamPath;
}

std::u16string FakeBackend::startupEntry(const std::u16string& executable)
{
    return u"\"" + executable + u"\"";
}

std::u16string FakeBackend::startupLocation()
{
    return u"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Velmora";
}

bool FakeBackend::startupRegistered()
{
    return startupPresent;
}

bool FakeBackend::readStartupEntry(std::u16string& entry)
{
    if (!startupPresent || !startupIsText)
        return false;
    entry = startupValue;
    return true;
}

bool FakeBackend::writeStartupEntry(const std::u16string& entry)
{
    ++startupWrites;
    if (refuseStartupChange)
        return false;
    startupPresent = true;
    startupIsText = true;
    startupValue = entry;
    return true;
}

bool FakeBackend::removeStartupEntry()
{
    ++startupRemovals;
    if (refuseStartupChange)
        return !startupPresent;
    startupPresent = false;
    startupValue.clear();
    return true;
}

} // namespace platform
