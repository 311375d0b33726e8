#include "startupregistration.h"

#include "platform.h"

#include <QDir>

namespace startup {

namespace {

std::u16string entryFor(platform::Backend& system, const QString& executable)
{
    return system.startupEntry(QDir::toNativeSeparators(executable).toStdU16String());
}

} // namespace

bool apply(bool enabled, const QString& executable)
{
    platform::Backend& system = platform::backend();
    if (!enabled)
        return !system.startupRegistered() || system.removeStartupEntry();
    const std::u16string wanted = entryFor(system, executable);
    std::u16string current;
    // Compared exactly, letter case included: anything else is rewritten.
    if (system.readStartupEntry(current) && current == wanted)
        return true;
    return system.writeStartupEntry(wanted);
}

bool registered()
{
    return platform::backend().startupRegistered();
}

QString entryPath()
{
    return QString::fromStdU16String(platform::backend().startupLocation());
}

QByteArray desktopEntry(const QString& executable)
{
    return QString::fromStdU16String(entryFor(platform::backend(), executable)).toUtf8();
}

} // namespace startup
