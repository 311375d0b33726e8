// What the monitor's tests share: a window stand-in that collects the state texts, a log of the
// reports in a readable form, and a backend that is the real one except for the game's window.
#pragma once

#include "fakebackend.h"
#include "message.h"
#include "monitor.h"
#include "platform.h"

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QTimer>

#ifdef _WIN32
#include "win/winbackend.h"
using NativeBackend = platform::WinBackend;
#else
#include "linux/linuxbackend.h"
using NativeBackend = platform::LinuxBackend;
#endif

// Receives the state texts as the main window would.
class TextReceiver : public QObject
{
    Q_OBJECT

public:
    QStringList texts;

public slots:
    void onGameStateChange(QString status) { texts.append(status); }
};

// One report as its items joined by "|": [100, 4, "Alice"] reads "100|4|Alice".
inline QString items(const Message& m)
{
    Message decoded;
    if (!Message::decode(m.data.constData(), m.data.size(), decoded))
        return QStringLiteral("<undecodable>");
    QStringList parts;
    for (const QVariant& v : decoded.values())
        parts.append(v.type() == QVariant::UInt ? QString::number(static_cast<int>(v.toUInt())) : v.toString());
    return parts.join(QLatin1Char('|'));
}

// Lets the delayed report of the local pick, if one is pending, come now instead of a second later:
// whatever it sends has been sent on return. False when it did not run.
inline bool runOutLocalPickReport(Monitor& monitor)
{
    QTimer* timer = monitor.findChild<QTimer*>(QStringLiteral("localPickReport"));
    if (!timer)
        return false;
    if (timer->isActive())
        timer->start(0);
    return QTest::qWaitFor([timer] { return !timer->isActive(); });
}

// Every report the monitor sends, in order, and every button list it asks the automation for.
class ReportLog : public QObject
{
public:
    explicit ReportLog(Monitor& monitor)
    {
        connect(&monitor, &Monitor::sendToServer, this, [this](const Message& m) { reports.append(items(m)); });
        connect(&monitor, &Monitor::sendGameAction, this, [this](const std::vector<QString>& action) {
            QStringList names;
            for (const QString& n : action)
                names.append(n);
            actions.append(names.join(QLatin1Char(',')));
        });
        connect(&monitor, &Monitor::disconnectFromServer, this, [this] { ++disconnects; });
    }
    QStringList take()
    {
        QStringList r = reports;
        reports.clear();
        return r;
    }

    QStringList reports;
    QStringList actions;
    int disconnects = 0;
};

// The native backend for processes and memory, with the game's window scripted, so that the reading
// pass runs against the real game double without a display.
class ScriptedWindowBackend : public NativeBackend
{
public:
    bool windowPresent = true;
    // The one game double of this test; other dota2.exe processes on the machine are not listed.
    std::uint32_t gamePid = 0;

    bool processNext(platform::Snapshot snapshot, platform::ProcessEntry& entry) override
    {
        while (NativeBackend::processNext(snapshot, entry))
            if (!gamePid || entry.exeFile != u"dota2.exe" || entry.processId == gamePid)
                return true;
        return false;
    }

    platform::WindowHandle findWindow(const std::u16string& title) override
    {
        return windowPresent && title == u"Dota 2" ? window() : nullptr;
    }
    bool windowExists(platform::WindowHandle w) override { return windowPresent && w == window(); }

private:
    static platform::WindowHandle window() { return reinterpret_cast<platform::WindowHandle>(0xD07A2); }
};
