#include "gamedouble.h"

#include "../codebytes.h"
#include "layout.h"

#include "pattern.h"
#include "signaturetable.h"
#include "text.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string hex(std::uint64_t v)
{
    std::ostringstream s;
    s << "\"0x" << std::hex << v << '"';
    return s.str();
}

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Signature slots are this far apart in the code area; each holds one signature and its value bytes.
constexpr std::size_t SlotSize = 4096;
constexpr std::size_t DuplicateRoom = 1024;

} // namespace

GameDouble::Module* GameDouble::findModule(const std::string& name)
{
    for (Module& m : modules)
        if (m.name == name)
            return &m;
    return nullptr;
}

bool GameDouble::plant(Module& module, Entry& entry, std::string& error)
{
    const std::int64_t offset = entry.offset;
    const std::uint64_t size = entry.size;
    const std::string& text = entry.signature;
    const std::size_t n = SignatureLength(text.c_str());
    CodeBytes random(seed ^ std::hash<std::string>{}(entry.name));

    // A place well inside a fresh slot, leaving room for values before (offset -4) and after the
    // signature, and for a duplicate planted lower in the same slot.
    const std::size_t slot = module.nextSlot++;
    entry.position =
        slot * SlotSize + DuplicateRoom + static_cast<std::size_t>(random.next() % (SlotSize - 2 * DuplicateRoom));
    if (entry.position + SlotSize > module.codeSize) {
        error = "code area of " + module.name + " is full";
        return false;
    }
    unsigned char* at = module.bytes.data() + entry.position;
    for (std::size_t k = 0; k < n; ++k) {
        const char* t = text.c_str() + 3 * k;
        at[k] = (t[0] == '?' && t[1] == '?') ? random.byte()
                                             : static_cast<unsigned char>(std::stoul(std::string(t, 2), nullptr, 16));
    }

    std::uint64_t value = 0;
    if (entry.relative) {
        entry.dataOffset = module.nextData;
        module.nextData += layout::dataSize(entry.name);
        // x86-64 RIP-relative: counted from the end of the displacement's bytes.
        const std::int64_t end = static_cast<std::int64_t>(entry.position) + offset + static_cast<std::int64_t>(size);
        value = static_cast<std::uint64_t>(static_cast<std::int64_t>(entry.dataOffset) - end);
    } else {
        const auto it = layout::offsets().find(entry.name);
        if (it == layout::offsets().end()) {
            error = "no value laid out for " + entry.name;
            return false;
        }
        value = it->second;
        if (size < 8 && value >> (8 * size)) {
            error = "value of " + entry.name + " does not fit its size";
            return false;
        }
    }
    entry.value = value;
    for (std::uint64_t k = 0; k < size; ++k) {
        const std::int64_t rel = offset + static_cast<std::int64_t>(k);
        // The value may only overlap the signature where it has wildcards.
        if (rel >= 0 && static_cast<std::size_t>(rel) < n &&
            text.compare(3 * static_cast<std::size_t>(rel), 2, "??") != 0) {
            error = "value bytes of " + entry.name + " overlap fixed signature bytes";
            return false;
        }
        at[rel] = static_cast<unsigned char>(value >> (8 * k));
    }
    return true;
}

bool GameDouble::build(const std::string& dir, std::uint64_t seedValue, std::string& error)
{
    seed = seedValue;
    pageSize = systemPageSize();
    auto addModule = [&](const std::string& name, std::size_t size, std::size_t codeSize) {
        Module m;
        m.name = name;
        m.file = dir + "/" + name;
        m.bytes.resize(size);
        CodeBytes(seed ^ std::hash<std::string>{}(name)).fill(m.bytes.data(), codeSize);
        m.codeSize = codeSize;
        m.nextData = codeSize;
        modules.push_back(std::move(m));
    };
    for (const auto& [name, shape] : layout::modules())
        addModule(name, shape.size, shape.codeSize);
    addModule(layout::MixedCaseModule, layout::MixedCaseModuleSize, layout::MixedCaseModuleSize);

    bool ok = true;
    ForEachSignature([&](const std::string& name, const std::string& module, const std::string& signature,
                         std::int64_t offset, bool relative, std::uint64_t size) {
        if (!ok)
            return;
        Entry e;
        e.name = name;
        e.module = module;
        e.signature = signature;
        e.relative = relative;
        e.offset = offset;
        e.size = size;
        Module* m = findModule(module);
        if (!m) {
            error = "no module laid out for " + module;
            ok = false;
            return;
        }
        ok = plant(*m, e, error);
        entries.push_back(e);
    });
    if (!ok)
        return false;

    for (Module& m : modules)
        if (!mapModule(m, error))
            return false;

    // Every signature must be found where it was planted, and nowhere lower.
    for (Entry& e : entries) {
        Module& m = *findModule(e.module);
        const std::size_t found = ScanImageNaive(m.base, m.bytes.size(), e.signature.c_str());
        if (found != e.position) {
            error = "signature of " + e.name + " is not unique in " + e.module;
            return false;
        }
        const auto base = reinterpret_cast<std::uintptr_t>(m.base);
        e.variable = e.relative ? base + e.dataOffset : 0;
        e.expected = e.relative ? e.variable : static_cast<std::uintptr_t>(e.value);
    }
    if (!layOutObjects(error))
        return false;

    guard = allocatePages(3 * pageSize);
    if (!guard) {
        error = "cannot map the guard pages";
        return false;
    }
    for (std::size_t i = 0; i < 3 * pageSize; ++i)
        guard[i] = static_cast<unsigned char>(i * 7);
    if (!denyAccess(guard + pageSize)) {
        error = "cannot make the middle guard page unreadable";
        return false;
    }
    return true;
}

std::uintptr_t GameDouble::allocate(std::size_t size)
{
    const std::size_t at = (arenaUsed + 15) & ~std::size_t(15);
    if (at + size > arenaSize)
        return 0;
    arenaUsed = at + size;
    return reinterpret_cast<std::uintptr_t>(arena + at);
}

GameDouble::Entry* GameDouble::findEntry(const std::string& name)
{
    for (Entry& e : entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

std::uintptr_t& GameDouble::pointerVariable(const std::string& name)
{
    return *reinterpret_cast<std::uintptr_t*>(findEntry(name)->variable);
}

std::uint64_t GameDouble::offsetValue(const std::string& name) const
{
    return layout::offsets().at(name);
}

bool GameDouble::layOutObjects(std::string& error)
{
    arenaSize = 1u << 18;
    arena = allocatePages(arenaSize);
    if (!arena) {
        error = "cannot map the object arena";
        return false;
    }
    auto link = [](std::uintptr_t object, std::size_t field, std::uintptr_t target) {
        *reinterpret_cast<std::uintptr_t*>(object + field) = target;
    };

    for (const auto& [name, size] : layout::objects()) {
        if (!findEntry(name)) {
            error = "no entry locates " + name;
            return false;
        }
        pointerVariable(name) = allocate(size);
    }
    const std::uintptr_t dataTeam = findEntry("DataTeam")->variable;
    radiantData = allocate(layout::TeamDataSize);
    direData = allocate(layout::TeamDataSize);
    link(dataTeam, layout::RadiantSlot, radiantData);
    link(dataTeam, layout::DireSlot, direData);

    const std::uintptr_t second = allocate(layout::ChainObjectSize);
    const std::uintptr_t third = allocate(layout::ChainObjectSize);
    const std::uintptr_t scoreboard = allocate(layout::ChainObjectSize);
    link(pointerVariable("HudGameSystem"), offsetValue("HudGameSystem_o"), second);
    link(second, offsetValue("HudGameSystem_o_o"), third);
    link(third, layout::ScoreboardLink, scoreboard);
    if (!scoreboard) {
        error = "the object arena is too small";
        return false;
    }
    return layOutState(error);
}

bool GameDouble::layOutState(std::string& error)
{
    auto link = [](std::uintptr_t object, std::size_t field, std::uintptr_t target) {
        *reinterpret_cast<std::uintptr_t*>(object + field) = target;
    };
    link(pointerVariable("HeroSelection"), offsetValue("HeroSelection_pHeroSAL"), allocate(layout::HeroSALSize));
    const std::uintptr_t records = allocate(layout::PlayerRecords * layout::PlayerRecordSize);
    link(pointerVariable("Waiting"), offsetValue("Waiting_pPlayers"), records);
    for (std::size_t k = 0; k < layout::PlayerRecords; ++k)
        link(records + k * layout::PlayerRecordSize, layout::PlayerNameAt, allocate(layout::PlayerNameSize));
    const std::uintptr_t members = allocate(8 * layout::InviteMaxMembers);
    link(pointerVariable("PartyInvite"), layout::InviteMembers, members);
    for (std::size_t i = 0; i < layout::InviteMaxMembers; ++i) {
        const std::uintptr_t member = allocate(0x20);
        link(members + 8 * i, 0, member);
        link(member, layout::MemberNameRecord, allocate(layout::NameRecordSize));
    }
    if (!arenaUsed || !objectBase("Waiting")) {
        error = "the object arena is too small";
        return false;
    }
    // The game starts at its dashboard: the UI says so, and no waiting screen exists.
    std::ostringstream ignored;
    std::istringstream two("2");
    return handleState("stage", two, ignored) && ignored.str() == "ok stage\n";
}

std::uintptr_t GameDouble::objectBase(const std::string& name)
{
    if (name == "HeroSAL") {
        const std::uintptr_t selection = objectBase("HeroSelection");
        return selection ? *reinterpret_cast<std::uintptr_t*>(selection + offsetValue("HeroSelection_pHeroSAL")) : 0;
    }
    if (name == "Scoreboard") {
        std::uintptr_t p = objectBase("HudGameSystem");
        for (std::size_t link : {std::size_t(offsetValue("HudGameSystem_o")),
                                 std::size_t(offsetValue("HudGameSystem_o_o")), layout::ScoreboardLink})
            p = p ? *reinterpret_cast<std::uintptr_t*>(p + link) : 0;
        return p;
    }
    if (!layout::objects().count(name))
        return 0;
    const std::uintptr_t p = pointerVariable(name);
    if (p)
        return p;
    const auto it = nulled.find(name);
    return it == nulled.end() ? 0 : it->second;
}

bool GameDouble::field(const std::string& name, std::uintptr_t& address, std::size_t& width)
{
    struct Field
    {
        const char* name;
        const char* object;
        std::uint64_t offset;
        std::size_t width;
    };
    const Field fields[] = {
        {"GameState", "CGameUI", offsetValue("CGameUI_GameState"), 1},
        {"QueueState", "CDOTAGClientSystem", offsetValue("CDOTAGClientSystem_bQueueState"), 1},
        {"QueueCount", "CDOTAGClientSystem", offsetValue("CDOTAGClientSystem_bQueueCount"), 1},
        {"DeclineCount", "CDOTAGClientSystem", offsetValue("CDOTAGClientSystem_bQueueCount") + 1, 1},
        {"bMatchFound", "CDOTAGClientSystem", offsetValue("MatchFound_o"), 1},
        {"bMatchDialogProcessed", "CDOTAGClientSystem", offsetValue("MatchDialogProcessed_o"), 1},
        {"iNormalGameMode", "GameModes", 0x58, 4},
        {"iRankedGameMode", "GameModes", 0x178, 4},
        {"HeroSelection_bPickPhase", "HeroSelection", 0x26, 1},
        {"HeroSelection_iPickTimer", "HeroSelection", offsetValue("HeroSelection_iPickTimer"), 4},
        {"InGameMode", "HeroSelection", layout::HeroSelectionInGameMode, 4},
        {"GuidePanel_bPostPick", "GuidePanel", 0x90, 1},
        {"Waiting_iPlayerCount", "Waiting", offsetValue("Waiting_iPlayerCount"), 4},
        {"HeroSAL_bPicked", "HeroSAL", offsetValue("HeroSAL_bPicked_o") - 0x88, 1},
        {"HeroSAL_bCardView", "HeroSAL", offsetValue("HeroSAL_bCardView_o") - 0x10, 1},
        {"InviteCount", "PartyInvite", layout::InviteMemberCount, 4},
    };
    for (const Field& f : fields) {
        if (name != f.name)
            continue;
        const std::uintptr_t base = objectBase(f.object);
        address = base ? base + f.offset : 0;
        width = f.width;
        return base != 0;
    }
    if (name == "bPartyInvite") {
        address = findEntry("bPartyInvite")->variable;
        width = 1;
        return true;
    }
    return false;
}

std::uintptr_t GameDouble::text(const std::string& utf8, std::size_t size)
{
    const std::uintptr_t at = allocate(size);
    if (at)
        std::memcpy(reinterpret_cast<void*>(at), utf8.data(), std::min(utf8.size(), size));
    return at;
}

void GameDouble::setTeam(int team)
{
    const std::uintptr_t dataTeam = findEntry("DataTeam")->variable;
    *reinterpret_cast<std::uintptr_t*>(dataTeam + layout::RadiantSlot) = team == 0 ? radiantData : 0;
    *reinterpret_cast<std::uintptr_t*>(dataTeam + layout::DireSlot) = team == 1 ? direData : 0;
}

void GameDouble::setPointerVariable(const std::string& name, bool present)
{
    std::uintptr_t& variable = pointerVariable(name);
    if (present && nulled.count(name)) {
        variable = nulled[name];
        nulled.erase(name);
    } else if (!present && variable) {
        nulled[name] = variable;
        variable = 0;
    }
}

bool GameDouble::handleState(const std::string& command, std::istringstream& in, std::ostream& out)
{
    // The rest of the line after one separating space, for texts that may hold spaces.
    auto rest = [&in] {
        std::string r;
        std::getline(in, r);
        return r.empty() ? r : r.substr(1);
    };
    auto at = [](std::uintptr_t address) { return reinterpret_cast<unsigned char*>(address); };
    auto put = [&](std::uintptr_t address, std::uint64_t value, std::size_t width) {
        std::memcpy(at(address), &value, width); // little-endian, as the game's
    };
    auto setField = [&](const std::string& name, std::uint64_t value) {
        std::uintptr_t address = 0;
        std::size_t width = 0;
        if (!field(name, address, width))
            return false;
        put(address, value, width);
        return true;
    };

    if (command == "set") {
        // set FIELD VALUE: a byte, int or flag of the game's state, named as the address map names it
        std::string name, valueText;
        in >> name >> valueText;
        char* end = nullptr;
        const long long value = std::strtoll(valueText.c_str(), &end, 0);
        if (valueText.empty() || *end || !setField(name, static_cast<std::uint64_t>(value)))
            out << "error set " << name << '\n';
        else
            out << "ok set\n";
    } else if (command == "stage") {
        // stage N: the UI, the hero selection, the guide panel and the waiting screen as the game shows stage N
        int stage = -1;
        in >> stage;
        if (stage < 2 || stage > 6) {
            out << "error stage\n";
            return true;
        }
        setField("GameState", stage == 2 ? 3 : stage == 3 ? 1 : 2);
        setField("HeroSelection_bPickPhase", stage == 5 ? 1 : 0);
        setField("GuidePanel_bPostPick", stage == 6 ? 1 : 0);
        setPointerVariable("Waiting", stage == 4);
        const std::uintptr_t dataTeam = findEntry("DataTeam")->variable;
        if (stage == 4 && !*reinterpret_cast<std::uintptr_t*>(dataTeam + layout::RadiantSlot) &&
            !*reinterpret_cast<std::uintptr_t*>(dataTeam + layout::DireSlot))
            setTeam(0);
        out << "ok stage\n";
    } else if (command == "team") {
        // team 0|1|-1: the local player is Radiant, Dire or in neither team
        int team = 2;
        in >> team;
        if (team < -1 || team > 1) {
            out << "error team\n";
            return true;
        }
        setTeam(team);
        out << "ok team\n";
    } else if (command == "hero") {
        // hero SLOT|local KEY|-: the internal name selected in a slot (or the local hero); - for none
        std::string slot, key;
        in >> slot >> key;
        const std::uintptr_t selection = objectBase("HeroSelection");
        char* end = nullptr;
        const long n = std::strtol(slot.c_str(), &end, 10);
        const bool local = slot == "local";
        if (!selection || key.empty() || (!local && (slot.empty() || *end || n < 0 || n > 9))) {
            out << "error hero\n";
            return true;
        }
        const std::size_t offset =
            local ? layout::HeroSelectionLocalHero : layout::HeroSelectionSlotHeroes + 8 * static_cast<std::size_t>(n);
        put(selection + offset, key == "-" ? 0 : text(key, layout::HeroNameSize), 8);
        out << "ok hero\n";
    } else if (command == "pick") {
        // pick SLOT ID: the hero id the scoreboard shows for a slot
        int slot = -1;
        long long id = 0;
        in >> slot >> id;
        const std::uintptr_t scoreboard = objectBase("Scoreboard");
        const std::uint64_t stride = offsetValue("CDOTA_SF_Hud_Scoreboard_bPickedHero") -
                                     offsetValue("CDOTA_SF_Hud_Scoreboard_bPickedHero2") + 8;
        if (!in || !scoreboard || slot < 0 || slot > 9) {
            out << "error pick\n";
            return true;
        }
        put(scoreboard + offsetValue("CDOTA_SF_Hud_Scoreboard_bPickedHero") + stride * static_cast<std::uint64_t>(slot),
            static_cast<std::uint64_t>(id), 4);
        out << "ok pick\n";
    } else if (command == "player") {
        // player K TEAM STATUS NAME: record K of the waiting screen; NAME is the rest of the line, - for none
        int k = -1, team = 0, status = 0;
        in >> k >> team >> status;
        const std::string name = rest();
        const std::uintptr_t waiting = objectBase("Waiting");
        if (!in || !waiting || k < 0 || k >= int(layout::PlayerRecords)) {
            out << "error player\n";
            return true;
        }
        const std::uintptr_t records = *reinterpret_cast<std::uintptr_t*>(waiting + offsetValue("Waiting_pPlayers"));
        const std::uintptr_t record = records + static_cast<std::size_t>(k) * layout::PlayerRecordSize;
        at(record)[layout::PlayerTeamAt] = static_cast<unsigned char>(team);
        at(record)[layout::PlayerStatusAt] = static_cast<unsigned char>(status);
        put(record + layout::PlayerNameAt, name == "-" ? 0 : text(name, layout::PlayerNameSize), 8);
        out << "ok player\n";
    } else if (command == "turn") {
        // turn FLAGS: ten decimal digits, the turn flags of the first team's five slots, then the second's
        std::string flags;
        in >> flags;
        const std::uintptr_t sal = objectBase("HeroSAL");
        if (flags.size() != 10 || !sal || flags.find_first_not_of("0123456789") != std::string::npos) {
            out << "error turn\n";
            return true;
        }
        for (std::size_t i = 0; i < 10; ++i)
            at(sal + offsetValue("HeroSAL_TurnToPick_o") - 0x10)[i] = static_cast<unsigned char>(flags[i] - '0');
        out << "ok turn\n";
    } else if (command == "chat") {
        // chat TEXT: the last chat line, UTF-16; a text of 2048 units or more fills the buffer without a zero
        std::u16string line;
        if (!platform::fromUtf8(rest(), line)) {
            out << "error chat\n";
            return true;
        }
        const std::size_t n = std::min(line.size(), layout::ChatUnits);
        unsigned char* buffer = at(findEntry("Chat")->variable);
        std::memset(buffer, 0, 2 * layout::ChatUnits);
        std::memcpy(buffer, line.data(), 2 * n);
        out << "ok chat\n";
    } else if (command == "invite") {
        // invite [NAME...]: a pending invitation from these members (none: an empty invitation);
        // "set bPartyInvite 0" withdraws it
        std::vector<std::string> names;
        for (std::string name; in >> name;)
            names.push_back(name);
        const std::uintptr_t invitation = objectBase("PartyInvite");
        if (!invitation || names.size() > layout::InviteMaxMembers) {
            out << "error invite\n";
            return true;
        }
        const std::uintptr_t members = *reinterpret_cast<std::uintptr_t*>(invitation + layout::InviteMembers);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::uintptr_t member = *reinterpret_cast<std::uintptr_t*>(members + 8 * i);
            const std::uintptr_t record = *reinterpret_cast<std::uintptr_t*>(member + layout::MemberNameRecord);
            std::memset(at(record), 0, layout::NameRecordSize);
            // The game keeps names of 16 bytes or more outside the record.
            if (names[i].size() >= 16)
                put(record, text(names[i], layout::LongNameSize), 8);
            else
                std::memcpy(at(record), names[i].data(), names[i].size());
            put(record + layout::NameRecordLength, names[i].size(), 8);
        }
        put(invitation + layout::InviteMemberCount, names.size(), 4);
        setField("bPartyInvite", 1);
        out << "ok invite\n";
    } else if (command == "timer") {
        // timer F1 F2: the waiting timer's two times; the screen shows F1 - F2
        float start = 0, elapsed = 0;
        in >> start >> elapsed;
        const std::uintptr_t timer = objectBase("WaitingTimer");
        if (!in || !timer) {
            out << "error timer\n";
            return true;
        }
        std::memcpy(at(timer + layout::WaitingTimerStart), &start, sizeof start);
        std::memcpy(at(timer + layout::WaitingTimerElapsed), &elapsed, sizeof elapsed);
        out << "ok timer\n";
    } else if (command == "move") {
        // move NAME: the game re-creates an object elsewhere; the old place is cleared
        std::string name;
        in >> name;
        const auto size = layout::objects().find(name);
        if (size == layout::objects().end() || !pointerVariable(name)) {
            out << "error move " << name << '\n';
            return true;
        }
        const std::uintptr_t from = pointerVariable(name);
        const std::uintptr_t to = allocate(size->second);
        if (!to) {
            out << "error move " << name << '\n';
            return true;
        }
        std::memcpy(at(to), at(from), size->second);
        std::memset(at(from), 0, size->second);
        pointerVariable(name) = to;
        out << "ok move\n";
    } else {
        return false;
    }
    return true;
}

std::map<std::string, std::uintptr_t> GameDouble::expectedAddressMap() const
{
    std::map<std::string, std::uintptr_t> a;
    for (const Entry& e : entries)
        a[e.name] = e.dropped ? 0 : e.expected;
    auto pointerAt = [&](const std::string& name) {
        const std::uintptr_t variable = a[name];
        return variable ? *reinterpret_cast<const std::uintptr_t*>(variable) : 0;
    };
    a["pCDOTAGClientSystem"] = pointerAt("CDOTAGClientSystem");
    a["QueueState"] = a["CDOTAGClientSystem_bQueueState"] + a["pCDOTAGClientSystem"];
    a["QueueCount"] = a["CDOTAGClientSystem_bQueueCount"] + a["pCDOTAGClientSystem"];
    a["pGameModes"] = pointerAt("GameModes");
    a["iNormalGameMode"] = a["pGameModes"] + 0x58;
    a["iRankedGameMode"] = a["pGameModes"] + 0x178;
    a["GuidePanel_bPostPick"] = 0x90;
    a["HeroSelection_bPickPhase"] = 0x26;
    a["HeroSAL_bPicked"] = a["HeroSAL_bPicked_o"] - 0x88;
    a["HeroSAL_bCardView"] = a["HeroSAL_bCardView_o"] - 0x10;
    a["HeroSAL_TurnToPick"] = a["HeroSAL_TurnToPick_o"] - 0x10;
    a["DataRadiant"] = a["DataTeam"] + layout::RadiantSlot;
    a["DataDire"] = a["DataTeam"] + layout::DireSlot;
    a["bMatchFound"] = a["MatchFound_o"] + a["pCDOTAGClientSystem"];
    a["bMatchDialogProcessed"] = a["MatchDialogProcessed_o"] + a["pCDOTAGClientSystem"];
    a["pCGameUI"] = pointerAt("CGameUI");
    a["GameState"] = a["CGameUI_GameState"] + a["pCGameUI"];
    a["CDOTA_SF_Hud_Scoreboard_bSizePlayer"] =
        a["CDOTA_SF_Hud_Scoreboard_bPickedHero"] - a["CDOTA_SF_Hud_Scoreboard_bPickedHero2"] + 8;
    a["CDOTA_SF_Hud_Scoreboard"] = layout::ScoreboardLink;
    a["Waiting_Players_PlayerName"] = 0x18;
    a["Waiting_Players_TeamID"] = 0x20;
    a["Waiting_Players_bStatus"] = 0x34;
    return a;
}

bool GameDouble::duplicate(Entry& e, std::string& error)
{
    // A second copy below the first, in the room its slot keeps free. A relative copy reaches a
    // variable of its own (holding the same object), so that which copy was found shows in the result.
    Module& m = *findModule(e.module);
    const std::size_t n = SignatureLength(e.signature.c_str());
    const std::size_t at = (e.position / SlotSize) * SlotSize + 64;
    std::memcpy(m.base + at, m.base + e.position, n);
    const auto valueAt = static_cast<std::size_t>(static_cast<std::int64_t>(at) + e.offset);
    const auto valueSize = static_cast<std::size_t>(e.size);
    std::memcpy(m.base + valueAt, m.base + static_cast<std::size_t>(static_cast<std::int64_t>(e.position) + e.offset),
                valueSize);
    if (e.relative) {
        const std::size_t variable = m.nextData;
        m.nextData += layout::dataSize(e.name);
        const auto base = reinterpret_cast<std::uintptr_t>(m.base);
        *reinterpret_cast<std::uintptr_t*>(base + variable) = *reinterpret_cast<std::uintptr_t*>(e.variable);
        const auto disp = static_cast<std::uint32_t>(variable - (valueAt + valueSize));
        std::memcpy(m.base + valueAt, &disp, sizeof disp);
        e.variable = base + variable;
        e.expected = e.variable;
    }
    e.position = at;
    if (ScanImageNaive(m.base, m.bytes.size(), e.signature.c_str()) != at) {
        error = "the duplicate of " + e.name + " is not the lowest match";
        return false;
    }
    return true;
}

void GameDouble::describe(std::ostream& out) const
{
    out << "{\"pid\":" << processId() << ",\"modules\":[";
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const Module& m = modules[i];
        out << (i ? "," : "") << "{\"name\":" << quoted(m.name) << ",\"file\":" << quoted(m.file)
            << ",\"base\":" << hex(reinterpret_cast<std::uintptr_t>(m.base)) << ",\"size\":" << m.bytes.size() << '}';
    }
    out << "],\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        out << (i ? "," : "") << "{\"name\":" << quoted(e.name) << ",\"module\":" << quoted(e.module)
            << ",\"position\":" << e.position << ",\"result\":" << hex(e.dropped ? 0 : e.expected) << '}';
    }
    out << "],\"addressMap\":{";
    bool first = true;
    for (const auto& [key, value] : expectedAddressMap()) {
        out << (first ? "" : ",") << quoted(key) << ':' << hex(value);
        first = false;
    }
    out << "},\"guard\":{\"address\":" << hex(reinterpret_cast<std::uintptr_t>(guard)) << ",\"pageSize\":" << pageSize
        << "}}\n";
}

bool GameDouble::handle(const std::string& line, std::ostream& out)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "exit")
        return false;
    if (command == "ping") {
        out << "ok pong\n";
    } else if (command == "dump") {
        // dump MODULE PATH: the module's current bytes, as a reader of the process sees them
        std::string name, path;
        in >> name >> path;
        const Module* m = findModule(name);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!m || !file) {
            out << "error dump " << name << '\n';
        } else {
            file.write(reinterpret_cast<const char*>(m->base), static_cast<std::streamsize>(m->bytes.size()));
            out << (file ? "ok dump\n" : "error dump\n");
        }
    } else if (command == "describe") {
        describe(out);
    } else if (command == "null" || command == "restore") {
        // null NAME / restore NAME: the game has not created (or has destroyed) an object
        std::string name;
        in >> name;
        Entry* e = findEntry(name);
        if (!e || !e->relative || !layout::objects().count(name)) {
            out << "error " << command << ' ' << name << '\n';
        } else if (command == "null") {
            if (!nulled.count(name))
                nulled[name] = pointerVariable(name);
            pointerVariable(name) = 0;
            out << "ok null\n";
        } else {
            if (nulled.count(name))
                pointerVariable(name) = nulled[name];
            nulled.erase(name);
            out << "ok restore\n";
        }
    } else if (command == "drop") {
        // drop NAME: the signature no longer occurs anywhere in its module
        std::string name;
        in >> name;
        Entry* e = findEntry(name);
        if (!e) {
            out << "error drop " << name << '\n';
        } else {
            Module& m = *findModule(e->module);
            std::size_t at;
            while ((at = ScanImageNaive(m.base, m.bytes.size(), e->signature.c_str())) != NotFound) {
                // change the first fixed byte of this copy
                std::size_t k = 0;
                while (e->signature.compare(3 * k, 2, "??") == 0)
                    ++k;
                m.base[at + k] ^= 0xFF;
            }
            e->dropped = true;
            out << "ok drop\n";
        }
    } else if (command == "duplicate") {
        std::string name, error;
        in >> name;
        Entry* e = findEntry(name);
        if (!e || e->dropped || !duplicate(*e, error))
            out << "error duplicate " << name << ' ' << error << '\n';
        else
            out << "ok duplicate\n";
    } else if (command == "unmap") {
        // unmap MODULE OFFSET: one page of the module goes away, so its image cannot be copied whole
        std::string name;
        std::string offsetText;
        in >> name >> offsetText;
        Module* m = findModule(name);
        const std::size_t offset = std::strtoull(offsetText.c_str(), nullptr, 0) & ~(pageSize - 1);
        if (!m || offset >= m->bytes.size() || !unmapPage(m->base + offset))
            out << "error unmap " << name << '\n';
        else
            out << "ok unmap\n";
    } else if (command == "modules") {
        // modules hidden|listed: a module listing of the process fails, as Windows' can while the game starts
        std::string how, error;
        in >> how;
        if (how == "listed") {
            showModules();
            out << "ok modules\n";
        } else if (how == "hidden" && hidden.empty() && hideModules(error)) {
            out << "ok modules\n";
        } else {
            showModules();
            out << "error modules " << how << ' ' << error << '\n';
        }
    } else if (!handleState(command, in, out)) {
        out << "error unknown command " << command << '\n';
    }
    return true;
}
