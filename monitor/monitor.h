// The game-state poller: follows the game process, obtains its addresses by a signature search,
// reads the game's state on a timer while a phone is paired, and reports every change.
#pragma once

#include "value.h"

#include "addressmap.h"
#include "message.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <string>
#include <vector>

class PatternManager;
class Process;
class QTimer;
class Settings;

// The signals and slots spell their parameter types as "map<string,DWORD_PTR>" and "vector<QString>",
// the names under which the search and the automation meet them.
using std::map;
using std::string;
using std::vector;

// Button names the monitor asks the automation to click, in order.
typedef std::vector<QString> GameActionList;

// One player of the waiting-for-players screen.
struct LoadingPlayer
{
    QString name;   // empty when statuses were asked for
    int team = 0;   // the game's team byte, 2 or 3
    int status = 0; // loading status 0..3; 0 when names were asked for
};

class Monitor : public QObject
{
    Q_OBJECT

public:
    // `dialog` only receives the state texts, through its slot onGameStateChange(QString); `game` only the
    // named values' changes, through its slot onValueChanged(Value&).
    Monitor(QObject* dialog, QObject* game, Settings* settings);
    ~Monitor() override;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Readers of the game's memory. A failed read counts as 0; none of them reports an error.
    int readGameState();
    int readQueueState();
    int readAcceptCount();
    int readDeclineCount();
    bool readPartyInvite();
    QStringList partyInviterNames();
    int readTeam();
    int readWaitingTimer();
    QString readChat();
    int loadingPlayerCount();
    std::vector<LoadingPlayer> loadingPlayers(int mode);
    QString selectedHeroName(int slot);
    QString pickedHeroName(int slot);
    QString localHeroName();
    int localPickIndex();
    bool readLocalPicked();
    int readPickTimer();
    int readTurnToPick();
    bool readCardView();

    // The report of a chat line, or an empty message when the line names no player.
    static Message parseChat(const QString& line);

    // For the window and the tests: what the monitor holds. Never copy the named values: a copy
    // loses its name and its connections.
    const Value* namedValue(const QString& name) const;
    const Value& loadedPlayer(int slot) const { return loadedPlayers[slot]; }
    const Value& selectedHero(int slot) const { return selectedHeroes[slot]; }
    const Value& pickedHero(int slot) const { return pickedHeroes[slot]; }
    const AddressMap& addresses() const { return addressMap; }
    QTimer* readingTimer() const { return updateTimer; }
    QTimer* expectationTimer() const { return expectTimer; }
    bool isScanned() const { return scanned; }
    bool isScanWanted() const { return needScan; }
    bool isMobileConnected() const { return mobileConnected; }
    int localTeam() const { return team; }
    Process* gameProcess() const { return process; }
    PatternManager* search() const { return patternManager; }

signals:
    void sendToServer(Message);
    void disconnectFromServer();
    void sendGameAction(vector<QString> action);
    void updateGameStateLabel(QString status);

public slots:
    void OnSearchFinished(map<string, DWORD_PTR> addressMap, bool success);
    bool IsGameRunning();
    void setup();
    bool scanOffsets();
    void update();
    void onValueChanged(Value& value);
    void onExpect(QString name, QVariant value);
    void onExpectFailed();
    void onLoadedPlayersChanged(QVariant value, int index);
    void onSelectedHeroChanged(QVariant value, int index);
    void onPickedHeroChanged(QVariant value, int index);
    void delayedLocalPick();
    void OnMobileStatusChanged(bool connected);
    int getGameMode(bool ranked);
    int getInGameMode();
    QVariant onGetValue(QString name);

private:
    void registerValue(const QString& name);
    void clearAddresses();
    void resetValues();

    Value* named(const QString& name);
    void store(const char* name, const QVariant& v);
    QVariant content(const char* name) const;
    void send(const Message& message);
    void onProcessStateChanged(Value& value);
    bool gameRunning(std::uint32_t processId);
    bool reading();
    void dropSearch();

    DWORD_PTR A(const char* key) { return addressMap[key]; }
    std::uint8_t readByte(DWORD_PTR address, bool* ok = nullptr) const;
    std::int32_t readInt(DWORD_PTR address, bool* ok = nullptr) const;
    DWORD_PTR readPointer(DWORD_PTR address, bool* ok = nullptr) const;
    float readFloat(DWORD_PTR address) const;
    // A zero-terminated UTF-8 text inside a buffer of `size` bytes; empty with *ok false on a failed read.
    QString readUtf8(DWORD_PTR address, std::size_t size, bool* ok = nullptr) const;
    QString heroNameAt(DWORD_PTR pointerAddress);

    Settings* settings;
    PatternManager* patternManager;
    QObject* game;
    QMap<QString, Value> values;
    AddressMap addressMap;
    QTimer* updateTimer = nullptr;
    QTimer* expectTimer = nullptr;
    QTimer* retryTimer = nullptr;      // a failed search, or a game that could not be opened or listed yet
    QTimer* localPickReport = nullptr; // the delayed report of the local pick
    QString expectName;
    QVariant expectValue;
    bool mobileConnected = false;
    bool scanned = false;
    bool needScan = false;
    QString lastChat;
    Process* process;
    std::uint32_t searchedProcess = 0; // the process whose addresses are sought or found; 0 for none
    int team = -1;
    // Counts the passes that stored the invitation: a pass nested in the dismissal's clicks stores a
    // newer reading than the one its outer pass made before them.
    std::uint64_t invitationStores = 0;
    Value loadedPlayers[10];
    Value selectedHeroes[10];
    Value pickedHeroes[10];
};
