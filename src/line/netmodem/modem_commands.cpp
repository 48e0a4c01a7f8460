// The AT commands of the network modem. A command line is run from left to right; the first
// command that fails answers ERROR and the rest of the line is not run. D, A and O end the
// line with their own result; Z ends it after resetting.
#include "line/netmodem/dial_string.h"
#include "line/netmodem/modem_engine.h"

namespace wp {

namespace {

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The decimal number at pos (none: 0, as modems read "ATE" as "ATE0"); -1 when it has more
// than three digits.
int ReadNumber(const QByteArray& line, qsizetype& pos) {
    int value = 0;
    int digits = 0;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
        value = value * 10 + (line[pos] - '0');
        ++pos;
        if (++digits > 3) return -1;
    }
    return value;
}

constexpr char kIdentity[] = "WirePost network modem";

}  // namespace

void ModemEngine::executeLine(const QByteArray& line, qint64 nowMs) {
    qsizetype pos = 0;
    bool finalSent = false;
    while (pos < line.size()) {
        if (!executeOne(line, pos, nowMs, finalSent)) {
            result(ModemResult::Error);
            return;
        }
        if (finalSent) return;
    }
    result(ModemResult::Ok);
}

// Runs the command at pos and moves pos past it. False for an unknown or malformed command.
// finalSent: the command gave the line's result itself, or the rest of the line is not run.
bool ModemEngine::executeOne(const QByteArray& line, qsizetype& pos, qint64 nowMs,
                             bool& finalSent) {
    const char command = Upper(line[pos++]);
    auto flag = [&](bool& target) {
        const int n = ReadNumber(line, pos);
        if (n != 0 && n != 1) return false;
        target = n == 1;
        return true;
    };
    auto accept = [&](int max) {
        const int n = ReadNumber(line, pos);
        return n >= 0 && n <= max;
    };
    switch (command) {
        case 'E':
            return flag(echo_);
        case 'V':
            return flag(verbose_);
        case 'Q':
            return flag(quiet_);
        case 'L':  // speaker volume and
        case 'M':  // speaker on/off: a network modem has no speaker
            return accept(3);
        case 'X':
            return accept(4);
        case 'I': {
            if (!accept(9)) return false;
            terminalOut_ += QByteArray(1, static_cast<char>(s_[3])) + static_cast<char>(s_[4]) +
                            kIdentity + static_cast<char>(s_[3]) + static_cast<char>(s_[4]);
            return true;
        }
        case 'H': {
            const int n = ReadNumber(line, pos);
            if (n == 0 && inCall()) endCall();
            return n == 0 || n == 1;
        }
        case 'Z': {
            if (!accept(9)) return false;
            if (inCall()) endCall();
            resetRegisters();
            result(ModemResult::Ok);
            finalSent = true;
            return true;
        }
        case 'S':
            return registerCommand(line, pos);
        case '&': {
            if (pos >= line.size()) return false;
            const char which = Upper(line[pos++]);
            if (which == 'F') {
                if (!accept(0)) return false;
                resetRegisters();
                return true;
            }
            // Carrier detect and DTR behaviour: accepted, the network modem always acts as
            // &C1 &D2 (carrier follows the call, closing the port hangs up).
            if (which == 'C') return accept(1);
            if (which == 'D') return accept(3);
            return false;
        }
        case 'D':
            finalSent = true;
            if (carrier()) return false;
            dial(QByteArrayView(line).sliced(pos), nowMs);
            pos = line.size();
            return true;
        case 'A':
            finalSent = true;
            if (carrier()) return false;
            pos = line.size();
            answer(nowMs);
            return true;
        case 'O':
            if (!accept(1)) return false;
            finalSent = true;
            online(nowMs);
            return true;
        default:
            return false;
    }
}

// "Sn=v" sets a register (0..255), "Sn?" shows it as three digits.
bool ModemEngine::registerCommand(const QByteArray& line, qsizetype& pos) {
    const int index = ReadNumber(line, pos);
    if (index < 0 || index >= static_cast<int>(s_.size()) || pos >= line.size()) return false;
    const char op = line[pos++];
    if (op == '?') {
        const char cr = static_cast<char>(s_[3]);
        const char lf = static_cast<char>(s_[4]);
        terminalOut_ += QByteArray(1, cr) + lf +
                        QByteArray::number(s_[static_cast<size_t>(index)]).rightJustified(3, '0') +
                        cr + lf;
        return true;
    }
    if (op != '=') return false;
    const int value = ReadNumber(line, pos);
    if (value < 0 || value > 255) return false;
    s_[static_cast<size_t>(index)] = value;
    return true;
}

void ModemEngine::dial(QByteArrayView dialString, qint64 nowMs) {
    if (inCall()) endCall();  // a ringing call is given up
    const DialTarget target = ParseDialString(dialString);
    std::optional<NetAddress> address;
    switch (target.kind) {
        case DialTarget::Kind::Empty:
        case DialTarget::Kind::Invalid:
            result(ModemResult::Error);
            return;
        case DialTarget::Kind::Address:
            address = target.address;
            break;
        case DialTarget::Kind::Number:
            if (phoneBook_) address = phoneBook_(target.number);
            break;
    }
    if (!address) {
        // A number the phone book does not know reaches no line at all.
        result(ModemResult::NoDialtone);
        return;
    }
    call_ = Call::Dialling;
    dialOpen_ = false;
    statusLine_.clear();
    dialDeadlineMs_ = nowMs + static_cast<qint64>(s_[7]) * 1000;
    const QByteArray number =
        target.kind == DialTarget::Kind::Number ? target.number : QByteArray();
    actions_.push_back({ModemAction::Kind::Dial, *address, number});
}

void ModemEngine::answer(qint64 nowMs) {
    if (call_ != Call::Ringing) {
        result(ModemResult::NoCarrier);
        return;
    }
    actions_.push_back({ModemAction::Kind::Answer, {}, {}});
    networkOut_ += answerLine();
    connectCall(nowMs);
}

void ModemEngine::online(qint64 nowMs) {
    if (!carrier()) {
        result(ModemResult::NoCarrier);
        return;
    }
    dataMode_ = true;
    heldEscapes_ = 0;
    lastDataMs_ = nowMs;
    result(ModemResult::Connect);
}

}  // namespace wp
