// The game's last chat line, HTML with entities, turned into the sender's slot, a bracket-tag flag,
// the sender's name and the text.
#include "monitor.h"

namespace {

constexpr int KindChat = 205;

// The line's shape: the link prefix at P, the slot digit at P+16, the name from P+41 up to the
// name end at E, the text from E+13.
const QString LinkPrefix = QStringLiteral("<a href=\"event:p");
const QString NameEnd = QStringLiteral("</font></a>:");
constexpr int SlotAt = 16;
constexpr int NameAt = 41;
constexpr int TextAfterNameEnd = 13;

QString decodeEntities(QString s)
{
    // "&amp;" last, so that a typed "&lt;" (kept as "&amp;lt;") stays "&lt;".
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&apos;"), QLatin1String("'"));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

// The lines are scanned by hand rather than by regular expression: a line cut by the game's buffer in
// the middle of a surrogate pair is invalid UTF-16, which a regular expression refuses to look at.

// A "[", at least one character, "]" and a space, anywhere in the line.
bool hasBracketTag(const QString& s)
{
    const int open = s.indexOf(QLatin1Char('['));
    return open >= 0 && s.lastIndexOf(QLatin1String("] ")) >= open + 2;
}

// Each tag on its own, from a "<" to the next ">"; the words between tags stay.
QString removeTags(const QString& s)
{
    QString out;
    out.reserve(s.size());
    int from = 0;
    for (;;) {
        const int open = s.indexOf(QLatin1Char('<'), from);
        const int close = open < 0 ? -1 : s.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0) {
            out += s.midRef(from);
            return out;
        }
        out += s.midRef(from, open - from);
        from = close + 1;
    }
}

} // namespace

Message Monitor::parseChat(const QString& s)
{
    if (!s.contains(LinkPrefix))
        return Message();
    const int tag = hasBracketTag(s) ? 1 : 0;
    const int p = s.indexOf(LinkPrefix);
    const int e = s.indexOf(NameEnd);
    const QString digit = s.mid(p + SlotAt, 1);
    const int slot = (digit.size() == 1 && digit[0] >= QLatin1Char('0') && digit[0] <= QLatin1Char('9'))
                         ? digit[0].unicode() - '0'
                         : 0;
    const QString name = decodeEntities(s.mid(p + NameAt, e - (p + NameAt)));
    const QString text = decodeEntities(removeTags(s.mid(e + TextAfterNameEnd)));

    Message m;
    m.append(KindChat);
    m.append(slot);
    m.append(tag);
    m.append(name);
    m.append(text);
    return m;
}
