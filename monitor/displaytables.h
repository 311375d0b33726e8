#pragma once

#include <QString>

#include <map>

// The content of the watched value GameState.
enum GameStage : int
{
    GameClosed = 0,
    GameStarting = 1,
    Dashboard = 2,
    LoadingScreen = 3,
    WaitingForPlayers = 4,
    PickingPhase = 5,
    InMatch = 6,
};

// The content of the watched value QueueState.
enum QueueStage : int
{
    NotQueued = 0,
    FindingMatch = 1,
    FindingServer = 2,
    MatchReady = 3,
    MatchDialogProcessed = 4,
};

// The main window compares against this exact text to offer the game's start.
extern const QString GameClosedText;

// State texts, indexed by GameStage and QueueStage.
extern const QString GameStateLabels[7];
extern const QString QueueStateLabels[5];

// One hero: its id in the game's scoreboard, its internal name in the hero
// selection objects, and the name shown to the phone.
struct Hero
{
    int id;
    const char* key;
    const char* name;
};

// Every hero once, the source of both tables below.
extern const Hero Heroes[112];

// Display names by hero id (the scoreboard) and by internal name (the hero
// selection objects); both built from one list.
extern const std::map<int, QString> HeroNamesById;
extern const std::map<QString, QString> HeroNamesByKey;

// The texts of a stage; empty for a stage outside its table.
QString gameStateLabel(int stage);
QString queueStateLabel(int stage);

// A hero's display name, or an empty text when the table has no such hero.
// Keys match case-sensitively and whole.
QString heroNameById(int id);
QString heroNameByKey(const QString& key);
