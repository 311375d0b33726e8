#include "monitor.h"

#include "displaytables.h"

#include "gameprocess.h"
#include "patternmanager.h"
#include "platform.h"
#include "settings.h"

#include <QDebug>
#include <QTimer>

namespace {

const char* const GameExecutable = "dota2.exe";
const char16_t* const GameWindowTitle = u"Dota 2";

constexpr int IdleInterval = 3000;    // no phone, or nothing to read
constexpr int ReadingInterval = 1000; // a phone is paired and the game is known
constexpr int RetryInterval = 10000;
constexpr int ExpectationTimeout = 3000;
// Steam starts the game and the game shows its window only after loading: tens of seconds, more on a
// cold start from a hard disk. Two minutes covers that, and a start that failed is still told within them.
constexpr int GameStartTimeout = 120000;
constexpr int LocalPickDelay = 1000;

// Report kinds and the fixed numbers inside them.
constexpr int KindGameState = 100;
constexpr int KindQueueState = 101;
constexpr int KindQueueCount = 102;
constexpr int KindPartyInvite = 103;
constexpr int KindWaitingTimer = 200;
constexpr int KindLoadingStatus = 201;
constexpr int KindPickTimer = 202;
constexpr int KindHero = 203;
constexpr int KindLocalPick = 204;
constexpr int KindTurnToPick = 206;
constexpr int KindExpectFailed = 322;
constexpr int Declined = 322;
constexpr int PickUndone = 420;

// The picking screen's mode in which turns are taken.
constexpr int TurnBasedMode = 22;

const char* const NamedValues[] = {
    "QueueState",
    "GameState",
    "NormalGameMode",
    "RankedGameMode",
    "QueueAcceptCount",
    "QueueDeclineCount",
    "WaitingForPlayersTimer",
    "LocalPickedHero",
    "PickTimer",
    "TurnToPick",
    "CardView",
    "Chat",
    "PartyInvite",
    "ProcessState",
};

Message report(std::initializer_list<QVariant> items)
{
    Message m;
    for (const QVariant& v : items)
        m.append(v);
    return m;
}

} // namespace

Monitor::Monitor(QObject* dialog, QObject* game, Settings* settings) : settings(settings), game(game)
{
    qRegisterMetaType<Message>("Message");
    qRegisterMetaType<GameActionList>("vector<QString>");
    qRegisterMetaType<AddressMap>("map<string,DWORD_PTR>");

    process = new Process;
    patternManager = new PatternManager(process, nullptr);
    patternManager->RegisterPatterns();
    connect(patternManager, &PatternManager::SearchFinished, this, &Monitor::OnSearchFinished);

    for (int i = 0; i < 10; ++i) {
        loadedPlayers[i].setIndex(i);
        selectedHeroes[i].setIndex(i);
        pickedHeroes[i].setIndex(i);
        connect(&loadedPlayers[i], &Value::valueChanged, this, &Monitor::onLoadedPlayersChanged);
        connect(&selectedHeroes[i], &Value::valueChanged, this, &Monitor::onSelectedHeroChanged);
        connect(&pickedHeroes[i], &Value::valueChanged, this, &Monitor::onPickedHeroChanged);
    }
    for (const char* name : NamedValues)
        registerValue(QString::fromLatin1(name));

    expectTimer = new QTimer;
    expectTimer->setSingleShot(true);
    connect(expectTimer, &QTimer::timeout, this, &Monitor::onExpectFailed);

    updateTimer = new QTimer;
    connect(updateTimer, &QTimer::timeout, this, &Monitor::update);
    updateTimer->start(IdleInterval);

    // One pending retry at most, of a failed search or of a game that could not be opened yet.
    retryTimer = new QTimer(this);
    retryTimer->setObjectName(QStringLiteral("retry"));
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &Monitor::setup);

    localPickReport = new QTimer(this);
    localPickReport->setObjectName(QStringLiteral("localPickReport"));
    localPickReport->setSingleShot(true);
    connect(localPickReport, &QTimer::timeout, this, &Monitor::delayedLocalPick);

    // The window is not known to this library; its slot is found by name, so check that it was.
    if (!dialog || !connect(this, SIGNAL(updateGameStateLabel(QString)), dialog, SLOT(onGameStateChange(QString))))
        qWarning("Monitor: the state texts reach no window");

    store("ProcessState", IsGameRunning());
}

Monitor::~Monitor()
{
    delete expectTimer;
    delete updateTimer;
    // The search waits for its tasks, which read the process's modules, before the process goes.
    delete patternManager;
    delete process;
}

void Monitor::registerValue(const QString& name)
{
    Value& v = values[name];
    connect(&v, &Value::valChanged, this, &Monitor::onValueChanged);
    // The automation is not known to this library either: its slot is found by name.
    if (game && !connect(&v, SIGNAL(valChanged(Value&)), game, SLOT(onValueChanged(Value&))))
        qWarning("Monitor: the value %s reaches no automation", qPrintable(name));
    v.setName(name);
}

Value* Monitor::named(const QString& name)
{
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it.value();
}

const Value* Monitor::namedValue(const QString& name) const
{
    const auto it = values.constFind(name);
    return it == values.constEnd() ? nullptr : &it.value();
}

void Monitor::store(const char* name, const QVariant& v)
{
    if (Value* value = named(QString::fromLatin1(name)))
        value->change(v);
}

QVariant Monitor::content(const char* name) const
{
    const Value* v = namedValue(QString::fromLatin1(name));
    return v ? v->value() : QVariant(-1);
}

void Monitor::send(const Message& message)
{
    if (!message.data.isEmpty())
        emit sendToServer(message);
}

// --- Lifecycle and scan flow ---

bool Monitor::IsGameRunning()
{
    return gameRunning(Process::FindProcessId(GameExecutable));
}

bool Monitor::gameRunning(std::uint32_t processId)
{
    return processId != 0 && platform::backend().findWindow(GameWindowTitle) != nullptr;
}

bool Monitor::scanOffsets()
{
    // The search's tasks read the module images that the process holds; re-opening would free them.
    if (patternManager->GetState() == Searching)
        return true;
    if (!process->Open(GameExecutable)) {
        // A game that is there but refuses to be opened or listed is often still starting: try again
        // later. A half-open handle without modules is of no use to anyone meanwhile.
        const bool present = process->ProcessId() != 0;
        process->Close();
        if (present)
            retryTimer->start(RetryInterval);
        return false;
    }
    retryTimer->stop();
    if (patternManager->GetState() == Found) {
        // Addresses hold only in the process they were found in.
        if (process->ProcessId() == searchedProcess) {
            scanned = true;
            needScan = false;
            return true;
        }
        patternManager->Reset();
        clearAddresses();
        scanned = false;
    }
    emit updateGameStateLabel(QStringLiteral("Scanning Dota 2"));
    searchedProcess = process->ProcessId();
    patternManager->StartSearch();
    return true;
}

void Monitor::setup()
{
    if (needScan)
        scanOffsets();
}

void Monitor::OnSearchFinished(map<string, DWORD_PTR> map, bool success)
{
    if (success) {
        addressMap = std::move(map);
        scanned = true;
        needScan = false;
        emit updateGameStateLabel(QStringLiteral("Successfully scanned Dota 2"));
        return;
    }
    scanned = false;
    needScan = true;
    if (process->IsWow64()) {
        emit updateGameStateLabel(QStringLiteral("Dota 2 must run in 64-bit mode"));
        return;
    }
    emit updateGameStateLabel(QStringLiteral("Waiting to scan Dota 2"));
    retryTimer->start(RetryInterval);
}

void Monitor::onProcessStateChanged(Value& value)
{
    if (value.value().toInt() != 0) {
        emit updateGameStateLabel(GameStateLabels[GameStarting]);
        send(report({KindGameState, 1}));
        scanned = false;
        needScan = true;
        scanOffsets();
        if (mobileConnected)
            updateTimer->setInterval(ReadingInterval);
        return;
    }
    emit updateGameStateLabel(GameStateLabels[GameClosed]);
    send(report({KindGameState, 0}));
    // Nothing the closed game was asked to do can still be confirmed.
    expectTimer->stop();
    retryTimer->stop();
    dropSearch();
    resetValues();
    needScan = false;
    // Only a game seen running counts as closed; the first setting replaces the placeholder -1.
    if (value.previous() == QVariant(true) && settings &&
        settings->value(QStringLiteral("DisconnectOnGameClose")).toBool())
        emit disconnectFromServer();
    updateTimer->setInterval(IdleInterval);
}

void Monitor::OnMobileStatusChanged(bool connected)
{
    mobileConnected = connected;
    if (!connected) {
        // Whatever was pending is no longer the phone's business.
        expectTimer->stop();
        localPickReport->stop();
        updateTimer->setInterval(IdleInterval);
        return;
    }
    if (!process->IsOpen()) {
        needScan = true;
        scanOffsets();
    }
    send(report({KindGameState, content("ProcessState").toBool() ? 1 : 0}));
    resetValues();
    if (scanned)
        updateTimer->setInterval(ReadingInterval);
}

// The search of a process that has gone is of no use: its addresses belong to that process alone.
void Monitor::dropSearch()
{
    patternManager->Reset();
    process->Close();
    searchedProcess = 0;
    clearAddresses();
    scanned = false;
}

void Monitor::clearAddresses()
{
    for (auto& entry : addressMap)
        entry.second = 0;
}

void Monitor::resetValues()
{
    // A pick seen before the reset is not reported after it.
    localPickReport->stop();
    for (auto it = values.begin(); it != values.end(); ++it)
        if (it.key() != QLatin1String("ProcessState") && it.key() != QLatin1String("Chat"))
            it.value().reset();
    for (int i = 0; i < 10; ++i) {
        loadedPlayers[i].reset();
        selectedHeroes[i].reset();
        pickedHeroes[i].reset();
    }
}

// --- Reading pass ---

bool Monitor::reading()
{
    // Without its window the game is not running, whatever its memory says.
    return scanned && process->IsOpen() && mobileConnected && content("ProcessState").toBool();
}

void Monitor::update()
{
    const std::uint32_t processId = Process::FindProcessId(GameExecutable);
    if (searchedProcess && processId != searchedProcess) {
        // The game exited, or was restarted between two passes: it closed either way.
        if (content("ProcessState").toBool())
            store("ProcessState", false);
        else
            dropSearch();
    }
    store("ProcessState", gameRunning(processId));
    if (!reading())
        return;
    // Handlers run inside the stores and may nest a pass, so the stage is read anew at every test.
    auto stage = [this] { return content("GameState").toInt(); };

    store("GameState", readGameState());
    if (stage() == InMatch) {
        process->Close();
        mobileConnected = false;
        return;
    }
    if (stage() == Dashboard) {
        store("QueueState", readQueueState());
        const std::uint64_t storesBefore = invitationStores;
        const bool invited = readPartyInvite();
        // The dismissal clicks keep events flowing; a pass nested in them may have seen the game close,
        // the phone unpair or the dashboard left, and an invitation read before that is no longer the
        // game's. Nor is it once a nested pass has stored what it read after the clicks.
        if (!reading())
            return;
        if (stage() == Dashboard) {
            if (invitationStores == storesBefore) {
                ++invitationStores;
                store("PartyInvite", invited);
            }
            store("NormalGameMode", getGameMode(false));
            store("RankedGameMode", getGameMode(true));
        }
    }
    if (content("QueueState").toInt() >= FindingServer) {
        store("QueueAcceptCount", readAcceptCount());
        store("QueueDeclineCount", readDeclineCount());
    }
    if (stage() == WaitingForPlayers) {
        store("WaitingForPlayersTimer", readWaitingTimer());
        addressMap["pWaiting"] = readPointer(A("Waiting"));
        addressMap["pWaitingPlayers"] = readPointer(A("pWaiting") + A("Waiting_pPlayers"));
        const std::vector<LoadingPlayer> players = loadingPlayers(1);
        for (std::size_t i = 0; i < 10; ++i)
            loadedPlayers[i].setValue(i < players.size() ? players[i].status : 0);
    }
    if (stage() == PickingPhase) {
        addressMap["pHeroSelection"] = readPointer(A("HeroSelection"));
        addressMap["pHeroSAL"] = readPointer(A("pHeroSelection") + A("HeroSelection_pHeroSAL"));
        const DWORD_PTR h1 = readPointer(A("HudGameSystem"));
        const DWORD_PTR h2 = readPointer(h1 + A("HudGameSystem_o"));
        const DWORD_PTR h3 = readPointer(h2 + A("HudGameSystem_o_o"));
        const DWORD_PTR scoreboard = readPointer(h3 + A("CDOTA_SF_Hud_Scoreboard"));
        addressMap["PickedHeroes"] = A("CDOTA_SF_Hud_Scoreboard_bPickedHero") + scoreboard;
        for (int i = 0; i < 10; ++i) {
            if ((team == 0 && i < 5) || (team == 1 && i >= 5))
                selectedHeroes[i].setValue(selectedHeroName(i));
            pickedHeroes[i].setValue(pickedHeroName(i));
        }
        store("CardView", readCardView());
        if (getInGameMode() == TurnBasedMode)
            store("TurnToPick", readTurnToPick());
        store("LocalPickedHero", readLocalPicked());
    } else {
        store("TurnToPick", -1);
    }
    if (stage() == WaitingForPlayers || stage() == PickingPhase)
        store("Chat", readChat());
    if (stage() == PickingPhase)
        store("PickTimer", readPickTimer());
}

// --- Reports ---

void Monitor::onValueChanged(Value& value)
{
    const QString name = value.name();
    const QVariant v = value.value();

    if (expectTimer->isActive() && name == expectName && v == expectValue)
        expectTimer->stop();

    if (name == QLatin1String("ProcessState")) {
        onProcessStateChanged(value);
        return;
    }

    Message m;
    if (name == QLatin1String("QueueState")) {
        const int q = v.toInt();
        m = report({KindQueueState, q});
        if (content("GameState").toInt() < LoadingScreen) {
            const QString text = queueStateLabel(q);
            if (!text.isEmpty())
                emit updateGameStateLabel(text);
        }
    } else if (name == QLatin1String("GameState")) {
        const int g = v.toInt();
        const QString text = gameStateLabel(g);
        if (!text.isEmpty())
            emit updateGameStateLabel(text);
        m = report({KindGameState, g});
        if (g == PickingPhase) {
            m.append(getInGameMode());
            team = readTeam();
            m.append(team);
        } else if (g == WaitingForPlayers) {
            team = readTeam();
            m.append(team);
            const std::vector<LoadingPlayer> players = loadingPlayers(0);
            m.append(static_cast<int>(players.size()));
            for (const LoadingPlayer& p : players) {
                m.append(p.team);
                m.append(p.name);
            }
        }
    } else if (name == QLatin1String("QueueAcceptCount")) {
        m = report({KindQueueCount, v.toInt(), 10});
    } else if (name == QLatin1String("QueueDeclineCount")) {
        if (v.toInt() >= 1)
            m = report({KindQueueCount, Declined, 10});
    } else if (name == QLatin1String("PartyInvite")) {
        const bool pending = v.toBool();
        m = report({KindPartyInvite, pending ? 1 : 0});
        if (pending)
            for (const QString& inviter : partyInviterNames())
                m.append(inviter);
    } else if (name == QLatin1String("WaitingForPlayersTimer")) {
        if (v.toInt() >= 0)
            m = report({KindWaitingTimer, v.toInt()});
    } else if (name == QLatin1String("LocalPickedHero")) {
        // An undone pick is not reported as made.
        if (v.toBool()) {
            localPickReport->start(LocalPickDelay);
        } else {
            localPickReport->stop();
            m = report({KindLocalPick, PickUndone});
        }
    } else if (name == QLatin1String("PickTimer")) {
        m = report({KindPickTimer, v.toInt()});
    } else if (name == QLatin1String("TurnToPick")) {
        if (v.toInt() >= 0)
            m = report({KindTurnToPick, v.toInt()});
    } else if (name == QLatin1String("Chat")) {
        m = parseChat(v.toString());
    }
    // NormalGameMode, RankedGameMode and CardView serve the automation only.
    send(m);
}

void Monitor::onLoadedPlayersChanged(QVariant value, int index)
{
    send(report({KindLoadingStatus, 5, 5, index, value.toInt()}));
}

void Monitor::onSelectedHeroChanged(QVariant value, int index)
{
    send(report({KindHero, index, 0, value.toString()}));
}

void Monitor::onPickedHeroChanged(QVariant value, int index)
{
    send(report({KindHero, index, 1, value.toString()}));
}

void Monitor::delayedLocalPick()
{
    // The handle closes when the match starts; a closed game has no pick to tell.
    if (!process->IsOpen())
        return;
    const QString name = localHeroName();
    const int slot = localPickIndex();
    send(report({KindLocalPick, slot, name}));
}

// --- Expectations ---

void Monitor::onExpect(QString name, QVariant value)
{
    const Value* v = namedValue(name);
    const QVariant current = v ? v->value() : QVariant(-1);
    if (current == value)
        return;
    // The game's own start takes far longer than a click's effect.
    expectTimer->start(name == QLatin1String("ProcessState") ? GameStartTimeout : ExpectationTimeout);
    expectName = name;
    expectValue = value;
}

void Monitor::onExpectFailed()
{
    Message m = report({KindExpectFailed, expectName});
    m.append(expectValue);
    send(m);
}

QVariant Monitor::onGetValue(QString name)
{
    const Value* v = namedValue(name);
    return v ? v->value() : QVariant(-1);
}
