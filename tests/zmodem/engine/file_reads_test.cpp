// The program's read service for the sender (file_reads.cpp) on real files: the CRC of a long
// prefix is worked out on a thread and handed over in the order asked, a short one and data
// at the poll; cancel() stops the thread; a read of a changed file says so with the source's
// text. (The engine's own tests run on ReadsWhenPolled and files in memory.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>

#include "harness.h"
#include "zmodem/crc.h"
#include "zmodem/source_reads.h"

namespace wp::zmodem::test {
namespace {

std::uint32_t CrcOf(const QByteArray& data) {
    return Crc32(reinterpret_cast<const std::uint8_t*>(data.constData()), size_t(data.size()));
}

// Signalled by the service's thread when a result waits; the test waits for that event.
struct Ready {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::function<void()> notifier() {
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            changed.notify_all();
        };
    }
    bool waitFor(int n) {  // the bound only ends a hang
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count >= n; });
    }
};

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

}  // namespace
}  // namespace wp::zmodem::test
