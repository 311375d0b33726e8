#include "signaturetable.h"

#include "scrambled.h"

// Names are the AddressMap keys the rest of the program reads; relative entries deliver addresses,
// the others field offsets read out of the code.
#define ENTRY(name, module, signature, offset, relative, size)                                                          \
    visit(SCRAMBLED(name), SCRAMBLED(module), SCRAMBLED(signature), offset, relative, size)

void ForEachSignature(const SignatureVisitor& visit)
{
    ENTRY("CDOTAGClientSystem", "client.dll", "48 8B 05 ?? ?? ?? ?? 48 85 C0 74 ?? 8B 88 ?? ?? ?? ?? 85 C9 74", 3, true, 4);
    ENTRY("CDOTAGClientSystem_bQueueState", "client.dll", "80 B9 ?? ?? ?? ?? 00 0F 84 ?? ?? ?? ?? 48 8B 0D", 2, false, 4);
    ENTRY("CDOTAGClientSystem_bQueueCount", "client.dll", "0F B6 81 ?? ?? ?? ?? 3C 05 77 ?? 48 63 D0", 3, false, 4);
    ENTRY("MatchFound_o", "client.dll", "C6 83 ?? ?? ?? ?? 01 48 8B CB E8 ?? ?? ?? ?? 84 C0", 2, false, 4);
    ENTRY("MatchDialogProcessed_o", "client.dll", "48 8B CB 44 88 B3 ?? ?? ?? ?? E8 ?? ?? ?? ?? 48 8B 5C 24 30", 6,
          false, 4);
    ENTRY("GameModes", "engine2.dll", "48 8D 0D ?? ?? ?? ?? E8 ?? ?? ?? ?? 8B 40 58 89 05", 3, true, 4);
    ENTRY("CGameUI", "client.dll", "48 8B 0D ?? ?? ?? ?? 48 85 C9 0F 84 ?? ?? ?? ?? 80 79 ?? 00", 3, true, 4);
    ENTRY("HeroSelection", "client.dll", "48 85 C9 74 ?? 8B 81 ?? ?? ?? ?? 85 C0 7E ??", -4, true, 4);
    ENTRY("DataTeam", "client.dll", "85 C0 74 ?? 48 8D 15 ?? ?? ?? ?? 48 8B 04 CA 48 85 C0", 7, true, 4);
    ENTRY("GuidePanel", "client.dll", "48 89 1D ?? ?? ?? ?? 48 8B 5C 24 40 48 83 C4 30 5F C3", 3, true, 4);
    ENTRY("Waiting", "client.dll", "48 8B 3D ?? ?? ?? ?? 48 85 FF 0F 84 ?? ?? ?? ?? 8B 87", 3, true, 4);
    ENTRY("CGameUI_GameState", "client.dll", "80 79 ?? 05 75 ?? 48 8B 01 FF 90 ?? ?? ?? ??", 2, false, 1);
    ENTRY("HeroSAL_bPicked_o", "client.dll", "0F B6 86 ?? ?? ?? ?? 84 C0 0F 85 ?? ?? ?? ?? 48 8B 4E 10", 3, false, 4);
    ENTRY("HeroSAL_bCardView_o", "client.dll", "88 9F ?? ?? ?? ?? 48 8B 8F ?? ?? ?? ?? 48 85 C9 74 ??", 2, false, 4);
    ENTRY("HeroSAL_TurnToPick_o", "client.dll", "80 7F ?? 00 0F 84 ?? ?? ?? ?? 41 B8 05 00 00 00", 2, false, 1);
    ENTRY("CDOTA_SF_Hud_Scoreboard_bPickedHero", "client.dll", "4C 8B 8C 24 ?? ?? ?? ?? 45 85 C9 0F 8E ?? ?? ?? ??", 4,
          false, 4);
    ENTRY("WaitingTimer", "client.dll", "48 8B 15 ?? ?? ?? ?? 48 85 D2 74 ?? F3 0F 10 42 ??", 3, true, 4);
    ENTRY("CDOTA_SF_Hud_Scoreboard_bPickedHero2", "client.dll", "8B 8C 86 ?? ?? ?? ?? 3B CF 74 ?? 48 FF C0 48 83 F8 0A",
          3, false, 4);
    ENTRY("HeroSelection_pHeroSAL", "client.dll", "48 8B 5C 24 ?? 48 85 DB 74 ?? 48 8B 03 48 8B CB FF 50 08", 4, false,
          1);
    ENTRY("HeroSelection_iPickTimer", "client.dll", "48 85 C9 74 ?? F3 0F 10 ?? ?? ?? ?? 0F 2F C1 76 ??", 8, false, 4);
    ENTRY("Waiting_iPlayerCount", "engine2.dll", "8B 8F ?? ?? ?? ?? 85 C9 7E ?? 48 8B 9F", 2, false, 4);
    ENTRY("Chat", "panorama.dll", "8B CF E8 ?? ?? ?? ?? 84 C0 74 ?? 4C 8D 05 ?? ?? ?? ?? 48 8B CB", 14, true, 4);
    ENTRY("Waiting_pPlayers", "engine2.dll", "8B 97 ?? ?? ?? ?? 48 8B 0C D0 48 85 C9 74 ??", 2, false, 4);
    ENTRY("bPartyInvite", "panorama.dll", "48 8B CE 38 1D ?? ?? ?? ?? 0F 95 C0 C3", 5, true, 4);
    ENTRY("HudGameSystem_o", "client.dll", "48 8B 01 48 8B 88 ?? ?? ?? ?? 48 85 C9 74 ?? 48 8B 11", 6, false, 4);
    ENTRY("HudGameSystem_o_o", "client.dll", "48 85 C0 74 ?? 48 8B 40 ?? 48 85 C0 74 ?? 8B ?? ?? ?? ?? 89 43 10", 15,
          false, 4);
    ENTRY("DataTeam_DataTeamPlayer", "client.dll", "48 89 5C 24 08 57 48 83 EC 20 48 8B D9 8B FA E8 ?? ?? ?? ?? 48 8B 4B 10",
          29, false, 1);
    ENTRY("PartyInvite", "engine2.dll", "53 48 83 EC 20 48 8B D9 48 8B 0D ?? ?? ?? ?? 48 85 C9", 11, true, 4);
    ENTRY("HudGameSystem", "client.dll", "48 8B 05 ?? ?? ?? ?? 48 8B 88 ?? ?? ?? ?? 48 85 C9 74 ?? 48 8B 89", 3, true, 4);
    ENTRY("DataTeam_DataTeamPlayer_bSelectedHero", "client.dll", "0F B6 47 ?? 3C FF 74 ?? 48 8B CB", 3, false, 1);
    ENTRY("GCBuildNumber", "client.dll", "66 83 7F ?? 00 74 ?? 48 8B 47 08 48 85 C0", 3, false, 1);
}
