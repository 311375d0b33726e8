// Quitting while an action runs, as the program runs it: the real window on the X server, the phone's
// command from the relay double, the game double's window receiving the clicks. Once the user quits
// (Exit in the tray, or the window closed) or the updater ends the program, no further input reaches the
// game and the program's event loop ends.
#include "dialog.h"
#include "privatehome.h"
#include "updater.h"

#include "game.h"
#include "value.h"

#include "gamedoubleclient.h"
#include "linux/linuxbackend.h"
#include "relaydouble.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The real system, with every input record counted, and the one game double of this test.
class CountingBackend : public platform::LinuxBackend
{
public:
    std::uint32_t gamePid = 0;
    int clicks = 0;
    bool quitting = false;
    int sentAfterQuit = 0;
    // Called after each click that went out.
    std::function<void(int clicks)> clicked;

    bool processNext(platform::Snapshot snapshot, platform::ProcessEntry& entry) override
    {
        while (LinuxBackend::processNext(snapshot, entry))
            if (entry.exeFile != u"dota2.exe" || entry.processId == gamePid)
                return true;
        return false;
    }
    std::size_t sendInput(const platform::InputRecord* records, std::size_t count) override
    {
        if (quitting)
            ++sentAfterQuit;
        const std::size_t sent = LinuxBackend::sendInput(records, count);
        if (count == 1 && records[0].type == platform::InputRecord::Mouse && clicked)
            clicked(++clicks);
        return sent;
    }
};

} // namespace

class TestQuitX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void quitDuringAnAction_data();
    void quitDuringAnAction();
    void commandInTheTurnOfTheQuit_data();
    void commandInTheTurnOfTheQuit();

private:
    QTemporaryDir dir;
    CountingBackend backend;
};

void TestQuitX11::initTestCase()
{
    QVERIFY(dir.isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    // No update server here: its error box is answered at once.
    Updater::setHooks({[](QMessageBox&) { return int(QMessageBox::Ok); }, [](int) {}});
    platform::setBackend(&backend);
}

void TestQuitX11::cleanupTestCase()
{
    platform::setBackend(nullptr);
}

void TestQuitX11::quitDuringAnAction_data()
{
    QTest::addColumn<bool>("exitInTray"); // else the window is closed
    QTest::newRow("Exit in the tray") << true;
    QTest::newRow("window closed") << false;
}

void TestQuitX11::quitDuringAnAction()
{
    QFETCH(bool, exitInTray);
    backend.clicks = 0;
    backend.quitting = false;
    backend.sentAfterQuit = 0;
    backend.clicked = nullptr;

    RelayDouble relay;
    QVERIFY(relay.listen());
    GameDoubleClient game;
    QVERIFY2(game.start({"--window", "1280x720", "--at", "200,150"}), qPrintable(game.errorString()));
    const auto stopGame = qScopeGuard([&game] { game.stop(); });
    backend.gamePid = game.pid();

    Dialog dialog;
    endProgramWithWindow(&dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The components outlive the window, as in the program; this one's link must not come back.
    const auto unlink = qScopeGuard([&dialog] { emit dialog.disconnectFromServer(); });
    auto* gameText = dialog.findChild<QLabel*>(QStringLiteral("gameStatusLabel"));
    QTRY_COMPARE_WITH_TIMEOUT(gameText->text(), QStringLiteral("Successfully scanned Dota 2"), 30000);

    // The phone pairs, then asks for a normal match: ten clicks, each followed by half a second.
    const QString id = QSettings(dir.filePath(QStringLiteral("Velmora/Velmora.ini")), QSettings::IniFormat)
                           .value(QStringLiteral("Settings/ID"))
                           .toString();
    QTRY_VERIFY_WITH_TIMEOUT(relay.received().contains(QVariantList({0, id})), 10000);
    QVERIFY(relay.send({0, 1}));
    QVERIFY(relay.send({1}));
    QTRY_VERIFY(relay.received().contains(QVariantList({100, 1})));
    game.windowEvents(0); // the double's record starts afresh

    // The user quits during the pause after the second click.
    auto* quitAction = dialog.findChild<QAction*>(QStringLiteral("quitAction"));
    QVERIFY(quitAction);
    backend.clicked = [&](int clicks) {
        if (clicks != 2)
            return;
        QTimer::singleShot(0, &dialog, [&] {
            backend.quitting = true;
            if (exitInTray)
                quitAction->trigger();
            else
                dialog.close();
        });
    };
    QVERIFY(relay.send({101, 0}));
    // Ends only once the action has returned, since it runs inside this loop.
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(backend.quitting);
    QCOMPARE(backend.sentAfterQuit, 0);
    QCOMPARE(dialog.isVisible(), exitInTray);

    // What reached the game: a click of the test's own marks the end of it.
    const platform::WindowHandle window = backend.findWindow(u"Dota 2");
    platform::Point mark{5, 5};
    QVERIFY(window && backend.clientToScreen(window, mark));
    platform::Rect screen;
    QVERIFY(backend.desktopRect(screen));
    platform::InputRecord click;
    click.type = platform::InputRecord::Mouse;
    click.dx = static_cast<std::int32_t>(mark.x / static_cast<double>(screen.right) * 65535.0);
    click.dy = static_cast<std::int32_t>(mark.y / static_cast<double>(screen.bottom) * 65535.0);
    click.flags = platform::MouseMove | platform::MouseLeftDown | platform::MouseLeftUp | platform::MouseAbsolute;
    QCOMPARE(backend.LinuxBackend::sendInput(&click, 1), std::size_t(1));
    QStringList clicked;
    bool marked = false;
    for (int attempt = 0; attempt < 5 && !marked; ++attempt) {
        for (const QJsonValue& v : game.windowEvents(1)) {
            const QJsonObject e = v.toObject();
            if (e.value("type") == "click" && e.value("x").toInt() == 5 && e.value("y").toInt() == 5)
                marked = true;
            else if (!marked)
                clicked << e.value("type").toString();
        }
    }
    QVERIFY(marked);
    QCOMPARE(clicked, QStringList({"click", "click"}));
}

// Every way the program ends tells the automation before the event loop is asked to end. A command (or
// a timer) handled in the same turn as the quit then sends nothing, with the game window in front.
void TestQuitX11::commandInTheTurnOfTheQuit_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("timers"); // else posted events
    for (const char* path : {"Exit in the tray", "window closed", "update refused or handed over"}) {
        QTest::newRow(qPrintable(QString("%1, posted events").arg(path))) << QString(path) << false;
        QTest::newRow(qPrintable(QString("%1, 0 ms timers").arg(path))) << QString(path) << true;
    }
}

void TestQuitX11::commandInTheTurnOfTheQuit()
{
    QFETCH(QString, path);
    QFETCH(bool, timers);
    backend.quitting = false;
    backend.sentAfterQuit = 0;
    backend.clicked = nullptr;

    GameDoubleClient gameDouble;
    QVERIFY2(gameDouble.start({"--window", "1280x720", "--at", "200,150"}), qPrintable(gameDouble.errorString()));
    const auto stopGame = qScopeGuard([&gameDouble] { gameDouble.stop(); });
    backend.gamePid = gameDouble.pid();

    Dialog dialog;
    endProgramWithWindow(&dialog);
    const auto unlink = qScopeGuard([&dialog] { emit dialog.disconnectFromServer(); });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The automation the phone's command reaches, with the game's window found and in front.
    Game game;
    Value processState;
    processState.setName("ProcessState");
    connect(&processState, &Value::valChanged, &game, &Game::onValueChanged);
    processState.change(true);
    const platform::WindowHandle window = game.window();
    QVERIFY(window);
    backend.restoreWindow(window);
    backend.setForegroundWindow(window);
    QTRY_VERIFY(backend.foregroundWindow() == window);

    auto* quitAction = dialog.findChild<QAction*>(QStringLiteral("quitAction"));
    QVERIFY(quitAction);
    const std::function<void()> quit = [&] {
        backend.quitting = true;
        if (path.startsWith("Exit"))
            quitAction->trigger();
        else if (path.startsWith("window"))
            dialog.close();
        else
            Updater::defaultHooks().exit(0);
    };
    bool commandRan = false;
    const std::function<void()> command = [&] {
        commandRan = true;
        game.onMatchAction(3); // accept the found match
    };
    QTimer first;
    QTimer second;
    if (timers) {
        for (QTimer* t : {&first, &second})
            t->setSingleShot(true);
        connect(&first, &QTimer::timeout, this, quit);
        connect(&second, &QTimer::timeout, this, command);
        first.start(0);
        second.start(0);
    } else {
        QMetaObject::invokeMethod(this, quit, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, command, Qt::QueuedConnection);
    }
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(backend.quitting);
    QVERIFY(commandRan);
    QCOMPARE(backend.sentAfterQuit, 0);
}

int main(int argc, char* argv[])
{
    PrivateHome home;
    if (!home.isValid())
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestQuitX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_x11.moc"
