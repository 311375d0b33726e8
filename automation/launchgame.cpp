#include "launchgame.h"

#include "platform.h"

#include <QProcess>
#include <QStringList>

QString steamExecutable()
{
    return QString::fromStdU16String(platform::backend().steamExecutable());
}

void launchGame()
{
    const QString steam = steamExecutable();
    if (steam.isEmpty())
        return;
    // One argument, quotes included: the client reads it as a single launch request.
    QProcess::startDetached(steam, QStringList{QStringLiteral("\"-applaunch 570\"")});
}
