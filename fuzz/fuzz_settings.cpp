// WIREPOST.INI and MODEM.DAT as a damaged or hostile file could hold them. The input up to its
// first NUL is WIREPOST.INI, the rest MODEM.DAT (without a NUL both get the whole input). The
// program directory has a Japanese name, so its code page 932 path is part of every open.
//
// After the read, every string setting must be one bounded line, and the settings must be a
// fixed point of save and load: what is saved, loaded again and saved again is the same file,
// so no value changes or shifts position on its way through the files.
#include <QDir>
#include <QFile>

#include "core/cp932.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/text.h"
#include "fuzz_common.h"

namespace {

using namespace wp;

QByteArray ProgramDir() {
    static const QByteArray dir = [] {
        QString path = wp::fuzz::ScratchDir() + QString::fromUtf8("/設定");
        QDir().mkpath(path);
        return *ToCp932(path) + '/';
    }();
    return dir;
}

void WriteFile(const QString& path, QByteArrayView content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        wp::fuzz::Fail("write", __FILE__, __LINE__);
    file.write(content.data(), content.size());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void CheckStrings() {
    for (const QByteArray* text :
         {&fileDir, &recvDir, &sendDir, &initString, &userName, &outsidePrefix}) {
        WP_FUZZ_CHECK(text->size() <= kMaxTextLineBytes + 2 * progDir.size() + 16);
        WP_FUZZ_CHECK(!text->contains('\n'));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArrayView all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    qsizetype nul = all.indexOf('\0');
    QByteArrayView ini = nul < 0 ? all : all.first(nul);
    QByteArrayView modem = nul < 0 ? all : all.sliced(nul + 1);

    progDir = ProgramDir();
    ResetGlobals();
    WriteFile(IniFilePath(), ini);
    WriteFile(ModemFilePath(), modem);

    LoadSettings();
    CheckStrings();
    SaveSettings();
    const QByteArray savedIni = ReadFile(IniFilePath());
    const QByteArray savedModem = ReadFile(ModemFilePath());
    WP_FUZZ_CHECK(!savedIni.isEmpty() && !savedModem.isEmpty());

    ResetGlobals();
    LoadSettings();
    CheckStrings();
    SaveSettings();
    WP_FUZZ_CHECK(ReadFile(IniFilePath()) == savedIni);
    WP_FUZZ_CHECK(ReadFile(ModemFilePath()) == savedModem);
    return 0;
}
