// DIAL.DAT as a damaged or hand-edited file could hold it, and the entry builder fed any name
// and number. The whole input is written as DIAL.DAT; its first line also serves as a name and
// its second as a number for a direct build.
//
// Entries read must be bounded single lines. An entry built from valid code page 932 text must
// be valid code page 932, have its 17th byte blank, and give back its name and number. The
// list must survive a write and a read unchanged, except that a CR inside an entry (which would
// end the line on the way back) becomes a blank.
#include <QDir>
#include <QFile>
#include <QList>

#include "core/cp932.h"
#include "core/dial_list.h"
#include "core/globals.h"
#include "core/text.h"
#include "fuzz_common.h"

namespace {

using namespace wp;

bool ValidText(QByteArrayView text) {
    return FromCp932Strict(text).has_value();
}

QByteArray OneLine(QByteArray text) {
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

// Name and number come back from a built entry as they went in, once blanks at the ends are
// trimmed, line breaks blanked and the name cut to its 16-byte field.
void CheckBuild(const QByteArray& name, const QByteArray& number) {
    QByteArray entry = BuildDialEntry(name, number);
    WP_FUZZ_CHECK(entry.size() >= 17 && entry.at(16) == ' ');
    WP_FUZZ_CHECK(!entry.contains('\r') && !entry.contains('\n'));
    if (!ValidText(name) || !ValidText(number)) return;
    WP_FUZZ_CHECK(ValidText(entry));
    WP_FUZZ_CHECK(DialEntryNumber(entry) == TrimAllBlanks(OneLine(number)));
    QByteArray fitted = TrimAllBlanks(CutBytes(OneLine(name), 16));
    WP_FUZZ_CHECK(DialEntryName(entry) == fitted);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    progDir = *ToCp932(wp::fuzz::ScratchDir()) + '/';
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArrayView all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(DialFilePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(all.data(), all.size());
    }
    QList<QByteArray> entries;
    WP_FUZZ_CHECK(ReadDialList(&entries));
    for (const QByteArray& entry : entries) {
        WP_FUZZ_CHECK(entry.size() <= kMaxTextLineBytes && !entry.contains('\n'));
        QByteArray name = DialEntryName(entry);
        QByteArray number = DialEntryNumber(entry);
        WP_FUZZ_CHECK(name.size() <= 16);
        // A well-formed entry (blank 17th byte) splits into valid name and number.
        if (ValidText(entry) && (entry.size() <= 16 || entry.at(16) == ' '))
            WP_FUZZ_CHECK(ValidText(name) && ValidText(number));
    }

    QString error;
    WP_FUZZ_CHECK(WriteDialList(entries, &error));
    QList<QByteArray> again;
    WP_FUZZ_CHECK(ReadDialList(&again));
    WP_FUZZ_CHECK(again.size() == entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) WP_FUZZ_CHECK(again[i] == OneLine(entries[i]));

    CheckBuild(entries.value(0), entries.value(1));
    return 0;
}
