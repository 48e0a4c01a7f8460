#include <gtest/gtest.h>

#include <QStringList>

#include "core/message.h"
#include "line/line_events.h"
#include "line/line_ui.h"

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

}  // namespace
}  // namespace wp
