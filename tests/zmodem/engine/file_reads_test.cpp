// The program's read service for the sender (file_reads.cpp) on real files: the CRC of a long
// prefix is worked out on a thread and handed over in the order asked, a short one and data
// at the poll; cancel() stops the thread; a read of a changed file says so with the source's
// text. Its packer's workers and its polls read one at a time: a poll while a worker reads
// gives nothing, and the worker wakes the caller as it is done. (The engine's own tests run on
// ReadsWhenPolled and files in memory.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "harness.h"
#include "thread_events.h"
#include "zmodem/compress_ahead.h"
#include "zmodem/crc.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem::test {
namespace {

std::uint32_t CrcOf(const QByteArray& data) {
    return Crc32(reinterpret_cast<const std::uint8_t*>(data.constData()), size_t(data.size()));
}

class ZmodemFileReads : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.filePath("sent.bin");
        QFile f(path_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data_);
        f.close();
        QString error;
        source_ = OpenFileSource(path_, &error);
        ASSERT_TRUE(source_) << error.toStdString();
    }
    ReadRequest Crc(qint64 count) {
        return {ReadRequest::Kind::PrefixCrc, source_.get(), 0, count};
    }
    ReadRequest Data(qint64 offset, qint64 length) {
        return {ReadRequest::Kind::Data, source_.get(), offset, length};
    }

    const QByteArray data_ = RandomBytes(9 * 1024 * 1024 + 5, 81);
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<Source> source_;
};

TEST_F(ZmodemFileReads, CrcsInTheOrderAskedLongOnesOnAThread) {
    const struct {
        const char* what;
        qint64 count;
        QByteArray covered;
        bool onThread;
    } cases[] = {
        {"a short prefix, at the poll", 100000, data_.left(100000), false},
        {"a long prefix", 6 * 1024 * 1024, data_.left(6 * 1024 * 1024), true},
        {"the whole file (0)", 0, data_, true},
        {"beyond the end: the whole file", data_.size() + 1000, data_, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ready ready;
        std::shared_ptr<SourceReads> reads = FileReads(ready.notifier());
        reads->ask(Crc(c.count));
        reads->ask(Data(1000, 5000));  // waits behind the CRC
        if (c.onThread) {
            ASSERT_TRUE(ready.waitFor(1));
        }
        std::optional<ReadResult> crc = reads->poll();
        ASSERT_TRUE(crc);
        EXPECT_EQ(crc->request.kind, ReadRequest::Kind::PrefixCrc);
        EXPECT_TRUE(crc->ok);
        EXPECT_EQ(crc->crc, CrcOf(c.covered));
        std::optional<ReadResult> data = reads->poll();
        ASSERT_TRUE(data);
        EXPECT_TRUE(data->ok);
        EXPECT_TRUE(data->data == data_.mid(1000, 5000));
        EXPECT_FALSE(reads->poll());
        EXPECT_EQ(ready.count, c.onThread ? 1 : 0);
    }
}

TEST_F(ZmodemFileReads, CancelStopsTheThreadAndDropsWhatWasAsked) {
    Ready ready;
    std::shared_ptr<SourceReads> reads = FileReads(ready.notifier());
    reads->ask(Crc(0));
    reads->ask(Data(0, 100));
    reads->cancel();  // returns once the thread has stopped
    EXPECT_FALSE(reads->poll());
    // The service takes requests again, and the source is read from this thread alone.
    reads->ask(Data(0, 100));
    std::optional<ReadResult> data = reads->poll();
    ASSERT_TRUE(data && data->ok);
    EXPECT_TRUE(data->data == data_.left(100));
}

TEST_F(ZmodemFileReads, AChangedFileFailsItsReadsAndItsCheck) {
    std::shared_ptr<SourceReads> reads = FileReads();
    reads->ask({ReadRequest::Kind::Unchanged, source_.get()});
    std::optional<ReadResult> check = reads->poll();
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->ok);
    ASSERT_EQ(::truncate(QFile::encodeName(path_).constData(), 5000), 0);
    reads->ask(Data(0, 4000));
    reads->ask({ReadRequest::Kind::Unchanged, source_.get()});
    std::optional<ReadResult> data = reads->poll();
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->ok);
    EXPECT_TRUE(data->changed);
    EXPECT_EQ(data->errorText, QStringLiteral("the file changed while it was sent"));
    check = reads->poll();
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->ok);
}

// A worker of a plan the sender has just dropped is still inside a read: the sender's own
// requests wait (a poll gives nothing, without waiting) until the worker has given the file
// back, and then the caller is woken.
TEST(ZmodemFileReadsOneReader, APollWhileAWorkerReadsGivesNothingAndTheWorkerWakesTheCaller) {
    const QByteArray data = Text(3 * CompressAhead::kRegionBytes, 31);
    const struct {
        const char* what;
        ReadRequest::Kind kind;
        qint64 length;
    } cases[] = {
        {"data", ReadRequest::Kind::Data, 5000},
        {"the check", ReadRequest::Kind::Unchanged, 0},
        {"a short prefix's CRC", ReadRequest::Kind::PrefixCrc, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto gate = std::make_shared<Gate>();
        auto source = std::make_shared<GatedSource>(data, 0, gate);
        Ready ready;
        std::shared_ptr<SourceReads> reads = FileReads(ready.notifier());
        std::unique_ptr<CompressAhead> ahead = reads->packAhead();
        ahead->start(source, 0, data.size(), 8192);
        ASSERT_TRUE(gate->waitUntil([](Gate& g) { return g.waiting == 1; }));
        ahead->cancel();
        reads->ask({c.kind, source.get(), 0, c.length});
        EXPECT_FALSE(reads->poll());
        EXPECT_EQ(ready.seen(), 0);
        gate->release();
        ASSERT_TRUE(ready.waitFor(1));
        std::optional<ReadResult> result = reads->poll();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok);
        EXPECT_EQ(result->request.kind, c.kind);
        if (c.kind == ReadRequest::Kind::Data) {
            EXPECT_TRUE(result->data == data.left(c.length));
        }
        if (c.kind == ReadRequest::Kind::PrefixCrc) {
            EXPECT_EQ(result->crc, CrcOf(data.left(c.length)));
        }
    }
}

// A file that counts its reads in a plain member: two threads that read it without a turn
// between them show as a race under ThreadSanitizer.
class CountingSource : public MemorySource {
  public:
    using MemorySource::MemorySource;
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        ++reads_;
        return MemorySource::read(offset, maxBytes, out);
    }

  private:
    int reads_ = 0;
};

// The packer's workers read regions while the caller's requests are read at its polls (and a
// long CRC on its thread): everything comes back right, and no two threads ever read the
// file at once.
TEST(ZmodemFileReadsOneReader, ThePackerAndThePollsReadTheFileOneAtATime) {
    const QByteArray data = Text(6 * CompressAhead::kRegionBytes, 32);
    auto source = std::make_shared<CountingSource>(data);
    Ready ready;
    std::shared_ptr<SourceReads> reads = FileReads(ready.notifier());
    std::unique_ptr<CompressAhead> ahead = reads->packAhead();
    ahead->start(source, 0, data.size(), 8192);
    reads->ask({ReadRequest::Kind::PrefixCrc, source.get(), 0, 5 * CompressAhead::kRegionBytes});
    for (qint64 at = 0; at < 512 * 1024; at += 64 * 1024)
        reads->ask({ReadRequest::Kind::Data, source.get(), at, 64 * 1024});
    QByteArray got;
    bool crcSeen = false;
    while (got.size() < 512 * 1024) {
        const int before = ready.seen();
        std::optional<ReadResult> result = reads->poll();
        if (!result) {
            ASSERT_TRUE(ready.waitFor(before + 1));
            continue;
        }
        ASSERT_TRUE(result->ok);
        if (result->request.kind == ReadRequest::Kind::PrefixCrc) {
            EXPECT_EQ(result->crc, CrcOf(data.left(5 * CompressAhead::kRegionBytes)));
            crcSeen = true;
        } else {
            got += result->data;
        }
    }
    EXPECT_TRUE(crcSeen);
    EXPECT_TRUE(got == data.left(512 * 1024));
    SubpacketDecompressor receiver;
    QByteArray packed, piece;
    for (qint64 pos = 0; pos < data.size(); pos += 8192) {
        const CompressAhead::Taken taken = TakeWhenPacked(*ahead, ready, pos, 8192);
        ASSERT_EQ(taken.outcome, CompressAhead::Outcome::Packed) << "at " << pos;
        ASSERT_TRUE(receiver.unpack(taken.payload, piece));
        packed += piece;
    }
    EXPECT_TRUE(packed == data);
}

}  // namespace
}  // namespace wp::zmodem::test
