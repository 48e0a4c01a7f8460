#include "line/line_primitives.h"

#include "core/cp932.h"
#include "core/message.h"
#include "core/wait_clock.h"
#include "line/line_ui.h"
#include "line/serial_comm.h"

namespace wp {

namespace {

QByteArray carry;  // a lead byte held back from the previous chunk
bool indicatorEnabled = true;

// Received chunks are taken in slices of at most this size, so that the size rule keeps the
// received text (and with it readPos) small whatever arrives at once: a slice of bare CRs
// doubles as each becomes CR LF, and still adds no more than one cut removes.
constexpr int kSliceBytes = kTextCutBytes / 2;

bool Elapsed(qint64 startMs, int seconds) {
    return NowMs() - startMs > qint64(seconds) * 1000;
}

// Applies the size rule to txtTerm, moving readPos with the text. A cut that would part a CR from
// its LF takes the LF too: a lone LF at the front would join the next line, and a message line
// would then be taken for a protocol line.
void CutReceivedText() {
    while (txtTerm.size() >= kTextLimitBytes) {
        const int cut =
            kTextCutBytes + (txtTerm[kTextCutBytes - 1] == '\r' && txtTerm[kTextCutBytes] == '\n');
        txtTerm.remove(0, cut);
        int pos = readPos - cut;
        readPos = static_cast<Integer>(pos < 1 ? 1 : pos);
    }
}

// Byte length of the last character of text (1 or 2), found by scanning its last line: a LF
// is never the second half of a double-byte character, so each line starts on a character.
int LastCharLength(const QByteArray& text) {
    qsizetype i = text.lastIndexOf('\n') + 1;
    int last = 0;
    while (i < text.size()) {
        last = (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) ? 2 : 1;
        i += last;
    }
    return last;
}

// Applies backspaces: each BS deletes the character before it, in the chunk or, at the
// chunk's start, at the end of the received text. A line end is final: a BS right after a CR
// deletes nothing, whether the CR came in this chunk or an earlier one (where the line may
// already have been routed). LFs must be gone already: they are no characters of the text.
QByteArray ApplyBackspaces(const QByteArray& chunk) {
    if (!chunk.contains('\b')) return chunk;
    QByteArray out;
    std::vector<int> charStarts;  // of the characters after the chunk's last line end
    bool lineEnded = false;       // the chunk holds a line end before this point
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        char c = chunk[i];
        if (c == '\b') {
            if (!charStarts.empty()) {
                out.truncate(charStarts.back());
                charStarts.pop_back();
            } else if (!lineEnded && !txtTerm.isEmpty()) {
                // The last character of the received text's last line; none after a line end.
                txtTerm.chop(LastCharLength(txtTerm));
                if (readPos > txtTerm.size() + 1)
                    readPos = static_cast<Integer>(txtTerm.size() + 1);
            }
            continue;
        }
        out += c;
        if (c == '\r') {
            charStarts.clear();
            lineEnded = true;
            continue;
        }
        charStarts.push_back(static_cast<int>(out.size() - 1));
        if (IsLeadByte(static_cast<unsigned char>(c)) && i + 1 < chunk.size()) out += chunk[++i];
    }
    return out;
}

void AddToCmdBuf(const QByteArray& line) {
    cmdBuf += line;
    if (cmdBuf.size() <= kCmdBufLimitBytes) return;
    // Drop whole lines from the front until it fits again.
    qsizetype cut = cmdBuf.size() - kCmdBufLimitBytes;
    qsizetype end = cmdBuf.indexOf("\r\n", cut - 1);
    cmdBuf.remove(0, end < 0 ? cmdBuf.size() : end + 2);
}

bool HasNonSpace(const QByteArray& line) {
    for (char c : line)
        if (c != ' ' && c != '\r' && c != '\n') return true;
    return false;
}

// Takes one received slice into the received text.
void TakeSlice(QByteArray chunk) {
    // A double-byte character is never split between two chunks.
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        if (!IsLeadByte(static_cast<unsigned char>(chunk[i]))) continue;
        if (i == chunk.size() - 1) {
            carry = chunk.right(1);
            chunk.chop(1);
            break;
        }
        ++i;
    }
    CutReceivedText();
    // LFs go first: a BS after one deletes what came before it, as when the LF and the BS
    // arrive in two chunks.
    chunk.replace('\n', QByteArray());
    chunk = ApplyBackspaces(chunk);
    if (chunk.isEmpty()) return;
    chunk.replace("\r", "\r\n");
    txtTerm += chunk;
    ShowMessages();
}

}  // namespace

void ResetLineText() {
    txtTerm.clear();
    txtMes.clear();
    carry.clear();
    indicatorEnabled = true;
}

Integer SendLine(const QByteArray& text) {
    QString error;
    if (!comLine().OutText(text + '\r', &error)) {
        ShowMessage(error, MsgIcon::Exclamation);
        return True;
    }
    WaitSent();
    return 0;
}

void WaitSent() {
    qint64 start = NowMs();
    do {
        ProcessEvents();
    } while (abortFlag != True && !Elapsed(start, kReplySeconds) && comLine().OutCount() != 0);
}

void Pause(int seconds) {
    qint64 start = NowMs();
    while (NowMs() - start < qint64(seconds) * 1000) ProcessEvents();
}

Integer WaitFor(const QByteArray& text) {
    qint64 start = NowMs();
    for (;;) {
        if (abortFlag == True || Elapsed(start, kReplySeconds)) return True;
        qsizetype p = txtTerm.indexOf(text, readPos > 0 ? readPos - 1 : 0);
        if (p >= 0) {
            readPos = static_cast<Integer>(p + 1 + text.size());
            return 0;
        }
        if (!comLine().Opened()) return True;  // the port went away: nothing more can come
        ProcessEvents();
    }
}

Integer WaitForEither(const QByteArray& first, const QByteArray& second) {
    return WaitForAny({first, second});
}

Integer WaitForAny(const QList<QByteArray>& texts) {
    qint64 start = NowMs();
    for (;;) {
        if (abortFlag == True || Elapsed(start, kReplySeconds)) return True;
        qsizetype from = readPos > 0 ? readPos - 1 : 0;
        for (qsizetype i = texts.size() - 1; i >= 0; --i) {
            qsizetype p = txtTerm.indexOf(texts[i], from);
            if (p >= 0) {
                readPos = static_cast<Integer>(p + 1 + texts[i].size());
                return static_cast<Integer>(i);
            }
        }
        if (!comLine().Opened()) return True;
        ProcessEvents();
    }
}

Integer WaitForOnLine(const QByteArray& text) {
    qint64 start = NowMs();
    for (;;) {
        if (abortFlag == True || Elapsed(start, kReplySeconds)) return True;
        qsizetype p = txtTerm.indexOf(text, readPos > 0 ? readPos - 1 : 0);
        if (p >= 0) {
            readPos = static_cast<Integer>(p + 1 + text.size());
            return 0;
        }
        if (!comLine().Carrier() && CarrierLostForGood()) return kLineCut;
        ProcessEvents();
    }
}

bool CarrierLostForGood() {
    qint64 start = NowMs();
    while (NowMs() - start <= kCarrierGraceMs && abortFlag != True) ProcessEvents();
    return abortFlag != True && !comLine().Carrier();
}

QByteArray ReadLine(const QByteArray& stopText) {
    const QByteArray stop = stopText.isEmpty() ? QByteArray("\xff\xff") : stopText;
    Integer lastPos = readPos;
    qint64 start = NowMs();
    for (;;) {
        if (abortFlag == True) return {};
        ProcessEvents();
        qsizetype from = readPos > 0 ? readPos - 1 : 0;
        qsizetype e = txtTerm.indexOf('\n', from);
        if (e >= 0) {
            qsizetype end = e;
            if (end > from && txtTerm[end - 1] == '\r') --end;
            QByteArray line = txtTerm.mid(from, end - from);
            readPos = static_cast<Integer>(e + 2);
            return line;
        }
        if (txtTerm.indexOf(stop, from) >= 0) return {};
        if (txtTerm.mid(from, 5) == "more>") {
            // The other side's pager waits for a key: answer with a lone CR.
            if (SendLine(QByteArray()) == True || WaitFor("\n") == True) return {};
        }
        if (readPos != lastPos) {
            lastPos = readPos;
            start = NowMs();
        } else if (Elapsed(start, kLineSeconds)) {
            return {};
        }
    }
}

void SkipReceived() {
    readPos = static_cast<Integer>(txtTerm.size() + 1);
}

void ReceiveInput() {
    SerialComm& line = comLine();
    if (line.InCount() == 0) {
        // Lines that arrived before the session began are waiting in the received text:
        // route them now rather than at some later arrival that may never come.
        ShowMessages();
        return;
    }
    QByteArray chunk = line.InText();
    indicatorEnabled = !indicatorEnabled;
    Ui().setIndicator(QStringLiteral("***"), indicatorEnabled);
    if (!carry.isEmpty()) {
        chunk.prepend(carry);
        carry.clear();
    }
    for (qsizetype at = 0; at < chunk.size();) {
        qsizetype n = std::min<qsizetype>(kSliceBytes, chunk.size() - at);
        // Keep a double-byte character inside one slice.
        if (at + n < chunk.size()) {
            qsizetype i = at;
            while (i < at + n) i += IsLeadByte(static_cast<unsigned char>(chunk[i])) ? 2 : 1;
            n = i - at;
        }
        TakeSlice(chunk.mid(at, n));
        at += n;
    }
}

namespace {

// The size rule of the message text; true when it cut.
bool CutMessages() {
    bool cut = false;
    while (txtMes.size() >= kTextLimitBytes) {
        txtMes.remove(0, kTextCutBytes);
        cut = true;
    }
    return cut;
}

// The complete local lines, taken out of localMsg, without their '@'.
QByteArray TakeLocalLines() {
    QByteArray display;
    for (qsizetype e; (e = localMsg.indexOf("\r\n")) >= 0;) {
        QByteArray line = localMsg.left(e + 2);
        localMsg.remove(0, e + 2);
        if (line.startsWith('@')) display += line.mid(1);
    }
    return display;
}

}  // namespace

void ShowLocalLines() {
    const bool cut = CutMessages();
    const QByteArray display = TakeLocalLines();
    txtMes += display;
    if (cut || !display.isEmpty()) Ui().messagesChanged(txtMes, display);
}

void ShowMessages() {
    if (sessionOn == 0) return;
    const bool cut = CutMessages();
    QByteArray display;
    for (;;) {
        qsizetype from = readPos > 0 ? readPos - 1 : 0;
        qsizetype e = txtTerm.indexOf("\r\n", from);
        if (e < 0) break;
        QByteArray line = txtTerm.mid(from, e + 2 - from);
        readPos = static_cast<Integer>(e + 3);
        if (line.startsWith('@'))
            display += line.mid(1);
        else if (HasNonSpace(line))
            AddToCmdBuf(line);
    }
    display += TakeLocalLines();
    txtMes += display;
    if (cut || !display.isEmpty()) Ui().messagesChanged(txtMes, display);
}

}  // namespace wp
