// Real input on a real X server: the automation on the Linux backend drives the game double's
// window, which reports every click (with its client pixel and nearest button), key and character.
// Positions come from the literal table in buttonpositions.h, never from the product's.
#include "buttonpositions.h"
#include "game.h"
#include "gamedoubleclient.h"
#include "linux/linuxbackend.h"
#include "platform.h"
#include "value.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QtTest>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/record.h>

#include "x11keymap.h"

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

class TestInputX11 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void clicks_data();
    void clicks();
    void windowPartlyOffScreen();
    void lShapedMonitors();
    void repeatedClickStaysInTheWindow();
    void keys();
    void keymapRestoredAfterTyping();
    void otherClientsBindingsAreLeftAlone();
    void waitingForSpareKeysLetsEventsRun();
    void pairWaitingForASpareKeepsItsHighHalf();
    void spareReboundWhileHeldIsLeftAlone();
    void sparesAreLookedAtAndChangedUnderAGrab();
    void text_data();
    void text();
    void phoneTextWithControls_data();
    void phoneTextWithControls();
    void minimizedIsRestoredAndClicked_data();
    void minimizedIsRestoredAndClicked();
    void destroyedWindowEndsNothing();
    void replacedWindowIsFoundAgain();
    void exitedDoubleEndsNothing();

private:
    // Starts the double with a window and lets the game find it, as a report of ProcessState 1 does.
    bool startDouble(Game& game, const QString& size, const QString& at);

    GameDoubleClient* gameDouble = nullptr;
    // The display's keymap before this test typed anything.
    std::vector<std::vector<KeySym>> initialKeymap;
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

// Where a button of a layout lies in a client area of the given size.
QPoint pixelOf(const char* name, expected::Layout layout, int width, int height)
{
    const expected::Button* b = expected::button(name);
    if (!b)
        return QPoint(-1, -1);
    return QPoint(static_cast<int>(width * b->at(layout).x), static_cast<int>(height * b->at(layout).y));
}

expected::Layout layoutNamed(const QString& name)
{
    return name == "4:3" ? expected::Layout4x3 : name == "16:10" ? expected::Layout16x10 : expected::Layout16x9;
}

// The core keymap of the display the tests run on.
std::vector<std::vector<KeySym>> coreKeymap()
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return {};
    auto map = coreKeymap(d);
    XCloseDisplay(d);
    return map;
}

// The keycodes that have no symbol at all.
std::vector<KeyCode> emptyKeycodes()
{
    std::vector<KeyCode> result;
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return result;
    int first = 0, last = 0;
    XDisplayKeycodes(d, &first, &last);
    XCloseDisplay(d);
    const std::vector<std::vector<KeySym>> map = coreKeymap();
    for (std::size_t k = 0; k < map.size(); ++k)
        if (map[k].empty())
            result.push_back(static_cast<KeyCode>(first + static_cast<int>(k)));
    return result;
}

// The real system, which runs a task of the test's once, as soon as it holds a character back.
class HoldingBackend : public platform::LinuxBackend
{
public:
    std::function<void()> whenHeldBack;

    int inputRetryDelay() override
    {
        const int delay = LinuxBackend::inputRetryDelay();
        if (delay > 0 && whenHeldBack)
            QTimer::singleShot(0, std::exchange(whenHeldBack, nullptr));
        return delay;
    }
};

KeySym firstSymbol(Display* d, KeyCode keycode)
{
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, keycode, 1, &per);
    const KeySym result = syms && per > 0 ? syms[0] : NoSymbol;
    if (syms)
        XFree(syms);
    return result;
}

} // namespace

void TestInputX11::initTestCase()
{
    platform::Rect desktop;
    QVERIFY2(platform::backend().desktopRect(desktop), "no X display: run under Xvfb (scripts/test does)");
    QVERIFY2(desktop.right >= 1920 && desktop.bottom >= 1080, "the screen must be at least 1920 x 1080");
    initialKeymap = coreKeymap();
    QVERIFY(!initialKeymap.empty());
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
            const QPoint pixel = pixelOf(qPrintable(buttonsToClick[i]), layoutNamed(layout), width, height);
            QCOMPARE(e.value("type").toString(), QString("click"));
            QCOMPARE(e.value("x").toInt(), pixel.x());
            QCOMPARE(e.value("y").toInt(), pixel.y());
            QCOMPARE(e.value("layout").toString(), layout);
            QVERIFY2(names(e).contains(buttonsToClick[i]), qPrintable(names(e).join(',')));
        }
    }
    QCOMPARE(platform::backend().foregroundWindow(), game.window());
}

void TestInputX11::windowPartlyOffScreen()
{
    // The window hangs over the screen's right edge: the buttons on the screen are hit, the one
    // beyond the edge is not clicked at all (the pointer would stop at the edge, on another button).
    Game game;
    QVERIFY(startDouble(game, "1280x720", "1000,200"));
    game.click("RandomHero", 1);  // x 1000 + 183
    game.click("StopQueue", 1);   // x 1000 + 1228, beyond 1920
    game.click("AcceptMatch", 1); // x 1000 + 640
    game.click("ChatBox", 1);
    const QJsonArray events = gameDouble->windowEvents(3);
    QStringList clicked;
    for (const QJsonValue& v : events)
        clicked << names(v.toObject()).join('/');
    QCOMPARE(clicked, QStringList({"RandomHero", "AcceptMatch", "ChatBox"}));
    const QPoint pixel = pixelOf("AcceptMatch", expected::Layout16x9, 1280, 720);
    QCOMPARE(events.at(1).toObject().value("x").toInt(), pixel.x());
    QCOMPARE(events.at(1).toObject().value("y").toInt(), pixel.y());
}

void TestInputX11::lShapedMonitors()
{
    // Another client divides the screen into two monitors of different sizes (RandR 1.5): 1280 x 1080
    // at the origin and 640 x 540 right of it. The corner right of x 1280 and below y 540 lies on no
    // monitor, though inside the X screen; a click there is not sent.
    Display* user = XOpenDisplay(nullptr);
    QVERIFY(user);
    int major = 0, minor = 0;
    QVERIFY(XRRQueryVersion(user, &major, &minor) && (major > 1 || minor >= 5));
    const Window root = DefaultRootWindow(user);
    const Atom leftName = XInternAtom(user, "VELMORA-TEST-LEFT", False);
    const Atom rightName = XInternAtom(user, "VELMORA-TEST-RIGHT", False);
    // Monitors outlive the client that made them: the screen gets its own monitor back.
    const auto restore = qScopeGuard([=] {
        XRRDeleteMonitor(user, root, rightName);
        XRRDeleteMonitor(user, root, leftName);
        XCloseDisplay(user);
    });
    XRRScreenResources* resources = XRRGetScreenResources(user, root);
    QVERIFY(resources && resources->noutput > 0);
    XRRMonitorInfo* left = XRRAllocateMonitor(user, 1);
    left->name = leftName;
    left->x = 0;
    left->y = 0;
    left->width = 1280;
    left->height = 1080;
    left->mwidth = 338;
    left->mheight = 285;
    left->outputs[0] = resources->outputs[0]; // in place of the screen's own monitor
    XRRMonitorInfo* right = XRRAllocateMonitor(user, 0);
    right->name = rightName;
    right->x = 1280;
    right->y = 0;
    right->width = 640;
    right->height = 540;
    right->mwidth = 169;
    right->mheight = 143;
    XRRSetMonitor(user, root, left);
    XRRSetMonitor(user, root, right);
    XSync(user, False);
    XRRFreeMonitors(left);
    XRRFreeMonitors(right);
    XRRFreeScreenResources(resources);
    int count = 0;
    XRRFreeMonitors(XRRGetMonitors(user, root, True, &count));
    QCOMPARE(count, 2);

    Game game;
    QVERIFY(startDouble(game, "1280x720", "600,300"));
    game.click("RandomHero", 1);    // screen (783,819): the left monitor
    game.click("StopQueue", 1);     // screen (1828,988): no monitor
    game.click("ClearHeroText", 1); // screen (1861,313): the right monitor
    game.click("AcceptMatch", 1);   // screen (1240,649): the left monitor
    const QJsonArray events = gameDouble->windowEvents(3);
    QStringList clicked;
    for (const QJsonValue& v : events)
        clicked << names(v.toObject()).join('/');
    QCOMPARE(clicked, QStringList({"RandomHero", "ClearHeroText", "AcceptMatch"}));
}

void TestInputX11::repeatedClickStaysInTheWindow()
{
    // Another window lies just above where the game's window will be. The game's window moves away
    // between the two clicks of a repeat: the second click, whose point now lies on that other window,
    // is not sent.
    Display* user = XOpenDisplay(nullptr);
    QVERIFY(user);
    const auto close = qScopeGuard([user] { XCloseDisplay(user); });
    const Window other = XCreateSimpleWindow(user, DefaultRootWindow(user), 0, 0, 1920, 360, 0, 0, 0);
    XSelectInput(user, other, ButtonPressMask);
    XMapWindow(user, other);
    XSync(user, False);

    Game game;
    QVERIFY(startDouble(game, "1280x720", "0,0")); // mapped later, so above the other window
    QVERIFY(game.bringToFront());
    // "AcceptMatch": client (640,349), screen (640,349). The window moves to (640,360) meanwhile.
    QTimer::singleShot(100, [this] { gameDouble->command("window move 640 360"); });
    game.click("AcceptMatch", 2);
    const QJsonArray events = gameDouble->windowEvents(1);
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.at(0).toObject().value("x").toInt(), 640);
    QCOMPARE(events.at(0).toObject().value("y").toInt(), 349);
    XSync(user, False);
    XEvent event;
    QVERIFY2(!XCheckWindowEvent(user, other, ButtonPressMask, &event), "a click landed outside the game");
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

void TestInputX11::keymapRestoredAfterTyping()
{
    // Characters the keymap lacks are typed on spare keycodes bound for the moment; once typing is
    // over, the user's keymap is as it was. (It runs before the other typing, whose bindings would
    // still be in place.)
    const std::vector<std::vector<KeySym>> before = coreKeymap();
    QVERIFY(!before.empty());
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    const QString text = QString::fromUtf8("ŁódźЖ日本");
    game.typeText(text);
    QCOMPARE(typed(gameDouble->windowEvents(codePoints(text) + 1)), text);
    QVERIFY(coreKeymap() != before);
    // The bindings are undone a moment later, though the program makes no further call on the display.
    QTRY_VERIFY_WITH_TIMEOUT(coreKeymap() == before, 15000);
}

void TestInputX11::otherClientsBindingsAreLeftAlone()
{
    // Another client binds every spare keycode but one after the program has looked for spares (when
    // it first typed a character its keymap lacks). The program types such a character on the one
    // left, and leaves the others as they are, while typing and after undoing its own binding.
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    game.typeText(QString::fromUtf8("Ж"));
    QCOMPARE(typed(gameDouble->windowEvents(2)), QString::fromUtf8("Ж"));
    QTRY_VERIFY_WITH_TIMEOUT(coreKeymap() == initialKeymap, 15000);
    const std::vector<KeyCode> empty = emptyKeycodes();
    QVERIFY(empty.size() >= 2);
    Display* user = XOpenDisplay(nullptr);
    QVERIFY(user);
    const KeySym snowman = 0x1002603;
    const auto unbind = qScopeGuard([&] {
        KeySym none = NoSymbol;
        for (std::size_t i = 1; i < empty.size(); ++i)
            XChangeKeyboardMapping(user, empty[i], 1, &none, 1);
        XCloseDisplay(user);
    });
    for (std::size_t i = 1; i < empty.size(); ++i)
        XChangeKeyboardMapping(user, empty[i], 1, const_cast<KeySym*>(&snowman), 1);
    XSync(user, False);

    const QString text = QString::fromUtf8("Жж");
    game.typeText(text);
    QCOMPARE(typed(gameDouble->windowEvents(codePoints(text) + 1)), text);
    for (std::size_t i = 1; i < empty.size(); ++i)
        QCOMPARE(firstSymbol(user, empty[i]), snowman);
    QTRY_VERIFY_WITH_TIMEOUT(firstSymbol(user, empty[0]) == NoSymbol, 15000);
    for (std::size_t i = 1; i < empty.size(); ++i)
        QCOMPARE(firstSymbol(user, empty[i]), snowman);
}

void TestInputX11::waitingForSpareKeysLetsEventsRun()
{
    // More distinct characters outside the keymap than there are spare keycodes: the rest wait for a
    // spare to come free, and the program's events run meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(coreKeymap() == initialKeymap, 15000);
    const int spares = static_cast<int>(emptyKeycodes().size());
    QVERIFY(spares > 0);
    QString text;
    for (int i = 0; i <= spares; ++i)
        text += QChar(0x4E00 + i);
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    QVERIFY(game.bringToFront()); // no pause for that while typing
    bool typing = true;
    bool ranWhileTyping = false;
    QTimer::singleShot(0, [&] { ranWhileTyping = typing; });
    game.typeText(text);
    typing = false;
    QCOMPARE(typed(gameDouble->windowEvents(codePoints(text) + 1)), text);
    QVERIFY(ranWhileTyping);
}

void TestInputX11::pairWaitingForASpareKeepsItsHighHalf()
{
    // More distinct characters above U+FFFF than there are spare keycodes: the last one's high half has
    // gone out when its low half waits for a spare. Another action types "x" in that wait; the waiting
    // character still arrives whole, after it.
    QTRY_VERIFY_WITH_TIMEOUT(coreKeymap() == initialKeymap, 15000);
    const int spares = static_cast<int>(emptyKeycodes().size());
    QVERIFY(spares > 0);
    QString text;
    for (int i = 0; i <= spares; ++i) {
        const char32_t c = U'\U0001F300' + static_cast<char32_t>(i);
        text += QString::fromUcs4(&c, 1);
    }
    HoldingBackend backend;
    platform::setBackend(&backend);
    const auto restore = qScopeGuard([] { platform::setBackend(nullptr); });
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    QVERIFY(game.bringToFront());
    bool nested = false;
    backend.whenHeldBack = [&] {
        nested = true;
        game.typeText("x");
    };
    game.typeText(text);
    QVERIFY(nested);
    const QString last = text.right(2);
    const QString expected = text.left(text.size() - 2) + "x" + last;
    QStringList keys;
    QCOMPARE(typed(gameDouble->windowEvents(codePoints(expected) + 2), &keys), expected);
    keys.removeAll("Shift_L");
    QCOMPARE(keys, QStringList({"Return", "Return"}));
}

void TestInputX11::spareReboundWhileHeldIsLeftAlone()
{
    // The program holds two spare keycodes for the characters it typed; another client binds one of
    // them to a symbol of its own meanwhile. When the program undoes its bindings, it undoes the one
    // still holding its character and leaves the other client's as it is.
    QTRY_VERIFY_WITH_TIMEOUT(coreKeymap() == initialKeymap, 15000);
    const std::vector<KeyCode> empty = emptyKeycodes();
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    const QString text = QString::fromUtf8("Жж");
    game.typeText(text);
    QCOMPARE(typed(gameDouble->windowEvents(codePoints(text) + 1)), text);

    Display* user = XOpenDisplay(nullptr);
    QVERIFY(user);
    KeyCode upper = 0, lower = 0;
    for (KeyCode k : empty) {
        const KeySym sym = firstSymbol(user, k);
        if (sym == 0x1000416) // U+0416, as X names a character by its code point
            upper = k;
        else if (sym == 0x1000436)
            lower = k;
    }
    const auto unbind = qScopeGuard([&] {
        KeySym none = NoSymbol;
        if (upper)
            XChangeKeyboardMapping(user, upper, 1, &none, 1);
        XCloseDisplay(user);
    });
    QVERIFY(upper && lower);
    KeySym snowman = 0x1002603;
    XChangeKeyboardMapping(user, upper, 1, &snowman, 1);
    XSync(user, False);
    // Ж was bound first, so its binding is due first: once ж's is undone, Ж's has been dealt with.
    QTRY_VERIFY_WITH_TIMEOUT(firstSymbol(user, lower) == NoSymbol, 15000);
    QCOMPARE(firstSymbol(user, upper), snowman);
}

void TestInputX11::sparesAreLookedAtAndChangedUnderAGrab()
{
    // Another client may bind a spare keycode at any moment, so the program looks at a spare and changes
    // it with the server grabbed: no other client's request can come in between. The server's record of
    // every client's requests (the RECORD extension) shows each change of a spare inside a grab, after a
    // look at that keycode within the same grab; for the binding and for its release.
    QTRY_VERIFY_WITH_TIMEOUT(coreKeymap() == initialKeymap, 15000);
    Display* control = XOpenDisplay(nullptr);
    Display* data = XOpenDisplay(nullptr);
    const auto close = qScopeGuard([&] {
        if (data)
            XCloseDisplay(data);
        if (control)
            XCloseDisplay(control);
    });
    QVERIFY(control && data);
    int major = 0, minor = 0;
    QVERIFY2(XRecordQueryVersion(control, &major, &minor), "the X server has no RECORD extension");
    XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
    ranges[0]->core_requests.first = X_GrabServer;
    ranges[0]->core_requests.last = X_UngrabServer;
    ranges[1]->core_requests.first = X_ChangeKeyboardMapping;
    ranges[1]->core_requests.last = X_GetKeyboardMapping;
    XRecordClientSpec everyone = XRecordAllClients;
    const XRecordContext context = XRecordCreateContext(control, 0, &everyone, 1, ranges, 2);
    XFree(ranges[0]);
    XFree(ranges[1]);
    QVERIFY(context);
    XSync(control, False);
    const auto stopRecording = qScopeGuard([&] {
        XRecordDisableContext(control, context);
        XRecordFreeContext(control, context);
        XSync(control, False);
    });

    struct Request
    {
        XID client;
        int opcode;
        int keycode;
        int count;
    };
    std::vector<Request> requests;
    const XRecordInterceptProc record = [](XPointer closure, XRecordInterceptData* d) {
        // data_len counts 4-byte units: a grab and its end are one, a keyboard mapping's request two
        // or more. GetKeyboardMapping: first keycode at 4, count at 5. ChangeKeyboardMapping: count at
        // 1, first keycode at 4.
        if (d->category == XRecordFromClient && d->data && d->data_len >= 1) {
            const unsigned char* r = d->data;
            Request q{d->id_base, r[0], 0, 0};
            if (d->data_len >= 2) {
                q.keycode = r[4];
                q.count = r[0] == X_ChangeKeyboardMapping ? r[1] : r[5];
            }
            reinterpret_cast<std::vector<Request>*>(closure)->push_back(q);
        }
        XRecordFreeData(d);
    };
    QVERIFY(XRecordEnableContextAsync(data, context, record, reinterpret_cast<XPointer>(&requests)));

    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    const QString text = QString::fromUtf8("Жж");
    game.typeText(text);
    QCOMPARE(typed(gameDouble->windowEvents(codePoints(text) + 1)), text);
    auto changes = [&requests] {
        int count = 0;
        for (const Request& q : requests)
            count += q.opcode == X_ChangeKeyboardMapping ? 1 : 0;
        return count;
    };
    // Two bindings and their two releases.
    QTRY_VERIFY_WITH_TIMEOUT((XRecordProcessReplies(data), changes() >= 4), 15000);

    std::map<XID, std::pair<bool, std::set<int>>> clients; // grabbed, and the keycodes looked at since
    for (const Request& q : requests) {
        auto& [grabbed, looked] = clients[q.client];
        if (q.opcode == X_GrabServer || q.opcode == X_UngrabServer) {
            grabbed = q.opcode == X_GrabServer;
            looked.clear();
        } else if (q.opcode == X_GetKeyboardMapping && grabbed && q.count == 1) {
            looked.insert(q.keycode);
        } else if (q.opcode == X_ChangeKeyboardMapping) {
            QVERIFY2(grabbed, "a spare was changed outside a grab of the server");
            QVERIFY2(q.count == 1 && looked.count(q.keycode), "a spare was changed without a look at it in its grab");
        }
    }
}

void TestInputX11::phoneTextWithControls_data()
{
    // Control characters in the phone's text are not typed: no key of their own reaches the game.
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("typed");
    QTest::newRow("chat") << "chat" << QString::fromUtf8("gg\nwp\tx \x1b\x7f\xC3\xA9\r")
                          << QString::fromUtf8("ggwpx \xC3\xA9");
    QTest::newRow("hero") << "hero" << QString("Axe\r\n") << "Axe";
}

void TestInputX11::phoneTextWithControls()
{
    QFETCH(QString, slot);
    QFETCH(QString, text);
    QFETCH(QString, typed);
    Game game;
    QVERIFY(startDouble(game, "1280x720", "100,100"));
    // The picking phase, in card view.
    connect(
        &game, &Game::getValue, this, [](QString name) { return name == "GameState" ? QVariant(5) : QVariant(true); },
        Qt::DirectConnection);
    QStringList clicks;
    if (slot == "chat") {
        game.onChatAction(text);
        clicks = QStringList({"ChatBox", "ChatBox"});
    } else {
        game.onHeroAction(0, text);
        clicks = QStringList({"ClearHeroText", "ClearHeroText", "SelectHeroText", "SelectHeroText", "LockHero"});
    }
    const QJsonArray events = gameDouble->windowEvents(clicks.size() + codePoints(typed) + 1);
    QStringList keys;
    QCOMPARE(::typed(events, &keys), typed);
    keys.removeAll("Shift_L");
    QCOMPARE(keys, QStringList({"Return"}));
    QStringList clicked;
    for (const QJsonValue& v : events)
        if (v.toObject().value("type") == "click")
            clicked << names(v.toObject()).join('/');
    QCOMPARE(clicked, clicks);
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
    const QPoint pixel =
        pixelOf("AcceptMatch", expected::Layout16x9, info.value("width").toInt(), info.value("height").toInt());
    QCOMPARE(events.at(0).toObject().value("x").toInt(), pixel.x());
    QCOMPARE(events.at(0).toObject().value("y").toInt(), pixel.y());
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

void TestInputX11::replacedWindowIsFoundAgain()
{
    // The game replaces its window while it keeps running; no new report of ProcessState comes.
    Game game;
    QVERIFY(startDouble(game, "1280x720", "200,150"));
    const platform::WindowHandle first = game.window();
    QCOMPARE(gameDouble->command("window replace"), QString("ok window replace"));
    const platform::WindowHandle second = platform::backend().findWindow(u"Dota 2");
    QVERIFY(second != nullptr && second != first);

    game.onMatchAction(3);
    QCOMPARE(game.window(), second);
    const QJsonArray events = gameDouble->windowEvents(3);
    QCOMPARE(events.size(), 3);
    for (int i = 0; i < 2; ++i)
        QVERIFY2(names(events.at(i).toObject()).contains("AcceptMatch"),
                 qPrintable(names(events.at(i).toObject()).join(',')));
    QCOMPARE(events.at(2).toObject().value("key").toString(), QString("Return"));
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
