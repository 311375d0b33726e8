// Starting the program when the user logs on: on Windows a value under the current user's Run key,
// on Linux an XDG autostart entry.
#pragma once

#include <QByteArray>
#include <QString>

namespace startup {

// The command line that starts `executable` at logon: its native path in double quotes.
QString command(const QString& executable);

// Registers `executable` to start at logon when `enabled`, else removes the registration; leaves a
// registration that is already right untouched. False when the change could not be made.
bool apply(bool enabled, const QString& executable);

// Whether a registration of the program exists, whoever made it.
bool registered();

#ifndef Q_OS_WIN
// Where the autostart entry lives: $XDG_CONFIG_HOME/autostart/Velmora.desktop.
QString entryPath();
// The entry that starts `executable`.
QByteArray desktopEntry(const QString& executable);
// `executable` as one argument of a desktop entry's Exec key.
QString execArgument(const QString& executable);
#endif

} // namespace startup
