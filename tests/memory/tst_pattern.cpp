// Signature texts, matching, the scan kernels, value extraction and the built-in table.
#include "fakebackend.h"
#include "pattern.h"
#include "patternmanager.h"
#include "gameprocess.h"
#include "signaturetable.h"

#include "../doubles/codebytes.h"

#include <QFile>
#include <QtTest>

#include <map>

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
    void manyKernelsOnModuleSizedImages();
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
        std::vector<std::size_t> expected(texts.size());
        for (std::size_t t = 0; t < texts.size(); ++t)
            expected[t] = ScanImageNaive(exact.get(), size, texts[t].c_str());
        std::vector<std::size_t> positions(texts.size());
        ScanImageMany(exact.get(), size, pointers.data(), pointers.size(), positions.data());
        QCOMPARE(positions, expected);
        for (ScanKernel k : {ScanKernel::Auto, ScanKernel::Avx2, ScanKernel::Sse2, ScanKernel::Portable}) {
            ScanImageManyWith(k, exact.get(), size, pointers.data(), pointers.size(), positions.data());
            QCOMPARE(positions, expected);
        }
    }
}

namespace {

// A long signature whose rarest pair of neighbouring fixed bytes sits far from its start: every
// other fixed byte is among the commonest in code, the pair is two bytes that code seldom holds.
struct LongSignature
{
    std::string text;
    Bytes bytes; // what to plant; the wildcards filled in
};

LongSignature longSignature(CodeBytes& random, std::size_t n, std::size_t anchor, unsigned char first,
                            unsigned char second, bool wildcards = true)
{
    static const unsigned char common[] = {0x48, 0x8B, 0x89, 0x00, 0xFF, 0x0F, 0x4C, 0x24, 0x83, 0x8D, 0xE8};
    LongSignature s;
    for (std::size_t k = 0; k < n; ++k) {
        unsigned char byte = common[random.next() % sizeof common];
        bool wildcard = wildcards && random.next() % 4 == 0;
        if (k == anchor || k == anchor + 1) {
            byte = k == anchor ? first : second;
            wildcard = false;
        }
        if (wildcard)
            byte = random.byte();
        char token[4];
        std::snprintf(token, sizeof token, "%02X ", byte);
        s.text += wildcard ? std::string("?? ") : std::string(token);
        s.bytes.push_back(byte);
    }
    return s;
}

} // namespace

void TestPattern::manyKernelsOnModuleSizedImages()
{
    // Images of a module's size, so that every kernel runs its main loop over megabytes rather than only
    // over a tail. Each signature is planted at known places: its rare pair first on its own and in a
    // near miss (candidates that fail), then the whole signature twice.
    for (const std::size_t size : {std::size_t(6u << 20) + 77, std::size_t(1u << 20)}) {
        CodeBytes random(size);
        std::unique_ptr<unsigned char[]> image(new unsigned char[size]);
        random.fill(image.get(), size);
        auto plant = [&](const Bytes& bytes, std::size_t at) {
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), size - at)),
                      image.get() + at);
        };

        std::vector<LongSignature> signatures;
        std::vector<std::size_t> planted;
        const std::size_t count = 20; // more than one pass's group
        const std::size_t slot = (size / 2) / count;
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t n = 20 + random.next() % 21;
            const std::size_t anchor = k % 3 == 0 ? n - 2 : 12 + random.next() % (n - 13);
            // Rare bytes, distinct for every signature.
            const auto first = static_cast<unsigned char>(0x91 + k);
            const auto second = static_cast<unsigned char>(0xD0 + k);
            signatures.push_back(longSignature(random, n, anchor, first, second, k % 5 != 0));
            const LongSignature& s = signatures.back();

            // The pair alone near the start, where the signature cannot begin, and in a near miss.
            if (2 * k + 1 < anchor)
                plant({first, second}, 2 * k);
            const std::size_t from = size / 2 + k * slot;
            Bytes miss = s.bytes;
            std::size_t wrong = 0; // a fixed byte outside the pair
            while (wrong == anchor || wrong == anchor + 1 || s.text.compare(3 * wrong, 2, "??") == 0)
                ++wrong;
            QVERIFY(wrong < n);
            miss[wrong] = static_cast<unsigned char>(miss[wrong] ^ 0x01);
            plant(miss, from);
            // Then the signature, twice: the lower one counts.
            const std::size_t at = from + 64 + random.next() % (slot - 2 * 64 - 2 * n);
            plant(s.bytes, at);
            plant(s.bytes, at + n + random.next() % 64);
            planted.push_back(at);
        }
        // One that ends at the last byte of the image or, in the other image, one that would need a byte
        // beyond it (its pair inside); one whose pair never occurs.
        if (size % 2) {
            signatures.push_back(longSignature(random, 24, 21, 0xA7, 0xB6));
            plant(signatures.back().bytes, size - 24);
            planted.push_back(size - 24);
        } else {
            signatures.push_back(longSignature(random, 24, 10, 0xA8, 0xB9));
            plant(signatures.back().bytes, size - 23);
            planted.push_back(NotFound);
        }
        signatures.push_back(longSignature(random, 30, 25, 0xF1, 0xF1));
        std::replace(image.get(), image.get() + size, static_cast<unsigned char>(0xF1),
                     static_cast<unsigned char>(0xF2));
        planted.push_back(NotFound);
        // Texts with no two neighbouring fixed bytes, scanned one by one by the chosen kernel.
        signatures.push_back({"?? B1 ?? ?? B2 ?? B3 ?? 8B", {}});
        plant({0x00, 0xB1, 0x00, 0x00, 0xB2, 0x00, 0xB3, 0x00, 0x8B}, size - size / 4);
        planted.push_back(size - size / 4);

        std::vector<const char*> texts;
        for (const LongSignature& s : signatures)
            texts.push_back(s.text.c_str());
        for (ScanKernel k : {ScanKernel::Auto, ScanKernel::Avx2, ScanKernel::Sse2, ScanKernel::Portable}) {
            std::vector<std::size_t> positions(texts.size(), 0);
            ScanImageManyWith(k, image.get(), size, texts.data(), texts.size(), positions.data());
            for (std::size_t t = 0; t < texts.size(); ++t)
                QVERIFY2(positions[t] == planted[t], qPrintable(QStringLiteral("kernel %1, %2 at %3, expected %4")
                                                                    .arg(int(k))
                                                                    .arg(texts[t])
                                                                    .arg(positions[t])
                                                                    .arg(planted[t])));
        }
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
    QTest::newRow("relative -1 is sign-extended")
        << minusOne << "48 8B 05" << 3ll << true << 4ull << Base + 8 + 3 + 4 - 1;
    QTest::newRow("offset FFFFFFFF is large") << minusOne << "48 8B 05" << 3ll << false << 4ull << 0xFFFFFFFFull;
    QTest::newRow("1-byte value reads one byte") << minusOne << "48 8B 05" << 3ll << false << 1ull << 0xFFull;
    const Bytes before = at(8, {0x20, 0x00, 0x00, 0x00, 0x48, 0x85, 0xC9});
    QTest::newRow("offset -4 reads before the match")
        << before << "48 85 C9" << -4ll << true << 4ull << Base + 12 + 0x20;
    QTest::newRow("zero offset value fails")
        << at(8, {0x80, 0xB9, 0, 0, 0, 0}) << "80 B9" << 2ll << false << 4ull << 0ull;
    QTest::newRow("value beyond the module is unreadable")
        << at(60, {0x48, 0x8B, 0x05}) << "48 8B 05" << 3ll << true << 4ull << 0ull;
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
    QCOMPARE(process.FindPattern("client.dll", p), DWORD_PTR(0));  // not copied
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
    struct Row
    {
        const char* name;
        const char* module;
        std::int64_t offset;
        bool relative;
        std::uint64_t size;
    };
    // Every entry in registration order. The signature texts are left out: the game double plants
    // whatever the product holds, so only the rest of a row can be checked against a fixed value.
    const Row rows[] = {
        {"CDOTAGClientSystem", "client.dll", 3, true, 4},
        {"CDOTAGClientSystem_bQueueState", "client.dll", 2, false, 4},
        {"CDOTAGClientSystem_bQueueCount", "client.dll", 3, false, 4},
        {"MatchFound_o", "client.dll", 2, false, 4},
        {"MatchDialogProcessed_o", "client.dll", 6, false, 4},
        {"GameModes", "engine2.dll", 3, true, 4},
        {"CGameUI", "client.dll", 3, true, 4},
        {"HeroSelection", "client.dll", -4, true, 4},
        {"DataTeam", "client.dll", 7, true, 4},
        {"GuidePanel", "client.dll", 3, true, 4},
        {"Waiting", "client.dll", 3, true, 4},
        {"CGameUI_GameState", "client.dll", 2, false, 1},
        {"HeroSAL_bPicked_o", "client.dll", 3, false, 4},
        {"HeroSAL_bCardView_o", "client.dll", 2, false, 4},
        {"HeroSAL_TurnToPick_o", "client.dll", 2, false, 1},
        {"CDOTA_SF_Hud_Scoreboard_bPickedHero", "client.dll", 4, false, 4},
        {"WaitingTimer", "client.dll", 3, true, 4},
        {"CDOTA_SF_Hud_Scoreboard_bPickedHero2", "client.dll", 3, false, 4},
        {"HeroSelection_pHeroSAL", "client.dll", 4, false, 1},
        {"HeroSelection_iPickTimer", "client.dll", 8, false, 4},
        {"Waiting_iPlayerCount", "engine2.dll", 2, false, 4},
        {"Chat", "panorama.dll", 14, true, 4},
        {"Waiting_pPlayers", "engine2.dll", 2, false, 4},
        {"bPartyInvite", "panorama.dll", 5, true, 4},
        {"HudGameSystem_o", "client.dll", 6, false, 4},
        {"HudGameSystem_o_o", "client.dll", 15, false, 4},
        {"DataTeam_DataTeamPlayer", "client.dll", 29, false, 1},
        {"PartyInvite", "engine2.dll", 11, true, 4},
        {"HudGameSystem", "client.dll", 3, true, 4},
        {"DataTeam_DataTeamPlayer_bSelectedHero", "client.dll", 3, false, 1},
        {"GCBuildNumber", "client.dll", 3, false, 1},
    };
    static_assert(sizeof rows / sizeof rows[0] == SignatureCount, "one row per entry");

    auto describe = [](const std::string& name, const std::string& module, std::int64_t offset, bool relative,
                       std::uint64_t size) {
        return QStringLiteral("%1 in %2 at %3, %4, %5 bytes")
            .arg(QString::fromStdString(name), QString::fromStdString(module))
            .arg(offset)
            .arg(relative ? "relative" : "absolute")
            .arg(size);
    };
    auto expected = [&](const Row& r) { return describe(r.name, r.module, r.offset, r.relative, r.size); };

    // The table as the program holds it, in order.
    int index = 0;
    ForEachSignature([&](const std::string& name, const std::string& module, const std::string& signature,
                         std::int64_t offset, bool relative, std::uint64_t size) {
        QVERIFY(index < SignatureCount);
        QCOMPARE(describe(name, module, offset, relative, size), expected(rows[index++]));
        QVERIFY2(IsValidSignature(signature), name.c_str());
    });
    QCOMPARE(index, SignatureCount);

    // The table as registered: grouped by module, each module's entries in table order.
    PatternManager manager(nullptr);
    manager.RegisterPatterns();
    std::map<std::string, QStringList> byModule;
    for (const Row& r : rows)
        byModule[r.module] << expected(r);
    ModuleSet modules;
    for (const auto& entry : byModule)
        modules.insert(entry.first);
    QCOMPARE(manager.Modules(), modules);
    QCOMPARE(manager.Patterns().size(), byModule.size());
    for (const auto& [module, list] : manager.Patterns()) {
        QStringList got;
        for (const Pattern& p : list) {
            got << describe(p.name, p.module, p.offset, p.relative, p.size);
            QCOMPARE(p.result, DWORD_PTR(0));
        }
        QCOMPARE(got, byModule[module]);
    }
}

void TestPattern::tableTextsAreNotInTheExecutable()
{
    QFile self(QCoreApplication::applicationFilePath());
    QVERIFY(self.open(QIODevice::ReadOnly));
    const QByteArray binary = self.readAll();
    QVERIFY(!binary.isEmpty());
    int checked = 0;
    ForEachSignature([&](const std::string& name, const std::string&, const std::string& signature, std::int64_t, bool,
                         std::uint64_t) {
        QVERIFY2(!binary.contains(QByteArray::fromStdString(signature)), name.c_str());
        ++checked;
    });
    QCOMPARE(checked, SignatureCount);
}

QTEST_GUILESS_MAIN(TestPattern)
#include "tst_pattern.moc"
