// How wirepost-zmodem judges a name a sender offers and shows a peer's bytes
// (tools/zmodem/offered_name.h), fed any bytes as the name of a file header.
//
// A name it takes is the offered name's last component with its bytes as they came, and none of
// the bytes that would lead out of the receive directory, reach a terminal as controls or
// collide with our partial files; what it shows of any bytes holds no character a terminal acts
// on, and stays in proportion to them.
#include <QChar>
#include <QList>

#include "fuzz_common.h"
#include "offered_name.h"
#include "zmodem/partial_files.h"

namespace {

bool Shown(char32_t c) {
    return QChar::isPrint(c) && QChar::category(c) != QChar::Separator_Line &&
           QChar::category(c) != QChar::Separator_Paragraph;
}

void CheckShown(const QString& text, qsizetype from) {
    WP_FUZZ_CHECK(text.size() <= 4 * from + 16);
    for (const char32_t c : text.toUcs4()) WP_FUZZ_CHECK(Shown(c));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wp::fuzz::Input in(data, size);
    const qsizetype longest = 1 + in.byte();  // 1..256: the file system's limit
    const QByteArray offered = in.rest().toByteArray();

    const wp::zmodem::NameCheck check = wp::zmodem::CheckOfferedName(offered, longest);
    if (check.ok()) {
        const QByteArray& name = check.name;
        WP_FUZZ_CHECK(!name.isEmpty() && name.size() <= longest);
        WP_FUZZ_CHECK(name != "." && name != "..");
        WP_FUZZ_CHECK(!name.contains('/') && !name.contains('\0'));
        for (const char c : name) WP_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        WP_FUZZ_CHECK(!wp::zmodem::IsPartialFileName(name));
        // The bytes as they came: the end of what was offered, after its last '/'.
        WP_FUZZ_CHECK(offered.endsWith(name));
        WP_FUZZ_CHECK(offered.size() == name.size() ||
                      offered[offered.size() - name.size() - 1] == '/');
    } else {
        WP_FUZZ_CHECK(check.name.isEmpty() && !check.refusal.isEmpty());
    }

    CheckShown(wp::zmodem::PrintableBytes(offered), offered.size());
    const QString decoded = QString::fromUtf8(offered);
    CheckShown(wp::zmodem::PrintableText(decoded), 2 * decoded.size());
    return 0;
}
