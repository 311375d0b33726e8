#include "launchgame.h"

#include <QProcess>
#include <QStringList>
#ifdef Q_OS_WIN
#include <QSettings>
#include <QVariant>
#else
#include <QStandardPaths>
#endif

QString steamExecutable()
{
#ifdef Q_OS_WIN
    QSettings steam(QStringLiteral("HKEY_CURRENT_USER\\Software\\Valve\\Steam"), QSettings::NativeFormat);
    return steam.value(QStringLiteral("SteamExe"), QVariant()).toString();
#else
    // Off Windows the native format is a file, and a registry path would name one in the current directory.
    return QStandardPaths::findExecutable(QStringLiteral("steam"));
#endif
}

void launchGame()
{
    const QString steam = steamExecutable();
    if (steam.isEmpty())
        return;
    // One argument, quotes included: the client reads it as a single launch request.
    QProcess::startDetached(steam, QStringList{QStringLiteral("\"-applaunch 570\"")});
}
