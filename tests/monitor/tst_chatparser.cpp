// The chat line, as the game keeps it (HTML with entities), into the report of kind 205.
#include "monitortesting.h"

#include <QtTest>

namespace {

// A line as the game writes it: the link, its slot digit, the font tag, the name, the name end, a space
// and the text.
QString line(const QString& slot, const QString& name, const QString& text)
{
    return QString("<a href=\"event:p%1\"><font color=\"#FF8000\">%2</font></a>: %3").arg(slot, name, text);
}

} // namespace

class TestChatParser : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("report");
        QTest::newRow("plain") << line("3", "Alice", "gl hf") << "205|3|0|Alice|gl hf";
        QTest::newRow("no player link") << "The match is starting"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("slot is one character") << line("12", "Bob", "x") << "205|1|0|>Bob|x";
        QTest::newRow("slot not a digit") << line("x", "Bob", "hi") << "205|0|0|Bob|hi";
        QTest::newRow("bracket tag in the name") << line("0", "[TAG] Carl", "hi") << "205|0|1|[TAG] Carl|hi";
        QTest::newRow("bracket tag in the text")
            << line("0", "Carl", "see [this] now") << "205|0|1|Carl|see [this] now";
        QTest::newRow("brackets without the space") << line("0", "Carl", "[this]") << "205|0|0|Carl|[this]";
        // Each tag goes on its own; the words between tags stay.
        QTest::newRow("tags removed") << line("4", "Dan", "<b>one</b> and <i>two</i>!") << "205|4|0|Dan|one and two!";
        QTest::newRow("a tagged word") << line("4", "Dan", "<b>hi</b> all") << "205|4|0|Dan|hi all";
        QTest::newRow("a tag left open") << line("4", "Dan", "a <b c") << "205|4|0|Dan|a <b c";
        QTest::newRow("escaped tag survives")
            << line("4", "Dan", "&lt;b&gt;bold&lt;/b&gt;") << "205|4|0|Dan|<b>bold</b>";
        // "&lt;" typed by a player is kept as "&amp;lt;" and reaches the phone as typed.
        QTest::newRow("typed entity") << line("5", "A&amp;lt;B", "&apos;q&apos; &amp; r &amp;gt;")
                                      << "205|5|0|A&lt;B|'q' & r &gt;";
        QTest::newRow("the name keeps its tags") << line("6", "<i>Eve</i>", "hey") << "205|6|0|<i>Eve</i>|hey";
        // No name end: the name runs to the end of the line and the text starts at position 12.
        QTest::newRow("no name end") << "<a href=\"event:p7\"><font color=\"#FF8000\">Frank said hello"
                                     << "205|7|0|Frank said hello|nt:p7\">Frank said hello";
        QTest::newRow("line cut after the prefix") << "<a href=\"event:p"
                                                   << "205|0|0||nt:p";
        // The game's 2048-unit buffer may end between the two halves of a character: the line is
        // parsed as any other (the half left over travels as UTF-8 writes it, "?").
        const QString cut = QString::fromUtf8("<b>hi</b> 👋").left(11);
        QTest::newRow("cut in a surrogate pair") << line("2", "[GG] Bo", cut) << "205|2|1|[GG] Bo|hi ?";
        QTest::newRow("non-ASCII") << line("2", QString::fromUtf8("Zoë"), QString::fromUtf8("привет 👋"))
                                   << QString::fromUtf8("205|2|0|Zoë|привет 👋");
    }

    void parse()
    {
        QFETCH(QString, chat);
        QFETCH(QString, report);
        const Message m = Monitor::parseChat(chat);
        QCOMPARE(m.data.isEmpty() ? QString() : items(m), report);
    }

    // A line is reported when it first shows; the same content read again is no change.
    void reportedOnce()
    {
        platform::FakeBackend fake;
        platform::ScopedBackend scope(fake);
        TextReceiver window;
        Monitor monitor(&window, nullptr, nullptr);
        ReportLog log(monitor);
        auto* chat = const_cast<Value*>(monitor.namedValue("Chat"));
        chat->change(line("1", "Gus", "one"));
        chat->change(line("1", "Gus", "one"));
        chat->change("no link here");
        chat->change(line("1", "Gus", "two"));
        QCOMPARE(log.take(), QStringList({"205|1|0|Gus|one", "205|1|0|Gus|two"}));
    }
};

QTEST_GUILESS_MAIN(TestChatParser)
#include "tst_chatparser.moc"
