// The communication settings dialog: loading the values, the receive directory checks, and
// that nothing is stored before OK succeeds.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "core/cp932.h"
#include "core/text.h"
#include "ui/comm_set.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

// Types text key by key, as a user (or an input method committing one character) would.
void Type(QWidget* box, const QString& text) {
    // Goes through the text one UTF-16 unit at a time, so the box has to judge each character
    // against what it already holds. Setting the whole text at once would not exercise that. The
    // key code is Key_unknown because the character travels in the event's text.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(box, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(box, &release);
    }
}

// Each test starts with a real directory "recv", a plain file "afile" to fail the directory check,
// and recvDir pointing at the former. A test that calls OkClick without touching the directory box
// relies on that directory existing.
class CommSetTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        makeDir("recv");
        makeFile("afile", 1);
        // Stored as code page 932 bytes with the final slash, the same form OK writes back.
        recvDir = Sjis(path("recv/"));
    }
};

// Port and dial type are button indexes, so port 3 selects optPort_3, while a speed is looked up
// by its value: 9600 is optSpeed_3 and 28800 is optSpeed_5. Values without a button, such as port
// 7, speed 19200 or dial type -1, fall back to button 0 of their own group.
TEST_F(CommSetTest, LoadSelectsStoredButtonsAndOutOfRangeTakesFirst) {
    struct Case {
        int port, speedValue, dial;
        const char* portButton;
        const char* speedButton;
        const char* dialButton;
    };
    const Case cases[] = {
        {1, 9600, 0, "optPort_1", "optSpeed_3", "optPhone_0"},
        {3, 28800, 1, "optPort_3", "optSpeed_5", "optPhone_1"},
        {7, 19200, 5, "optPort_0", "optSpeed_0", "optPhone_0"},
        {-1, 0, -1, "optPort_0", "optSpeed_0", "optPhone_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speedValue);
        // The settings must be in place before the dialog is constructed: it is neither shown nor
        // told to load, so the constructor is what reads them.
        portIndex = static_cast<Integer>(c.port);
        speed = static_cast<Integer>(c.speedValue);
        dialType = static_cast<Integer>(c.dial);
        CommSet dialog;
        EXPECT_TRUE(child<QRadioButton>(&dialog, c.portButton)->isChecked());
        EXPECT_TRUE(child<QRadioButton>(&dialog, c.speedButton)->isChecked());
        EXPECT_TRUE(child<QRadioButton>(&dialog, c.dialButton)->isChecked());
    }
}

// No button stands for 19200, so the dialog opens on optSpeed_0. OK then stores that button's
// 1200, although the user changed nothing.
TEST_F(CommSetTest, UnshownSpeedIsStoredAsFirstButtonOnOk) {
    speed = 19200;
    CommSet dialog;
    dialog.OkClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(speed, 1200);
}

TEST_F(CommSetTest, OkStoresTrimmedValues) {
    CommSet dialog;
    child<QRadioButton>(&dialog, "optPort_2")->setChecked(true);
    child<QRadioButton>(&dialog, "optSpeed_4")->setChecked(true);
    child<QRadioButton>(&dialog, "optPhone_0")->setChecked(true);
    child<QLineEdit>(&dialog, "txtATinit")->setText(QStringLiteral("  AT&F  "));
    child<QLineEdit>(&dialog, "txtExLine")->setText(QStringLiteral(" 0, "));
    // Typed with a leading blank and without the final slash; neither survives into recvDir.
    child<QLineEdit>(&dialog, "txtDownDir")->setText(QStringLiteral(" ") + path("recv"));
    dialog.OkClick();
    EXPECT_EQ(portIndex, 2);
    EXPECT_EQ(speed, 14400);
    EXPECT_EQ(dialType, 0);
    EXPECT_EQ(initString, QByteArray("AT&F"));
    EXPECT_EQ(outsidePrefix, QByteArray("0,"));
    EXPECT_EQ(recvDir, Sjis(path("recv/")));  // the final slash added
}

// The message names the path with the slash already added, while the box keeps exactly what was
// typed, so the user can correct it.
TEST_F(CommSetTest, DirectoryChecksKeepDialogOpenAndStoreNothing) {
    struct Case {
        QString typed;
        QString message;
    };
    const Case cases[] = {
        {path("missing"),
         QStringLiteral("ディレクトリ ") + path("missing/") + QStringLiteral(" が存在しません。")},
        {path("afile"), path("afile/") + QStringLiteral(" はディレクトリではありません。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        messages.messages.clear();
        const QByteArray before = recvDir;
        // The stored speed differs from the button picked below (optSpeed_0, which is 1200). If OK
        // stored anything before checking the directory, speed would read 1200 at the end.
        speed = 9600;
        CommSet dialog;
        dialog.show();
        child<QRadioButton>(&dialog, "optSpeed_0")->setChecked(true);
        auto* box = child<QLineEdit>(&dialog, "txtDownDir");
        box->setText(c.typed);
        dialog.OkClick();
        EXPECT_EQ(messages.texts(), QStringList{c.message});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(box->text(), c.typed);
        EXPECT_EQ(recvDir, before);
        EXPECT_EQ(speed, 9600);
    }
}

// "/" already ends in a slash, so adding one must not turn it into "//".
TEST_F(CommSetTest, RootDirectoryIsAccepted) {
    CommSet dialog;
    child<QLineEdit>(&dialog, "txtDownDir")->setText(QStringLiteral("/"));
    dialog.OkClick();
    EXPECT_TRUE(messages.messages.empty());
    EXPECT_EQ(recvDir, QByteArray("/"));
}

// A plain QDialog rejects itself on Escape; this one has to swallow the key.
TEST_F(CommSetTest, EscDoesNotCloseTheDialog) {
    CommSet dialog;
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(CommSetTest, CancelStoresNothing) {
    const Integer portBefore = portIndex;
    CommSet dialog;
    child<QRadioButton>(&dialog, "optPort_3")->setChecked(true);
    // Clicks the real button, so its connection to the cancel action is covered as well.
    child<QPushButton>(&dialog, "cmdCan")->click();
    EXPECT_EQ(portIndex, portBefore);
}

// The limit counts code page 932 bytes, not characters: 8 for txtExLine and 40 for txtATinit. Five
// full-width digits would take 10 bytes, so the fifth is refused. A character without a code page
// 932 form is dropped alone, and the typing after it still arrives.
TEST_F(CommSetTest, TypingStopsAtTheByteLimit) {
    struct Case {
        const char* box;
        QString typed;
        QString kept;
    };
    const Case cases[] = {
        {"txtExLine", QStringLiteral("1234567890"), QStringLiteral("12345678")},
        {"txtExLine", QStringLiteral("１２３４５"), QStringLiteral("１２３４")},  // two bytes each
        {"txtATinit", QString(45, QLatin1Char('A')), QString(40, QLatin1Char('A'))},
        // The receive directory takes a whole line of WIREPOST.INI: the installed program's
        // default alone is longer than 40 bytes.
        {"txtDownDir", QStringLiteral("/home/a-long-user-name/.local/share/wirepost/DOWNLOAD/"),
         QStringLiteral("/home/a-long-user-name/.local/share/wirepost/DOWNLOAD/")},
        {"txtExLine", QStringLiteral("12€34"), QStringLiteral("1234")},  // no code page 932 form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        CommSet dialog;
        dialog.show();
        auto* box = child<QLineEdit>(&dialog, c.box);
        // The box opens with the stored setting, which would otherwise use up part of the limit.
        box->clear();
        box->setFocus();
        Type(box, c.typed);
        EXPECT_EQ(box->text(), c.kept);
    }
    // Its limit, in bytes: あ is two.
    CommSet dialog;
    dialog.show();
    auto* box = child<QLineEdit>(&dialog, "txtDownDir");
    // With an even kMaxTextLineBytes of N, this is 1 + 2 * (N / 2 - 2) = N - 3 bytes. The first
    // typed あ brings it to N - 1; the next would need N + 1 and is refused, which gives the size
    // expected below.
    box->setText(QStringLiteral("/") + QString(kMaxTextLineBytes / 2 - 2, QChar(0x3042)));
    box->setFocus();
    // Moves to the end without selecting, so the typed characters are appended and replace
    // nothing.
    box->end(false);
    Type(box, QString(3, QChar(0x3042)));
    EXPECT_EQ(Sjis(box->text()).size(), kMaxTextLineBytes - 1);
}

// QLineEdit leaves its cursor at the end after setText, which scrolls a long path to its tail. The
// 200 extra characters make the path long; that no such directory exists does not matter, as
// loading does not check it.
TEST_F(CommSetTest, ReceiveDirectoryShowsTheStartOfItsPath) {
    recvDir = Sjis(path("recv/")) + QByteArray(200, 'x');
    CommSet dialog;
    dialog.show();
    auto* box = child<QLineEdit>(&dialog, "txtDownDir");
    EXPECT_EQ(box->cursorPosition(), 0);
    EXPECT_EQ(box->text(), FromCp932(recvDir));
}

// The six speeds stand in one row without a caption touching the next button.
TEST_F(CommSetTest, SpeedButtonsKeepClearOfEachOther) {
    CommSet dialog;
    dialog.show();
    QRadioButton* previous = nullptr;
    for (int i = 0; i < 6; ++i) {
        auto* button = child<QRadioButton>(&dialog, ("optSpeed_" + std::to_string(i)).c_str());
        // A button narrower than its size hint would cut its own caption.
        EXPECT_GE(button->width(), button->sizeHint().width()) << i;
        if (previous) {
            // Measured from the width the previous caption needs, not from the width its button
            // was given, and at least 4 pixels.
            EXPECT_GE(button->x() - (previous->x() + previous->sizeHint().width()), 4) << i;
        }
        EXPECT_LE(button->geometry().right(), button->parentWidget()->contentsRect().right());
        previous = button;
    }
}

// The chooser reports two things: its return value is the chosen directory, empty on cancel, and
// *shown is the directory it last displayed. Only a non-empty choice reaches the box, but the
// shown one goes to fileDir in both cases.
TEST_F(CommSetTest, BrowseTakesChosenDirectoryAndAlwaysTheShownOne) {
    struct Case {
        QString chosen;
        QString expectedBox;
    };
    const QString original = path("recv/");
    const Case cases[] = {
        {QStringLiteral("/chosen/"), QStringLiteral("/chosen/")},
        {QString(), original},  // cancelled: the box keeps its text
    };
    for (const Case& c : cases) {
        // Static, because the lambda below captures nothing and so could not use an ordinary local
        // variable.
        static QString chosen;
        chosen = c.chosen;
        CommSet::setDirChooser([](QWidget*, const QString&, QString* shown) {
            *shown = QStringLiteral("/shown/");
            return chosen;
        });
        fileDir.clear();
        CommSet dialog;
        dialog.BrowseClick();
        EXPECT_EQ(child<QLineEdit>(&dialog, "txtDownDir")->text(), c.expectedBox);
        EXPECT_EQ(fileDir, QByteArray("/shown/"));
    }
    // The chooser belongs to the class, not to one dialog, so it would stay in force for later
    // tests.
    CommSet::setDirChooser(nullptr);
}

}  // namespace
}  // namespace wp::ui::test
