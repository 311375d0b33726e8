// The second half of a self-update: the updater starts the new executable with the old one's path
// and "updated"; the new copy then removes the old executable and takes its name.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;

class HandOver : public QObject
{
    Q_OBJECT

public:
    // The file name the updater gives the old executable, in the program's folder.
    static const QString ExecutableName;
    // How long the new copy waits for the old one to end, and how often it tries.
    static constexpr int Delay = 1000;
    static constexpr int Attempts = 10;

    // True for the hand-over's arguments (program name excluded): exactly two, the second "updated".
    static bool requested(const QStringList& arguments);

    explicit HandOver(QObject* parent = nullptr);

    // Schedules the clean-up for the executable `running`, which the updater started in place of
    // `oldExecutable`.
    void start(const QString& oldExecutable, const QString& running);
    QTimer* timer() const { return delay; }

    enum Result
    {
        Done,
        Refused, // the arguments do not name this program's old executable
        Retry,   // the old executable is still in use, or the running one cannot be renamed yet
    };
    // One try: removes the old executable and renames the running one. Acts only on the program
    // folder's Velmora.exe and on the running executable.
    static Result finish(const QString& oldExecutable, const QString& running, QString* error = nullptr);
    // After the last try: when the folder has no Velmora.exe, puts a copy of the running executable
    // there, so that the program's name still starts a program. True when the copy was made; the
    // text of `error` is extended with what the user finds in the folder either way.
    static bool keepExecutable(const QString& running, QString* error);

    // What one attempt runs; finish unless a test puts a stand-in here.
    std::function<Result(const QString&, const QString&, QString*)> step = &HandOver::finish;

public slots:
    void attempt();

signals:
    // The clean-up could not be done; the program keeps running under its current name.
    void failed(QString error);
    // The program's executable, which starts this version, is now `executable`: the running one
    // renamed, or a copy of it when it could not be renamed (failed follows then).
    void finished(QString executable);

private:
    QTimer* delay;
    QString oldPath;
    QString runningPath;
    int tries = 0;
};
