// Many small files between two copies over a line that holds every byte back 150 ms each way:
// the copies overlap the end of one file's session with the next file's announcement, and
// send every file header right behind its "Size:" (the first one too: the answerer's tag line
// told the caller what its receiver offers). A cut at each point of that
// overlap, and in the middle of a larger file, loses nothing: what the sender counted is
// stored, and the next call over the same directories stores the rest (continuing the cut
// file where the receiver kept its start) without storing any file twice.
#include "fault_kit.h"

namespace wp::testing {
namespace {

const QString kDelay = QStringLiteral("--delay-ms");
const QString kResumed = QStringLiteral("続きから受信します: ");
const QString kKept = QStringLiteral("次の呼び出しで続けるために残しました");
const QString kSent = QStringLiteral("送信完了");

// Eight files of 1 KB, the fifth of `middle` bytes.
std::vector<SentFile> SmallFiles(qint64 middle = 1024) {
    std::vector<SentFile> files;
    for (int i = 0; i < 8; ++i)
        files.push_back({QStringLiteral("F%1.BIN").arg(i),
                         RandomBytes(i == 4 ? middle : 1024, quint32(100 + i))});
    return files;
}

QStringList Delayed(QStringList more = {}) {
    return QStringList{kDelay, QStringLiteral("150")} + more;
}

QStringList CutBefore(const char* line, int occurrence) {
    return {QStringLiteral("--cut-before"), QString::fromLatin1(line),
            QStringLiteral("--occurrence"), QString::number(occurrence)};
}

// No file is stored twice: every entry of the receive directory is a name that was sent (a
// second copy would be stored beside the first, as NAME(1).BIN).
void ExpectEachFileOnce(Call& call, const std::string& what) {
    const QStringList entries = Entries(call.receiver().receiveDir());
    for (const QString& entry : entries) {
        if (IsTemporary(entry)) continue;
        EXPECT_TRUE(std::any_of(call.files().begin(), call.files().end(),
                                [&](const SentFile& f) { return f.name == entry; }))
            << what << ": stored twice or under another name: " << entry.toStdString();
    }
}

TEST(PipelinedCall, ManySmallFilesOverADelayedLineArriveInOrder) {
    QTemporaryDir recordDir;
    const QString record = recordDir.filePath(QStringLiteral("line"));
    auto calls = std::vector<std::unique_ptr<Call>>();
    calls.push_back(std::make_unique<Call>(SmallFiles()));
    RunSideBySide(calls, [&](size_t) { return Delayed({QStringLiteral("--record"), record}); });
    Call& call = *calls[0];
    // No session began with the sender's "rz" and ZRQINIT: each went ahead with its file header.
    EXPECT_FALSE(ReadFile(record).contains("rz\r")) << "a session waited for GO!";
    call.expectNothingLost("delayed");
    EXPECT_TRUE(call.complete()) << call.sender().output().toStdString();
    EXPECT_EQ(call.sender().output().count(kSent), qsizetype(call.files().size()));
    // The receiver shows each announced file in the order sent.
    qsizetype at = 0;
    for (const SentFile& f : call.files()) {
        at = call.receiver().output().indexOf(f.name, at);
        EXPECT_GE(at, 0) << f.name.toStdString() << "\n" << call.receiver().output().toStdString();
    }
    ExpectEachFileOnce(call, "delayed");
}

// Cuts at the points of the overlap, for the third file: before the sender's announcement
// that follows the second file's confirmation (its ZFIN and "OO" pass), before its "Size:",
// before the receiver's "GO!" (the file header was sent ahead); before the first file's "GO!"
// (its header went ahead too, on what the tag line said); and in the middle of a larger fifth
// file.
TEST(PipelinedCall, ACutAtEachPointLosesNothingAndTheNextCallStoresTheRest) {
    struct Case {
        const char* point;
        QStringList cut;
        qint64 middle;
        qsizetype sentBeforeCut;  // files through before the cut; -1: not fixed
    };
    const std::vector<Case> cases{
        {"announcement after the confirmation", CutBefore("UPLOAD/", 3), 1024, 2},
        {"size line", CutBefore("Size:", 3), 1024, 2},
        {"GO! after the header sent ahead", CutBefore("GO!", 3), 1024, 2},
        {"GO! after the first file's header", CutBefore("GO!", 1), 1024, 0},
        {"inside a larger file",
         {QStringLiteral("--cut-after"), QStringLiteral("200000")},
         400 * 1024,
         -1},
    };
    std::vector<std::unique_ptr<Call>> calls;
    for (const Case& c : cases) calls.push_back(std::make_unique<Call>(SmallFiles(c.middle)));
    RunSideBySide(calls, [&](size_t i) { return Delayed(cases[i].cut); });
    std::vector<bool> kept;
    for (size_t i = 0; i < cases.size(); ++i) {
        Call& call = *calls[i];
        call.expectNothingLost(cases[i].point);
        EXPECT_FALSE(call.complete()) << cases[i].point;
        // Every file the sender reported sent is stored.
        const qsizetype sent = call.sender().output().count(kSent);
        for (qsizetype f = 0; f < sent; ++f)
            EXPECT_EQ(ReadFile(call.receiver().receiveDir() + call.files()[size_t(f)].name),
                      call.files()[size_t(f)].data)
                << cases[i].point << "\n"
                << call.sender().output().toStdString();
        if (cases[i].sentBeforeCut >= 0) {
            EXPECT_EQ(sent, cases[i].sentBeforeCut) << cases[i].point;
        }
        kept.push_back(call.receiver().output().contains(kKept));
    }
    // The same call again, over the same line, with what the cut call left in place.
    for (auto& call : calls) ASSERT_TRUE(call->answerNextCall(true));
    for (auto& call : calls) ASSERT_TRUE(call->dial(Delayed()));
    for (auto& call : calls) call->finish();
    for (size_t i = 0; i < cases.size(); ++i) {
        Call& call = *calls[i];
        call.expectNextCallCompleted(cases[i].point);
        ExpectEachFileOnce(call, cases[i].point);
        if (kept[i]) {
            EXPECT_TRUE(call.receiver().output().contains(kResumed))
                << cases[i].point << "\n"
                << call.receiver().output().toStdString();
        }
    }
    // The cut inside the larger file left its start for the next call to continue.
    EXPECT_TRUE(kept.back()) << calls.back()->receiver().output().toStdString();
}

}  // namespace
}  // namespace wp::testing
