// The executable a user receives, as Windows reads it: its version resource (the version the updater
// compares with the manifest's) and its icon, read with the system's own calls.

#include <QFile>
#include <QtTest>

#include <windows.h>

namespace {

const QString Program = QStringLiteral(VELMORA_DEPLOYED);
// RT_ICON and RT_GROUP_ICON, in the wide form the calls below take.
const LPCWSTR IconType = MAKEINTRESOURCEW(3);
const LPCWSTR IconGroupType = MAKEINTRESOURCEW(14);

std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

} // namespace

class TestExecutable : public QObject
{
    Q_OBJECT

private slots:
    void versionResource();
    void icon();
};

void TestExecutable::versionResource()
{
    const std::wstring path = wide(Program);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    QVERIFY2(size > 0, qPrintable(Program));
    QByteArray info(static_cast<int>(size), '\0');
    QVERIFY(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

    // The fixed part, as Explorer's properties and the installer read it.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    QVERIFY(VerQueryValueW(info.constData(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    QCOMPARE(fixed->dwSignature, DWORD(0xFEEF04BD));
    QCOMPARE(fixed->dwFileVersionMS, DWORD(0x00000000));
    QCOMPARE(fixed->dwFileVersionLS, DWORD(0x0000000F));
    QCOMPARE(fixed->dwProductVersionMS, DWORD(0x00000000));
    QCOMPARE(fixed->dwProductVersionLS, DWORD(0x0000000F));
    QCOMPARE(fixed->dwFileType, DWORD(VFT_APP));

    // The texts, in the language the resource names for itself.
    struct Translation
    {
        WORD language;
        WORD codePage;
    };
    Translation* translation = nullptr;
    QVERIFY(VerQueryValueW(info.constData(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                           &length));
    QVERIFY(length >= sizeof(Translation));
    const QString block = QStringLiteral("\\StringFileInfo\\%1%2\\")
                              .arg(translation->language, 4, 16, QLatin1Char('0'))
                              .arg(translation->codePage, 4, 16, QLatin1Char('0'));
    const auto text = [&](const char* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring key = wide(block + QLatin1String(name));
        if (!VerQueryValueW(info.constData(), key.c_str(), reinterpret_cast<void**>(&value), &chars) || !value)
            return QString();
        return QString::fromWCharArray(value);
    };
    QCOMPARE(text("FileVersion"), QStringLiteral("0.0.0.15"));
    QCOMPARE(text("ProductVersion"), QStringLiteral("0.0.0.15"));
    QCOMPARE(text("ProductName"), QStringLiteral("Velmora"));
    QCOMPARE(text("OriginalFilename"), QStringLiteral("Velmora.exe"));
}

void TestExecutable::icon()
{
    // Explorer shows the first icon group; its image is the program's own picture.
    QCOMPARE(ExtractIconExW(wide(Program).c_str(), -1, nullptr, nullptr, 0), UINT(1));
    HMODULE module = LoadLibraryExW(wide(Program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    QVERIFY(module);
    const auto release = qScopeGuard([module] { FreeLibrary(module); });
    const auto resource = [module](LPCWSTR name, LPCWSTR type) {
        HRSRC found = FindResourceW(module, name, type);
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        return data ? QByteArray(data, static_cast<int>(SizeofResource(module, found))) : QByteArray();
    };
    // The first icon group, whatever its name.
    std::wstring first;
    EnumResourceNamesW(
        module, IconGroupType,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
            auto* text = reinterpret_cast<std::wstring*>(out);
            *text = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&first));
    QVERIFY(!first.empty());
    // It holds one image, 256 pixels wide (0 in its byte), 32 bits deep.
    const QByteArray group = resource(first.c_str(), IconGroupType);
    QCOMPARE(group.size(), 6 + 14);
    QCOMPARE(static_cast<unsigned char>(group[4]), static_cast<unsigned char>(1));
    QCOMPARE(static_cast<unsigned char>(group[6]), static_cast<unsigned char>(0));
    QCOMPARE(static_cast<unsigned char>(group[12]), static_cast<unsigned char>(32));
    const int image = static_cast<unsigned char>(group[18]) | static_cast<unsigned char>(group[19]) << 8;
    QFile picture(QStringLiteral(APP_PICTURE));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QCOMPARE(resource(MAKEINTRESOURCEW(image), IconType), picture.readAll());
}

QTEST_GUILESS_MAIN(TestExecutable)

#include "tst_executable.moc"
