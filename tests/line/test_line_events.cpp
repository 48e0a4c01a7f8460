#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <functional>

#include "core/message.h"
#include "line/line_backend.h"
#include "line/line_events.h"
#include "line/line_ui.h"
#include "line/serial_comm.h"
#include "memory_line.h"

namespace wp {
namespace {

class IndicatorUi : public LineUi {
public:
    void setIndicator(const QString& caption, bool) override { captions << caption; }
    QStringList captions;
};

TEST(LineEvents, StatusCodesShowInTheLabelAndErrorsAsk) {
    struct Case {
        int code;
        const char* caption;
        const char* error;
    } cases[] = {
        {1, "SND", nullptr}, {3, "CTS", nullptr}, {5, "CD", nullptr}, {6, "RNG", nullptr},
        {100, "XFR", nullptr},
        {1001, nullptr, "ﾌﾞﾚｰｸ信号を検出しました"},
        {1008, nullptr, "ﾊﾞｯﾌｧｵｰﾊﾞﾌﾛｰｴﾗｰが発生しました"},
        {1005, nullptr, "未知ｴﾗｰが発生しました"},
    };
    for (const Case& c : cases) {
        IndicatorUi ui;
        SetLineUi(&ui);
        RecordingMessageSink messages;
        HandleLineEvent(c.code);
        SetLineUi(nullptr);
        if (c.caption) {
            EXPECT_EQ(ui.captions, QStringList {QString::fromLatin1(c.caption)}) << c.code;
            EXPECT_TRUE(messages.messages.empty());
        } else {
            ASSERT_EQ(messages.messages.size(), 1u) << c.code;
            EXPECT_EQ(messages.messages[0].text, QString::fromUtf8(c.error));
            EXPECT_EQ(messages.messages[0].buttons, MsgButtons::OkCancel);
        }
    }
}

// A message box that, while it waits for the user, lets the event loop run something (as a
// modal box does) and then gives the queued answer.
class ModalBoxes : public MessageSink {
  public:
    ModalBoxes() : previous_(CurrentMessageSink()) { SetMessageSink(this); }
    ~ModalBoxes() override { SetMessageSink(previous_); }
    MsgAnswer show(const MessageRequest& request) override {
        texts << request.text;
        ++open_;
        maxOpen = std::max(maxOpen, open_);
        if (whileOpen) std::exchange(whileOpen, nullptr)();
        --open_;
        if (answers.empty()) return MsgAnswer::Ok;
        const MsgAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    QStringList texts;
    std::deque<MsgAnswer> answers;
    std::function<void()> whileOpen;  // runs inside the first box that opens
    int maxOpen = 0;

  private:
    MessageSink* previous_;
    int open_ = 0;
};

class LineErrorBoxes : public ::testing::Test {
  protected:
    void SetUp() override {
        line_ = wp::testing::OpenMemoryLine();
        ASSERT_TRUE(line_);
    }
    void TearDown() override {
        wp::testing::CloseMemoryLine();
    }
    // The line reports an error; it reaches the handler from the event loop.
    void report(int code) { line_->event(code); }
    static void runEventLoop() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    wp::testing::MemoryLine* line_ = nullptr;
};

TEST_F(LineErrorBoxes, ASecondErrorWhileTheBoxIsOpenOpensNoSecondBox) {
    struct Case {
        const char* name;
        MsgAnswer answer;  // to the first box
        bool openAfter;
    } cases[] = {{"OK changes nothing", MsgAnswer::Ok, true},
                 {"Cancel closes the port", MsgAnswer::Cancel, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(comLine().SetOpened(true));
        ModalBoxes boxes;
        boxes.answers = {c.answer};
        boxes.whileOpen = [&] {
            report(LineCode::Parity);  // from the line, through the event loop
            runEventLoop();
            HandleLineEvent(LineCode::Overrun);  // and directly
        };
        report(LineCode::Framing);
        runEventLoop();
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("ﾌﾚｰﾐﾝｸﾞｴﾗｰが発生しました")});
        EXPECT_EQ(boxes.maxOpen, 1);
        EXPECT_EQ(comLine().Opened(), c.openAfter);

        // Once it is closed, the next error has a box of its own.
        HandleLineEvent(LineCode::Break);
        EXPECT_EQ(boxes.texts.size(), 2);
        EXPECT_EQ(boxes.texts.back(), QStringLiteral("ﾌﾞﾚｰｸ信号を検出しました"));
    }
}

}  // namespace
}  // namespace wp
