#include "startupregistration.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <QSettings>
#include <QVariant>
#else
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#endif

namespace startup {

namespace {
const QString ValueName = QStringLiteral("Velmora");
}

QString command(const QString& executable)
{
    // Quoted, so that a path with spaces names one file.
    return QLatin1Char('"') + QDir::toNativeSeparators(executable) + QLatin1Char('"');
}

#ifdef Q_OS_WIN

namespace {
const QString RunKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
}

bool apply(bool enabled, const QString& executable)
{
    QSettings run(RunKey, QSettings::NativeFormat);
    if (enabled) {
        const QString line = command(executable);
        if (run.contains(ValueName) && run.value(ValueName).toString() == line)
            return true;
        run.setValue(ValueName, line);
    } else {
        if (!run.contains(ValueName))
            return true;
        run.remove(ValueName);
    }
    run.sync();
    return run.status() == QSettings::NoError;
}

bool registered()
{
    return QSettings(RunKey, QSettings::NativeFormat).contains(ValueName);
}

#else

QString entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/Velmora.desktop");
}

QString execArgument(const QString& executable)
{
    // Quoting rule of the Exec key: inside double quotes, ", `, $ and \ take a backslash.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executable) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // A lone % would be a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return quoted;
}

namespace {

// The escapes of a string value, applied after the Exec quoting.
QString escapeValue(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

QByteArray desktopEntry(const QString& executable)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Velmora\n"
                                        "Comment=Drive the Dota 2 lobby from your phone\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeValue(execArgument(executable)));
    return text.toUtf8();
}

bool apply(bool enabled, const QString& executable)
{
    const QString path = entryPath();
    const QFileInfo info(path);
    if (!enabled) {
        if (!info.exists() && !info.isSymLink())
            return true;
        return QFile::remove(path);
    }
    const QByteArray entry = desktopEntry(executable);
    QFile current(path);
    if (current.open(QIODevice::ReadOnly) && current.size() == entry.size() && current.readAll() == entry)
        return true;
    current.close();
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // Written whole or not at all.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry);
    return file.commit();
}

bool registered()
{
    const QFileInfo info(entryPath());
    return info.exists() || info.isSymLink();
}

#endif

} // namespace startup
