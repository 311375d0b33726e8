// What the game double lays out: its modules and the values that the table's offset entries read
// out of its code. Later additions (the game's objects) build on the same modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace layout {

struct ModuleShape
{
    std::size_t size;     // bytes, a multiple of the page size
    std::size_t codeSize; // the rest is the data area: pointer variables and game structures
};

inline const std::map<std::string, ModuleShape>& modules()
{
    static const std::map<std::string, ModuleShape> shapes = {
        {"client.dll", {1u << 20, 3u << 18}},
        {"engine2.dll", {1u << 18, 3u << 16}},
        {"panorama.dll", {1u << 18, 3u << 16}},
    };
    return shapes;
}

// A module with capital letters in its file name and no signatures.
constexpr const char* MixedCaseModule = "Extra.DLL";
constexpr std::size_t MixedCaseModuleSize = 1u << 16;

// Field offsets read out of the code by the non-relative entries.
inline const std::map<std::string, std::uint64_t>& offsets()
{
    static const std::map<std::string, std::uint64_t> values = {
        {"CDOTAGClientSystem_bQueueState", 0x1A8},
        {"CDOTAGClientSystem_bQueueCount", 0x1B0},
        {"MatchFound_o", 0x2C1},
        {"MatchDialogProcessed_o", 0x2C2},
        {"CGameUI_GameState", 0x54},
        {"HeroSAL_bPicked_o", 0x118},
        {"HeroSAL_bCardView_o", 0x40},
        {"HeroSAL_TurnToPick_o", 0x58},
        {"CDOTA_SF_Hud_Scoreboard_bPickedHero", 0x1C0},
        {"CDOTA_SF_Hud_Scoreboard_bPickedHero2", 0x1B8},
        {"HeroSelection_pHeroSAL", 0x48},
        {"HeroSelection_iPickTimer", 0x30},
        {"Waiting_iPlayerCount", 0x28},
        {"Waiting_pPlayers", 0x20},
        {"HudGameSystem_o", 0x38},
        {"HudGameSystem_o_o", 0x120},
        {"DataTeam_DataTeamPlayer", 0x10},
        {"DataTeam_DataTeamPlayer_bSelectedHero", 0x0C},
        {"GCBuildNumber", 0x2A},
    };
    return values;
}

// The game's objects behind the pointer variables that address entries locate, with their sizes.
inline const std::map<std::string, std::size_t>& objects()
{
    static const std::map<std::string, std::size_t> sizes = {
        {"CDOTAGClientSystem", 0x400}, {"GameModes", 0x200},   {"CGameUI", 0x100},
        {"HeroSelection", 0x200},      {"GuidePanel", 0x100},  {"Waiting", 0x100},
        {"WaitingTimer", 0x640},       {"PartyInvite", 0x100}, {"HudGameSystem", 0x100},
    };
    return sizes;
}

// The scoreboard hangs at the end of a chain: HudGameSystem -> +HudGameSystem_o -> +HudGameSystem_o_o
// -> +ScoreboardLink -> the scoreboard object.
constexpr std::size_t ScoreboardLink = 0x358;
constexpr std::size_t ChainObjectSize = 0x400;
constexpr std::size_t TeamDataSize = 0x200;
// The two teams' data pointers inside the DataTeam structure.
constexpr std::size_t RadiantSlot = 0x10;
constexpr std::size_t DireSlot = 0x18;

// Bytes reserved in the data area behind each address entry.
inline std::size_t dataSize(const std::string& name)
{
    if (name == "Chat")
        return 4096; // the chat line, UTF-16, as much as the monitor reads
    if (name == "DataTeam")
        return 64; // the two teams' data pointers and what precedes them
    return 16;
}

// What the monitor reads inside the objects: constants of its readers, not entries of the table.
constexpr std::size_t HeroSALSize = 0x100;
constexpr std::size_t HeroSelectionLocalHero = 0x80;  // pointer to the local hero's internal name
constexpr std::size_t HeroSelectionSlotHeroes = 0x88; // ten pointers to the slots' internal names
constexpr std::size_t HeroSelectionInGameMode = 0x1E4;
constexpr std::size_t HeroNameSize = 32;
constexpr std::size_t PlayerRecordSize = 64;
constexpr std::size_t PlayerRecords = 20; // more than the monitor reads, so that a large count has records behind it
constexpr std::size_t PlayerNameSize = 64;
constexpr std::size_t PlayerNameAt = 0x18;
constexpr std::size_t PlayerTeamAt = 0x20;
constexpr std::size_t PlayerStatusAt = 0x34;
constexpr std::size_t WaitingTimerStart = 0x7C;
constexpr std::size_t WaitingTimerElapsed = 0x624;
constexpr std::size_t InviteMembers = 0x50;
constexpr std::size_t InviteMemberCount = 0x58;
constexpr std::size_t InviteMaxMembers = 8;
constexpr std::size_t MemberNameRecord = 0x18;
constexpr std::size_t NameRecordSize = 0x20; // 16 bytes of text or a pointer, then the 8-byte length
constexpr std::size_t NameRecordLength = 0x10;
constexpr std::size_t LongNameSize = 256;
constexpr std::size_t ChatUnits = 2048;

} // namespace layout
