// The session's request to end the program (SIGTERM, as a Linux session ends its programs, SIGHUP, as a
// closing terminal or session does, and SIGINT, Ctrl+C in a terminal), delivered on the event loop as a
// signal of its own, so the program ends the way the user's Exit ends it: its actions stop and its keymap
// is put back before it goes.
#pragma once

#include <QObject>

class QSocketNotifier;

class EndSignals : public QObject
{
    Q_OBJECT

public:
    // Delivers SIGTERM, SIGHUP and SIGINT for as long as it lives. Only one may exist at a time. Windows
    // sends none of them.
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;

signals:
    void received(int signal);

private:
    void onReadable();

    QSocketNotifier* notifier = nullptr;
};
