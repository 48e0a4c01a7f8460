// The main window's send list with large files and with names that differ only in case: no
// entry shows a wrong size, the total label holds millions of kilobytes, and two files are two
// entries.
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>

#include "ui/form_style.h"
#include "ui/main_window.h"
#include "main_window_fixture.h"

namespace wp::ui::test {
namespace {

class MainWindowListTest : public MainWindowFixture {};

TEST_F(MainWindowListTest, LargeSizesWidenTheColumnAndAreNeverCut) {
    const QString small = makeFile("small.txt", 1025);
    const QString big = makeFile("big.bin", qint64(12345) * 1024);
    window->AddSendFile(small);
    window->AddSendFile(big);
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("     2KB ") + small.toUpper(),
                                   QStringLiteral("12,345KB ") + big.toUpper()}));
    EXPECT_EQ(total->text(), QStringLiteral("（2ﾌｧｲﾙ　12,347KB）"));
    window->RemoveSendFile(1);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("    2KB ") + small.toUpper()});
}

TEST_F(MainWindowListTest, TotalLabelHoldsMillionsOfKilobytes) {
    window->show();
    window->resize(1, 1);  // the smallest the window goes
    const QString huge = makeFile("huge.bin", qint64(1000000) * 1024);
    window->AddSendFile(huge);
    EXPECT_EQ(total->text(), QStringLiteral("（1ﾌｧｲﾙ　1,000,000KB）"));
    const QFontMetrics metrics(total->font());
    // Room for the whole text, with a three-digit count and a total of tens of millions.
    for (const QString& text : {total->text(), QStringLiteral("（999ﾌｧｲﾙ　99,999,999KB）")}) {
        EXPECT_LE(metrics.horizontalAdvance(text), total->contentsRect().width())
            << text.toStdString();
    }
    // Beside the heading, not over it.
    const auto* heading = child<QLabel>(window.get(), "Label2");
    EXPECT_GE(total->x(),
              heading->x() + QFontMetrics(heading->font()).horizontalAdvance(heading->text()));
}

TEST_F(MainWindowListTest, NamesThatDifferOnlyInCaseAreTwoEntries) {
    const QString lower = makeFile("case.txt", 100);
    const QString upper = makeFile("CASE.TXT", 100);
    window->AddSendFile(lower);
    window->AddSendFile(upper);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(rows()[0], rows()[1]);  // both shown upper-cased
    EXPECT_EQ(window->sendList().entries()[0].path, lower);
    EXPECT_EQ(window->sendList().entries()[1].path, upper);
    EXPECT_EQ(total->text(), QStringLiteral("（2ﾌｧｲﾙ　2KB）"));
    EXPECT_TRUE(messages.messages.empty());
    window->AddSendFile(upper);  // the same file again is still dropped
    EXPECT_EQ(list->count(), 2);
}

}  // namespace
}  // namespace wp::ui::test
