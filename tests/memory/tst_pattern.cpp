// Signature texts, matching, the scan kernels, value extraction and the built-in table.
#include <fakebackend.h>
#include <pattern.h>
#include <patternmanager.h>
#include <process.h>
#include <signaturetable.h>

#include "../doubles/codebytes.h"

#include <QFile>
#include <QSet>
#include <QtTest>

Q_DECLARE_METATYPE(std::vector<unsigned char>)

namespace {
using Bytes = std::vector<unsigned char>;
constexpr qulonglong Base = 0x7FF600000000ull;
} // namespace

class TestPattern : public QObject
{
    Q_OBJECT

private slots:
    void matchSignature_data();
    void matchSignature();
    void validation_data();
    void validation();
    void scanPositions_data();
    void scanPositions();
    void kernelsAgreeWithNaiveScan();
    void manySignaturesInOnePass();
    void findPattern_data();
    void findPattern();
    void findPatternWithoutModuleOrImage();
    void addPatternRefusesMalformedEntries();
    void registeredTable();
    void tableTextsAreNotInTheExecutable();
};

void TestPattern::matchSignature_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("match");

    const Bytes code = {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00, 0xC3};
    QTest::newRow("empty text") << code << "" << true;
    QTest::newRow("exact") << code << "48 8B 05" << true;
    QTest::newRow("lower case") << code << "48 8b 05" << true;
    QTest::newRow("trailing separator") << code << "48 8B 05 " << true;
    QTest::newRow("wildcard first") << code << "?? 8B 05" << true;
    QTest::newRow("wildcard last") << code << "48 8B ??" << true;
    QTest::newRow("wildcards only") << code << "?? ?? ??" << true;
    QTest::newRow("mismatch at last token") << code << "48 8B 06" << false;
    QTest::newRow("mismatch at first token") << code << "49 8B 05" << false;
    QTest::newRow("high byte") << Bytes{0xFF, 0xCC} << "FF cc" << true;
}

void TestPattern::matchSignature()
{
    QFETCH(Bytes, bytes);
    QFETCH(QString, text);
    QFETCH(bool, match);
    QCOMPARE(MatchSignature(bytes.data(), text.toStdString().c_str()), match);
}

void TestPattern::validation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("one token") << "4F" << true;
    QTest::newRow("trailing separator") << "48 8B " << true;
    QTest::newRow("wildcards") << "?? 8b ??" << true;
    QTest::newRow("bad digit") << "48 8G" << false;
    QTest::newRow("odd length") << "48 8" << false;
    QTest::newRow("single character") << "4" << false;
    QTest::newRow("single question mark") << "48 ?8" << false;
    QTest::newRow("lone question mark") << "?" << false;
    QTest::newRow("two separators") << "48  8B" << false;
    QTest::newRow("other separator") << "48-8B" << false;
    QTest::newRow("no separator") << "488B" << false;
}

void TestPattern::validation()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(IsValidSignature(text.toStdString()), valid);
    // A malformed text never matches, wherever it is scanned.
    const Bytes image(64, 0x48);
    if (!valid)
        QCOMPARE(ScanImage(image.data(), image.size(), text.toStdString().c_str()), NotFound);
}

void TestPattern::scanPositions_data()
{
    QTest::addColumn<Bytes>("image");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qulonglong>("position");

    Bytes image(300, 0x90);
    auto put = [](Bytes bytes, std::size_t at, Bytes what) {
        std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return bytes;
    };
    const qulonglong none = NotFound;
    QTest::newRow("empty text at 0") << image << "" << 0ull;
    QTest::newRow("lowest of several") << put(put(image, 200, {0xDE, 0xAD}), 70, {0xDE, 0xAD}) << "DE AD" << 70ull;
    QTest::newRow("ends at the last byte") << put(image, 298, {0xDE, 0xAD}) << "DE AD" << 298ull;
    QTest::newRow("would need a byte beyond the end") << put(image, 299, {0xDE}) << "DE AD" << none;
    QTest::newRow("longer than the image") << Bytes{0xDE} << "DE AD" << none;
    QTest::newRow("empty image, empty text") << Bytes{} << "" << 0ull;
    QTest::newRow("empty image") << Bytes{} << "DE" << none;
    QTest::newRow("wildcards only, fits") << Bytes{1, 2} << "?? ??" << 0ull;
    QTest::newRow("wildcards only, too long") << Bytes{1, 2} << "?? ?? ??" << none;
    QTest::newRow("single fixed byte") << put(image, 131, {0x11}) << "?? 11 ??" << 130ull;
    QTest::newRow("at 0") << put(image, 0, {0xDE, 0xAD}) << "DE AD" << 0ull;
    QTest::newRow("absent") << image << "DE AD" << none;
}

void TestPattern::scanPositions()
{
    QFETCH(Bytes, image);
    QFETCH(QString, text);
    QFETCH(qulonglong, position);
    const std::string t = text.toStdString();
    // A buffer of exactly the image's size, so that a read past its end shows under AddressSanitizer.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[image.size() ? image.size() : 1]);
    std::copy(image.begin(), image.end(), exact.get());
    for (ScanKernel k : {ScanKernel::Auto, ScanKernel::Avx2, ScanKernel::Sse2, ScanKernel::Portable})
        QCOMPARE(static_cast<qulonglong>(ScanImageWith(k, exact.get(), image.size(), t.c_str())), position);
    QCOMPARE(static_cast<qulonglong>(ScanImageNaive(exact.get(), image.size(), t.c_str())), position);
}

void TestPattern::kernelsAgreeWithNaiveScan()
{
    // Code-like data, signatures cut from it (so they occur, often more than once), with wildcards,
    // scanned over every length near the vector widths.
    CodeBytes random(42);
    Bytes data(4096);
    random.fill(data.data(), data.size());
    for (int round = 0; round < 300; ++round) {
        const std::size_t n = 1 + random.next() % 6;
        const std::size_t from = random.next() % (data.size() - n);
        std::string text;
        for (std::size_t k = 0; k < n; ++k) {
            char token[4];
            std::snprintf(token, sizeof token, "%02X ", data[from + k]);
            text += random.next() % 4 == 0 ? std::string("?? ") : std::string(token);
        }
        const std::size_t size = from + n + random.next() % 200;
        const std::size_t length = std::min(size, data.size());
        const std::size_t expected = ScanImageNaive(data.data(), length, text.c_str());
        for (ScanKernel k : {ScanKernel::Avx2, ScanKernel::Sse2, ScanKernel::Portable})
            QCOMPARE(ScanImageWith(k, data.data(), length, text.c_str()), expected);
    }
}

void TestPattern::manySignaturesInOnePass()
{
    // Texts cut from the data (so most occur, some several times), with and without neighbouring fixed
    // bytes, plus malformed and oversized ones, over image lengths around the vector width.
    CodeBytes random(7);
    std::vector<unsigned char> data(2048);
    random.fill(data.data(), data.size());
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> texts;
        const std::size_t count = 1 + random.next() % 20;
        for (std::size_t t = 0; t < count; ++t) {
            const std::size_t n = 1 + random.next() % 5;
            const std::size_t from = random.next() % (data.size() - n);
            std::string text;
            for (std::size_t k = 0; k < n; ++k) {
                char token[4];
                std::snprintf(token, sizeof token, "%02x ", data[from + k]);
                text += random.next() % 3 == 0 ? std::string("?? ") : std::string(token);
            }
            texts.push_back(text);
        }
        texts.push_back("4G 00");
        texts.push_back("");
        const std::size_t size = random.next() % 2 ? random.next() % 100 : random.next() % data.size();
        std::unique_ptr<unsigned char[]> exact(new unsigned char[size ? size : 1]);
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size), exact.get());
        std::vector<const char*> pointers;
        for (const std::string& t : texts)
            pointers.push_back(t.c_str());
        std::vector<std::size_t> positions(texts.size());
        ScanImageMany(exact.get(), size, pointers.data(), pointers.size(), positions.data());
        for (std::size_t t = 0; t < texts.size(); ++t)
            QCOMPARE(positions[t], ScanImageNaive(exact.get(), size, texts[t].c_str()));
    }
}

void TestPattern::findPattern_data()
{
    QTest::addColumn<Bytes>("image");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qlonglong>("offset");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<qulonglong>("result");

    Bytes image(64, 0x90);
    auto at = [&](std::size_t pos, Bytes what) {
        Bytes b = image;
        std::copy(what.begin(), what.end(), b.begin() + static_cast<std::ptrdiff_t>(pos));
        return b;
    };
    const Bytes rip = at(8, {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00});
    QTest::newRow("offset 0 gives the match address") << rip << "48 8B 05" << 0ll << false << 4ull << Base + 8;
    QTest::newRow("empty text matches at the base") << rip << "" << 0ll << false << 4ull << Base;
    QTest::newRow("relative +16") << rip << "48 8B 05" << 3ll << true << 4ull << Base + 8 + 3 + 4 + 16;
    const Bytes minusOne = at(8, {0x48, 0x8B, 0x05, 0xFF, 0xFF, 0xFF, 0xFF});
    QTest::newRow("relative -1 is sign-extended") << minusOne << "48 8B 05" << 3ll << true << 4ull << Base + 8 + 3 + 4 - 1;
    QTest::newRow("offset FFFFFFFF is large") << minusOne << "48 8B 05" << 3ll << false << 4ull << 0xFFFFFFFFull;
    QTest::newRow("1-byte value reads one byte") << minusOne << "48 8B 05" << 3ll << false << 1ull << 0xFFull;
    const Bytes before = at(8, {0x20, 0x00, 0x00, 0x00, 0x48, 0x85, 0xC9});
    QTest::newRow("offset -4 reads before the match") << before << "48 85 C9" << -4ll << true << 4ull << Base + 12 + 0x20;
    QTest::newRow("zero offset value fails") << at(8, {0x80, 0xB9, 0, 0, 0, 0}) << "80 B9" << 2ll << false << 4ull << 0ull;
    QTest::newRow("value beyond the module is unreadable") << at(60, {0x48, 0x8B, 0x05}) << "48 8B 05" << 3ll << true
                                                            << 4ull << 0ull;
    QTest::newRow("no match") << image << "48 8B 05" << 3ll << true << 4ull << 0ull;
}

void TestPattern::findPattern()
{
    QFETCH(Bytes, image);
    QFETCH(QString, text);
    QFETCH(qlonglong, offset);
    QFETCH(bool, relative);
    QFETCH(qulonglong, size);
    QFETCH(qulonglong, result);

    platform::FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 42}};
    fake.modules[42] = {{u"client.dll", Base, static_cast<std::uint32_t>(image.size())}};
    fake.addMemory(Base, image);
    platform::ScopedBackend use(fake);

    Process process;
    QVERIFY(process.Open("dota2.exe"));
    QVERIFY(process.ReadModule("client.dll"));
    const Pattern p("entry", "client.dll", text.toStdString(), offset, relative, size);
    QCOMPARE(static_cast<qulonglong>(process.FindPattern("client.dll", p)), result);

    const std::vector<Pattern> out = process.FindPatterns("client.dll", {p, p});
    QCOMPARE(out.size(), std::size_t(2));
    QCOMPARE(static_cast<qulonglong>(out[1].result), result);
    QCOMPARE(out[1].name, std::string("entry"));
}

void TestPattern::findPatternWithoutModuleOrImage()
{
    platform::FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 42}};
    fake.modules[42] = {{u"client.dll", Base, 16}};
    platform::ScopedBackend use(fake);
    Process process;
    QVERIFY(process.Open("dota2.exe"));
    const Pattern p("entry", "client.dll", "", 0, false, 4);
    QCOMPARE(process.FindPattern("client.dll", p), DWORD_PTR(0)); // not copied
    QCOMPARE(process.FindPattern("engine2.dll", p), DWORD_PTR(0)); // not listed
}

void TestPattern::addPatternRefusesMalformedEntries()
{
    PatternManager manager(nullptr);
    QVERIFY(manager.AddPattern("a", "client.dll", "48 8B ??", 3, true, 4));
    QVERIFY(manager.AddPattern("b", "client.dll", "", 0, false, 8));
    QVERIFY(!manager.AddPattern("c", "client.dll", "48 8", 3, true, 4));
    QVERIFY(!manager.AddPattern("d", "client.dll", "4? 8B", 3, true, 4));
    QVERIFY(!manager.AddPattern("e", "client.dll", "48 8B", 3, true, 0));
    QVERIFY(!manager.AddPattern("f", "engine2.dll", "48 8B", 3, true, 9));
    QCOMPARE(manager.Patterns().size(), std::size_t(1));
    QCOMPARE(manager.Patterns().at("client.dll").size(), std::size_t(2));
    QCOMPARE(manager.Modules(), ModuleSet{"client.dll"});
}

void TestPattern::registeredTable()
{
    PatternManager manager(nullptr);
    manager.RegisterPatterns();

    struct Shape
    {
        std::int64_t offset;
        bool relative;
        std::uint64_t size;
    };
    // The (offset, relative, size) of each entry, in registration order.
    const Shape shapes[SignatureCount] = {
        {3, true, 4},  {2, false, 4}, {3, false, 4}, {2, false, 4},  {6, false, 4},  {3, true, 4},  {3, true, 4},
        {-4, true, 4}, {7, true, 4},  {3, true, 4},  {3, true, 4},   {2, false, 1},  {3, false, 4}, {2, false, 4},
        {2, false, 1}, {4, false, 4}, {3, true, 4},  {3, false, 4},  {4, false, 1},  {8, false, 4}, {2, false, 4},
        {14, true, 4}, {2, false, 4}, {5, true, 4},  {6, false, 4},  {15, false, 4}, {29, false, 1}, {11, true, 4},
        {3, true, 4},  {3, false, 1}, {3, false, 1},
    };
    const QSet<QString> addresses = {"CDOTAGClientSystem", "GameModes", "CGameUI", "DataTeam", "HeroSelection",
                                     "GuidePanel", "Waiting", "WaitingTimer", "Chat", "bPartyInvite", "PartyInvite",
                                     "HudGameSystem"};
    const QSet<QString> offsets = {"CDOTAGClientSystem_bQueueState", "CDOTAGClientSystem_bQueueCount", "MatchFound_o",
                                   "MatchDialogProcessed_o", "CGameUI_GameState", "HeroSAL_bPicked_o",
                                   "HeroSAL_bCardView_o", "HeroSAL_TurnToPick_o",
                                   "CDOTA_SF_Hud_Scoreboard_bPickedHero", "CDOTA_SF_Hud_Scoreboard_bPickedHero2",
                                   "HeroSelection_pHeroSAL", "HeroSelection_iPickTimer", "Waiting_iPlayerCount",
                                   "Waiting_pPlayers", "HudGameSystem_o", "HudGameSystem_o_o",
                                   "DataTeam_DataTeamPlayer", "DataTeam_DataTeamPlayer_bSelectedHero"};

    int index = 0;
    QSet<QString> names;
    ForEachSignature([&](const std::string& name, const std::string& module, const std::string& signature,
                         std::int64_t offset, bool relative, std::uint64_t size) {
        QVERIFY(index < SignatureCount);
        const Shape& s = shapes[index++];
        QCOMPARE(offset, s.offset);
        QCOMPARE(relative, s.relative);
        QCOMPARE(size, s.size);
        QVERIFY2(IsValidSignature(signature), name.c_str());
        QCOMPARE(QString::fromStdString(module), QString::fromStdString(module).toLower());
        const QString key = QString::fromStdString(name);
        QVERIFY2(relative ? addresses.contains(key) : !addresses.contains(key), name.c_str());
        names.insert(key);
    });
    QCOMPARE(index, SignatureCount);
    QVERIFY(names.contains(addresses + offsets));
    QCOMPARE(names.size(), SignatureCount); // one further entry that nothing reads

    // Every entry was registered, grouped by module in registration order.
    std::size_t registered = 0;
    for (const auto& [module, list] : manager.Patterns()) {
        QVERIFY(manager.Modules().count(module));
        for (const Pattern& p : list) {
            QCOMPARE(p.module, module);
            QCOMPARE(p.result, DWORD_PTR(0));
        }
        registered += list.size();
    }
    QCOMPARE(registered, std::size_t(SignatureCount));
}

void TestPattern::tableTextsAreNotInTheExecutable()
{
    QFile self(QCoreApplication::applicationFilePath());
    QVERIFY(self.open(QIODevice::ReadOnly));
    const QByteArray binary = self.readAll();
    QVERIFY(!binary.isEmpty());
    int checked = 0;
    ForEachSignature([&](const std::string& name, const std::string&, const std::string& signature, std::int64_t,
                         bool, std::uint64_t) {
        QVERIFY2(!binary.contains(QByteArray::fromStdString(signature)), name.c_str());
        ++checked;
    });
    QCOMPARE(checked, SignatureCount);
}

QTEST_GUILESS_MAIN(TestPattern)
#include "tst_pattern.moc"
