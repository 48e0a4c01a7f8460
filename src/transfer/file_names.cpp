#include <cstring>

#include "core/cp932.h"
#include "core/text.h"
#include "transfer/conversation.h"

namespace wp {

namespace {
constexpr int kDisplayNameBytes = 12;

// Index just past the last separator byte, found byte by byte so that the second half of a
// double-byte character (which may be 0x5C, "\") is never taken for one.
qsizetype AfterLastSeparator(const QByteArray& text, const char* separators) {
    qsizetype after = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsLeadByte(c)) {
            ++i;
            continue;
        }
        if (c != 0 && std::strchr(separators, static_cast<char>(c))) after = i + 1;
    }
    return after;
}
}  // namespace

QByteArray DisplayName(const QByteArray& receivedName) {
    QByteArray name =
        CutBytes(receivedName + QByteArray(kDisplayNameBytes, ' '), kDisplayNameBytes);
    return name.leftJustified(kDisplayNameBytes, ' ');
}

QByteArray StoredName(const QByteArray& receivedName) {
    QByteArray name = receivedName;
    while (name.endsWith(' ')) name.chop(1);
    name = name.mid(AfterLastSeparator(name, "\\/:"));
    if (name.isEmpty() || name == "." || name == "..") return {};
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
    return name;
}

}  // namespace wp
