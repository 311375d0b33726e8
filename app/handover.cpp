#include "handover.h"

#include "files.h"
#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

const QString HandOver::ExecutableName = QStringLiteral("Velmora.exe");

namespace {

constexpr Qt::CaseSensitivity FileNameCase = platform::FileNamesIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;

bool sameFolder(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    const QString cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca.compare(cb, FileNameCase) == 0;
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// QFile::rename copies when the rename fails, writing the target in place: a try cut short would leave
// part of a program under the name the user starts.
bool renameWhole(const QString& from, const QString& to, QString* reason)
{
    const int code = platform::renameFile(QDir::toNativeSeparators(from).toStdU16String(),
                                          QDir::toNativeSeparators(to).toStdU16String());
    if (code != 0)
        *reason = qt_error_string(code);
    return code == 0;
}

// A copy of `source` named `target`, written under another name beside it first.
bool copyWhole(const QString& source, const QString& target, QString* reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        *reason = in.errorString();
        return false;
    }
    const QByteArray content = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        *reason = in.errorString();
        return false;
    }
    QString temporary;
    {
        // A temporary file stays open until it is destroyed, and Windows renames no open file.
        QTemporaryFile out(target + QStringLiteral(".XXXXXX.new"));
        if (!out.open()) {
            *reason = out.errorString();
            return false;
        }
        if (out.write(content) != content.size() || !out.flush()) {
            *reason = out.errorString();
            return false;
        }
        out.setAutoRemove(false);
        temporary = out.fileName();
    }
    const auto discard = [&] {
        // Windows does not remove a read-only file.
        QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(temporary);
    };
    const int unsynced = platform::syncFile(QDir::toNativeSeparators(temporary).toStdU16String());
    if (unsynced != 0) {
        *reason = qt_error_string(unsynced);
        discard();
        return false;
    }
    if (!QFile::setPermissions(temporary, in.permissions())) {
        *reason = QStringLiteral("the permissions of %1 could not be set").arg(QDir::toNativeSeparators(temporary));
        discard();
        return false;
    }
    if (!renameWhole(temporary, target, reason)) {
        discard();
        return false;
    }
    return true;
}

} // namespace

bool HandOver::requested(const QStringList& arguments)
{
    return arguments.size() == 2 && arguments.at(1) == QLatin1String("updated");
}

HandOver::HandOver(QObject* parent) : QObject(parent), delay(new QTimer(this))
{
    delay->setSingleShot(true);
    delay->setInterval(Delay);
    connect(delay, &QTimer::timeout, this, &HandOver::attempt);
}

void HandOver::start(const QString& oldExecutable, const QString& running)
{
    oldPath = oldExecutable;
    runningPath = running;
    tries = 0;
    delay->start();
}

void HandOver::attempt()
{
    ++tries;
    QString error;
    switch (step(oldPath, runningPath, &error)) {
    case Done:
        emit finished(QFileInfo(runningPath).absolutePath() + QLatin1Char('/') + ExecutableName);
        return;
    case Retry:
        // The old copy may still be ending, or something (a virus scanner) may still hold the new file.
        if (tries < Attempts) {
            delay->start();
            return;
        }
        if (keepExecutable(runningPath, &error))
            emit finished(QFileInfo(runningPath).absolutePath() + QLatin1Char('/') + ExecutableName);
        break;
    case Refused:
        break;
    }
    emit failed(error);
}

HandOver::Result HandOver::finish(const QString& oldExecutable, const QString& running, QString* error)
{
    const QFileInfo self(running);
    if (!self.isFile()) {
        setError(error, QStringLiteral("The new executable %1 is missing.").arg(QDir::toNativeSeparators(running)));
        return Refused;
    }
    // Only the program folder's Velmora.exe may go, never another file the command line names.
    const QFileInfo given(oldExecutable);
    const QString folder = self.absolutePath();
    if (oldExecutable.isEmpty() || !given.isAbsolute() || given.fileName().compare(ExecutableName, FileNameCase) != 0 ||
        !sameFolder(given.absolutePath(), folder)) {
        setError(error,
                 QStringLiteral("%1 is not this program's executable.").arg(QDir::toNativeSeparators(oldExecutable)));
        return Refused;
    }
    const QString target = folder + QLatin1Char('/') + ExecutableName;
    if (self.fileName().compare(ExecutableName, FileNameCase) == 0) {
        setError(error, QStringLiteral("The running executable already is %1.").arg(QDir::toNativeSeparators(target)));
        return Refused;
    }

    const QFileInfo old(target);
    if (old.exists() || old.isSymLink()) {
        if (old.isSymLink() || !old.isFile()) {
            setError(error, QStringLiteral("%1 is not a file.").arg(QDir::toNativeSeparators(target)));
            return Refused;
        }
        QFile file(target);
        if (!file.remove()) {
            setError(error, QStringLiteral("The old version %1 could not be removed: %2")
                                .arg(QDir::toNativeSeparators(target), file.errorString()));
            return Retry;
        }
    }
    QString reason;
    if (!renameWhole(self.absoluteFilePath(), target, &reason)) {
        // The name is free by now; the next try renames without removing anything.
        setError(error, QStringLiteral("%1 could not be renamed to %2: %3")
                            .arg(QDir::toNativeSeparators(self.absoluteFilePath()), ExecutableName, reason));
        return Retry;
    }
    return Done;
}

bool HandOver::keepExecutable(const QString& running, QString* error)
{
    const QFileInfo self(running);
    const QString target = self.absolutePath() + QLatin1Char('/') + ExecutableName;
    const QFileInfo old(target);
    if (old.exists() || old.isSymLink())
        return false;
    const QString runningName = QDir::toNativeSeparators(self.absoluteFilePath());
    QString text = error && !error->isEmpty() ? *error + QStringLiteral("\n\n") : QString();
    QString reason;
    if (!copyWhole(running, target, &reason)) {
        setError(error, text + QStringLiteral("%1 could not be put in its place either: %2\nStart Velmora from %3 "
                                              "until the next update.")
                                   .arg(ExecutableName, reason, runningName));
        return false;
    }
    setError(error, text + QStringLiteral("A copy of it was put in its place: %1 starts the new version. %2 can be "
                                          "deleted once Velmora has ended.")
                               .arg(QDir::toNativeSeparators(target), runningName));
    return true;
}
