#include "game.h"

#include "launchgame.h"
#include "programend.h"
#include "value.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

std::function<void(int)>& pauseHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

const char16_t* const GameWindowTitle = u"Dota 2";

// Text from the phone is typed as text: a control character would go out as a key of its own (a line
// break sends the chat line early, a tab leaves the chat box), so C0 controls and DEL are dropped.
QString typable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar unit : text)
        if (unit.unicode() >= 0x20 && unit.unicode() != 0x7F)
            result += unit;
    return result;
}

} // namespace

Game::Game()
    : table4x3(buttons::table(buttons::Layout4x3)), table16x10(buttons::table(buttons::Layout16x10)),
      table16x9(buttons::table(buttons::Layout16x9))
{
    currentTable = table16x9;
    // Told before the event loops are asked to end: a command or a click handled in the same turn as
    // the quit sends nothing.
    const auto stop = [this] { ending = true; };
    connect(ProgramEnd::instance(), &ProgramEnd::ending, this, stop, Qt::DirectConnection);
}

Game::~Game() = default;

void Game::setPauseHandler(std::function<void(int)> handler)
{
    pauseHandler() = std::move(handler);
}

void Game::chooseLayout()
{
    platform::Rect client;
    // A window that has gone fills nothing; the current table stays.
    if (!platform::backend().clientRect(gameWindow, client))
        return;
    switch (buttons::nearestLayout(static_cast<double>(client.right), static_cast<double>(client.bottom))) {
    case buttons::Layout4x3:
        currentTable = table4x3;
        break;
    case buttons::Layout16x10:
        currentTable = table16x10;
        break;
    case buttons::Layout16x9:
        currentTable = table16x9;
        break;
    }
}

// A handle found by title may outlive its window; input goes only to a window that still exists. The
// game may replace its window while it keeps running, so a lost window is looked for again by title.
bool Game::windowAlive()
{
    platform::Backend& os = platform::backend();
    if (gameWindow && !os.windowExists(gameWindow)) {
        gameWindow = nullptr;
        windowLost = true;
    }
    if (!gameWindow && windowLost) {
        gameWindow = os.findWindow(GameWindowTitle);
        windowLost = gameWindow == nullptr;
    }
    return gameWindow != nullptr;
}

bool Game::inFront()
{
    return gameWindow && platform::backend().foregroundWindow() == gameWindow;
}

bool Game::bringToFront()
{
    if (!gameWindow || ending)
        return false;
    platform::Backend& os = platform::backend();
    if (os.foregroundWindow() == gameWindow)
        return true;
    os.restoreWindow(gameWindow);
    os.setForegroundWindow(gameWindow);
    wait(500);
    // Input sent while another window is in front would land there (a terminal, a chat window).
    return !ending && inFront();
}

bool Game::inClientArea(const platform::Point& point)
{
    platform::Backend& os = platform::backend();
    platform::Rect client;
    platform::Point origin;
    if (!os.clientRect(gameWindow, client) || !os.clientToScreen(gameWindow, origin))
        return false;
    return platform::contains(client, platform::Point{point.x - origin.x, point.y - origin.y});
}

void Game::expectValue(const QString& name, const QVariant& value)
{
    if (!ending)
        emit expect(name, value);
}

void Game::wait(int ms)
{
    if (ending)
        return;
    if (pauseHandler()) {
        pauseHandler()(ms);
        return;
    }
    // An event loop sleeps until an event or the timer comes. A command handled inside it may run a
    // nested pause of its own; this one then ends after that, no earlier than its own deadline.
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
        // The pause's own end is told apart by its code: an exit of the program that comes after it
        // in the same turn still replaces it.
        constexpr int PauseOver = 0x5A05E;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(PauseOver); });
        timer.start(static_cast<int>(left));
        if (loop.exec() != PauseOver) {
            // Only the program's end (a quit, the hand-over to an update) ends every event loop from
            // outside, and a loop cannot run at all after it: the action stops here.
            ending = true;
            return;
        }
    }
}

void Game::click(const QString& name, int count)
{
    if (ending || !windowAlive())
        return;
    // Every table holds the same names; anything else has no position to click.
    if (!table16x9.contains(name))
        return;
    chooseLayout();
    if (!bringToFront())
        return;

    platform::Backend& os = platform::backend();
    platform::Rect client;
    if (!os.clientRect(gameWindow, client))
        return;
    const QPointF at = currentTable.value(name);
    platform::Point point;
    point.x = static_cast<int>(client.right * at.x());
    point.y = static_cast<int>(client.bottom * at.y());
    // A client area still empty after the restore has no button in it.
    if (point.x < 0 || point.y < 0 || point.x >= client.right || point.y >= client.bottom)
        return;
    if (!os.clientToScreen(gameWindow, point))
        return;

    for (int i = 0; i < count; ++i) {
        // The pause lets other windows come to the front, and the window move or shrink; a point off
        // every monitor would be moved to a screen's edge, onto whatever lies there. Each click goes out
        // only while its point is in the client area and on a monitor; the rest then stay unsent.
        if (ending || !inFront() || !inClientArea(point) || !os.pointOnMonitor(point))
            return;
        // The game window may sit on any monitor, also left of or above the primary one: the click is
        // normalized over the virtual screen, which holds them all. Monitors come, go and move during
        // the pause, so each click takes the virtual screen as it is when it goes out.
        platform::Rect screen;
        if (!os.virtualScreenRect(screen) || screen.right <= screen.left || screen.bottom <= screen.top)
            return;
        platform::InputRecord record;
        record.type = platform::InputRecord::Mouse;
        record.dx = static_cast<std::int32_t>((point.x - screen.left) /
                                              static_cast<double>(screen.right - screen.left) * 65535.0);
        record.dy = static_cast<std::int32_t>((point.y - screen.top) / static_cast<double>(screen.bottom - screen.top) *
                                              65535.0);
        record.flags = platform::MouseMove | platform::MouseLeftDown | platform::MouseLeftUp | platform::MouseAbsolute |
                       platform::MouseVirtualDesk;
        os.sendInput(&record, 1);
        wait(500);
    }
}

void Game::pressKey(std::uint16_t vk)
{
    if (ending || !windowAlive())
        return;
    if (!bringToFront())
        return;
    platform::Backend& os = platform::backend();
    const std::uint16_t scan = os.virtualKeyToScanCode(vk);
    const platform::InputRecord records[2] = {platform::InputRecord::key(vk, scan, 0),
                                              platform::InputRecord::key(vk, scan, platform::KeyUp)};
    os.sendInput(records, 2);
}

void Game::typeText(const QString& text)
{
    if (ending || !windowAlive())
        return;
    platform::Backend& os = platform::backend();
    for (const QChar unit : typable(text)) {
        if (!bringToFront())
            return;
        const std::uint16_t u = unit.unicode();
        const platform::InputRecord records[2] = {
            platform::InputRecord::key(0, u, platform::KeyUnicode),
            platform::InputRecord::key(0, u, platform::KeyUnicode | platform::KeyUp)};
        // The system may hold a character back for a moment (X: until a spare key is free to type it
        // with); the program's events keep flowing while it waits.
        std::size_t sent = os.sendInput(records, 2);
        for (int later; sent < 2 && (later = os.inputRetryDelay()) > 0;) {
            wait(later);
            if (!bringToFront())
                return;
            sent += os.sendInput(records + sent, 2 - sent);
        }
    }
    if (!bringToFront())
        return;
    const std::uint16_t scan = os.virtualKeyToScanCode(platform::VirtualKeyReturn);
    const platform::InputRecord enter[2] = {
        platform::InputRecord::key(platform::VirtualKeyReturn, scan, 0),
        platform::InputRecord::key(platform::VirtualKeyReturn, scan, platform::KeyUp)};
    os.sendInput(enter, 2);
}

// --- Actions ---

void Game::findMatch(bool ranked)
{
    click(QStringLiteral("ClosePlay"), 2);
    click(QStringLiteral("PlayDota"), 1);
    click(QStringLiteral("NormalTab"), 1);
    click(QStringLiteral("ClosePlay"), 2);
    click(QStringLiteral("PlayDota"), 1);
    if (ranked)
        click(QStringLiteral("RankedTab"), 1);
    const int mode =
        emit getValue(ranked ? QStringLiteral("RankedGameMode") : QStringLiteral("NormalGameMode")).toInt();
    if (mode == 0)
        click(ranked ? QStringLiteral("RankedAllPick") : QStringLiteral("NormalAllPick"), 1);
    click(QStringLiteral("FindMatch"), 2);
    expectValue(QStringLiteral("QueueState"), QVariant(1));
}

void Game::stopQueue()
{
    click(QStringLiteral("StopQueue"), 1);
    expectValue(QStringLiteral("QueueState"), QVariant(0));
}

void Game::acceptMatch()
{
    click(QStringLiteral("AcceptMatch"), 2);
    pressKey(platform::VirtualKeyReturn);
    expectValue(QStringLiteral("QueueState"), QVariant(4));
}

void Game::declineMatch()
{
    click(QStringLiteral("DeclineMatch"), 2);
    expectValue(QStringLiteral("QueueState"), QVariant(4));
}

void Game::acceptParty()
{
    click(QStringLiteral("AcceptParty"), 2);
    wait(100);
    click(QStringLiteral("AcceptPartyLower"), 2);
    expectValue(QStringLiteral("PartyInvite"), QVariant(false));
}

void Game::declineParty()
{
    click(QStringLiteral("DeclineParty"), 2);
    wait(100);
    click(QStringLiteral("DeclinePartyLower"), 2);
    expectValue(QStringLiteral("PartyInvite"), QVariant(false));
}

void Game::pickHero(const QString& heroName)
{
    click(QStringLiteral("ClearHeroText"), 2);
    if (!emit getValue(QStringLiteral("CardView")).toBool())
        pressKey(platform::VirtualKeyLeftControl);
    click(QStringLiteral("SelectHeroText"), 2);
    typeText(heroName);
    wait(500);
    click(QStringLiteral("LockHero"), 1);
    expectValue(QStringLiteral("LocalPickedHero"), QVariant(true));
}

void Game::randomHero()
{
    click(QStringLiteral("RandomHero"), 1);
    expectValue(QStringLiteral("LocalPickedHero"), QVariant(true));
}

void Game::repickHero()
{
    click(QStringLiteral("RepickHero"), 2);
    expectValue(QStringLiteral("LocalPickedHero"), QVariant(false));
}

void Game::lockHero()
{
    click(QStringLiteral("LockHero"), 2);
    expectValue(QStringLiteral("GameState"), QVariant(6));
}

void Game::sendChat(const QString& text)
{
    const int stage = emit getValue(QStringLiteral("GameState")).toInt();
    if (stage == 4) { // waiting for players
        click(QStringLiteral("WaitingChatBox"), 2);
        typeText(text);
    } else if (stage == 5) { // picking phase
        click(QStringLiteral("ChatBox"), 2);
        typeText(text);
    }
}

// --- Slots ---
// A command that arrives while the program is ending does nothing.

void Game::onMonitorAction(vector<QString> actions)
{
    if (ending)
        return;
    for (const QString& name : actions) {
        click(name, 2);
        wait(100);
    }
}

void Game::onPartyAction(int action)
{
    if (ending)
        return;
    // The party codes run the other way from the match codes: 0 declines, 1 accepts.
    switch (action) {
    case 0:
        declineParty();
        break;
    case 1:
        acceptParty();
        break;
    default:
        break;
    }
}

void Game::onMatchAction(int action)
{
    if (ending)
        return;
    switch (action) {
    case 0:
        findMatch(false);
        break;
    case 1:
        findMatch(true);
        break;
    case 2:
        stopQueue();
        break;
    case 3:
        acceptMatch();
        break;
    case 4:
        declineMatch();
        break;
    default:
        break;
    }
}

void Game::onHeroAction(int action, QString heroName)
{
    if (ending)
        return;
    switch (action) {
    case 0:
        pickHero(heroName);
        break;
    case 1:
        randomHero();
        break;
    case 2:
        repickHero();
        break;
    case 3:
        lockHero();
        break;
    default:
        break;
    }
}

void Game::onChatAction(QString chatMessage)
{
    if (ending)
        return;
    sendChat(chatMessage);
}

void Game::onStartGame()
{
    if (ending)
        return;
    launchGame();
    expectValue(QStringLiteral("ProcessState"), QVariant(1));
}

void Game::onValueChanged(Value& value)
{
    if (value.name() == QLatin1String("ProcessState") && value.value().toInt() == 1) {
        gameWindow = platform::backend().findWindow(GameWindowTitle);
        windowLost = false;
    }
}
