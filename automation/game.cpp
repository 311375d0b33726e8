#include "game.h"

#include "launchgame.h"
#include "value.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

std::function<void(int)>& pauseHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

const char16_t* const GameWindowTitle = u"Dota 2";

} // namespace

Game::Game()
    : table4x3(buttons::table(buttons::Layout4x3)), table16x10(buttons::table(buttons::Layout16x10)),
      table16x9(buttons::table(buttons::Layout16x9))
{
    currentTable = table16x9;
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
    if (!gameWindow)
        return false;
    platform::Backend& os = platform::backend();
    if (os.foregroundWindow() == gameWindow)
        return true;
    os.restoreWindow(gameWindow);
    os.setForegroundWindow(gameWindow);
    wait(500);
    // Input sent while another window is in front would land there (a terminal, a chat window).
    return inFront();
}

void Game::wait(int ms)
{
    if (pauseHandler()) {
        pauseHandler()(ms);
        return;
    }
    // An event loop sleeps until an event or the timer comes. A command handled inside it may run a
    // nested pause of its own; this one then ends after that, no earlier than its own deadline.
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0; left = ms - clock.elapsed()) {
        QEventLoop loop;
        QTimer timer;
        bool due = false;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&due, &loop] {
            due = true;
            loop.quit();
        });
        timer.start(static_cast<int>(left));
        loop.exec();
        if (!due) {
            // The loop was ended from outside (the program is quitting) or could not run at all; a new
            // one would return at once, so the rest of the pause is slept without events.
            left = ms - clock.elapsed();
            if (left > 0)
                QThread::msleep(static_cast<unsigned long>(left));
            return;
        }
    }
}

void Game::click(const QString& name, int count)
{
    if (!windowAlive())
        return;
    // Every table holds the same names; anything else has no position to click.
    if (!table16x9.contains(name))
        return;
    chooseLayout();
    if (!bringToFront())
        return;

    // The game window may sit on any monitor, also left of or above the primary one: the click is
    // normalized over the virtual screen, which holds them all.
    platform::Backend& os = platform::backend();
    platform::Rect screen;
    platform::Rect client;
    if (!os.virtualScreenRect(screen) || screen.right <= screen.left || screen.bottom <= screen.top)
        return;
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
    // A point off every monitor would be moved to a screen's edge, onto whatever lies there.
    if (point.x < screen.left || point.y < screen.top || point.x >= screen.right || point.y >= screen.bottom)
        return;

    platform::InputRecord record;
    record.type = platform::InputRecord::Mouse;
    record.dx =
        static_cast<std::int32_t>((point.x - screen.left) / static_cast<double>(screen.right - screen.left) * 65535.0);
    record.dy =
        static_cast<std::int32_t>((point.y - screen.top) / static_cast<double>(screen.bottom - screen.top) * 65535.0);
    record.flags = platform::MouseMove | platform::MouseLeftDown | platform::MouseLeftUp | platform::MouseAbsolute |
                   platform::MouseVirtualDesk;

    for (int i = 0; i < count; ++i) {
        // The pause lets other windows come to the front; the rest of the clicks then stay unsent.
        if (!inFront())
            return;
        os.sendInput(&record, 1);
        wait(500);
    }
}

void Game::pressKey(std::uint16_t vk)
{
    if (!windowAlive())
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
    if (!windowAlive())
        return;
    platform::Backend& os = platform::backend();
    for (const QChar unit : text) {
        if (!bringToFront())
            return;
        const std::uint16_t u = unit.unicode();
        const platform::InputRecord records[2] = {
            platform::InputRecord::key(0, u, platform::KeyUnicode),
            platform::InputRecord::key(0, u, platform::KeyUnicode | platform::KeyUp)};
        os.sendInput(records, 2);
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
    emit expect(QStringLiteral("QueueState"), QVariant(1));
}

void Game::stopQueue()
{
    click(QStringLiteral("StopQueue"), 1);
    emit expect(QStringLiteral("QueueState"), QVariant(0));
}

void Game::acceptMatch()
{
    click(QStringLiteral("AcceptMatch"), 2);
    pressKey(platform::VirtualKeyReturn);
    emit expect(QStringLiteral("QueueState"), QVariant(4));
}

void Game::declineMatch()
{
    click(QStringLiteral("DeclineMatch"), 2);
    emit expect(QStringLiteral("QueueState"), QVariant(4));
}

void Game::acceptParty()
{
    click(QStringLiteral("AcceptParty"), 2);
    wait(100);
    click(QStringLiteral("AcceptPartyLower"), 2);
    emit expect(QStringLiteral("PartyInvite"), QVariant(false));
}

void Game::declineParty()
{
    click(QStringLiteral("DeclineParty"), 2);
    wait(100);
    click(QStringLiteral("DeclinePartyLower"), 2);
    emit expect(QStringLiteral("PartyInvite"), QVariant(false));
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
    emit expect(QStringLiteral("LocalPickedHero"), QVariant(true));
}

void Game::randomHero()
{
    click(QStringLiteral("RandomHero"), 1);
    emit expect(QStringLiteral("LocalPickedHero"), QVariant(true));
}

void Game::repickHero()
{
    click(QStringLiteral("RepickHero"), 2);
    emit expect(QStringLiteral("LocalPickedHero"), QVariant(false));
}

void Game::lockHero()
{
    click(QStringLiteral("LockHero"), 2);
    emit expect(QStringLiteral("GameState"), QVariant(6));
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

void Game::onMonitorAction(vector<QString> actions)
{
    for (const QString& name : actions) {
        click(name, 2);
        wait(100);
    }
}

void Game::onPartyAction(int action)
{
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
    sendChat(chatMessage);
}

void Game::onStartGame()
{
    launchGame();
    emit expect(QStringLiteral("ProcessState"), QVariant(1));
}

void Game::onValueChanged(Value& value)
{
    if (value.name() == QLatin1String("ProcessState") && value.value().toInt() == 1) {
        gameWindow = platform::backend().findWindow(GameWindowTitle);
        windowLost = false;
    }
}
