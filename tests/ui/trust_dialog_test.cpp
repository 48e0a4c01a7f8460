// The caller's question about a receiver's key it does not know, and the fingerprint in the
// about box.
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "line/netmodem/phone_book.h"
#include "line/receiver_key.h"
#include "ui/help.h"
#include "ui/trust_dialog.h"
#include "window_fixture.h"

namespace wp::ui::test {
namespace {

// Both have the printed form of a SHA-256 digest: the 7 characters "SHA256:" and 43 characters of
// unpadded base64, 50 in all.
const QString kPresented = QStringLiteral("SHA256:kEm8ixUQBJjZJfB6Nkb4Vz9gfdM8nS+s/1znJ88Ghus");
const QString kPinned = QStringLiteral("SHA256:u0mN0o3l4dZc0zG6r3cJ0f5vG0mJkq8Zr2qzv3a7Yc4");

// An empty `pinned` stands for a book entry that has no fingerprint yet, a filled one for a key
// that has changed; the two texts are the same either way.
DialRefusal Refusal(const QString& pinned) {
    return {QStringLiteral("受信側の鍵を確かめられないため、何も送らずに呼び出しをやめました"),
            QStringLiteral("NETBOOK.DAT の 1001 の行に受信側の指紋がありません"), kPresented,
            pinned, "1001"};
}

// Acts on the dialog once it is up.
void InNextDialog(std::function<void(TrustDialog*)> act) {
    // Has to be called before the dialog opens: the opening call blocks until the dialog closes,
    // and the zero timer fires inside the dialog's own event loop, when it is the active modal
    // widget.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<TrustDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

class TrustDialogTest : public UiTest {
  protected:
    // The handler is shared state that outlives the test object, so a lambda left installed would
    // answer for the next test.
    void TearDown() override { SetReceiverKeyTrust(nullptr); }
    QString book() const { return path(QStringLiteral("NETBOOK.DAT")); }
    void writeBook(const QByteArray& text) {
        QFile file(book());
        // Truncating lets a second call in one test wipe a fingerprint that the code under test
        // has added.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
};

TEST_F(TrustDialogTest, ShowsThePresentedFingerprintToCopyAndTheOldOneWhenItChanged) {
    const ReceiverKeyQuestion fresh{ReceiverKeyMessage(Refusal({})), "1001", kPresented, {}};
    TrustDialog first(fresh);
    EXPECT_EQ(first.presentedField()->text(), kPresented);
    EXPECT_TRUE(first.presentedField()->isReadOnly());
    // With nothing pinned the field for the old fingerprint does not exist at all, rather than
    // standing there empty.
    EXPECT_EQ(first.findChild<QLineEdit*>(QStringLiteral("pinned")), nullptr);
    EXPECT_TRUE(first.cancelButton()->isDefault());
    EXPECT_FALSE(first.trustButton()->isDefault());

    const ReceiverKeyQuestion changed{ReceiverKeyMessage(Refusal(kPinned)), "1001", kPresented,
                                      kPinned};
    TrustDialog second(changed);
    auto* pinned = second.findChild<QLineEdit*>(QStringLiteral("pinned"));
    ASSERT_NE(pinned, nullptr);
    EXPECT_EQ(pinned->text(), kPinned);
}

// Only the trust button trusts; Enter, Esc and closing take the safe answer.
TEST_F(TrustDialogTest, OnlyTheTrustButtonTrusts) {
    const ReceiverKeyQuestion question{QString(), "1001", kPresented, {}};
    const struct {
        const char* what;
        std::function<void(TrustDialog*)> act;
        bool trusted;
    } cases[] = {
        {"trust", [](TrustDialog* d) { QTest::mouseClick(d->trustButton(), Qt::LeftButton); },
         true},
        {"cancel", [](TrustDialog* d) { QTest::mouseClick(d->cancelButton(), Qt::LeftButton); },
         false},
        {"enter", [](TrustDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, false},
        {"escape", [](TrustDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
        {"close", [](TrustDialog* d) { d->close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Queued first, because the call in the next line returns only after the dialog has been
        // answered.
        InNextDialog(c.act);
        EXPECT_EQ(AskToTrustReceiver(question, nullptr), c.trusted);
    }
}

TEST_F(TrustDialogTest, ATrustedKeyIsWrittenIntoNetbookAndAnUntrustedOneIsNot) {
    writeBook("# office\n1001  127.0.0.1:6401\n");
    // The handler checks the question on its way through; its false must leave the entry without a
    // fingerprint.
    SetReceiverKeyTrust([](const ReceiverKeyQuestion& q) {
        EXPECT_EQ(q.presentedFingerprint, kPresented);
        EXPECT_EQ(q.number, QByteArray("1001"));
        return false;
    });
    EXPECT_FALSE(OfferToTrustReceiver(Refusal({}), book()));
    EXPECT_FALSE(LookUpEntryInFile(book(), "1001").entry->fingerprint.size());

    SetReceiverKeyTrust([](const ReceiverKeyQuestion&) { return true; });
    EXPECT_TRUE(OfferToTrustReceiver(Refusal({}), book()));
    EXPECT_EQ(LookUpEntryInFile(book(), "1001").entry->fingerprint, kPresented);
    EXPECT_TRUE(messages.messages.empty());

    // Without a window: the whole story as a message, and no trust.
    SetReceiverKeyTrust(nullptr);
    // Written afresh without the fingerprint stored above, otherwise the last check of this test
    // could not tell whether the refusal wrote one.
    writeBook("1001  127.0.0.1:6401\n");
    EXPECT_FALSE(OfferToTrustReceiver(Refusal({}), book()));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_TRUE(messages.messages[0].text.contains(QStringLiteral("受信側の指紋: ") + kPresented));
    EXPECT_TRUE(LookUpEntryInFile(book(), "1001").entry->fingerprint.isEmpty());
}

TEST_F(TrustDialogTest, TheAboutBoxShowsThisCopysFingerprint) {
    const QString text = AboutText();
    const qsizetype at = text.indexOf(QStringLiteral("SHA256:"));
    ASSERT_GE(at, 0) << text.toStdString();
    // 50 is the whole fingerprint: 7 characters of prefix and 43 of base64.
    const QString fingerprint = text.mid(at, 50);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("WIREPOST.KEY"))).constData(), &st), 0);
    // The mask drops the file type bits; what remains must give read and write to the owner and
    // nothing to group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(AboutText().mid(at, 50), fingerprint);  // the same key the next time
}

}  // namespace
}  // namespace wp::ui::test
