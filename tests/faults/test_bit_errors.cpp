// Bit errors on the line during a 2 MB transfer. The relay damages the conversation lines as
// well as the file data, so a call may end interrupted; what must never happen is a copy that
// says "complete" while the stored bytes differ, or a damaged file under the announced name.
#include <cctype>
#include <cstdio>

#include "fault_kit.h"

namespace wp::testing {
namespace {

constexpr int kFileBytes = 2 * 1024 * 1024;
constexpr int kCallsPerRate = 6;

class BitErrors : public ::testing::TestWithParam<const char*> {};

TEST_P(BitErrors, EveryCallEndsIdenticalOrInterruptedWithoutTheFile) {
    const QString rate = QString::fromLatin1(GetParam());
    // All calls of one rate run at once, each with its own copies, relay and seed. The modem's
    // answer line is spared; everything after it is fair game.
    std::vector<std::unique_ptr<Call>> calls;
    for (int i = 0; i < kCallsPerRate; ++i)
        calls.push_back(std::make_unique<Call>(std::vector<SentFile>{
            {QStringLiteral("NOISY.BIN"), RandomBytes(kFileBytes, 100 + i)}}));
    RunSideBySide(
        calls,
        [&](size_t i) {
            return QStringList{QStringLiteral("--flip"),  rate,
                               QStringLiteral("--spare"), QStringLiteral("16"),
                               QStringLiteral("--seed"),  QString::number(7 + i)};
        },
        240000);
    int completed = 0;
    for (int i = 0; i < kCallsPerRate; ++i) {
        calls[i]->expectNothingLost("flip " + rate.toStdString() + " seed " +
                                    std::to_string(7 + i));
        if (calls[i]->complete()) ++completed;
    }
    RecordProperty("completed", completed);
    RecordProperty("calls", kCallsPerRate);
    std::printf(
        "bit errors %s: %d of %d calls of 2 MB completed byte-identical, the rest interrupted "
        "cleanly\n",
        GetParam(), completed, kCallsPerRate);
    // At the lowest rate a damaged line is rare: most calls must get through.
    if (rate == QStringLiteral("1e-6")) {
        EXPECT_GE(completed, kCallsPerRate - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, BitErrors, ::testing::Values("1e-6", "1e-5", "1e-4"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace wp::testing
