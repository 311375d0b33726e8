// The game's last chat line, HTML with entities, turned into the sender's slot, a bracket-tag flag,
// the sender's name and the text.
#include "monitor.h"

#include <QRegularExpression>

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
    // In this order, each over the whole string: "&amp;lt;" becomes "<".
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&apos;"), QLatin1String("'"));
    return s;
}

} // namespace

Message Monitor::parseChat(const QString& s)
{
    if (!s.contains(LinkPrefix))
        return Message();
    static const QRegularExpression bracketTag(QStringLiteral("\\[.+\\] "),
                                               QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression htmlTag(QStringLiteral("<.+>"), QRegularExpression::DotMatchesEverythingOption);

    const int tag = s.contains(bracketTag) ? 1 : 0;
    const int p = s.indexOf(LinkPrefix);
    const int e = s.indexOf(NameEnd);
    const QString digit = s.mid(p + SlotAt, 1);
    const int slot = (digit.size() == 1 && digit[0] >= QLatin1Char('0') && digit[0] <= QLatin1Char('9'))
                         ? digit[0].unicode() - '0'
                         : 0;
    const QString name = decodeEntities(s.mid(p + NameAt, e - (p + NameAt)));
    QString text = s.mid(e + TextAfterNameEnd);
    text.remove(htmlTag);
    text = decodeEntities(text);

    Message m;
    m.append(KindChat);
    m.append(slot);
    m.append(tag);
    m.append(name);
    m.append(text);
    return m;
}
