// Carries out the phone's lobby commands in the game window by synthesized input, and announces
// the change of a watched value that will confirm each one.
#pragma once

#include "buttontable.h"
#include "platform.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class Value;

// The monitor's signal and the slot below meet by their signatures, both spelled "vector<QString>".
using std::vector;

class Game : public QObject
{
    Q_OBJECT

public:
    Game();
    ~Game() override;

    // Replaces the current table by the one of the layout nearest to the game window's shape.
    void chooseLayout();

    // Input on the game window; all of them do nothing while no game window is known.
    void click(const QString& name, int count);
    void pressKey(std::uint16_t vk);
    void typeText(const QString& text);
    // True when the game window is in front afterwards.
    bool bringToFront();
    // Pauses while the program keeps processing its events.
    void wait(int ms);

    platform::WindowHandle window() const { return gameWindow; }
    // True once the program is ending: no further input goes out and no pause is made.
    bool isEnding() const { return ending; }
    const ButtonTable& layout() const { return currentTable; }

    // Tests replace the real pause (a handler that records it); an empty one restores it.
    static void setPauseHandler(std::function<void(int ms)> handler);

signals:
    void expect(QString name, QVariant value);
    QVariant getValue(QString name);

public slots:
    void onMonitorAction(vector<QString> actions);
    void onPartyAction(int action);
    void onMatchAction(int action);
    void onHeroAction(int action, QString heroName);
    void onChatAction(QString chatMessage);
    void onStartGame();
    void onValueChanged(Value& value);

private:
    void findMatch(bool ranked);
    void stopQueue();
    void acceptMatch();
    void declineMatch();
    void acceptParty();
    void declineParty();
    void pickHero(const QString& heroName);
    void randomHero();
    void repickHero();
    void lockHero();
    void sendChat(const QString& text);

    // True while a game window is known; a window that has gone is looked up again by its title.
    bool windowAlive();
    bool inFront();
    // Whether a screen point still lies in the game window's client area.
    bool inClientArea(const platform::Point& point);
    // The expectation of an action that ran to its end; none once the program is ending.
    void expectValue(const QString& name, const QVariant& value);

    platform::WindowHandle gameWindow = nullptr;
    // The program is ending (endProgram), or its event loops were ended from outside.
    bool ending = false;
    // A window was found and has gone since: the game may have replaced it.
    bool windowLost = false;
    ButtonTable currentTable;
    ButtonTable table4x3;
    ButtonTable table16x10;
    ButtonTable table16x9;
};
