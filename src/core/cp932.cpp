// Code page 932 conversion through glibc's iconv "CP932" tables, the Windows-31J mapping in
// both directions (NEC and IBM extensions, 〜 and − as Windows encodes them). Texts that are
// pure ASCII, the common case for paths and protocol lines, skip iconv entirely.
#include "core/cp932.h"

#include <iconv.h>
#include <QtEndian>
#include <cerrno>

namespace wp {

namespace {

// iconv's name for UTF-16 in the byte order of this machine, so that its output is a QString's
// storage as it stands.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr const char* kUtf16 = "UTF-16LE";
#else
constexpr const char* kUtf16 = "UTF-16BE";
#endif

constexpr char16_t kReplacement = 0xFFFD;

// One conversion descriptor, opened when first needed and kept for the life of the thread;
// each conversion starts by resetting its shift state.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // (iconv_t)-1 is what iconv_open returns for a conversion it cannot make.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): that value is iconv's, not a pointer we make
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return cd_;
    }

  private:
    iconv_t cd_;
};

Converter& Decoder() {
    thread_local Converter decoder(kUtf16, "CP932");
    return decoder;
}

Converter& Encoder() {
    thread_local Converter encoder("CP932", kUtf16);
    return encoder;
}

bool IsAscii(QByteArrayView bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool IsAscii(QStringView text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

qsizetype AsciiCount(QStringView text) {
    qsizetype count = 0;
    for (QChar c : text) count += c.unicode() < 0x80 ? 1 : 0;
    return count;
}

// Single-byte characters below 0x80 in code page 932 bytes (second bytes of double-byte
// characters do not count).
qsizetype AsciiCount(QByteArrayView bytes) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (IsLeadByte(c) && i + 1 < bytes.size()) {
            i += 2;
            continue;
        }
        count += c < 0x80 ? 1 : 0;
        ++i;
    }
    return count;
}

// Decodes bytes; an invalid or incomplete sequence costs one byte and gives U+FFFD, or ends the
// conversion with false when strict.
bool Decode(QByteArrayView bytes, bool strict, QString* out) {
    Converter& decoder = Decoder();
    if (!decoder.valid()) return false;
    iconv_t cd = decoder.get();
    // Every byte gives at most one UTF-16 unit.
    out->resize(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = static_cast<size_t>(bytes.size());
    char* dst = reinterpret_cast<char*>(out->data());
    size_t dstLeft = static_cast<size_t>(out->size()) * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
        if (strict || (errno != EILSEQ && errno != EINVAL)) return false;
        *reinterpret_cast<char16_t*>(dst) = kReplacement;
        dst += sizeof(char16_t);
        dstLeft -= sizeof(char16_t);
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out->resize((dst - reinterpret_cast<char*>(out->data())) / sizeof(char16_t));
    return true;
}

}  // namespace

QString FromCp932(QByteArrayView bytes) {
    if (IsAscii(bytes)) return QString::fromLatin1(bytes);
    QString text;
    if (!Decode(bytes, false, &text)) return QString(bytes.size(), QChar(kReplacement));
    return text;
}

std::optional<QString> FromCp932Strict(QByteArrayView bytes) {
    if (IsAscii(bytes)) return QString::fromLatin1(bytes);
    QString text;
    if (!Decode(bytes, true, &text)) return std::nullopt;
    return text;
}

std::optional<QByteArray> ToCp932(QStringView text) {
    if (IsAscii(text)) return text.toLatin1();
    Converter& encoder = Encoder();
    if (!encoder.valid()) return std::nullopt;
    iconv_t cd = encoder.get();
    // Every UTF-16 unit gives at most two bytes.
    QByteArray bytes(text.size() * 2, Qt::Uninitialized);
    char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.data()));
    size_t inLeft = static_cast<size_t>(text.size()) * sizeof(char16_t);
    char* dst = bytes.data();
    size_t dstLeft = static_cast<size_t>(bytes.size());
    if (iconv(cd, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) return std::nullopt;
    bytes.resize(dst - bytes.data());
    // The tables fold ¥ into a backslash and ‾ into a tilde. In a path that changes what it names
    // (a backslash splits names), so a character that would become ASCII has no form here.
    if (AsciiCount(QByteArrayView(bytes)) != AsciiCount(text)) return std::nullopt;
    return bytes;
}

std::optional<QByteArray> ToCp932Exact(QStringView text) {
    std::optional<QByteArray> bytes = ToCp932(text);
    if (!bytes || FromCp932(*bytes) != text) return std::nullopt;
    return bytes;
}

QByteArray Sjis(QStringView text) {
    return ToCp932Replacing(text, "?");
}

QByteArray ToCp932Replacing(QStringView text, QByteArrayView replacement, QString* lacking) {
    if (auto whole = ToCp932(text)) return *whole;
    // Character by character, so that only what has no form is replaced.
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size();) {
        bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        qsizetype units = pair ? 2 : 1;
        const QStringView character = text.mid(i, units);
        if (auto one = ToCp932(character)) {
            bytes += *one;
        } else {
            bytes += replacement;
            if (lacking && !lacking->contains(character)) *lacking += character;
        }
        i += units;
    }
    return bytes;
}

QByteArray CutBytes(QByteArrayView text, int n) {
    if (n <= 0) return QByteArray();
    if (n >= text.size()) return text.toByteArray();
    qsizetype i = 0;
    while (i < n) {
        qsizetype width = IsLeadByte(static_cast<unsigned char>(text[i])) ? 2 : 1;
        if (i + width > n) break;
        i += width;
    }
    return text.first(i).toByteArray();
}

}  // namespace wp
