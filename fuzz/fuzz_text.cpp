// The code page 932 text helpers fed any bytes. Each has a promise that the rest of the
// program relies on:
// - valid bytes read as Unicode and written back give the same bytes, and Unicode that
//   ToCp932Exact accepts reads back as the same Unicode;
// - CutBytes never keeps the first half of a double-byte character alone at its end;
// - TrimAllBlanks only removes, and leaves no blank at either end of valid text;
// - LeadingNumber stays within +/- 2^62 and reads what it formats.
#include <limits>

#include "core/cp932.h"
#include "core/text.h"
#include "fuzz_common.h"

namespace {

using namespace wp;

// True when text ends in the middle of a double-byte character.
bool EndsInHalfCharacter(QByteArrayView text) {
    qsizetype i = 0;
    while (i < text.size()) i += IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
    return i > text.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    wp::fuzz::InitProcess(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wp::fuzz::Input in(data, size);
    const int cut = in.byte();
    const QByteArrayView text = in.rest();

    if (std::optional<QString> unicode = FromCp932Strict(text)) {
        WP_FUZZ_CHECK(*unicode == FromCp932(text));
        if (std::optional<QByteArray> exact = ToCp932Exact(*unicode)) {
            WP_FUZZ_CHECK(FromCp932Strict(*exact) == unicode);
        }
        QByteArray cutText = CutBytes(text, cut);
        WP_FUZZ_CHECK(FromCp932Strict(cutText).has_value());
    }
    QString loose = FromCp932(text);
    if (std::optional<QByteArray> bytes = ToCp932(loose))
        WP_FUZZ_CHECK(FromCp932Strict(*bytes).has_value());

    QByteArray cutText = CutBytes(text, cut);
    if (cut >= text.size()) {
        WP_FUZZ_CHECK(cutText == text);
    } else {
        WP_FUZZ_CHECK(text.startsWith(cutText) && !EndsInHalfCharacter(cutText));
        WP_FUZZ_CHECK(cutText.size() == cut || cutText.size() == cut - 1);
    }

    QByteArray trimmed = TrimAllBlanks(text);
    WP_FUZZ_CHECK(trimmed.size() <= text.size() && text.contains(trimmed));
    // (In invalid text a lead byte takes any byte after it, a blank too.)
    WP_FUZZ_CHECK(!trimmed.startsWith(' '));
    if (FromCp932Strict(text)) WP_FUZZ_CHECK(!trimmed.endsWith(' '));
    WP_FUZZ_CHECK(!trimmed.startsWith("\x81\x40"));  // the start is a character boundary

    const qint64 limit = qint64(1) << 62;
    for (bool skipThousands : {false, true}) {
        qint64 value = LeadingNumber(text, skipThousands);
        WP_FUZZ_CHECK(value >= -limit && value <= limit);
    }
    const qint64 value = LeadingNumber(text);
    WP_FUZZ_CHECK(LeadingNumber(QByteArray::number(value)) == value);
    WP_FUZZ_CHECK(LeadingNumber(FormatNumber(value, "###,###,##0"), true) == value);

    QByteArray upper = UpperAscii(text);
    WP_FUZZ_CHECK(upper.size() == text.size() && UpperAscii(upper) == upper);
    return 0;
}
