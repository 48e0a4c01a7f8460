// wirepost-zmodem receive as a program, fed by our own sender over a pair of pipes the names a
// hostile sender offers: each name that cannot be used skips its file when its header arrives,
// the session goes on, the names stored keep their bytes as they came, and nothing of a peer's
// bytes reaches the terminal raw.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <set>

#include "fd_loop.h"
#include "zmodem/sender.h"

extern char** environ;

namespace {

using namespace wp::zmodem;

const QByteArray kTool = WIREPOST_BINARY_DIR "/wirepost-zmodem";

class NamedSource : public Source {
  public:
    NamedSource(QByteArray name, QByteArray data)
        : name_(std::move(name)), data_(std::move(data)) {}
    QByteArray name() const override { return name_; }
    qint64 size() const override { return data_.size(); }
    bool read(qint64 offset, qint64 maxBytes, QByteArray& out) override {
        out = data_.mid(offset, maxBytes);
        return true;
    }

  private:
    QByteArray name_, data_;
};

std::set<QByteArray> NamesIn(const QString& dir) {
    std::set<QByteArray> names;
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    while (dirent* e = d ? ::readdir(d) : nullptr)
        if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.'))
            names.insert(QByteArray(e->d_name));
    if (d) ::closedir(d);
    return names;
}

TEST(ZmodemToolNames, AnUnusableNameSkipsItsFileAndNothingRawReachesTheTerminal) {
    QTemporaryDir dir;
    const QString to = dir.filePath("to");
    ASSERT_EQ(::mkdir(QFile::encodeName(to).constData(), 0755), 0);
    // Every name for "taken.txt" is in use: its 1001st file has nowhere to go.
    for (int n = 0; n < 1000; ++n) {
        QFile f(to +
                (n == 0 ? QStringLiteral("/taken.txt") : QStringLiteral("/taken(%1).txt").arg(n)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const struct {
        QByteArray name;
        bool stored;
    } offered[] = {
        {"esc\x1b]0;owned\x07\x1b[31mred.txt", false},
        {"two\nreceived 9 file(s)", false},
        {QByteArray(256, 'a'), false},
        {"\x95\x5C.txt", true},  // 表 in Shift_JIS
        {"\x83\x5C.txt", true},  // ソ in Shift_JIS
        {"taken.txt", false},
        {"after.txt", true},
    };
    auto next = std::make_shared<std::size_t>(0);
    SourceQueue files = [&offered, next]() -> std::unique_ptr<Source> {
        if (*next >= std::size(offered)) return nullptr;
        const auto& f = offered[(*next)++];
        return std::make_unique<NamedSource>(f.name, "data of " + f.name);
    };

    int toTool[2], fromTool[2];
    ASSERT_EQ(::pipe2(toTool, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromTool, O_CLOEXEC), 0);
    const QByteArray log = QFile::encodeName(dir.filePath("stderr.log"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toTool[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromTool[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const QByteArray toDir = QFile::encodeName(to);
    char* argv[] = {const_cast<char*>(kTool.constData()), const_cast<char*>("receive"),
                    const_cast<char*>(toDir.constData()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, kTool.constData(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toTool[0]);
    ::close(fromTool[1]);

    Sender sender(files, SenderOptions{false, false, true});
    const int sent = RunEngine(sender, LineFds{fromTool[0], toTool[1]}, true);
    ::close(toTool[1]);
    ::close(fromTool[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(sent, 0) << sender.errorText().toStdString();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(sender.filesSent(), 3);

    const std::set<QByteArray> names = NamesIn(to);
    for (const auto& f : offered) {
        if (f.name == "taken.txt") continue;
        EXPECT_EQ(names.count(f.name), f.stored ? 1u : 0u) << f.name.toHex().toStdString();
    }
    EXPECT_EQ(names.size(), 1000u + 3u);  // nothing else, no partial left

    QFile err(QFile::decodeName(log));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    const QByteArray said = err.readAll();
    for (const char c : said)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_FALSE(said.contains("\nreceived 9")) << said.toStdString();
    EXPECT_EQ(said.count("skipped "), 4 + 1) << said.toStdString();  // four files, one sum
    EXPECT_TRUE(said.contains("received 3 file(s)")) << said.toStdString();

    // Names that are not UTF-8 cannot be removed through QString: by their bytes.
    for (const QByteArray& name : names)
        ::unlink(QFile::encodeName(to + u'/').append(name).constData());
}

}  // namespace
