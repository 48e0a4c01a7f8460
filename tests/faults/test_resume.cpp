// A call that fails part way leaves the receiver a partial file; the same call again continues
// after it once the sender has proved it the start of the same file, so it carries only what
// was missing. The relay counts what each call carried (both directions together).
//
// A line that is cut while the relay still holds bytes for a slow receiver loses those bytes
// (as a real line loses what is in flight), and how many that are depends on the machine's
// load. So a call that is to end part way stalls at its point and is cut only once the
// receiver has shown (by its record) that it took what came before: what it keeps is then
// known, and the next call must carry only what is missing from that.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "fault_kit.h"

namespace wp::testing {
namespace {

constexpr qint64 kFileBytes = 2 * 1024 * 1024;
const QString kName = QStringLiteral("BIG.BIN");
const QString kResumed = QStringLiteral("続きから受信します: ");

// wirepost-faultline with its reports: "holding N" when it stalls, "ended N" per connection.
class CountingRelay {
  public:
    ~CountingRelay() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool start(quint16 target, QStringList faults = {}) {
        faults << QStringLiteral("--report");
        process_.start(
            BuiltProgram("wirepost-faultline"),
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(target)} +
                faults);
        if (!process_.waitForStarted(kReadyLimitMs) || !waitFor("listening ", kReadyLimitMs))
            return false;
        const QByteArray line = lineAfter("listening ");
        port_ = line.mid(line.lastIndexOf(':') + 1).toUShort();
        return port_ != 0;
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    // The line drops at once, whatever is still on its way.
    void cut() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool waitFor(const QByteArray& prefix, int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (!out_.contains(prefix) && t.elapsed() < ms) {
            process_.waitForReadyRead(100);
            out_ += process_.readAllStandardOutput();
        }
        return out_.contains(prefix);
    }
    // The processor time the relay has used so far (user and system), in ms; -1 if unknown.
    qint64 cpuMs() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(process_.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QByteArray text = stat.readAll();
        // The fields after the command name (which may hold spaces) start at state (field 3).
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 13) return -1;
        return (f[11].toLongLong() + f[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
    }
    // The bytes the call carried; -1 when the relay did not say.
    qint64 carried() {
        if (!waitFor("ended ")) return -1;
        return lineAfter("ended ").toLongLong();
    }

  private:
    QByteArray lineAfter(const QByteArray& prefix) const {
        const qsizetype at = out_.indexOf(prefix);
        const qsizetype end = out_.indexOf('\n', at);
        return out_.mid(at + prefix.size(), end - at - prefix.size()).trimmed();
    }
    QProcess process_;
    QByteArray out_;
    quint16 port_ = 0;
};

// The verified bytes the receiver recorded on its partial file; 0 while there is none.
qint64 RecordedBytes(const QString& dir) {
    for (const QString& entry : Entries(dir)) {
        if (!IsKeptPartial(dir, entry)) continue;
        char text[256] = {};
        const ssize_t n = ::getxattr(QFile::encodeName(dir + entry).constData(),
                                     "user.wirepost.partial", text, sizeof text - 1);
        if (n > 0) return QByteArray(text, int(n)).split(' ').value(1).toLongLong();
    }
    return 0;
}

// 1234567 -> "1,234,567", as the message line shows it.
QByteArray FormatGrouped(qint64 n) {
    QByteArray digits = QByteArray::number(n);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, ',');
    return digits;
}

int KeptPartials(const QString& dir) {
    int n = 0;
    for (const QString& entry : Entries(dir)) n += IsKeptPartial(dir, entry);
    return n;
}

// What a call that continues after `kept` bytes may carry: the missing bytes, their escapes
// and headers, the acknowledgements and the conversation around the file.
qint64 ResumedCallLimit(qint64 missing) {
    return missing + missing * 3 / 100 + 8192;
}

class Resume : public ::testing::Test {
  protected:
    Call call{{{kName, RandomBytes(kFileBytes, 11)}}};
    QString dir() { return call.receiver().receiveDir(); }
    std::string shown() {
        return "\n--- receiver:\n" + call.receiver().output().toStdString() + "\n--- sender:\n" +
               call.sender().output().toStdString();
    }
    // One call through a counting relay with these faults; what it carried.
    qint64 runCall(const QStringList& faults, bool next) {
        if (next) {
            if (!call.answerNextCall(true)) return -1;
        } else if (!call.answer()) {
            return -1;
        }
        CountingRelay relay;
        if (!relay.start(call.receiver().port(), faults)) return -1;
        call.sender().send(relay.address(), {call.sourcePath(kName)});
        call.finish();
        return relay.carried();
    }
    // A call whose line stalls after `stallAt` bytes and is cut once the receiver has recorded
    // at least `taken` bytes of the file.
    void runCutCall(qint64 stallAt, qint64 taken, bool next) {
        ASSERT_TRUE(next ? call.answerNextCall(true) : call.answer()) << shown();
        CountingRelay relay;
        ASSERT_TRUE(relay.start(call.receiver().port(),
                                {QStringLiteral("--hold-after"), QString::number(stallAt)}));
        call.sender().send(relay.address(), {call.sourcePath(kName)});
        ASSERT_TRUE(relay.waitFor("holding ")) << shown();
        const qint64 cpuAtHold = relay.cpuMs();
        QElapsedTimer t;
        t.start();
        while (RecordedBytes(dir()) < taken && t.elapsed() < 60000)
            call.receiver().waitForOutput(QStringLiteral("\x01"), 20);
        ASSERT_GE(RecordedBytes(dir()), taken) << shown();
        // A stalled line waits for nothing: the relay must not spin while it holds the rest.
        const qint64 held = t.elapsed();
        EXPECT_LE(relay.cpuMs() - cpuAtHold, held / 2 + 50) << "held for " << held << " ms";
        relay.cut();
        call.finish();
    }
    // The first call, cut at 60 % of the bytes the file needs (a record lags by at most one
    // 64 KB step and a subpacket): a partial is kept, nothing else.
    void cutFirstCall() {
        ASSERT_NO_FATAL_FAILURE(
            runCutCall(kFileBytes * 6 / 10, kFileBytes * 6 / 10 - 80 * 1024, false));
        call.expectNothingLost("first call cut");
        ASSERT_EQ(call.recvCode(), 1) << shown();
        ASSERT_EQ(KeptPartials(dir()), 1) << shown();
        EXPECT_FALSE(QFileInfo::exists(dir() + kName));
    }
    void expectStored(const QByteArray& data) {
        EXPECT_TRUE(call.complete()) << shown();
        EXPECT_TRUE(ReadFile(dir() + kName) == data) << shown();
        EXPECT_EQ(Entries(dir()), QStringList{kName}) << shown();
    }
};

TEST_F(Resume, CutCallAgainCarriesOnlyWhatWasMissing) {
    cutFirstCall();
    const qint64 kept = RecordedBytes(dir());
    EXPECT_GT(kept, kFileBytes / 2);
    // The cut call said that a part is kept, and how much: the hidden file is not shown by ls.
    EXPECT_TRUE(call.receiver().output().contains(
        QStringLiteral("受信した %1 バイトを次の呼び出しで続けるために残しました")
            .arg(QString::fromLatin1(FormatGrouped(kept)))))
        << shown();
    const qint64 carried = runCall({}, true);
    expectStored(call.files()[0].data);
    EXPECT_LE(carried, ResumedCallLimit(kFileBytes * 45 / 100)) << shown();
    EXPECT_LE(carried, ResumedCallLimit(kFileBytes - kept)) << shown();
    // Its own line after the file's name line, with where it continues.
    const QString out = call.receiver().output();
    const qsizetype nameLine = out.lastIndexOf(QStringLiteral("BIG.BIN     /"));
    const qsizetype resumed = out.indexOf(kResumed + QString::fromLatin1(FormatGrouped(kept)));
    EXPECT_GT(resumed, nameLine) << shown();
    EXPECT_GE(nameLine, 0) << shown();
}

TEST_F(Resume, ReceiverKilledThenTheCallAgainCarriesOnlyWhatWasMissing) {
    ASSERT_TRUE(call.answer());
    {
        CountingRelay relay;
        ASSERT_TRUE(relay.start(call.receiver().port(), {QStringLiteral("--hold-after"),
                                                         QString::number(kFileBytes * 6 / 10)}));
        call.sender().send(relay.address(), {call.sourcePath(kName)});
        ASSERT_TRUE(relay.waitFor("holding ")) << shown();
        // The line stalls with everything up to there on its way: wait until the receiver has
        // recorded it (a record lags by at most one 64 KB step), then kill it.
        const qint64 enough = kFileBytes * 6 / 10 - 80 * 1024;
        QElapsedTimer t;
        t.start();
        while (RecordedBytes(dir()) < enough && t.elapsed() < 60000)
            call.receiver().waitForOutput(QStringLiteral("\x01"), 20);
        ASSERT_GE(RecordedBytes(dir()), enough) << shown();
        Signal(call.receiver(), SIGKILL);
        call.finish();
    }
    EXPECT_EQ(call.sendCode(), 1) << shown();
    ASSERT_EQ(KeptPartials(dir()), 1) << shown();
    const qint64 carried = runCall({}, true);
    expectStored(call.files()[0].data);
    EXPECT_LE(carried, ResumedCallLimit(kFileBytes * 45 / 100)) << shown();
    EXPECT_TRUE(call.receiver().output().contains(kResumed)) << shown();
}

// Same name, same size, same time, other bytes: the CRC of the kept prefix differs, so the
// file comes from its first byte and the kept part is thrown away.
TEST_F(Resume, ChangedSourceIsDetectedAndSentFromTheStart) {
    cutFirstCall();
    const QString source = call.sourcePath(kName);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &before), 0);
    const QByteArray changed = RandomBytes(kFileBytes, 12);
    WriteFile(source, changed);
    const struct utimbuf times { before.st_atime, before.st_mtime };
    ASSERT_EQ(::utime(QFile::encodeName(source).constData(), &times), 0);
    const qint64 carried = runCall({}, true);
    expectStored(changed);
    EXPECT_GE(carried, kFileBytes) << shown();
    EXPECT_FALSE(call.receiver().output().contains(kResumed)) << shown();
}

// The resumed call is cut too: the third call continues from where the second one got to.
TEST_F(Resume, CutDuringTheResumedPartThenAThirdCallCompletes) {
    cutFirstCall();
    const qint64 keptFirst = RecordedBytes(dir());
    // Cut once the resumed call has recorded well beyond the first call's partial: its record
    // counts on from where it continued.
    ASSERT_NO_FATAL_FAILURE(runCutCall(kFileBytes / 5, keptFirst + kFileBytes / 10 + 1, true));
    call.expectNothingLost("resumed call cut");
    ASSERT_EQ(call.recvCode(), 1) << shown();
    ASSERT_EQ(KeptPartials(dir()), 1) << shown();
    const qint64 keptSecond = RecordedBytes(dir());
    EXPECT_GT(keptSecond, keptFirst + kFileBytes / 10) << shown();
    const qint64 carried = runCall({}, true);
    expectStored(call.files()[0].data);
    EXPECT_LE(carried, ResumedCallLimit(kFileBytes - keptSecond)) << shown();
}

}  // namespace
}  // namespace wp::testing
