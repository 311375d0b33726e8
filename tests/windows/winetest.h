// What the tests that run the Windows program under wine share: wine's environment and prefix, its
// registry, paths as a Windows program names them, and the display the program's windows show on.
// A test that includes it defines WINE64 (the wine loader) and WINE_PREFIX.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace winetest {

inline QString wine()
{
    return QStringLiteral(WINE64);
}

inline QString prefix()
{
    return QStringLiteral(WINE_PREFIX);
}

inline QString runKey()
{
    return QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
}

inline QProcessEnvironment wineEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix());
    // Quiet but for what keeps a program from loading (a missing DLL) and the text of every Windows message
    // box: the program's own boxes are Qt's, so one of these is Qt's or the C runtime's fatal error.
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all,err+module,trace+msgbox"));
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    return env;
}

// Runs a wine program (or wineserver) to its end; its output, or a note of why there is none.
inline QString runToEnd(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(wineEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(180000))
        return QStringLiteral("(did not end)");
    if (exitCode)
        *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAll());
}

// A file of this system as a Windows program names it, through the drive that maps the whole file system.
inline QString windowsPath(const QString& path)
{
    return QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

inline QString wineserver()
{
    return QFileInfo(wine()).path() + QStringLiteral("/wineserver");
}

// The Run value as reg.exe shows it, empty when there is none.
inline QString runValue()
{
    const QString out = runToEnd(wine(), {QStringLiteral("reg"), QStringLiteral("query"), runKey(),
                                          QStringLiteral("/v"), QStringLiteral("Velmora")});
    const QRegularExpression line(QStringLiteral("^\\s*Velmora\\s+REG_SZ\\s+(.*?)\\s*$"),
                                  QRegularExpression::MultilineOption);
    return line.match(out).captured(1);
}

// Removes the Run value; the output of reg.exe. This also makes the prefix.
inline QString removeRunValue()
{
    return runToEnd(wine(), {QStringLiteral("reg"), QStringLiteral("delete"), runKey(), QStringLiteral("/v"),
                             QStringLiteral("Velmora"), QStringLiteral("/f")});
}

// Where the program keeps its settings: Velmora.ini under the prefix's one user's roaming application
// data. Empty when the prefix has no single user.
inline QString settingsFolder()
{
    QStringList users = QDir(prefix() + QStringLiteral("/drive_c/users")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    users.removeAll(QStringLiteral("Public"));
    if (users.size() != 1)
        return {};
    return prefix() + QStringLiteral("/drive_c/users/") + users.first() + QStringLiteral("/AppData/Roaming/Velmora");
}

// The display as the user sees it: its shown top-level windows with a title.
class Desktop
{
public:
    Desktop() : display(XOpenDisplay(nullptr)) {}
    ~Desktop()
    {
        if (display)
            XCloseDisplay(display);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    bool isValid() const { return display != nullptr; }

    // The shown top-level windows, with their titles.
    QList<QPair<Window, QString>> shown()
    {
        QList<QPair<Window, QString>> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                found.append({children[i], name(children[i])});
        }
        if (children)
            XFree(children);
        return found;
    }

    QList<Window> shownWindows(const QString& title)
    {
        QList<Window> found;
        for (const auto& window : shown())
            if (window.second == title)
                found.append(window.first);
        return found;
    }

    // The titles of the shown top-level windows that have one, for a message.
    QStringList shownTitles()
    {
        QStringList titles;
        for (const auto& window : shown())
            if (!window.second.isEmpty())
                titles.append(window.second);
        return titles;
    }

    // What the close button of the window's frame does.
    void close(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

private:
    QString name(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        QString title;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(display, "UTF8_STRING", False), &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(items));
            XFree(data);
        }
        return title;
    }

    Display* display;
};

} // namespace winetest
