// Starts the game through the user's Steam client.
#pragma once

#include <QString>

// The Steam client's executable: on Windows the path the client records in the registry, elsewhere
// the `steam` launcher found on PATH. Empty when there is none.
QString steamExecutable();

// Starts the Steam client, detached, asking it to launch the game; nothing when there is no client.
void launchGame();
