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

    // Waits until the texts from `from` on reach the last of `expected` (as often as `expected` holds it),
    // then checks everything up to there against `expected`, and that no text of the game's opening or
    // search came after it. The state texts of the reading pass may follow: they keep coming while a
    // phone is paired. Returns what went wrong, with the texts seen; empty when all holds.
    QString awaitTexts(const QStringList& expected, int from = 0, int timeout = 30000)
    {
        // What the opening, closing and search of the game show; the reading pass never shows these.
        static const QStringList scanFlow = {"Please open Dota 2",          "Dota 2 is starting",
                                             "Scanning Dota 2",             "Successfully scanned Dota 2",
                                             "Waiting to scan Dota 2",      "Dota 2 must run in 64-bit mode"};
        const QString& awaited = expected.last();
        const int occurrences = expected.count(awaited);
        int end = -1;
        const auto reached = [&] {
            for (int i = from, seen = 0; i < texts.size(); ++i) {
                if (texts.at(i) == awaited && ++seen == occurrences) {
                    end = i + 1;
                    return true;
                }
            }
            return false;
        };
        const auto seen = [&] { return QStringLiteral("seen from %1 on: ").arg(from) + quoted(texts.mid(from)); };
        if (!QTest::qWaitFor(reached, timeout))
            return QStringLiteral("\"%1\" did not come within %2 ms; %3").arg(awaited).arg(timeout).arg(seen());
        if (texts.mid(from, end - from) != expected)
            return QStringLiteral("expected %1; %2").arg(quoted(expected), seen());
        for (const QString& later : texts.mid(end))
            if (scanFlow.contains(later))
                return QStringLiteral("\"%1\" came after \"%2\"; %3").arg(later, awaited, seen());
        return QString();
    }

public slots:
    void onGameStateChange(QString status) { texts.append(status); }

private:
    static QString quoted(const QStringList& list)
    {
        return list.isEmpty() ? QStringLiteral("nothing")
                              : QLatin1Char('"') + list.join(QLatin1String("\", \"")) + QLatin1Char('"');
    }
};

// Fails the test, saying what was seen, unless the texts reach what is expected (TextReceiver::awaitTexts).
#define AWAIT_TEXTS(receiver, ...)                                                                                     \
    do {                                                                                                               \
        const QString wrong_ = (receiver).awaitTexts(__VA_ARGS__);                                                     \
        QVERIFY2(wrong_.isEmpty(), qPrintable(wrong_));                                                                \
    } while (false)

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
