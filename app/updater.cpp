#include "updater.h"

#include "platform.h"
#include "programend.h"
#include "updaterconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <zlib.h>

namespace {

Updater::Hooks& hooks()
{
    static Updater::Hooks current = Updater::defaultHooks();
    return current;
}

int execBox(QMessageBox& box)
{
    const auto& run = hooks().exec;
    return run ? run(box) : box.exec();
}

void quit(int code)
{
    const auto& end = hooks().exit;
    if (end)
        end(code);
    else
        endProgram(code);
}

// 36 spaces widen the boxes so their informative text does not wrap early.
const QString boxPadding(36, QLatin1Char(' '));

int httpStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

const QString Updater::Version = QString::fromLatin1(updaterconfig::version);
const QString Updater::UpdatedName = QStringLiteral("updated.exe");
const QString Updater::SpareUpdatedName = QStringLiteral("updated2.exe");
const QString Updater::ExecutableName = QStringLiteral("Velmora.exe");
const qint64 Updater::MaxDownloadSize = updaterconfig::maxDownloadSize;
const int Updater::StallTimeout = updaterconfig::stallTimeout;

QUrl Updater::manifestUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromUtf8(updaterconfig::host));
    if (updaterconfig::port != 443)
        url.setPort(updaterconfig::port);
    url.setPath(QStringLiteral("/repository/Updates.json"));
    return url;
}

void Updater::setHooks(Hooks replacement)
{
    hooks() = std::move(replacement);
}

Updater::Hooks Updater::defaultHooks()
{
    return {[](QMessageBox& box) { return box.exec(); }, [](int code) { endProgram(code); }};
}

void ShowUpdateError(const QString& note)
{
    QMessageBox box;
    box.setText(QStringLiteral("Unable to check version number.") + boxPadding);
    QString informative =
        QStringLiteral("Please visit ") + QString::fromUtf8(updaterconfig::website) + QStringLiteral(" for details.");
    if (!note.isEmpty())
        informative += QStringLiteral("\n\n") + note;
    box.setInformativeText(informative);
    // A file name is shown as it is, never read as markup.
    for (QLabel* label : box.findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box.setStandardButtons(QMessageBox::Ok);
    execBox(box);
}

Updater::Updater(QObject* parent)
    : QObject(parent), manifestManager(new QNetworkAccessManager(this)),
      downloadManager(new QNetworkAccessManager(this))
{
    qRegisterMetaType<QNetworkReply*>("QNetworkReply*");
    // Redirects are followed by hand, one hop at a time, so that each hop is checked.
    manifestManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    downloadManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(manifestManager, &QNetworkAccessManager::finished, this, &Updater::OnRequestFinished);
    connect(downloadManager, &QNetworkAccessManager::finished, this, &Updater::OnDownloadFinished);
}

Updater::~Updater()
{
    delete manifestManager;
    delete downloadManager;
}

void Updater::CheckForUpdates()
{
    get(manifestManager, manifestUrl(), MaxManifestSize);
}

// Every request of the update: given up when it receives nothing for StallTimeout (connecting,
// the TLS handshake and every pause in the body alike), and cut off once its body passes `bound`.
QNetworkReply* Updater::get(QNetworkAccessManager* manager, const QUrl& url, qint64 bound)
{
    QNetworkReply* reply = manager->get(QNetworkRequest(url));
    auto* stall = new QTimer(reply);
    stall->setSingleShot(true);
    connect(stall, &QTimer::timeout, reply, &QNetworkReply::abort);
    auto progress = [stall] { stall->start(StallTimeout); };
    connect(reply, &QNetworkReply::encrypted, stall, progress);
    connect(reply, &QNetworkReply::metaDataChanged, stall, progress);
    connect(reply, &QIODevice::readyRead, stall, progress);
    connect(reply, &QNetworkReply::downloadProgress, stall, progress);
    connect(reply, &QNetworkReply::finished, stall, &QTimer::stop);
    stall->start(StallTimeout);
    // Progress comes at most every 100 ms, so the bound is checked whenever data arrives.
    connect(reply, &QIODevice::readyRead, this, [reply, bound] {
        if (reply->bytesAvailable() > bound)
            reply->abort();
    });
    return reply;
}

QNetworkReply* Updater::follow(QNetworkAccessManager* manager, QNetworkReply* reply, int& hops, qint64 bound)
{
    const QUrl target = reply->url().resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    // Never leave HTTPS: a plain hop would let anyone on the way answer for the update server.
    if (++hops > MaxRedirects || target.scheme() != QLatin1String("https"))
        return nullptr;
    return get(manager, target, bound);
}

void Updater::OnRequestFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        ShowUpdateError();
        return;
    }
    const int status = httpStatus(reply);
    if (status < 200 || status >= 400)
        return;
    if (status < 300) {
        const QByteArray body = reply->read(MaxManifestSize + 1);
        if (body.size() > MaxManifestSize) {
            ShowUpdateError();
            return;
        }
        const QJsonObject manifest = QJsonDocument::fromJson(body).object();
        const QString version = manifest.value(QLatin1String("version")).toString();
        if (version.isEmpty()) {
            ShowUpdateError();
            return;
        }
        if (version == Version)
            return;

        QMessageBox question;
        question.setText(QStringLiteral("Desktop client is out of date.") + boxPadding);
        question.setInformativeText(manifest.value(QLatin1String("message")).toString());
        // The server's words, shown as written: no markup, no links.
        for (QLabel* label : question.findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
        question.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        question.setDefaultButton(QMessageBox::Ok);
        question.setEscapeButton(QMessageBox::Cancel);
        if (execBox(question) != QMessageBox::Ok) {
            quit(0);
            return;
        }
        emit UpdateStatusLabel(QStringLiteral("Downloading latest version..."));
        emit Updating();
        download(QUrl(manifest.value(QLatin1String("repository")).toString(), QUrl::TolerantMode));
        return;
    }
    if (!follow(manifestManager, reply, manifestRedirects, MaxManifestSize))
        ShowUpdateError();
}

void Updater::download(const QUrl& url)
{
    if (url.scheme() != QLatin1String("https")) {
        downloadFailed();
        return;
    }
    downloadReply = get(downloadManager, url, MaxDownloadSize);
    connect(downloadReply, &QNetworkReply::downloadProgress, this, &Updater::OnDownloadProgress);
}

void Updater::downloadFailed(const QString& note)
{
    // No downloaded file stays behind, not even an earlier attempt's that this one never reached.
    if (!removeLeftover())
        return;
    ShowUpdateError(note);
    emit UpdateFailed();
}

bool Updater::removeLeftover()
{
    const QString target = QCoreApplication::applicationDirPath() + QLatin1Char('/') + updatedName();
    return !QFileInfo::exists(target) || removeDownload(target);
}

void Updater::OnDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    // Everything is held in memory, so a body past the bound is cut off rather than received.
    if (bytesReceived > MaxDownloadSize || bytesTotal > MaxDownloadSize) {
        if (auto* reply = qobject_cast<QNetworkReply*>(sender()))
            reply->abort();
        return;
    }
    if (bytesTotal > 0)
        emit UpdateProgressBar(static_cast<int>(std::round(double(bytesReceived) / double(bytesTotal) * 100.0)));
}

void Updater::OnDownloadFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply == downloadReply)
        downloadReply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
        downloadFailed();
        return;
    }
    const int status = httpStatus(reply);
    if (status < 200 || status >= 400) {
        // Nothing to install: the page goes back all the same.
        if (removeLeftover())
            emit UpdateFailed();
        return;
    }
    if (status >= 300) {
        downloadReply = follow(downloadManager, reply, downloadRedirects, MaxDownloadSize);
        if (!downloadReply) {
            downloadFailed();
            return;
        }
        connect(downloadReply, &QNetworkReply::downloadProgress, this, &Updater::OnDownloadProgress);
        return;
    }
    downloadData = reply->readAll();
    downloadData = downloadData.size() > MaxDownloadSize ? QByteArray() : uncompress(downloadData);
    install();
}

// Writes the new executable beside the running one, checks its publisher and hands over to it.
// Every failure shows the error box and leaves the running executable as it was.
void Updater::install()
{
    const QString folder = QCoreApplication::applicationDirPath();
    const QString target = folder + QLatin1Char('/') + updatedName();

    // A file from an earlier attempt goes first, so that it can never be started in this one's place.
    if (!removeLeftover())
        return;
    if (downloadData.isEmpty()) {
        downloadFailed();
        return;
    }

    // Written whole or not at all, and executable.
    QSaveFile file(target);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(downloadData) == downloadData.size() &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther) &&
                         file.commit();
    if (!written) {
        // Most likely a folder the user may not write to (Program Files, a read-only folder): say so,
        // or every start offers the update again and fails without a reason.
        downloadFailed(QStringLiteral("The new version could not be written to the folder %1: %2")
                           .arg(QDir::toNativeSeparators(folder), file.errorString()));
        return;
    }

    const platform::Publisher publisher{updaterconfig::publisherName, updaterconfig::publisherKey,
                                        updaterconfig::publisherKeySha256};
    if (!platform::backend().verifyCodeSignature(QDir::toNativeSeparators(target).toStdU16String(), publisher)) {
        // An unverified executable is not left lying about to be started by hand.
        if (removeDownload(target))
            downloadFailed();
        return;
    }

    // Started by its full path: a bare name would be looked up in places other than our folder.
    if (!QProcess::startDetached(target, {folder + QLatin1Char('/') + ExecutableName, QStringLiteral("updated")},
                                 folder)) {
        // Ending now would leave the user with no program at all; what could not be started goes.
        if (removeDownload(target))
            downloadFailed();
        return;
    }
    quit(0);
}

QString Updater::updatedName()
{
    // A copy whose hand-over did not finish still runs as updated.exe. Its update goes beside it
    // under the spare name; the hand-over's arguments are the same, and the new copy still takes
    // the name Velmora.exe.
    const QString folder = QCoreApplication::applicationDirPath();
    const QFileInfo usual(folder + QLatin1Char('/') + UpdatedName);
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const Qt::CaseSensitivity fileNameCase = platform::FileNamesIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (usual.exists() && usual.canonicalFilePath().compare(running, fileNameCase) == 0)
        return SpareUpdatedName;
    return UpdatedName;
}

bool Updater::removeDownload(const QString& path)
{
    QFile file(path);
    if (file.remove())
        return true;
    // The user must know that a downloaded file is still there, and must not start it.
    ShowUpdateError(QStringLiteral("The downloaded file %1 could not be removed (%2). Do not start it; delete it.")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    emit UpdateFailed();
    return false;
}

QByteArray Updater::uncompress(const QByteArray& data)
{
    if (data.size() <= 4)
        return {};
    const quint32 expected = qFromBigEndian<quint32>(data.constData());
    if (expected == 0 || expected > MaxExecutableSize)
        return {};

    QByteArray out(static_cast<int>(expected), Qt::Uninitialized);
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData() + 4));
    stream.avail_in = static_cast<uInt>(data.size() - 4);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = expected;
    // All output must fit in the length the data claims: a stream that wants more is refused.
    const int result = inflate(&stream, Z_FINISH);
    const bool complete = result == Z_STREAM_END && stream.total_out == expected;
    inflateEnd(&stream);
    return complete ? out : QByteArray();
}
