// The readers of the game's memory. A read that fails counts as 0 (a null pointer, 0.0, the empty
// text), texts end at the first zero inside their buffer, and counts from the game are bounded.
#include "monitor.h"

#include "displaytables.h"

#include "gameprocess.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int PlayerRecordSize = 64;
constexpr int MaxPlayerRecords = 15;
constexpr int PlayerNameBuffer = 64;
constexpr int PlayerNameUnits = 32;
constexpr int HeroNameBuffer = 32;
constexpr int ChatBuffer = 4096;
constexpr int InviterNameBuffer = 256;
// A party holds five players; a count far beyond that is a stale or foreign object, not an invitation.
constexpr int MaxInviteMembers = 16;
constexpr int NoSlot = 322;

constexpr DWORD_PTR HeroSelectionLocalHero = 0x80;
constexpr DWORD_PTR HeroSelectionSlotHeroes = 0x88;
constexpr DWORD_PTR HeroSelectionInGameMode = 0x1E4;
constexpr DWORD_PTR InviteMembers = 0x50;
constexpr DWORD_PTR InviteMemberCount = 0x58;
constexpr DWORD_PTR MemberNameRecord = 0x18;
constexpr DWORD_PTR NameRecordLength = 0x10;
constexpr std::int32_t InlineNameLimit = 16;
constexpr DWORD_PTR TimerStart = 0x7C;
constexpr DWORD_PTR TimerElapsed = 0x624;

const QString NoHero = QStringLiteral("null");

int loadingStatus(std::uint8_t b)
{
    switch (b) {
    case 2:
        return 3;
    case 1:
    case 3:
    case 5:
        return 2;
    case 4:
        return 1;
    default:
        return 0;
    }
}

QString utf8UpToZero(const char* bytes, std::size_t size)
{
    const void* zero = std::memchr(bytes, 0, size);
    const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes) : size;
    return QString::fromUtf8(bytes, static_cast<int>(n));
}

} // namespace

std::uint8_t Monitor::readByte(DWORD_PTR address, bool* ok) const
{
    std::uint8_t b = 0;
    const bool read = process->ReadMemory(address, &b, sizeof b);
    if (ok)
        *ok = read;
    return read ? b : 0;
}

std::int32_t Monitor::readInt(DWORD_PTR address, bool* ok) const
{
    std::int32_t v = 0;
    const bool read = process->ReadMemory(address, &v, sizeof v);
    if (ok)
        *ok = read;
    return read ? v : 0;
}

DWORD_PTR Monitor::readPointer(DWORD_PTR address, bool* ok) const
{
    std::uint64_t v = 0;
    const bool read = process->ReadMemory(address, &v, sizeof v);
    if (ok)
        *ok = read;
    return read ? static_cast<DWORD_PTR>(v) : 0;
}

float Monitor::readFloat(DWORD_PTR address) const
{
    float f = 0.0f;
    return process->ReadMemory(address, &f, sizeof f) ? f : 0.0f;
}

QString Monitor::readUtf8(DWORD_PTR address, std::size_t size, bool* ok) const
{
    std::vector<char> buffer(size);
    const bool read = process->ReadMemory(address, buffer.data(), size);
    if (ok)
        *ok = read;
    return read ? utf8UpToZero(buffer.data(), size) : QString();
}

// --- Lobby, queue and party ---

int Monitor::readGameState()
{
    const std::uint8_t b = readByte(A("GameState"));
    if (b == 1)
        return LoadingScreen;
    addressMap["pHeroSelection"] = readPointer(A("HeroSelection"));
    if (A("pHeroSelection") && readByte(A("pHeroSelection") + A("HeroSelection_bPickPhase")) == 1)
        return PickingPhase;
    addressMap["bPostPick"] = readPointer(A("GuidePanel")) + A("GuidePanel_bPostPick");
    if (readByte(A("bPostPick")) != 0)
        return InMatch;
    addressMap["pWaiting"] = readPointer(A("Waiting"));
    if (A("pWaiting") && readTeam() != -1) {
        addressMap["pWaitingPlayers"] = readPointer(A("pWaiting") + A("Waiting_pPlayers"));
        return WaitingForPlayers;
    }
    if (b >= 3)
        return Dashboard;
    // 0 and 2 decide nothing: the stage stays.
    return onGetValue(QStringLiteral("GameState")).toInt();
}

int Monitor::readQueueState()
{
    const std::uint8_t q = readByte(A("QueueState"));
    if (readByte(A("bMatchDialogProcessed")) != 0)
        return MatchDialogProcessed;
    if (readByte(A("bMatchFound")) != 0)
        return MatchReady;
    if (q == 1)
        return FindingMatch;
    if (q == 2)
        return FindingServer;
    return NotQueued;
}

int Monitor::readAcceptCount()
{
    return readByte(A("QueueCount"));
}

int Monitor::readDeclineCount()
{
    return readByte(A("QueueCount") + 1);
}

bool Monitor::readPartyInvite()
{
    bool ok = false;
    if (readByte(A("bPartyInvite"), &ok) == 0)
        return false;
    const DWORD_PTR invitation = readPointer(A("PartyInvite"));
    const std::int32_t count = readInt(invitation + InviteMemberCount, &ok);
    if (ok && count != 0)
        return true;
    // An invitation without members cannot be answered; close its window.
    emit sendGameAction(GameActionList{QStringLiteral("DismissParty"), QStringLiteral("DismissPartyLower")});
    return true;
}

QStringList Monitor::partyInviterNames()
{
    const DWORD_PTR invitation = readPointer(A("PartyInvite"));
    const std::int32_t n = std::min(readInt(invitation + InviteMemberCount), MaxInviteMembers);
    const DWORD_PTR members = readPointer(invitation + InviteMembers);
    QStringList names;
    for (std::int32_t i = 0; i < n; ++i) {
        const DWORD_PTR member = readPointer(members + 8 * static_cast<DWORD_PTR>(i));
        DWORD_PTR record = readPointer(member + MemberNameRecord);
        std::uint64_t length = 0;
        // Long names live outside the record, which then holds a pointer to them.
        if (process->ReadMemory(record + NameRecordLength, &length, sizeof length) &&
            static_cast<std::int32_t>(static_cast<std::uint32_t>(length)) >= InlineNameLimit)
            record = readPointer(record);
        names.append(readUtf8(record, InviterNameBuffer));
    }
    return names;
}

int Monitor::getGameMode(bool ranked)
{
    return readInt(ranked ? A("iRankedGameMode") : A("iNormalGameMode"));
}

int Monitor::getInGameMode()
{
    return readInt(A("pHeroSelection") + HeroSelectionInGameMode);
}

int Monitor::readTeam()
{
    bool ok = false;
    if (readPointer(A("DataRadiant"), &ok) != 0 && ok)
        return 0;
    if (readPointer(A("DataDire"), &ok) != 0 && ok)
        return 1;
    return -1;
}

int Monitor::readWaitingTimer()
{
    const DWORD_PTR timer = readPointer(A("WaitingTimer"));
    const float seconds = readFloat(timer + TimerStart) - readFloat(timer + TimerElapsed);
    // Converting a float outside int's range is undefined; such a timer is no timer.
    if (std::isnan(seconds) || seconds >= 2147483648.0f || seconds < -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<int>(seconds);
}

QString Monitor::readChat()
{
    char16_t buffer[ChatBuffer / 2];
    if (!process->ReadMemory(A("Chat"), buffer, sizeof buffer))
        return lastChat;
    int n = 0;
    while (n < ChatBuffer / 2 && buffer[n] != 0)
        ++n;
    // The game's text is UTF-16 on every platform; wchar_t is not 16 bits everywhere.
    lastChat = QString::fromUtf16(buffer, n);
    return lastChat;
}

// --- Loading screen and hero selection ---

int Monitor::loadingPlayerCount()
{
    const std::int32_t n = readInt(A("pWaiting") + A("Waiting_iPlayerCount"));
    return n < 0 ? 0 : std::min(n, MaxPlayerRecords);
}

std::vector<LoadingPlayer> Monitor::loadingPlayers(int mode)
{
    std::vector<LoadingPlayer> players;
    if (onGetValue(QStringLiteral("GameState")).toInt() != WaitingForPlayers)
        return players;
    const int n = loadingPlayerCount();
    if (n == 0)
        return players;
    std::vector<unsigned char> block(static_cast<std::size_t>(n) * PlayerRecordSize);
    if (!process->ReadMemory(A("pWaitingPlayers"), block.data(), block.size()))
        return players;
    // Offsets from the address map, kept inside a record so a wrong map cannot read past the block.
    const DWORD_PTR teamAt = A("Waiting_Players_TeamID");
    const DWORD_PTR statusAt = A("Waiting_Players_bStatus");
    const DWORD_PTR nameAt = A("Waiting_Players_PlayerName");
    for (int k = 0; k < n; ++k) {
        const unsigned char* record = block.data() + static_cast<std::size_t>(k) * PlayerRecordSize;
        const int t = teamAt < PlayerRecordSize ? record[teamAt] : 0;
        if (t != 2 && t != 3)
            continue;
        LoadingPlayer p;
        p.team = t;
        if (mode == 0) {
            std::uint64_t namePointer = 0;
            if (nameAt + sizeof namePointer <= PlayerRecordSize)
                std::memcpy(&namePointer, record + nameAt, sizeof namePointer);
            p.name = readUtf8(static_cast<DWORD_PTR>(namePointer), PlayerNameBuffer).left(PlayerNameUnits);
        } else {
            p.status = statusAt < PlayerRecordSize ? loadingStatus(record[statusAt]) : 0;
        }
        players.push_back(p);
    }
    return players;
}

QString Monitor::heroNameAt(DWORD_PTR pointerAddress)
{
    const DWORD_PTR p = readPointer(pointerAddress);
    if (!p)
        return NoHero;
    bool ok = false;
    const QString key = readUtf8(p, HeroNameBuffer, &ok);
    if (!ok)
        return NoHero;
    return heroNameByKey(key);
}

QString Monitor::selectedHeroName(int slot)
{
    if (slot < 0 || slot > 9)
        return NoHero;
    return heroNameAt(A("pHeroSelection") + HeroSelectionSlotHeroes + 8 * static_cast<DWORD_PTR>(slot));
}

QString Monitor::localHeroName()
{
    return heroNameAt(A("pHeroSelection") + HeroSelectionLocalHero);
}

QString Monitor::pickedHeroName(int slot)
{
    const DWORD_PTR at = A("PickedHeroes") + static_cast<DWORD_PTR>(slot) * A("CDOTA_SF_Hud_Scoreboard_bSizePlayer");
    const QString name = heroNameById(readInt(at));
    return name.isEmpty() ? NoHero : name;
}

int Monitor::localPickIndex()
{
    const QString name = localHeroName();
    if (!readLocalPicked())
        return NoSlot;
    // "null" is also what every empty slot shows: an unknown local hero matches no slot.
    if (name == NoHero || name.isEmpty())
        return NoSlot;
    for (int slot = 0; slot < 10; ++slot)
        if (pickedHeroName(slot) == name)
            return slot;
    return NoSlot;
}

bool Monitor::readLocalPicked()
{
    bool ok = false;
    return readByte(A("pHeroSAL") + A("HeroSAL_bPicked"), &ok) != 0 && ok;
}

bool Monitor::readCardView()
{
    bool ok = false;
    return !(readByte(A("pHeroSAL") + A("HeroSAL_bCardView"), &ok) != 0 && ok);
}

int Monitor::readPickTimer()
{
    return readInt(A("pHeroSelection") + A("HeroSelection_iPickTimer"));
}

int Monitor::readTurnToPick()
{
    const DWORD_PTR off = readTeam() == 0 ? 0 : 5;
    unsigned char flags[5] = {};
    if (!process->ReadMemory(A("pHeroSAL") + A("HeroSAL_TurnToPick") + off, flags, sizeof flags))
        return 0;
    for (unsigned char f : flags)
        if (f == 1)
            return 1;
    return 0;
}
