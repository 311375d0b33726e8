// Starting the program when the user logs on, through the platform's start-up registration: a
// value under the current user's Run key on Windows, an XDG autostart entry on Linux.
#pragma once

#include <QByteArray>
#include <QString>

namespace startup {

// Registers `executable` to start at logon when `enabled`, else removes the registration, whoever
// made it; leaves a registration that is already exactly right untouched. False when the change
// could not be made.
bool apply(bool enabled, const QString& executable);

// Whether a registration of the program exists, whoever made it.
bool registered();

// Where the registration lives: on Linux the autostart entry's file.
QString entryPath();
// What the registration holds to start `executable`, as UTF-8: on Linux the autostart entry, on
// Windows the native path in double quotes.
QByteArray desktopEntry(const QString& executable);

} // namespace startup
