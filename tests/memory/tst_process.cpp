// The process handle's algorithms on the scripted backend: finding, opening, modules, reads.
#include "fakebackend.h"
#include "gameprocess.h"

#include <QtTest>

#include <sys/resource.h>

using platform::FakeBackend;
using platform::ProcessEntry;

Q_DECLARE_METATYPE(std::vector<ProcessEntry>)

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void findProcessId_data();
    void findProcessId();
    void emptyNameTakesNoSnapshot();
    void openRefused();
    void moduleSnapshotFails();
    void moduleListChanging_data();
    void moduleListChanging();
    void modulesAreListedLowerCase();
    void reopenRefreshesEverything();
    void readModule();
    void readModuleTooLargeToAllocate();
    void readFallback();
    void isWow64();
    void is64BitWindows_data();
    void is64BitWindows();
};

void TestProcess::findProcessId_data()
{
    QTest::addColumn<std::vector<ProcessEntry>>("snapshot");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<uint>("pid");

    const ProcessEntry idle{u"[System Process]", 0};
    QTest::newRow("found") << std::vector<ProcessEntry>{idle, {u"explorer.exe", 10}, {u"dota2.exe", 20}} << false << 20u;
    QTest::newRow("last of two wins") << std::vector<ProcessEntry>{idle, {u"dota2.exe", 30}, {u"dota2.exe", 20}}
                                      << false << 20u;
    QTest::newRow("case-sensitive") << std::vector<ProcessEntry>{idle, {u"Dota2.exe", 20}} << false << 0u;
    QTest::newRow("full name") << std::vector<ProcessEntry>{idle, {u"dota2.exe.bak", 20}, {u"dota2", 21}} << false << 0u;
    QTest::newRow("first entry never compared") << std::vector<ProcessEntry>{{u"dota2.exe", 5}, {u"a.exe", 6}} << false
                                                << 0u;
    QTest::newRow("only one entry") << std::vector<ProcessEntry>{{u"dota2.exe", 5}} << false << 0u;
    QTest::newRow("empty snapshot") << std::vector<ProcessEntry>{} << false << 0u;
    QTest::newRow("snapshot fails") << std::vector<ProcessEntry>{idle, {u"dota2.exe", 20}} << true << 0u;
    // Only the low byte of each UTF-16 unit is kept: U+0164 narrows to 'd'.
    QTest::newRow("narrowed by low byte") << std::vector<ProcessEntry>{idle, {u"\u0164ota2.exe", 20}} << false << 20u;
}

void TestProcess::findProcessId()
{
    QFETCH(std::vector<ProcessEntry>, snapshot);
    QFETCH(bool, fail);
    QFETCH(uint, pid);
    FakeBackend fake;
    fake.processes = snapshot;
    fake.failProcessSnapshot = fail;
    platform::ScopedBackend use(fake);
    QCOMPARE(Process::FindProcessId("dota2.exe"), pid);
}

void TestProcess::emptyNameTakesNoSnapshot()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"", 7}};
    platform::ScopedBackend use(fake);
    QCOMPARE(Process::FindProcessId(""), 0u);
    QCOMPARE(fake.processSnapshots, 0);
}

void TestProcess::openRefused()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.refuseOpen = {20};
    platform::ScopedBackend use(fake);
    Process process;
    QVERIFY(!process.Open("dota2.exe"));
    QVERIFY(!process.IsOpen());
    QCOMPARE(process.ProcessId(), 20u);
    QVERIFY(!process.Open("steam.exe"));
    QCOMPARE(process.ProcessId(), 0u);
}

void TestProcess::moduleSnapshotFails()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.failModuleSnapshot = true;
    platform::ScopedBackend use(fake);
    {
        Process process;
        QVERIFY(!process.Open("dota2.exe"));
        QVERIFY(process.IsOpen()); // the handle stays open until Close
        QCOMPARE(fake.openHandles, 1);
        process.Close();
        QVERIFY(!process.IsOpen());
        QCOMPARE(fake.openHandles, 0);
    }
    fake.failModuleSnapshot = false; // an empty module list fails the same way
    Process process;
    QVERIFY(!process.Open("dota2.exe"));
    QVERIFY(process.IsOpen());
}

void TestProcess::moduleListChanging_data()
{
    QTest::addColumn<int>("changing"); // snapshots that fail while the game loads or unloads a module
    QTest::addColumn<bool>("otherFailure");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("snapshots");
    QTest::newRow("steady") << 0 << false << true << 1;
    QTest::newRow("changing once") << 1 << false << true << 2;
    QTest::newRow("changing on four tries") << 4 << false << true << 5;
    QTest::newRow("still changing after five tries") << 5 << false << false << 5;
    QTest::newRow("changing for longer") << 50 << false << false << 5;
    // Only a changing list is tried again; any other failure is final at once.
    QTest::newRow("refused") << 0 << true << false << 1;
    QTest::newRow("changing, then refused") << 2 << true << false << 3;
}

// Windows' module snapshot fails with ERROR_BAD_LENGTH while the process changes its module list; it
// is taken again at once, a few times, before the opening counts as failed.
void TestProcess::moduleListChanging()
{
    QFETCH(int, changing);
    QFETCH(bool, otherFailure);
    QFETCH(bool, opened);
    QFETCH(int, snapshots);
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.modules[20] = {{u"dota2.exe", 0x1000, 0x100}, {u"client.dll", 0x2000, 0x100}};
    fake.moduleSnapshotsChanging = changing;
    fake.failModuleSnapshot = otherFailure;
    platform::ScopedBackend use(fake);
    Process process;
    QCOMPARE(process.Open("dota2.exe"), opened);
    QCOMPARE(fake.moduleSnapshots, snapshots);
    QCOMPARE(process.Modules().size(), std::size_t(opened ? 2 : 0));
    QVERIFY(process.IsOpen());
}

void TestProcess::modulesAreListedLowerCase()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.modules[20] = {{u"dota2.exe", 0x1000, 0x100}, {u"Client.DLL", 0x2000, 0xFFFFFFFF}, {u"client.dll", 0x9000, 1}};
    platform::ScopedBackend use(fake);
    Process process;
    QVERIFY(process.Open("dota2.exe"));
    QCOMPARE(process.Modules().size(), std::size_t(3));
    const ProcessModule* client = process.FindModule("client.dll");
    QVERIFY(client);
    QCOMPARE(client->GetBase(), std::uintptr_t(0x2000)); // the first of two with that name
    QCOMPARE(client->GetSize(), std::uint64_t(0xFFFFFFFF));
    QVERIFY(!process.FindModule("Client.DLL"));
    QVERIFY(!process.FindModule("client"));
}

void TestProcess::reopenRefreshesEverything()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.modules[20] = {{u"client.dll", 0x2000, 16}};
    fake.modules[21] = {{u"engine2.dll", 0x3000, 16}};
    platform::ScopedBackend use(fake);
    Process process;
    QVERIFY(process.Open("dota2.exe"));
    fake.processes[1].processId = 21;
    QVERIFY(process.Open("dota2.exe"));
    QCOMPARE(process.ProcessId(), 21u);
    QCOMPARE(process.Modules().size(), std::size_t(1));
    QVERIFY(process.FindModule("engine2.dll"));
    QCOMPARE(fake.openHandles, 1);
}

void TestProcess::readModule()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.modules[20] = {{u"client.dll", 0x2000, 4}, {u"broken.dll", 0x5000, 8}};
    fake.addMemory(0x2000, {1, 2, 3, 4});
    fake.addMemory(0x5000, {1, 2, 3, 4}); // half of the module is unreadable
    platform::ScopedBackend use(fake);
    Process process;
    QVERIFY(process.Open("dota2.exe"));

    QVERIFY(process.ReadModule("client.dll"));
    const unsigned char* image = process.FindModule("client.dll")->GetImage();
    QVERIFY(image);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(image), 4), QByteArray("\x01\x02\x03\x04", 4));
    process.FreeModule("client.dll");
    QVERIFY(!process.FindModule("client.dll")->GetImage());

    QVERIFY(!process.ReadModule("broken.dll"));
    QVERIFY(!process.FindModule("broken.dll")->GetImage());
    QVERIFY(!process.ReadModule("missing.dll"));
    process.FreeModule("missing.dll"); // nothing happens
}

void TestProcess::readModuleTooLargeToAllocate()
{
#ifdef VELMORA_SANITIZED
    QSKIP("the sanitizers reserve more address space than this test allows");
#else
    // With the address space capped below the module's size its copy cannot be allocated: that is a
    // failed copy, not a crash.
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.modules[20] = {{u"client.dll", 0x2000, 0xFFFFFFFF}};
    platform::ScopedBackend use(fake);
    Process process;
    QVERIFY(process.Open("dota2.exe"));

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = rlim_t(3) << 30;
    QCOMPARE(setrlimit(RLIMIT_AS, &capped), 0);
    const bool copied = process.ReadModule("client.dll");
    setrlimit(RLIMIT_AS, &saved);
    QVERIFY(!copied);
    QVERIFY(!process.FindModule("client.dll")->GetImage());
#endif
}

void TestProcess::readFallback()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.modules[20] = {{u"client.dll", 0x2000, 4}};
    fake.addMemory(0x2000, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    platform::ScopedBackend use(fake);
    Process process;
    QCOMPARE(process.Read<std::uint64_t>(0x2000, 7), std::uint64_t(7)); // not open
    QVERIFY(process.Open("dota2.exe"));
    QCOMPARE(process.Read<std::uint64_t>(0x2000, 7), std::uint64_t(0x8877665544332211));
    QCOMPARE(process.Read<std::uint64_t>(0x2001, 0xDEADBEEF), std::uint64_t(0xDEADBEEF));
    QCOMPARE(process.Read<std::uint64_t>(0x9000, 0), std::uint64_t(0));
}

void TestProcess::isWow64()
{
    FakeBackend fake;
    fake.processes = {{u"[System Process]", 0}, {u"dota2.exe", 20}};
    fake.modules[20] = {{u"client.dll", 0x2000, 4}};
    fake.wow64 = true;
    platform::ScopedBackend use(fake);
    Process process;
    QVERIFY(!process.IsWow64());
    QCOMPARE(fake.wow64Queries, 0); // nothing looked up without a handle
    QVERIFY(process.Open("dota2.exe"));
    QVERIFY(process.IsWow64());
    fake.wow64 = false;
    QVERIFY(!process.IsWow64());
    fake.wow64 = true;
    fake.hasWow64Query = false;
    QVERIFY(!process.IsWow64());
}

void TestProcess::is64BitWindows_data()
{
    QTest::addColumn<int>("architecture");
    QTest::addColumn<bool>("is64");
    QTest::newRow("amd64") << 9 << true;
    QTest::newRow("ia64") << 6 << true;
    QTest::newRow("intel") << 0 << false;
    QTest::newRow("arm64") << 12 << false;
    QTest::newRow("unknown") << 0xFFFF << false;
}

void TestProcess::is64BitWindows()
{
    QFETCH(int, architecture);
    QFETCH(bool, is64);
    FakeBackend fake;
    fake.architecture = static_cast<platform::ProcessorArchitecture>(architecture);
    platform::ScopedBackend use(fake);
    QCOMPARE(Is64BitWindows(), is64);
}

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"
