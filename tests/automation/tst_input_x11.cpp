// Real input on a real X server: the automation on the Linux backend drives the game double's
// window, which reports every click (with its client pixel and nearest button), key and character.
#include "buttontable.h"
#include "game.h"
#include "gamedoubleclient.h"
#include "platform.h"
#include "value.h"

#include <QJsonArray>
#include <QtTest>

#include <cmath>

class TestInputX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void clicks_data();
    void clicks();
    void keys();
    void text_data();
    void text();
    void minimizedIsRestoredAndClicked_data();
    void minimizedIsRestoredAndClicked();
    void destroyedWindowEndsNothing();
    void exitedDoubleEndsNothing();

private:
    // Starts the double with a window and lets the game find it, as a report of ProcessState 1 does.
    bool startDouble(Game& game, const QString& size, const QString& at);

    GameDoubleClient* gameDouble = nullptr;
};

namespace {

QStringList names(const QJsonObject& event)
{
    QStringList result;
    for (const QJsonValue& n : event.value("names").toArray())
        result << n.toString();
    return result;
}

// The characters among the events, in order, and the keys.
QString typed(const QJsonArray& events, QStringList* keys = nullptr)
{
    QString text;
    for (const QJsonValue& v : events) {
        const QJsonObject e = v.toObject();
        if (e.value("type") == "char")
            text += e.value("text").toString();
        else if (keys && e.value("type") == "key")
            *keys << e.value("key").toString();
    }
    return text;
}

int codePoints(const QString& text)
{
    return text.toUcs4().size();
}

} // namespace

void TestInputX11::initTestCase()
{
    platform::Rect desktop;
    QVERIFY2(platform::backend().desktopRect(desktop), "no X display: run under Xvfb (scripts/test does)");
    QVERIFY2(desktop.right >= 1920 && desktop.bottom >= 1080, "the screen must be at least 1920 x 1080");
}

void TestInputX11::cleanup()
{
    if (gameDouble)
        QVERIFY(gameDouble->stop());
    delete gameDouble;
    gameDouble = nullptr;
}

bool TestInputX11::startDouble(Game& game, const QString& size, const QString& at)
{
    gameDouble = new GameDoubleClient;
    if (!gameDouble->start({"--window", size, "--at", at})) {
        qWarning() << gameDouble->errorString();
        return false;
    }
    Value processState;
    processState.setName("ProcessState");
    QObject::connect(&processState, &Value::valChanged, &game, &Game::onValueChanged);
    processState.change(true);
    return game.window() != nullptr && reinterpret_cast<std::uintptr_t>(game.window()) ==
                                           gameDouble->windowInfo().value("id").toVariant().toULongLong();
}

void TestInputX11::clicks_data()
{
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("layout");
    QTest::newRow("16:9 full screen") << "1920x1080"
                                      << "0,0"
                                      << "16:9";
    QTest::newRow("16:9 1280x720 at (320,180)") << "1280x720"
                                                << "320,180"
                                                << "16:9";
    QTest::newRow("16:10 1440x900") << "1440x900"
                                    << "233,97"
                                    << "16:10";
    QTest::newRow("16:10 1680x1050") << "1680x1050"
                                     << "11,7"
                                     << "16:10";
    QTest::newRow("4:3 1024x768") << "1024x768"
                                  << "450,300"
                                  << "4:3";
    QTest::newRow("5:4 1280x1024") << "1280x1024"
                                   << "5,40"
                                   << "4:3";
}

void TestInputX11::clicks()
{
    QFETCH(QString, size);
    QFETCH(QString, at);
    QFETCH(QString, layout);
    Game game;
    QVERIFY(startDouble(game, size, at));
    const QStringList buttonsToClick{"AcceptMatch", "RandomHero", "ClearHeroText", "StopQueue"};

    // Clicks land on the client pixel the table gives, where the double finds the same button;
    // then again after the window has moved (still wholly on the screen).
    const QStringList wh = size.split('x');
    const QString moved = QString("%1,%2").arg((1920 - wh[0].toInt()) / 3).arg((1080 - wh[1].toInt()) / 2);
    for (const QString& where : {at, moved}) {
        if (where != at)
            QCOMPARE(gameDouble->command("window move " + QString(where).replace(',', ' ')), QString("ok window move"));
        const QJsonObject info = gameDouble->windowInfo();
        const int width = info.value("width").toInt();
        const int height = info.value("height").toInt();
        for (const QString& name : buttonsToClick)
            game.click(name, 1);
        const QJsonArray events = gameDouble->windowEvents(buttonsToClick.size());
        QCOMPARE(events.size(), buttonsToClick.size());
        for (int i = 0; i < buttonsToClick.size(); ++i) {
            const QJsonObject e = events.at(i).toObject();
            const QPointF f = game.layout().value(buttonsToClick[i]);
            QCOMPARE(e.value("type").toString(), QString("click"));
            QCOMPARE(e.value("x").toInt(), static_cast<int>(width * f.x()));
            QCOMPARE(e.value("y").toInt(), static_cast<int>(height * f.y()));
            QCOMPARE(e.value("layout").toString(), layout);
            QVERIFY2(names(e).contains(buttonsToClick[i]), qPrintable(names(e).join(',')));
        }
    }
    QCOMPARE(game.layout(), buttons::table(layout == "4:3"     ? buttons::Layout4x3
                                           : layout == "16:10" ? buttons::Layout16x10
                                                               : buttons::Layout16x9));
    QCOMPARE(platform::backend().foregroundWindow(), game.window());
}

void TestInputX11::keys()
{
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    game.pressKey(platform::VirtualKeyReturn);
    game.pressKey(platform::VirtualKeyLeftControl);
    const QJsonArray events = gameDouble->windowEvents(2);
    QStringList keys;
    QCOMPARE(typed(events, &keys), QString());
    QCOMPARE(keys, QStringList({"Return", "Control_L"}));
}

void TestInputX11::text_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << "Anti-Mage, gg wp! (1:0) ~_~";
    QTest::newRow("accented") << QString::fromUtf8("Élan café naïve über señor");
    QTest::newRow("CJK") << QString::fromUtf8("日本語のテキスト 中文 한국어");
    QTest::newRow("emoji") << QString::fromUtf8("gg \xF0\x9F\x98\x80\xF0\x9F\x91\x8D end");
    // More characters outside the keymap than there are spare keycodes to bind at once.
    QTest::newRow("many distinct") << QString::fromUtf8("αβγδεζηθικλμνξοπρστυφχψωАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
}

void TestInputX11::text()
{
    QFETCH(QString, text);
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    game.typeText(text);
    const QJsonArray events = gameDouble->windowEvents(codePoints(text) + 1);
    QStringList keys;
    QCOMPARE(typed(events, &keys), text);
    // Enter ends the text; nothing but Shift comes between the characters.
    QVERIFY(!keys.isEmpty());
    QCOMPARE(keys.last(), QString("Return"));
    keys.removeLast();
    keys.removeAll("Shift_L");
    QCOMPARE(keys, QStringList());
}

void TestInputX11::minimizedIsRestoredAndClicked_data()
{
    QTest::addColumn<QString>("size");
    QTest::newRow("16:9") << "1280x720";
    // The layout is chosen from the minimized window's empty client area, hence 16:9 on a 4:3 window.
    QTest::newRow("4:3") << "1024x768";
}

void TestInputX11::minimizedIsRestoredAndClicked()
{
    QFETCH(QString, size);
    Game game;
    QVERIFY(startDouble(game, size, "300,200"));
    QCOMPARE(gameDouble->command("window minimize"), QString("ok window minimize"));
    QCOMPARE(gameDouble->windowInfo().value("mapped").toBool(), false);

    game.click("AcceptMatch", 1);
    const QJsonObject info = gameDouble->windowInfo();
    QCOMPARE(info.value("mapped").toBool(), true);
    const QJsonArray events = gameDouble->windowEvents(1);
    QCOMPARE(events.size(), 1);
    const QPointF f = buttons::table(buttons::Layout16x9).value("AcceptMatch");
    QCOMPARE(events.at(0).toObject().value("x").toInt(), static_cast<int>(info.value("width").toInt() * f.x()));
    QCOMPARE(events.at(0).toObject().value("y").toInt(), static_cast<int>(info.value("height").toInt() * f.y()));
}

void TestInputX11::destroyedWindowEndsNothing()
{
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    const platform::WindowHandle stale = game.window();
    QCOMPARE(gameDouble->command("window destroy"), QString("ok window destroy"));

    // The stale id fails every operation; nothing ends.
    platform::Backend& os = platform::backend();
    platform::Rect rect{1, 2, 3, 4};
    platform::Point point{5, 6};
    QVERIFY(!os.windowExists(stale));
    QVERIFY(!os.clientRect(stale, rect));
    QVERIFY(!os.clientToScreen(stale, point));
    QVERIFY(!os.restoreWindow(stale));
    QVERIFY(!os.setForegroundWindow(stale));
    QCOMPARE(rect.right, 3);
    QCOMPARE(point.x, 5);

    QSignalSpy expectations(&game, &Game::expect);
    game.onMatchAction(3);
    game.onChatAction("gg");
    QCOMPARE(expectations.count(), 1);
    QCOMPARE(game.window(), nullptr);
    QCOMPARE(os.findWindow(u"Dota 2"), nullptr);
    QCOMPARE(gameDouble->command("ping"), QString("ok pong"));
}

void TestInputX11::exitedDoubleEndsNothing()
{
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    QVERIFY(gameDouble->stop());
    game.click("AcceptMatch", 2);
    game.typeText("Axe");
    QCOMPARE(game.window(), nullptr);
}

QTEST_GUILESS_MAIN(TestInputX11)
#include "tst_input_x11.moc"
