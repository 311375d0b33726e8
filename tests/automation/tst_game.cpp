// The automation's logic against the recording backend: layout choice, click arithmetic, every
// action as a transcript of what reaches the input stream, and the guards around the game window.
// Button positions are checked against the literal table in buttonpositions.h, never the product's.
#include "../doubles/buttonpositions.h"
#include "buttontable.h"
#include "fakebackend.h"
#include "game.h"
#include "monitor.h"
#include "programend.h"
#include "value.h"

#include <QElapsedTimer>
#include <QMetaMethod>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <iterator>

using platform::FakeBackend;
using platform::InputRecord;

Q_DECLARE_METATYPE(expected::Layout)
Q_DECLARE_METATYPE(platform::Rect)
Q_DECLARE_METATYPE(platform::Point)

// Takes the monitor's state texts, as the main window does.
class StateTexts : public QObject
{
    Q_OBJECT

public slots:
    void onGameStateChange(QString) {}
};

class TestGame : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructed();
    void metaObject();
    void chooseLayout_data();
    void chooseLayout();
    void chooseLayoutKeepsTableWhenWindowGone();
    void clickArithmetic_data();
    void clickArithmetic();
    void pointOffEveryScreenSendsNothing();
    void pointOffEveryMonitorSendsNothing();
    void repeatedClicks();
    void everyClickOfARepeatChecksItsPoint_data();
    void everyClickOfARepeatChecksItsPoint();
    void everyClickOfARepeatIsNormalizedWhenSent_data();
    void everyClickOfARepeatIsNormalizedWhenSent();
    void minimizedWindowUsesLayoutBeforeRestore();
    void typing();
    void phoneTextIsTypedWithoutControls_data();
    void phoneTextIsTypedWithoutControls();
    void heldBackCharacterIsSentAgain();
    void bringToFrontOnlyWhenNeeded();
    void actions_data();
    void actions();
    void nullWindow();
    void refusedForegroundSendsNothing();
    void focusLostBetweenClicks();
    void windowGoneClearsHandle();
    void replacedWindowIsFoundAgain();
    void unfilledGeometrySendsNothing_data();
    void unfilledGeometrySendsNothing();
    void findWindow_data();
    void findWindow();
    void monitorActionByStringConnect();
    void realPauseKeepsEventsFlowing();
    void commandDuringPauseRunsInside();
    void nestedPausesEachLastTheirTime();
    void quittingEndsTheRunningAction_data();
    void quittingEndsTheRunningAction();

private:
    // Reports ProcessState 1, the way the game window is found.
    void reportProcessRunning(Game& game, const QVariant& state = true, const QString& name = "ProcessState");
    QStringList transcript() const;

    FakeBackend* fake = nullptr;
    platform::ScopedBackend* scoped = nullptr;
    QVariantMap answers; // what getValue answers
};

namespace {

// "Name xN" stands for N clicks, each followed by its pause; anything else is a line as it stands.
QStringList expand(const QString& steps)
{
    QStringList lines;
    if (steps.isEmpty())
        return lines;
    static const QRegularExpression repeat("^([\\w/]+) x(\\d+)$");
    for (const QString& step : steps.split("; ")) {
        const QRegularExpressionMatch m = repeat.match(step);
        if (!m.hasMatch()) {
            lines << step;
            continue;
        }
        for (int i = 0; i < m.captured(2).toInt(); ++i)
            lines << "click " + m.captured(1) << "wait 500";
    }
    return lines;
}

// The literal table of one layout, in the product's form.
ButtonTable table(expected::Layout layout)
{
    ButtonTable result;
    for (const expected::Button& b : expected::buttons)
        result.insert(QString::fromLatin1(b.name), QPointF(b.at(layout).x, b.at(layout).y));
    return result;
}

// Names a click by the buttons of the client area's layout that sit at its position on the virtual
// screen, normalized as the input stream takes it.
std::string nameAt(std::int32_t dx, std::int32_t dy, const FakeBackend& fake)
{
    const expected::Layout layout = expected::nearestLayout(fake.client.right, fake.client.bottom);
    const platform::Rect& screen = fake.virtualScreen;
    QStringList names;
    for (const expected::Button& b : expected::buttons) {
        const int x = static_cast<int>(fake.client.right * b.at(layout).x) + fake.clientOrigin.x;
        const int y = static_cast<int>(fake.client.bottom * b.at(layout).y) + fake.clientOrigin.y;
        if (static_cast<int>((x - screen.left) / double(screen.right - screen.left) * 65535.0) == dx &&
            static_cast<int>((y - screen.top) / double(screen.bottom - screen.top) * 65535.0) == dy)
            names << b.name;
    }
    names.sort();
    return names.isEmpty() ? std::string("?") : names.join('/').toStdString();
}

InputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags)
{
    InputRecord r;
    r.type = InputRecord::Keyboard;
    r.virtualKey = vk;
    r.scan = scan;
    r.flags = flags;
    return r;
}

bool sameRecord(const InputRecord& a, const InputRecord& b)
{
    return a.type == b.type && a.dx == b.dx && a.dy == b.dy && a.mouseData == b.mouseData &&
           a.virtualKey == b.virtualKey && a.scan == b.scan && a.flags == b.flags;
}

} // namespace

void TestGame::init()
{
    fake = new FakeBackend;
    scoped = new platform::ScopedBackend(*fake);
    FakeBackend* f = fake;
    f->clickName = [f](std::int32_t dx, std::int32_t dy) { return nameAt(dx, dy, *f); };
    Game::setPauseHandler([f](int ms) { f->note("wait " + std::to_string(ms)); });
    answers.clear();
}

void TestGame::cleanup()
{
    Game::setPauseHandler({});
    delete scoped;
    delete fake;
}

void TestGame::reportProcessRunning(Game& game, const QVariant& state, const QString& name)
{
    Value value;
    value.setName(name);
    QObject::connect(&value, &Value::valChanged, &game, &Game::onValueChanged);
    value.change(state);
}

QStringList TestGame::transcript() const
{
    QStringList lines;
    static const QRegularExpression position(" \\(-?\\d+,-?\\d+\\)$");
    for (const std::string& line : fake->transcript)
        lines << QString::fromStdString(line).remove(position);
    return lines;
}

void TestGame::constructed()
{
    Game game;
    QCOMPARE(game.parent(), nullptr);
    QCOMPARE(game.window(), nullptr);
    QCOMPARE(game.layout(), table(expected::Layout16x9));

    // All 23 buttons of the three layouts, each position exactly the literal one.
    QCOMPARE(expected::buttonCount, std::size_t(23));
    const struct
    {
        buttons::Layout product;
        expected::Layout layout;
    } layouts[] = {{buttons::Layout4x3, expected::Layout4x3},
                   {buttons::Layout16x10, expected::Layout16x10},
                   {buttons::Layout16x9, expected::Layout16x9}};
    for (const auto& l : layouts) {
        const ButtonTable product = buttons::table(l.product);
        QCOMPARE(product.size(), 23);
        for (const expected::Button& b : expected::buttons) {
            const QString where = QString("%1 in %2").arg(b.name, expected::layoutName(l.layout));
            QVERIFY2(product.contains(b.name), qPrintable(where));
            QVERIFY2(product.value(b.name).x() == b.at(l.layout).x, qPrintable(where));
            QVERIFY2(product.value(b.name).y() == b.at(l.layout).y, qPrintable(where));
        }
    }
}

void TestGame::metaObject()
{
    const QMetaObject* meta = Game().metaObject();
    QCOMPARE(meta->className(), "Game");
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());
    QCOMPARE(meta->enumeratorCount(), meta->enumeratorOffset());
    const struct
    {
        QMetaMethod::MethodType type;
        const char* signature;
        const char* returns;
    } expected[] = {
        {QMetaMethod::Signal, "expect(QString,QVariant)", "void"},
        {QMetaMethod::Signal, "getValue(QString)", "QVariant"},
        {QMetaMethod::Slot, "onMonitorAction(vector<QString>)", "void"},
        {QMetaMethod::Slot, "onPartyAction(int)", "void"},
        {QMetaMethod::Slot, "onMatchAction(int)", "void"},
        {QMetaMethod::Slot, "onHeroAction(int,QString)", "void"},
        {QMetaMethod::Slot, "onChatAction(QString)", "void"},
        {QMetaMethod::Slot, "onStartGame()", "void"},
        {QMetaMethod::Slot, "onValueChanged(Value&)", "void"},
    };
    QCOMPARE(meta->methodCount() - meta->methodOffset(), int(std::size(expected)));
    for (int i = 0; i < int(std::size(expected)); ++i) {
        const QMetaMethod m = meta->method(meta->methodOffset() + i);
        QCOMPARE(m.methodType(), expected[i].type);
        QCOMPARE(m.methodSignature(), QByteArray(expected[i].signature));
        QCOMPARE(m.typeName(), expected[i].returns);
    }
}

void TestGame::chooseLayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<expected::Layout>("layout");
    QTest::newRow("1920x1080") << 1920 << 1080 << expected::Layout16x9;
    QTest::newRow("1366x768") << 1366 << 768 << expected::Layout16x9;
    QTest::newRow("1680x1050") << 1680 << 1050 << expected::Layout16x10;
    QTest::newRow("1440x900") << 1440 << 900 << expected::Layout16x10;
    QTest::newRow("1440x960 (1.5)") << 1440 << 960 << expected::Layout16x10;
    QTest::newRow("1400x1000 (1.4)") << 1400 << 1000 << expected::Layout4x3;
    QTest::newRow("1024x768") << 1024 << 768 << expected::Layout4x3;
    QTest::newRow("1280x1024 (1.25)") << 1280 << 1024 << expected::Layout4x3;
    QTest::newRow("2560x1080 (2.37)") << 2560 << 1080 << expected::Layout16x9;
    QTest::newRow("below 1.4665") << 14664 << 10000 << expected::Layout4x3;
    QTest::newRow("above 1.4665") << 14666 << 10000 << expected::Layout16x10;
    QTest::newRow("below 1.6885") << 16884 << 10000 << expected::Layout16x10;
    QTest::newRow("above 1.6885") << 16886 << 10000 << expected::Layout16x9;
    QTest::newRow("zero height") << 1024 << 0 << expected::Layout16x9;
    QTest::newRow("zero by zero") << 0 << 0 << expected::Layout16x9;
}

void TestGame::chooseLayout()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(expected::Layout, layout);
    Game game;
    reportProcessRunning(game);
    // Start from another layout, so that the choice shows.
    fake->client = layout == expected::Layout4x3 ? platform::Rect{0, 0, 1920, 1080} : platform::Rect{0, 0, 1024, 768};
    game.chooseLayout();
    QVERIFY(game.layout() != table(layout));

    fake->client = platform::Rect{0, 0, width, height};
    game.chooseLayout();
    QCOMPARE(game.layout(), table(layout));
}

void TestGame::chooseLayoutKeepsTableWhenWindowGone()
{
    Game game;
    reportProcessRunning(game);
    fake->client = platform::Rect{0, 0, 1024, 768};
    game.chooseLayout();
    QCOMPARE(game.layout(), table(expected::Layout4x3));
    // The client rectangle of a closed window is never filled: no ratio is made from it.
    fake->windowPresent = false;
    game.chooseLayout();
    QCOMPARE(game.layout(), table(expected::Layout4x3));
}

void TestGame::clickArithmetic_data()
{
    QTest::addColumn<platform::Rect>("screens"); // the virtual screen: every monitor together
    QTest::addColumn<platform::Rect>("client");
    QTest::addColumn<platform::Point>("origin");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    // Primary screen 1920 x 1080 at (0,0), "AcceptMatch" of the 16:9 table (0.5, 0.4852). The position
    // is normalized over the virtual screen: dx = (x - left) / width * 65535, truncated.
    const platform::Rect primary{0, 0, 1920, 1080};
    const platform::Rect hd{0, 0, 1280, 720}; // client point (640,349)
    QTest::newRow("full screen: client (960,524)")
        << primary << platform::Rect{0, 0, 1920, 1080} << platform::Point{0, 0} << 32767 << 31796;
    QTest::newRow("1280x720 at (320,180): screen (960,529)")
        << primary << hd << platform::Point{320, 180} << 32767 << 32100;
    // A 2560 x 1440 monitor right of the primary: virtual screen 4480 x 1440.
    QTest::newRow("monitor to the right: screen (3140,649)")
        << platform::Rect{0, 0, 4480, 1440} << hd << platform::Point{2500, 300} << 45933 << 29536;
    // A 1920 x 1080 monitor left of the primary: the virtual screen starts at x -1920.
    QTest::newRow("monitor to the left: screen (-960,549)")
        << platform::Rect{-1920, 0, 1920, 1080} << hd << platform::Point{-1600, 200} << 16383 << 33313;
    // A 1920 x 1200 monitor below the primary.
    QTest::newRow("monitor below: screen (960,1649)")
        << platform::Rect{0, 0, 1920, 2280} << hd << platform::Point{320, 1300} << 32767 << 47397;
    // A 1280 x 1024 monitor above and left of the primary.
    QTest::newRow("monitor above and left: screen (-360,-551)")
        << platform::Rect{-1280, -1024, 1920, 1080} << hd << platform::Point{-1000, -900} << 18841 << 14732;
}

void TestGame::clickArithmetic()
{
    QFETCH(platform::Rect, screens);
    QFETCH(platform::Rect, client);
    QFETCH(platform::Point, origin);
    QFETCH(int, dx);
    QFETCH(int, dy);
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    fake->virtualScreen = screens;
    fake->client = client;
    fake->clientOrigin = origin;
    game.click("AcceptMatch", 1);

    QCOMPARE(fake->inputs.size(), std::size_t(1));
    QCOMPARE(fake->inputs[0].size(), std::size_t(1));
    const InputRecord& r = fake->inputs[0][0];
    QCOMPARE(r.type, InputRecord::Mouse);
    QCOMPARE(r.dx, dx);
    QCOMPARE(r.dy, dy);
    QCOMPARE(r.mouseData, 0u);
    // Move, press, release, absolute over the virtual desktop.
    QCOMPARE(r.flags, 0xC007u);
    QCOMPARE(transcript(), QStringList({"click AcceptMatch", "wait 500"}));
}

void TestGame::pointOffEveryScreenSendsNothing()
{
    // The window hangs over the right edge of the only monitor: the buttons still on the screen are
    // clicked, the one beyond the edge is not (it would land on the edge, on whatever lies there).
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    fake->client = platform::Rect{0, 0, 1280, 720};
    fake->clientOrigin = platform::Point{1000, 100};
    game.click("RandomHero", 1);  // x 1000 + 183
    game.click("StopQueue", 1);   // x 1000 + 1228, beyond 1920
    game.click("AcceptMatch", 1); // x 1000 + 640
    QCOMPARE(transcript(), QStringList({"click RandomHero", "wait 500", "click AcceptMatch", "wait 500"}));
}

void TestGame::pointOffEveryMonitorSendsNothing()
{
    // An L-shaped desktop: a 1280 x 720 monitor right of the 1920 x 1080 primary leaves the corner
    // right of x 1920 and below y 720 on no monitor, though inside the virtual screen.
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    fake->virtualScreen = platform::Rect{0, 0, 3200, 1080};
    fake->monitors = {platform::Rect{0, 0, 1920, 1080}, platform::Rect{1920, 0, 3200, 720}};
    fake->client = platform::Rect{0, 0, 1280, 720};
    fake->clientOrigin = platform::Point{1700, 300};
    game.click("RandomHero", 1);  // screen (1883,819): the primary
    game.click("LockHero", 1);    // screen (2340,821): the uncovered corner
    game.click("AcceptMatch", 1); // screen (2340,649): the second monitor
    QCOMPARE(transcript(), QStringList({"click RandomHero", "wait 500", "click AcceptMatch", "wait 500"}));
}

void TestGame::repeatedClicks()
{
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    game.click("LockHero", 2);
    QCOMPARE(transcript(), expand("LockHero x2"));
    QCOMPARE(fake->inputs.size(), std::size_t(2));
    QVERIFY(sameRecord(fake->inputs[0][0], fake->inputs[1][0]));

    // Count 0: no record, but the layout is chosen and the window brought to the front.
    fake->transcript.clear();
    fake->foreground = nullptr;
    fake->client = platform::Rect{0, 0, 1024, 768};
    game.click("LockHero", 0);
    QCOMPARE(transcript(), QStringList({"restore", "foreground", "wait 500"}));
    QCOMPARE(game.layout(), table(expected::Layout4x3));
    QCOMPARE(fake->inputs.size(), std::size_t(2));
}

void TestGame::everyClickOfARepeatChecksItsPoint_data()
{
    // "AcceptMatch" x2 in a 1280 x 720 client area at (0,0): screen point (640,349). Between the two
    // clicks the window changes; the second click goes out only if the point is still in its client
    // area and on a monitor.
    QTest::addColumn<platform::Rect>("client");
    QTest::addColumn<platform::Point>("origin");
    QTest::addColumn<bool>("monitorGone");
    QTest::addColumn<int>("clicks");
    QTest::newRow("unchanged") << platform::Rect{0, 0, 1280, 720} << platform::Point{0, 0} << false << 2;
    QTest::newRow("moved a little, point still inside")
        << platform::Rect{0, 0, 1280, 720} << platform::Point{100, 100} << false << 2;
    QTest::newRow("moved below the point")
        << platform::Rect{0, 0, 1280, 720} << platform::Point{640, 360} << false << 1;
    QTest::newRow("moved right of the point")
        << platform::Rect{0, 0, 1280, 720} << platform::Point{641, 0} << false << 1;
    QTest::newRow("shrunk off the point") << platform::Rect{0, 0, 640, 349} << platform::Point{0, 0} << false << 1;
    QTest::newRow("its monitor gone") << platform::Rect{0, 0, 1280, 720} << platform::Point{0, 0} << true << 1;
}

void TestGame::everyClickOfARepeatChecksItsPoint()
{
    QFETCH(platform::Rect, client);
    QFETCH(platform::Point, origin);
    QFETCH(bool, monitorGone);
    QFETCH(int, clicks);
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    fake->client = platform::Rect{0, 0, 1280, 720};
    FakeBackend* f = fake;
    bool changed = false;
    Game::setPauseHandler([&, f](int) {
        if (changed)
            return;
        changed = true;
        f->client = client;
        f->clientOrigin = origin;
        if (monitorGone)
            f->monitors = {platform::Rect{700, 0, 1920, 1080}};
    });
    game.click("AcceptMatch", 2);
    QCOMPARE(fake->inputs.size(), std::size_t(clicks));
    // A click that goes out is the one computed before the first.
    for (const std::vector<InputRecord>& input : fake->inputs) {
        QCOMPARE(input[0].dx, 21845); // 640 / 1920 * 65535
        QCOMPARE(input[0].dy, 21177); // 349 / 1080 * 65535
    }
}

void TestGame::everyClickOfARepeatIsNormalizedWhenSent_data()
{
    // "AcceptMatch" x2 in a 1280 x 720 client area at (0,0): screen point (640,349) on the 1920 x 1080
    // primary. A monitor is attached, removed or moved between the two clicks; each click is normalized
    // over the virtual screen as it is when it goes out, so both land on (640,349).
    QTest::addColumn<platform::Rect>("before");
    QTest::addColumn<platform::Rect>("after");
    QTest::addColumn<int>("dx1");
    QTest::addColumn<int>("dy1");
    QTest::addColumn<int>("dx2");
    QTest::addColumn<int>("dy2");
    const platform::Rect primary{0, 0, 1920, 1080};
    // 640 / 1920 * 65535 = 21845, 349 / 1080 * 65535 = 21177; (640 + 1920) / 3840 * 65535 = 43690.
    QTest::newRow("a monitor attached left")
        << primary << platform::Rect{-1920, 0, 1920, 1080} << 21845 << 21177 << 43690 << 21177;
    // 640 / 3200 * 65535 = 13107.
    QTest::newRow("the right monitor removed")
        << platform::Rect{0, 0, 3200, 1080} << primary << 13107 << 21177 << 21845 << 21177;
    // The left monitor moved above the primary: (349 + 1080) / 2160 * 65535 = 43356.
    QTest::newRow("the left monitor moved above")
        << platform::Rect{-1920, 0, 1920, 1080} << platform::Rect{0, -1080, 1920, 1080} << 43690 << 21177 << 21845
        << 43356;
}

void TestGame::everyClickOfARepeatIsNormalizedWhenSent()
{
    QFETCH(platform::Rect, before);
    QFETCH(platform::Rect, after);
    QFETCH(int, dx1);
    QFETCH(int, dy1);
    QFETCH(int, dx2);
    QFETCH(int, dy2);
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    fake->virtualScreen = before;
    fake->client = platform::Rect{0, 0, 1280, 720};
    FakeBackend* f = fake;
    Game::setPauseHandler([f, after](int ms) {
        f->note("wait " + std::to_string(ms));
        f->virtualScreen = after;
    });
    game.click("AcceptMatch", 2);
    QCOMPARE(fake->inputs.size(), std::size_t(2));
    QCOMPARE(fake->inputs[0][0].dx, dx1);
    QCOMPARE(fake->inputs[0][0].dy, dy1);
    QCOMPARE(fake->inputs[1][0].dx, dx2);
    QCOMPARE(fake->inputs[1][0].dy, dy2);
    QCOMPARE(transcript(), expand("AcceptMatch x2"));
}

void TestGame::minimizedWindowUsesLayoutBeforeRestore()
{
    Game game;
    reportProcessRunning(game);
    fake->client = platform::Rect{0, 0, 1024, 768};
    fake->desktop = platform::Rect{0, 0, 1024, 768};
    fake->virtualScreen = fake->desktop;
    fake->minimized = true;
    game.click("RandomHero", 1);
    // The empty client area of the minimized window chose 16:9; the point comes from the restored area:
    // "RandomHero" of 16:9 (0.1435, 0.7214) in 1024 x 768 is (146,554).
    QCOMPARE(game.layout(), table(expected::Layout16x9));
    QCOMPARE(fake->inputs.size(), std::size_t(1));
    QCOMPARE(fake->inputs[0][0].dx, 9343);
    QCOMPARE(fake->inputs[0][0].dy, 47273);
    QCOMPARE(fake->transcript.front(), std::string("restore"));
}

void TestGame::typing()
{
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;

    // Two characters in front: three calls of two records each, the last the Enter key.
    game.typeText("ab");
    QCOMPARE(fake->inputs.size(), std::size_t(3));
    const std::vector<InputRecord> expected[] = {
        {keyboard(0, 'a', 4), keyboard(0, 'a', 6)},
        {keyboard(0, 'b', 4), keyboard(0, 'b', 6)},
        {keyboard(13, 0x1C, 0), keyboard(13, 0x1C, 2)},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        QCOMPARE(fake->inputs[i].size(), std::size_t(2));
        for (std::size_t j = 0; j < 2; ++j)
            QVERIFY(sameRecord(fake->inputs[i][j], expected[i][j]));
    }
    QCOMPARE(transcript(), QStringList({"text ab", "key 13"}));

    // An empty text is only Enter; a character above U+FFFF goes out as its two surrogate units.
    fake->transcript.clear();
    fake->inputs.clear();
    game.typeText(QString());
    game.typeText(QString::fromUtf8("h\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"));
    QCOMPARE(transcript(),
             QStringList({"key 13", QString::fromUtf8("text h\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80"), "key 13"}));
    QCOMPARE(fake->inputs.size(), std::size_t(1 + 6 + 1));
    QCOMPARE(int(fake->inputs[5][0].scan), 0xD83D);
    QCOMPARE(int(fake->inputs[6][0].scan), 0xDE00);
}

void TestGame::phoneTextIsTypedWithoutControls_data()
{
    // Control characters of the phone's text would go out as keys of their own (a line break sends
    // the chat line early, a tab leaves the chat box): C0 controls and DEL are dropped.
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typed");
    QTest::newRow("line break and tab") << "chat" << QString("gg\nwp\tx") << "ggwpx";
    QTest::newRow("carriage return and line break") << "chat" << QString("a\r\nb\r") << "ab";
    QTest::newRow("escape") << "chat" << QString("\x1b[2Jhi") << "[2Jhi";
    QTest::newRow("NUL inside") << "chat" << QString::fromUtf16(u"x\0y", 3) << "xy";
    QTest::newRow("DEL and backspace") << "chat" << QString("ok\x7f\x08!") << "ok!";
    QTest::newRow("only controls") << "chat" << QString("\n\t\x01\x1f") << "";
    QTest::newRow("non-ASCII between controls")
        << "chat" << QString::fromUtf8("caf\xC3\xA9\n\xE6\x97\xA5\t\xF0\x9F\x98\x80\xC2\xA0\xC2\x85")
        << QString::fromUtf8("caf\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xC2\xA0\xC2\x85");
    QTest::newRow("hero name with a line break") << "hero" << QString("Axe\r\n") << "Axe";
}

void TestGame::phoneTextIsTypedWithoutControls()
{
    QFETCH(QString, slot);
    QFETCH(QString, text);
    QFETCH(QString, typed);
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    connect(
        &game, &Game::getValue, this, [](QString name) { return name == "GameState" ? QVariant(5) : QVariant(true); },
        Qt::DirectConnection);
    QStringList steps;
    if (slot == "chat") {
        game.onChatAction(text);
        steps = expand("ChatBox x2");
    } else {
        game.onHeroAction(0, text);
        steps = expand("ClearHeroText x2; SelectHeroText x2");
    }
    if (!typed.isEmpty())
        steps << "text " + typed;
    steps << "key 13";
    if (slot == "hero")
        steps << "wait 500" << expand("LockHero x1");
    QCOMPARE(transcript(), steps);
    // Every character record is one of the text's units, none a control.
    for (const std::vector<InputRecord>& input : fake->inputs)
        for (const InputRecord& r : input)
            if (r.type == InputRecord::Keyboard && (r.flags & platform::KeyUnicode))
                QVERIFY(r.scan >= 0x20 && r.scan != 0x7F);
}

void TestGame::heldBackCharacterIsSentAgain()
{
    // The system may hold a character back for a moment: the automation pauses (the program's events
    // keep flowing) for as long as it is asked, and sends the rest again.
    struct HoldingBackend : FakeBackend
    {
        int holdBack = 2;
        std::size_t sendInput(const InputRecord* records, std::size_t count) override
        {
            retryDelay = 0;
            if ((records[0].flags & platform::KeyUnicode) && records[0].scan == 'b' && holdBack > 0) {
                --holdBack;
                retryDelay = 700;
                return 0;
            }
            return FakeBackend::sendInput(records, count);
        }
    } holding;
    platform::ScopedBackend use(holding);
    holding.foreground = holding.window;
    Game::setPauseHandler([&holding](int ms) { holding.note("wait " + std::to_string(ms)); });
    Game game;
    reportProcessRunning(game);
    game.typeText("abc");
    QStringList lines;
    for (const std::string& line : holding.transcript)
        lines << QString::fromStdString(line);
    QCOMPARE(lines, QStringList({"text a", "wait 700", "wait 700", "text bc", "key 13"}));
}

void TestGame::bringToFrontOnlyWhenNeeded()
{
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    QVERIFY(game.bringToFront());
    QVERIFY(fake->transcript.empty());

    fake->foreground = reinterpret_cast<platform::WindowHandle>(0xBAD);
    QVERIFY(game.bringToFront());
    QCOMPARE(transcript(), QStringList({"restore", "foreground", "wait 500"}));
}

void TestGame::actions_data()
{
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("steps");

    const QString normal = "ClosePlay x2; FindMatch/PlayDota x1; NormalTab x1; ClosePlay x2; FindMatch/PlayDota x1";
    QTest::newRow("match 0, normal all pick")
        << "match" << 0 << "" << QVariantMap{{"NormalGameMode", 0}}
        << normal + "; get NormalGameMode; NormalAllPick x1; FindMatch/PlayDota x2; expect QueueState int 1";
    QTest::newRow("match 0, normal other mode")
        << "match" << 0 << "" << QVariantMap{{"NormalGameMode", 3}}
        << normal + "; get NormalGameMode; FindMatch/PlayDota x2; expect QueueState int 1";
    QTest::newRow("match 1, ranked all pick")
        << "match" << 1 << "" << QVariantMap{{"RankedGameMode", 0}, {"NormalGameMode", 3}}
        << normal + "; RankedTab x1; get RankedGameMode; RankedAllPick x1; FindMatch/PlayDota x2; "
                    "expect QueueState int 1";
    QTest::newRow("match 1, ranked other mode")
        << "match" << 1 << "" << QVariantMap{{"RankedGameMode", 2}, {"NormalGameMode", 0}}
        << normal + "; RankedTab x1; get RankedGameMode; FindMatch/PlayDota x2; expect QueueState int 1";
    QTest::newRow("match 2, stop queue") << "match" << 2 << "" << QVariantMap{}
                                         << "StopQueue x1; expect QueueState int 0";
    QTest::newRow("match 3, accept") << "match" << 3 << "" << QVariantMap{}
                                     << "AcceptMatch x2; key 13; expect QueueState int 4";
    QTest::newRow("match 4, decline") << "match" << 4 << "" << QVariantMap{}
                                      << "DeclineMatch x2; expect QueueState int 4";
    QTest::newRow("party 0, decline")
        << "party" << 0 << "" << QVariantMap{}
        << "DeclineParty x2; wait 100; DeclinePartyLower x2; expect PartyInvite bool false";
    QTest::newRow("party 1, accept") << "party" << 1 << "" << QVariantMap{}
                                     << "AcceptParty x2; wait 100; AcceptPartyLower x2; expect PartyInvite bool false";
    QTest::newRow("hero 0, list view")
        << "hero" << 0 << "Axe" << QVariantMap{{"CardView", false}}
        << "ClearHeroText x2; get CardView; key 162; SelectHeroText x2; text Axe; key 13; wait 500; LockHero x1; "
           "expect LocalPickedHero bool true";
    QTest::newRow("hero 0, card view")
        << "hero" << 0 << "Anti-Mage" << QVariantMap{{"CardView", true}}
        << "ClearHeroText x2; get CardView; SelectHeroText x2; text Anti-Mage; key 13; wait 500; LockHero x1; "
           "expect LocalPickedHero bool true";
    QTest::newRow("hero 1, random ignores the name")
        << "hero" << 1 << "Axe" << QVariantMap{} << "RandomHero x1; expect LocalPickedHero bool true";
    QTest::newRow("hero 2, repick") << "hero" << 2 << "" << QVariantMap{}
                                    << "RepickHero x2; expect LocalPickedHero bool false";
    QTest::newRow("hero 3, lock") << "hero" << 3 << "" << QVariantMap{} << "LockHero x2; expect GameState int 6";
    QTest::newRow("chat, waiting for players") << "chat" << 0 << "gg wp" << QVariantMap{{"GameState", 4}}
                                               << "get GameState; WaitingChatBox x2; text gg wp; key 13";
    QTest::newRow("chat, picking phase") << "chat" << 0 << "gg wp" << QVariantMap{{"GameState", 5}}
                                         << "get GameState; ChatBox x2; text gg wp; key 13";
    for (int stage : {2, 3, 6})
        QTest::addRow("chat, stage %d", stage)
            << "chat" << 0 << "gg" << QVariantMap{{"GameState", stage}} << "get GameState";
    QTest::newRow("monitor, dismissals") << "monitor" << 0 << "DismissParty DismissPartyLower" << QVariantMap{}
                                         << "DismissParty x2; wait 100; DismissPartyLower x2; wait 100";
    QTest::newRow("monitor, empty list") << "monitor" << 0 << "" << QVariantMap{} << "";
    QTest::newRow("monitor, unknown name clicks nothing") << "monitor" << 0 << "Nowhere" << QVariantMap{} << "wait 100";
    QTest::newRow("start game") << "start" << 0 << "" << QVariantMap{} << "expect ProcessState int 1";
    for (int code : {5, -1})
        QTest::addRow("match %d does nothing", code) << "match" << code << "" << QVariantMap{} << "";
    for (int code : {2, -1})
        QTest::addRow("party %d does nothing", code) << "party" << code << "" << QVariantMap{} << "";
    QTest::newRow("hero 4 does nothing") << "hero" << 4 << "Axe" << QVariantMap{} << "";
}

void TestGame::actions()
{
    QFETCH(QString, slot);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QVariantMap, values);
    QFETCH(QString, steps);

    // No Steam here: the start command must still announce its expectation.
    QTemporaryDir emptyPath;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", emptyPath.path().toUtf8());

    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    FakeBackend* f = fake;
    connect(
        &game, &Game::getValue, this,
        [f, values](QString name) {
            f->note("get " + name.toStdString());
            return values.value(name);
        },
        Qt::DirectConnection);
    connect(
        &game, &Game::expect, this,
        [f](QString name, QVariant value) {
            f->note("expect " + name.toStdString() + ' ' + value.typeName() + ' ' + value.toString().toStdString());
        },
        Qt::DirectConnection);

    if (slot == "match") {
        game.onMatchAction(code);
    } else if (slot == "party") {
        game.onPartyAction(code);
    } else if (slot == "hero") {
        game.onHeroAction(code, text);
    } else if (slot == "chat") {
        game.onChatAction(text);
    } else if (slot == "monitor") {
        std::vector<QString> names;
        for (const QString& n : text.split(' ', Qt::SkipEmptyParts))
            names.push_back(n);
        game.onMonitorAction(names);
    } else if (slot == "start") {
        game.onStartGame();
    }
    qputenv("PATH", path);

    QCOMPARE(transcript(), expand(steps));
}

void TestGame::nullWindow()
{
    // Before the game window is found: no input and no pause, but values are read and the
    // expectation is announced.
    Game game;
    QSignalSpy expectations(&game, &Game::expect);
    connect(
        &game, &Game::getValue, this, [] { return QVariant(false); }, Qt::DirectConnection);
    game.onMatchAction(3);
    game.onHeroAction(2, QString());
    game.click("AcceptMatch", 2);
    game.pressKey(13);
    game.typeText("Axe");
    QCOMPARE(transcript(), QStringList());
    QCOMPARE(expectations.count(), 2);
    QCOMPARE(expectations.at(0).at(0).toString(), QString("QueueState"));
    QCOMPARE(expectations.at(1).at(0).toString(), QString("LocalPickedHero"));
}

void TestGame::refusedForegroundSendsNothing()
{
    // Another window stays in front: a hero name and its Enter would land there, so nothing goes.
    Game game;
    reportProcessRunning(game);
    fake->foreground = reinterpret_cast<platform::WindowHandle>(0xBAD);
    fake->refuseForeground = true;
    QSignalSpy expectations(&game, &Game::expect);
    connect(
        &game, &Game::getValue, this, [] { return QVariant(false); }, Qt::DirectConnection);
    game.onHeroAction(0, "Axe");
    game.onChatAction("gg");

    QVERIFY(fake->inputs.empty());
    for (const QString& line : transcript())
        QVERIFY2(line == "restore" || line == "foreground" || line.startsWith("wait"), qPrintable(line));
    QCOMPARE(expectations.count(), 1);
}

void TestGame::focusLostBetweenClicks()
{
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    FakeBackend* f = fake;
    // Another window takes the front during the first click's pause.
    Game::setPauseHandler([f](int ms) {
        f->note("wait " + std::to_string(ms));
        f->foreground = reinterpret_cast<platform::WindowHandle>(0xBAD);
    });
    game.click("AcceptMatch", 2);
    QCOMPARE(transcript(), QStringList({"click AcceptMatch", "wait 500"}));
}

void TestGame::windowGoneClearsHandle()
{
    Game game;
    reportProcessRunning(game);
    QVERIFY(game.window() != nullptr);
    fake->windowPresent = false;
    game.click("AcceptMatch", 1);
    game.pressKey(13);
    game.typeText("Axe");
    QCOMPARE(transcript(), QStringList());
    QCOMPARE(game.window(), nullptr);

    // The window shows again while the game keeps running (no new report): the next input finds it.
    fake->windowPresent = true;
    fake->foreground = fake->window;
    game.click("AcceptMatch", 1);
    QCOMPARE(game.window(), fake->window);
    QCOMPARE(transcript(), QStringList({"click AcceptMatch", "wait 500"}));
}

void TestGame::replacedWindowIsFoundAgain()
{
    // The game replaces its window (a switch of display mode) while ProcessState stays true.
    Game game;
    reportProcessRunning(game);
    const platform::WindowHandle first = game.window();
    QCOMPARE(first, fake->window);
    fake->foreground = first;
    game.click("AcceptMatch", 1);

    fake->window = reinterpret_cast<platform::WindowHandle>(0x600E);
    fake->foreground = fake->window;
    game.onMatchAction(3);
    QCOMPARE(game.window(), fake->window);
    QCOMPARE(transcript(), expand("AcceptMatch x1; AcceptMatch x2; key 13"));
    QVERIFY(!fake->windowExists(first));
}

void TestGame::unfilledGeometrySendsNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("window closes during the restore") << "closed";
    QTest::newRow("client rectangle fails") << "client";
    QTest::newRow("client area still empty after the restore") << "empty client";
    QTest::newRow("client-to-screen fails") << "point";
    QTest::newRow("virtual screen rectangle fails") << "screen";
    QTest::newRow("empty virtual screen") << "empty screen";
    QTest::newRow("not a button") << "name";
}

void TestGame::unfilledGeometrySendsNothing()
{
    QFETCH(QString, fault);
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    QString name = "AcceptMatch";
    if (fault == "closed") {
        // Closes during the restore's pause, after the window was found alive.
        fake->foreground = nullptr;
        FakeBackend* f = fake;
        Game::setPauseHandler([f](int) { f->windowPresent = false; });
    } else if (fault == "client") {
        fake->failClientRect = true;
    } else if (fault == "empty client") {
        fake->client = platform::Rect{};
    } else if (fault == "point") {
        fake->failClientToScreen = true;
    } else if (fault == "screen") {
        fake->failVirtualScreenRect = true;
    } else if (fault == "empty screen") {
        fake->virtualScreen = platform::Rect{-100, -100, -100, -100};
    } else {
        name = "acceptmatch";
    }
    game.click(name, 2);
    QVERIFY(fake->inputs.empty());
}

void TestGame::findWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("state");
    QTest::addColumn<bool>("found");
    QTest::newRow("ProcessState true") << "ProcessState" << QVariant(true) << true;
    QTest::newRow("ProcessState int 1") << "ProcessState" << QVariant(1) << true;
    QTest::newRow("ProcessState false") << "ProcessState" << QVariant(false) << false;
    QTest::newRow("QueueState 1") << "QueueState" << QVariant(1) << false;
    QTest::newRow("processstate true") << "processstate" << QVariant(true) << false;
}

void TestGame::findWindow()
{
    QFETCH(QString, name);
    QFETCH(QVariant, state);
    QFETCH(bool, found);
    Game game;
    reportProcessRunning(game, state, name);
    QCOMPARE(game.window() != nullptr, found);

    // Once found, only a new report of ProcessState 1 replaces the handle; without a window it is null.
    reportProcessRunning(game);
    QCOMPARE(game.window(), fake->window);
    reportProcessRunning(game, false);
    QCOMPARE(game.window(), fake->window);
    fake->windowPresent = false;
    reportProcessRunning(game);
    QCOMPARE(game.window(), nullptr);
}

void TestGame::monitorActionByStringConnect()
{
    // The monitor's own signal and this slot meet by their signatures, as the program connects them:
    // by name, before and after the monitor registers the type name, and for real.
    const QMetaObject& slotSide = Game::staticMetaObject;
    const QMetaObject& signalSide = Monitor::staticMetaObject;
    const int slot = slotSide.indexOfSlot("onMonitorAction(vector<QString>)");
    const int signal = signalSide.indexOfSignal("sendGameAction(vector<QString>)");
    QVERIFY(slot >= 0 && signal >= 0);
    QVERIFY(QMetaObject::checkConnectArgs(signalSide.method(signal).methodSignature(),
                                          slotSide.method(slot).methodSignature()));
    StateTexts texts;
    Monitor monitor(&texts, nullptr, nullptr);
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    QVERIFY(connect(&monitor, SIGNAL(sendGameAction(vector<QString>)), &game, SLOT(onMonitorAction(vector<QString>))));
    emit monitor.sendGameAction(GameActionList{"DismissParty", "DismissPartyLower"});
    QCOMPARE(transcript(), expand("DismissParty x2; wait 100; DismissPartyLower x2; wait 100"));
}

void TestGame::realPauseKeepsEventsFlowing()
{
    Game::setPauseHandler({});
    Game game;
    bool fired = false;
    QTimer::singleShot(10, this, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    game.wait(100);
    QVERIFY(clock.elapsed() >= 100);
    QVERIFY(fired);
}

void TestGame::commandDuringPauseRunsInside()
{
    // A phone command that arrives during an action's pause runs to its end inside that pause, with
    // pauses of its own; the first action then goes on.
    Game::setPauseHandler({});
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    FakeBackend* f = fake;
    connect(
        &game, &Game::expect, this, [f](QString name, QVariant) { f->note("expect " + name.toStdString()); },
        Qt::DirectConnection);
    QTimer::singleShot(100, this, [&game] { game.onPartyAction(1); });
    QElapsedTimer clock;
    clock.start();
    game.onMatchAction(2);
    // The outer pause of 500 ms and the nested action's 4 x 500 + 100 ms, one inside the other.
    QVERIFY(clock.elapsed() >= 2100);
    QCOMPARE(transcript(),
             QStringList({"click StopQueue", "click AcceptParty", "click AcceptParty", "click AcceptPartyLower",
                          "click AcceptPartyLower", "expect PartyInvite", "expect QueueState"}));
}

void TestGame::nestedPausesEachLastTheirTime()
{
    // The outer pause's deadline passes while a nested one runs: it ends after the nested one, and a
    // short nested pause leaves the outer one running to its own deadline.
    Game::setPauseHandler({});
    Game game;
    QElapsedTimer clock;
    qint64 innerStart = 0, innerLong = 0, innerShort = 0, outer = 0;
    QTimer::singleShot(50, this, [&] {
        // Measured, not assumed: a timer may fire a little early (on Windows it does).
        innerStart = clock.elapsed();
        QElapsedTimer inner;
        inner.start();
        game.wait(300);
        innerLong = inner.elapsed();
    });
    clock.start();
    game.wait(100);
    outer = clock.elapsed();
    QVERIFY(innerLong >= 300);
    QVERIFY(outer >= innerStart + 300);

    QTimer::singleShot(20, this, [&] {
        QElapsedTimer inner;
        inner.start();
        game.wait(30);
        innerShort = inner.elapsed();
    });
    clock.restart();
    game.wait(200);
    outer = clock.elapsed();
    QVERIFY(innerShort >= 30);
    QVERIFY(outer >= 200);
}

void TestGame::quittingEndsTheRunningAction_data()
{
    QTest::addColumn<int>("code"); // -1: quit, else exit with the code (the updater's hand-over)
    // The exit comes from inside a box opened during the first pause and answered after its end, as
    // when the user refuses an update offered during an action.
    QTest::addColumn<bool>("fromBox");
    // The program's own end (endProgram), with a phone's command queued right behind it: both come in
    // one turn of the pause's event loop, and the command finds the program ending.
    QTest::addColumn<bool>("commandBehind");
    QTest::newRow("quit") << -1 << false << false;
    QTest::newRow("exit for the hand-over") << 0 << false << false;
    QTest::newRow("exit from a box open across the pause") << 0 << true << false;
    QTest::newRow("endProgram, then a queued command") << 0 << false << true;
}

void TestGame::quittingEndsTheRunningAction()
{
    // A match search runs with real pauses; the program quits during the first one. The action sends
    // nothing more and returns, so the event loop ends; a command that comes after does nothing.
    QFETCH(int, code);
    QFETCH(bool, fromBox);
    QFETCH(bool, commandBehind);
    Game::setPauseHandler({});
    Game game;
    reportProcessRunning(game);
    fake->foreground = fake->window;
    FakeBackend* f = fake;
    connect(
        &game, &Game::getValue, this,
        [f](QString name) {
            f->note("get " + name.toStdString());
            return QVariant(0);
        },
        Qt::DirectConnection);
    connect(
        &game, &Game::expect, this, [f](QString name, QVariant) { f->note("expect " + name.toStdString()); },
        Qt::DirectConnection);
    QTimer::singleShot(0, &game, [&game] { game.onMatchAction(0); });
    const auto end = [code] {
        if (code < 0)
            QCoreApplication::quit();
        else
            QCoreApplication::exit(code);
    };
    // Due before the first click's pause ends.
    QTimer::singleShot(100, this, [&] {
        if (commandBehind) {
            QMetaObject::invokeMethod(
                this, [] { endProgram(); }, Qt::QueuedConnection);
            QMetaObject::invokeMethod(
                &game, [&game] { game.onMatchAction(3); }, Qt::QueuedConnection);
            return;
        }
        if (!fromBox) {
            end();
            return;
        }
        QEventLoop box;
        QTimer answer;
        answer.setSingleShot(true);
        connect(&answer, &QTimer::timeout, &box, end);
        answer.start(600);
        box.exec();
    });
    QCOMPARE(QCoreApplication::exec(), qMax(code, 0));
    // Input and expectations; the values the rest of the action still reads send nothing.
    const auto sent = [this] { return transcript().filter(QRegularExpression("^(?!get )")); };
    QVERIFY2(sent() == QStringList({"click ClosePlay"}), qPrintable("input: " + sent().join(", ")));
    QVERIFY(game.isEnding());

    fake->transcript.clear();
    game.onMatchAction(3);
    game.onHeroAction(0, "Axe");
    game.onChatAction("gg");
    game.onMonitorAction({"DismissParty"});
    game.onStartGame();
    QCOMPARE(transcript(), QStringList());
}

QTEST_GUILESS_MAIN(TestGame)
#include "tst_game.moc"
