// WIREPOST.INI and MODEM.DAT: read once at start, written once at the end. Each file is a fixed
// sequence of values, one per line; a value's meaning is its position.
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <limits>
#include <optional>
#include <vector>

#include "core/atomic_file.h"
#include "core/cp932.h"
#include "core/globals.h"
#include "core/message.h"
#include "core/text.h"

namespace wp {

namespace {

// A value of a settings file: a 16-bit integer or a whole-line string.
struct Field {
    Integer* number = nullptr;
    QByteArray* text = nullptr;
};

Field Num(Integer& value) {
    return Field{&value, nullptr};
}
Field Str(QByteArray& value) {
    return Field{nullptr, &value};
}

std::vector<Field> IniFields() {
    return {Num(iniNum1), Num(iniNum2), Str(fileDir),   Str(recvDir),  Str(sendDir),
            Num(winTop),  Num(winLeft), Num(winHeight), Num(winWidth), Num(winState)};
}

std::vector<Field> ModemFields() {
    return {Num(portIndex),   Num(parityIndex),   Num(dataBitsIndex), Num(stopBitsIndex),
            Num(flowControl), Num(modemNum1),     Str(initString),    Str(userName),
            Num(speed),       Str(outsidePrefix), Num(dialType)};
}

// The numeric read of a settings line: blanks skipped, a non-number is 0. A number an Integer
// cannot hold is a failed read (nullopt), and the variable keeps the value it had: reading it
// as 0 would turn a garbled speed into one that fails every call, and clamping would turn a
// garbled speed or position into a plausible one.
std::optional<Integer> ReadInteger(const QByteArray& line) {
    qint64 value = LeadingNumber(line);
    if (value < std::numeric_limits<Integer>::min() || value > std::numeric_limits<Integer>::max())
        return std::nullopt;
    return static_cast<Integer>(value);
}

// Reads the file's lines into the fields in order and returns how many were taken. A number
// out of range is a failed read of its field alone: the line counts as taken. A line too
// long to be a setting is a failed read: its field keeps its value and reading stops there, as
// if the file ended. Nothing past the last field is read.
int ReadFields(QFile& file, const std::vector<Field>& fields) {
    int taken = 0;
    QByteArray line;
    bool overlong = false;
    for (const Field& field : fields) {
        if (!ReadTextLine(file, &line, &overlong) || overlong) break;
        if (field.number) *field.number = ReadInteger(line).value_or(*field.number);
        if (field.text) *field.text = line;
        ++taken;
    }
    return taken;
}

// A string is stored as one whole line: it ends at its first line break, so that a stray CR or
// LF cannot shift every value after it to the wrong position.
QByteArray OneLine(const QByteArray& text) {
    qsizetype end = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            end = i;
            break;
        }
    }
    return text.left(end);
}

QByteArray FileContent(const std::vector<Field>& fields) {
    QByteArray content;
    for (const Field& field : fields) {
        content += field.number ? QByteArray::number(*field.number) : OneLine(*field.text);
        content += CRLF;
    }
    return content;
}

std::function<void()>& CenterMainWindowHook() {
    static std::function<void()> hook;
    return hook;
}

// Without a window system: the centre of a 1024 x 768 screen at 15 twips per pixel.
void CenterOnDefaultScreen() {
    constexpr int kScreenWidthTwips = 1024 * 15;
    constexpr int kScreenHeightTwips = 768 * 15;
    winLeft = static_cast<Integer>((kScreenWidthTwips - winWidth) / 2);
    winTop = static_cast<Integer>((kScreenHeightTwips - winHeight) / 2);
}

QString& ReceiveDirOverride() {
    static QString dir;
    return dir;
}

}  // namespace

QString IniFilePath() {
    return ProgramDirPath() + FromCp932(appName) + QStringLiteral(".INI");
}
QString ModemFilePath() {
    return ProgramDirPath() + QStringLiteral("MODEM.DAT");
}

QString ReceiveDirPath() {
    QString dir = ReceiveDirOverride();
    if (dir.isEmpty()) dir = FromCp932(recvDir);
    if (dir.isEmpty()) dir = QStringLiteral("DOWNLOAD/");
    if (!dir.startsWith(QLatin1Char('/'))) dir = ProgramDirPath() + dir;
    if (!dir.endsWith(QLatin1Char('/'))) dir += QLatin1Char('/');
    return dir;
}

void SetReceiveDirOverride(const QString& dir) {
    ReceiveDirOverride() = dir;
}

void SetCenterMainWindow(std::function<void()> center) {
    CenterMainWindowHook() = std::move(center);
}

void LoadSettings() {
    const std::vector<Field> ini = IniFields();
    QFile iniFile(IniFilePath());
    int taken = iniFile.open(QIODevice::ReadOnly) ? ReadFields(iniFile, ini) : 0;
    iniFile.close();
    if (taken < static_cast<int>(ini.size())) InitSettings();

    QFile modemFile(ModemFilePath());
    if (!modemFile.open(QIODevice::ReadOnly)) {
        ResetModemSettings();
        return;
    }
    ReadFields(modemFile, ModemFields());
}

void InitSettings() {
    ShowMessage(QString::fromUtf8("データを初期化します"));
    iniNum1 = 1;
    // A program directory that code page 932 cannot carry is named relative to itself.
    const QByteArray base = progDirPath.isEmpty() ? progDir : QByteArray();
    recvDir = base + "DOWNLOAD/";
    sendDir = base + "UPLOAD/";
    iniNum2 = 0;
    winTop = 0;
    winLeft = 0;
    winHeight = kDefaultWinHeight;
    winWidth = kDefaultWinWidth;
    winState = 0;
    if (CenterMainWindowHook())
        CenterMainWindowHook()();
    else
        CenterOnDefaultScreen();
    // A directory that already exists, or one that cannot be made, is no error: start-up goes
    // on either way.
    QDir().mkdir(ReceiveDirPath());
    QDir().mkdir(ProgramDirPath() + QStringLiteral("UPLOAD"));
}

void SaveSettings() {
    // Failures are not reported: the old file stays as it was, which is all that can be done
    // at the end of the program.
    WriteFileAtomically(IniFilePath(), FileContent(IniFields()), nullptr);
    WriteFileAtomically(ModemFilePath(), FileContent(ModemFields()), nullptr);
}

}  // namespace wp
