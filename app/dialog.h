// The main window: assembles the program's components, shows the connection and game state, and
// lives in the system tray.
#pragma once

#include "message.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QSystemTrayIcon>

class Game;
class Monitor;
class Network;
class QAction;
class QMenu;
class Settings;
class Updater;

namespace Ui {
class Dialog;
}

// The screen's scale: its logical pixels per inch over 96.
float dpiScale();

class Dialog;
// The program ends when the user closes the main window (its close button or Escape), and not when
// a message box closes while the window is hidden in the tray.
void endProgramWithWindow(Dialog* dialog);

class Dialog : public QDialog
{
    Q_OBJECT

public:
    explicit Dialog(QWidget* parent = nullptr);
    ~Dialog() override;

    void setVisible(bool visible) override;

    // Whether to start hidden in the tray: the user asked for it and there is a tray to find the
    // program in. The tray menu is set for a hidden window then.
    bool startMinimized();

    // The executable the program runs as, for the start-up registration. The updater's hand-over
    // renames the running file; the registration then follows the new name.
    QString executablePath() const { return executable; }
    void setExecutablePath(const QString& path);

    // The pairing ID: five characters of idAlphabet.
    QString generateId();
    bool isValidId(const QString& id) const;

signals:
    void sendToServer(Message message);
    void disconnectFromServer();
    void setTrayToolTip(QString tip);

public slots:
    void onGameStateChange(QString status);
    void onStatusLabelChange(QString status, QString trayStatus);
    void delayedStatusLabelChange(QString status);
    void onSocketStateChange(QAbstractSocket::SocketState socketState);
    void OnUpdating();

private slots:
    void on_connectButton_clicked();
    void on_requestButton_clicked();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void on_startButton_clicked();
    void on_feedbackButton_clicked();
    void on_backButton_clicked();
    void on_settingsButton_clicked();
    void OnStackedWidgetChanged(int index);
    void on_startupBox_clicked(bool checked);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void createActions();
    void createTrayIcon();
    void setInitialSize();
    void setPageSize(int width, int height);
    void connectWithStoredId();
    void setIdLabel(const QString& id);
    void disconnectLink();
    bool linkActive() const;

    Settings* settings = nullptr;
    Ui::Dialog* ui = nullptr;
    Updater* updater = nullptr;
    Monitor* monitor = nullptr;
    Game* game = nullptr;
    Network* network = nullptr;
    QString lastStatus;
    bool holdStatus = false;
    QAction* minimizeAction = nullptr;
    QAction* restoreAction = nullptr;
    QAction* quitAction = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayIconMenu = nullptr;
    bool connected = false;
    QByteArray savedGeometry;
    QString executable;
    const QString idAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
};
