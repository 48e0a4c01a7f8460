// The modem's states and timing: command-line scanning, data mode and its escape, calls in both
// directions, rings and results. The commands themselves are in modem_commands.cpp.
#include "line/netmodem/modem_engine.h"

namespace wp {

namespace {

QByteArray Word(ModemResult code, int speed) {
    switch (code) {
        case ModemResult::Ok:
            return "OK";
        case ModemResult::Connect:
            return "CONNECT " + QByteArray::number(speed);
        case ModemResult::Ring:
            return "RING";
        case ModemResult::NoCarrier:
            return "NO CARRIER";
        case ModemResult::Error:
            return "ERROR";
        case ModemResult::NoDialtone:
            return "NO DIALTONE";
        case ModemResult::Busy:
            return "BUSY";
        case ModemResult::NoAnswer:
            return "NO ANSWER";
    }
    return "ERROR";
}

// The numeric result codes of the common Hayes set.
int Number(ModemResult code, int speed) {
    // With V0 a CONNECT at 1200 gives 5 and at 2400 gives 10; another speed, such as the initial
    // 9600, gives plain 1, so the number alone does not tell the speed.
    switch (code) {
        case ModemResult::Ok:
            return 0;
        case ModemResult::Connect:
            return speed == 1200 ? 5 : speed == 2400 ? 10 : 1;
        case ModemResult::Ring:
            return 2;
        case ModemResult::NoCarrier:
            return 3;
        case ModemResult::Error:
            return 4;
        case ModemResult::NoDialtone:
            return 6;
        case ModemResult::Busy:
            return 7;
        case ModemResult::NoAnswer:
            return 8;
    }
    return 4;
}

}  // namespace

ModemEngine::ModemEngine() {
    resetRegisters();
}

void ModemEngine::resetRegisters() {
    // Clearing everything first leaves S0 at 0, which keeps ring() from answering by itself until
    // a command sets it.
    s_.fill(0);
    s_[2] = '+';  // escape character
    s_[3] = '\r';
    s_[4] = '\n';
    s_[5] = '\b';
    s_[6] = 2;   // seconds to wait for dial tone
    s_[7] = 30;  // seconds to wait for the callee to answer
    s_[8] = 2;   // seconds of a ',' pause
    s_[9] = 6;
    s_[10] = 14;
    s_[11] = 95;
    // 50 units of 20 ms make guardMs() 1000 ms.
    s_[12] = 50;  // escape guard time, fiftieths of a second
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
}

void ModemEngine::result(ModemResult code) {
    // Q1 silences the text alone: callers have changed the state and queued their actions whether
    // or not a word is printed.
    if (quiet_) return;
    const char cr = static_cast<char>(s_[3]);
    const char lf = static_cast<char>(s_[4]);
    if (verbose_) {
        terminalOut_ += QByteArray(1, cr) + lf + Word(code, speed_) + cr + lf;
    } else {
        terminalOut_ += QByteArray::number(Number(code, speed_)) + cr;
    }
}

// --- Terminal side ---------------------------------------------------------------------------

void ModemEngine::fromTerminal(QByteArrayView bytes, qint64 nowMs) {
    // Time is brought up to date before the bytes are looked at. If the guard time after "+++" has
    // run out, poll() enters command mode here; otherwise dataByte() would take the three held
    // characters for data and send them to the peer.
    poll(nowMs);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        // The mode is tested again for each byte, because a command line ended inside this chunk
        // may start a dial or go online and so change the meaning of the bytes behind it.
        if (inDataMode()) {
            dataByte(c, nowMs);
            // With no escape character held, the rest of this instant follows data without a
            // guard time before it: none of it can begin an escape, so it passes as it is.
            if (heldEscapes_ == 0 && guardMs() > 0) {
                networkOut_ += bytes.sliced(i + 1);
                return;
            }
        } else if (call_ == Call::Dialling) {
            // A terminal that ends its lines with CR LF sends the LF when the dial has already
            // begun; without this test that LF would count as a key press and cancel the call.
            if (afterTerminator_ && c == '\n') {
                afterTerminator_ = false;
                continue;
            }
            // Any key stops a dial in progress, as on every modem.
            endCall();
            result(ModemResult::NoCarrier);
        } else {
            commandByte(c, nowMs);
        }
    }
}

void ModemEngine::fromTerminal(const QByteArray& bytes, qint64 nowMs) {
    poll(nowMs);
    // Nothing held and data within the guard time before: no byte of these can begin an escape.
    if (inDataMode() && heldEscapes_ == 0 && guardMs() > 0 && nowMs - lastDataMs_ < guardMs()) {
        // The guard time restarts at the newest data: with the 1000 ms guard, bytes at 5400 after
        // data at 5000 pass whole, and an escape can then begin at 6400 at the earliest. An empty
        // chunk is not data and leaves the time alone.
        if (!bytes.isEmpty()) lastDataMs_ = nowMs;
        networkOut_ += bytes;
        return;
    }
    fromTerminal(QByteArrayView(bytes), nowMs);
}

// Finds "AT" in either case, then collects the line until S3. A repeated A keeps the scan waiting
// for T, so "AAT" still starts a line, while another character sends it back to look for A. The
// echo comes before the scan and so includes characters that never enter line_.
void ModemEngine::commandByte(char c, qint64 nowMs) {
    const bool skipLf = afterTerminator_ && c == '\n';
    afterTerminator_ = false;
    if (skipLf) return;
    if (echo_) terminalOut_ += c;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    switch (scan_) {
        case Scan::WaitA:
            if (upper == 'A') scan_ = Scan::WaitT;
            return;
        case Scan::WaitT:
            if (upper == 'T') {
                scan_ = Scan::Line;
                line_.clear();
                lineTooLong_ = false;
            } else if (upper != 'A') {
                scan_ = Scan::WaitA;
            }
            return;
        case Scan::Line:
            break;
    }
    if (c == static_cast<char>(s_[3])) {
        scan_ = Scan::WaitA;
        afterTerminator_ = true;
        // An overlong line is refused as a whole, so no command from its first 256 bytes is
        // carried out.
        if (lineTooLong_) {
            result(ModemResult::Error);
        } else {
            executeLine(std::exchange(line_, {}), nowMs);
        }
        line_.clear();
        return;
    }
    if (c == static_cast<char>(s_[5])) {
        if (!line_.isEmpty()) line_.chop(1);
        return;
    }
    // Dropping spaces here lets "AT D T" reach executeLine() as "DT".
    if (c == ' ' || c == '\n' || c == '\0') return;
    if (line_.size() >= kMaxCommandBytes) {
        lineTooLong_ = true;
        return;
    }
    line_ += c;
}

// Holds back possible escape characters and sends the rest. With a 1000 ms guard and data last
// seen at 1000, '+' at 2000, 2100 and 2200 are held, and poll() at 3200 makes them an escape. An
// 'x' at 2500 instead releases "+++" ahead of itself, so the peer gets the bytes in order.
void ModemEngine::dataByte(char c, qint64 nowMs) {
    const char escape = static_cast<char>(s_[2]);
    // An S2 above 127 turns the escape off.
    const bool escapeOn = s_[2] <= 127;
    // A byte after the third escape character, or too late after the previous one, shows
    // that the escape characters were data.
    if (heldEscapes_ == 3 ||
        (heldEscapes_ > 0 && (c != escape || nowMs - lastEscapeMs_ >= guardMs()))) {
        flushHeldEscapes();
    }
    // This must be worked out before lastDataMs_ changes and after the flush. A fourth '+' in
    // quick succession finds nothing held and recent data, so it goes out as data behind the three
    // just released.
    const bool guardBefore = heldEscapes_ > 0 || nowMs - lastDataMs_ >= guardMs();
    lastDataMs_ = nowMs;
    if (escapeOn && c == escape && guardBefore) {
        ++heldEscapes_;
        lastEscapeMs_ = nowMs;
        return;
    }
    networkOut_ += c;
}

void ModemEngine::flushHeldEscapes() {
    networkOut_ += QByteArray(heldEscapes_, static_cast<char>(s_[2]));
    heldEscapes_ = 0;
}

void ModemEngine::terminalClosed(qint64 nowMs) {
    poll(nowMs);
    if (inCall()) endCall();
    // A half-typed command is forgotten, so it cannot join with what the next program to open the
    // port types.
    scan_ = Scan::WaitA;
    line_.clear();
}

// --- Network side ----------------------------------------------------------------------------

bool ModemEngine::incomingCall(qint64 nowMs) {
    if (call_ != Call::Idle) return false;
    call_ = Call::Ringing;
    // The count starts at zero and ring() raises it to 1 at once, so S0=1 answers on the first
    // ring, within this call.
    s_[1] = 0;
    ring(nowMs);
    return true;
}

void ModemEngine::ring(qint64 nowMs) {
    s_[1] = std::min(s_[1] + 1, 255);
    nextRingMs_ = nowMs + kRingIntervalMs;
    result(ModemResult::Ring);
    // Queued before answer() can add its own actions, so the owner raises the ring event first
    // even when the call is answered on this ring.
    actions_.push_back({ModemAction::Kind::Ring, {}, {}});
    // With S0=3 and rings at 0, 2000 and 4000 ms, the third one answers.
    if (s_[0] > 0 && s_[1] >= s_[0]) answer(nowMs);
}

void ModemEngine::outgoingConnected(qint64 nowMs) {
    // A dial whose deadline has passed ends here first, and the late connection is then ignored.
    poll(nowMs);
    if (call_ == Call::Dialling) dialOpen_ = true;
}

bool ModemEngine::acceptsNetworkData() const {
    return call_ == Call::Dialling || call_ == Call::Ringing || inDataMode();
}

void ModemEngine::networkData(QByteArrayView bytes, qint64 nowMs) {
    poll(nowMs);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (call_ == Call::Dialling) {
            statusByte(bytes[i], nowMs);
        } else if (inDataMode()) {
            // The status line and the first data may share a chunk: in "NETMODEM ANSWER\nhello"
            // the first 16 bytes go through statusByte(), which connects the call, and the rest is
            // passed on from index 16. After a BUSY line the call is idle and the remainder is
            // dropped.
            terminalOut_ += bytes.sliced(i);
            return;
        } else {
            // A caller has nothing to say before the answer: what it sends is not kept.
            return;
        }
    }
}

void ModemEngine::networkData(const QByteArray& bytes, qint64 nowMs) {
    poll(nowMs);
    // Sharing is possible just while no output is waiting; otherwise the bytes must be appended
    // behind it to keep their order, which the other overload does.
    if (inDataMode() && terminalOut_.isNull()) {
        terminalOut_ = bytes;
        return;
    }
    networkData(QByteArrayView(bytes), nowMs);
}

void ModemEngine::statusByte(char c, qint64 nowMs) {
    if (c != '\n') {
        statusLine_ += c;
        // Bounds the memory a peer that never sends a LF can take: 64 bytes are kept, and the 65th
        // ends the call.
        if (statusLine_.size() > kMaxStatusLineBytes) {
            endCall();
            result(ModemResult::NoCarrier);
        }
        return;
    }
    const QByteArray line = std::exchange(statusLine_, {});
    // The LF was not stored, so it is put back for the comparison. The match is exact: a line
    // ending in CR LF counts as unknown and gives NO CARRIER.
    if (line + '\n' == answerLine()) {
        connectCall(nowMs);
    } else {
        if (line + '\n' == tlsLine()) actions_.push_back({ModemAction::Kind::PeerWantsTls, {}, {}});
        endCall();
        result(line + '\n' == busyLine() ? ModemResult::Busy : ModemResult::NoCarrier);
    }
}

void ModemEngine::networkClosed(qint64 nowMs) {
    poll(nowMs);
    // Remembered because endCall() resets call_. If poll() has just ended the dial with NO ANSWER,
    // the state is idle and no second result follows.
    const Call was = call_;
    if (was == Call::Idle) return;
    endCall();
    // A caller who gives up just stops the ringing.
    if (was != Call::Ringing) result(ModemResult::NoCarrier);
}

void ModemEngine::connectCall(qint64 nowMs) {
    call_ = Call::Connected;
    dataMode_ = true;
    heldEscapes_ = 0;
    // Silence before an escape counts from the connect, so a '+' sent at once after CONNECT is
    // data.
    lastDataMs_ = nowMs;
    statusLine_.clear();
    result(ModemResult::Connect);
    actions_.push_back({ModemAction::Kind::CarrierChanged, {}, {}});
}

void ModemEngine::endCall() {
    // Read before call_ changes, so that CarrierChanged is queued for a connected call but not for
    // a dial or an unanswered ring.
    const bool hadCarrier = carrier();
    if (call_ != Call::Idle) actions_.push_back({ModemAction::Kind::HangUp, {}, {}});
    call_ = Call::Idle;
    dataMode_ = false;
    dialOpen_ = false;
    heldEscapes_ = 0;
    statusLine_.clear();
    s_[1] = 0;
    if (hadCarrier) actions_.push_back({ModemAction::Kind::CarrierChanged, {}, {}});
}

// --- Time ------------------------------------------------------------------------------------

void ModemEngine::poll(qint64 nowMs) {
    // A late poll gives one ring, not the missed ones together, since the next ring is timed from
    // nowMs.
    if (call_ == Call::Ringing && nowMs >= nextRingMs_) ring(nowMs);
    // dialOpen_ makes no difference here: a connection that opens but sends no status line runs
    // into the same deadline.
    if (call_ == Call::Dialling && nowMs >= dialDeadlineMs_) {
        endCall();
        result(ModemResult::NoAnswer);
    }
    if (inDataMode() && heldEscapes_ > 0 && nowMs - lastEscapeMs_ >= guardMs()) {
        // Three held characters are discarded and the call stays connected in command mode; one or
        // two were data after all and are sent.
        if (heldEscapes_ == 3) {
            heldEscapes_ = 0;
            dataMode_ = false;
            scan_ = Scan::WaitA;
            result(ModemResult::Ok);
        } else {
            flushHeldEscapes();
        }
    }
}

std::optional<qint64> ModemEngine::nextDeadlineMs() const {
    std::optional<qint64> next;
    auto consider = [&](qint64 t) { next = next ? std::min(*next, t) : t; };
    if (call_ == Call::Ringing) consider(nextRingMs_);
    if (call_ == Call::Dialling) consider(dialDeadlineMs_);
    // Uses the same limit as poll(), so a call at exactly this time acts: '+' last held at 2200
    // gives 3200.
    if (inDataMode() && heldEscapes_ > 0) consider(lastEscapeMs_ + guardMs());
    return next;
}

}  // namespace wp
