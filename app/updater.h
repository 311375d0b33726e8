// The self-update: at start the program asks the update server for a small JSON manifest; when it
// names another version, the user is asked, the new executable is downloaded, its publisher's
// signature is checked, and the program hands over to it (see handover.h for the other half).
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;

class Updater : public QObject
{
    Q_OBJECT

public:
    // This program's version, also the one in the executable's version resource.
    static const QString Version;
    // The new executable's file name, beside the running one, and the one used instead by a copy
    // that itself still runs as UpdatedName.
    static const QString UpdatedName;
    static const QString SpareUpdatedName;
    // The old executable's name that the hand-over passes to the new copy.
    static const QString ExecutableName;
    // Bounds on what a download may be: the compressed body (a build setting, 256 MiB unless the
    // build says otherwise) and the executable in it.
    static const qint64 MaxDownloadSize;
    static constexpr quint32 MaxExecutableSize = 256 * 1024 * 1024;
    // A redirect chain longer than this is treated as a failure (a loop, most likely).
    static constexpr int MaxRedirects = 10;
    // The manifest is three short strings; anything much longer is not one, and is not read whole.
    static constexpr qint64 MaxManifestSize = 64 * 1024;
    // A request that receives nothing for this long is given up (a build setting, 30 s unless the
    // build says otherwise). Only silence counts: a slow download that keeps arriving goes on.
    static const int StallTimeout;

    // The manifest's address on the update server, from the build's settings.
    static QUrl manifestUrl();

    // How the updater runs its message boxes and ends the program. The defaults are QMessageBox::exec
    // and endProgram; tests answer the boxes themselves and keep their event loop.
    struct Hooks
    {
        std::function<int(QMessageBox& box)> exec;
        std::function<void(int code)> exit;
    };
    static void setHooks(Hooks hooks);
    static Hooks defaultHooks();

    explicit Updater(QObject* parent = nullptr);
    ~Updater() override;

    // Asks for the manifest; the answer arrives in OnRequestFinished.
    void CheckForUpdates();

    // Qt's compressed-buffer form (4-byte big-endian length, then a zlib stream), read with the
    // length checked before anything is allocated: empty when the data is damaged, claims more
    // than MaxExecutableSize, or does not inflate to exactly the length it claims.
    static QByteArray uncompress(const QByteArray& data);

signals:
    void UpdateStatusLabel(QString status);
    void UpdateProgressBar(int value);
    void Updating();
    // The download failed after the error box: the update page has nothing more to show.
    void UpdateFailed();

public slots:
    void OnDownloadFinished(QNetworkReply* reply);
    void OnDownloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void OnRequestFinished(QNetworkReply* reply);

private:
    // Follows a redirect on `manager`; false (and nothing sent) when it may not be followed.
    QNetworkReply* follow(QNetworkAccessManager* manager, QNetworkReply* reply, int& hops, qint64 bound);
    QNetworkReply* get(QNetworkAccessManager* manager, const QUrl& url, qint64 bound);
    void download(const QUrl& url);
    // The end of a download that failed: the error box, with `note` when given, then back to the
    // main page.
    void downloadFailed(const QString& note = QString());
    // Removes a file left where the new executable goes; false when it stays (the box has said so).
    bool removeLeftover();
    void install();
    // The file name the new executable is written to: one the running program is not.
    static QString updatedName();
    // Removes a downloaded file; when it stays, the error box says so and the update has failed.
    bool removeDownload(const QString& path);

    QByteArray downloadData;
    QNetworkAccessManager* manifestManager;
    QNetworkAccessManager* downloadManager;
    QNetworkReply* downloadReply = nullptr;
    int manifestRedirects = 0;
    int downloadRedirects = 0;
};

// The box for every failure of the update: no parent, one OK button, modal. A note, when given,
// follows the usual informative text.
void ShowUpdateError(const QString& note = QString());
