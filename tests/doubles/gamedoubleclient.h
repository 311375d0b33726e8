// Starts the game double for a test, reads what it laid out and talks to its control channel.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

class GameDoubleClient
{
public:
    GameDoubleClient();
    ~GameDoubleClient();
    GameDoubleClient(const GameDoubleClient&) = delete;
    GameDoubleClient& operator=(const GameDoubleClient&) = delete;

    // Starts dota2.exe and waits for its description. False (with errorString()) on failure.
    bool start(const QStringList& arguments = {});
    // Sends one command and returns its answer line ("ok ..." or "error ..."), empty on failure.
    QString command(const QString& line);
    // Sends each ";"-separated command in turn; true when every one was answered "ok" (the first
    // that was not is reported as a warning and ends the run).
    bool commands(const QString& lines);
    // Asks the double to exit and waits for it; false (with errorString() saying what happened) unless it
    // ended with status 0.
    bool stop();

    // With a window (started with --window WxH): its place and size ("x", "y", "width", "height",
    // "mapped", "id"), empty on failure; and the events it recorded, once at least `atLeast` have
    // arrived (or the double's own wait ran out). Each call returns the events since the last one.
    QJsonObject windowInfo();
    QJsonArray windowEvents(int atLeast);

    QJsonObject description() const { return layout; }
    std::uint32_t pid() const;
    QString directory() const { return dir.path(); }
    QString errorString() const { return error; }

    QJsonObject module(const QString& name) const;
    std::uint64_t entryResult(const QString& name) const;

    static std::uint64_t number(const QJsonValue& v); // "0x..." strings and plain numbers
    static QString executable();

private:
    QString readLine(int timeoutMs);

    QProcess process;
    QTemporaryDir dir;
    QJsonObject layout;
    QString error;
};
