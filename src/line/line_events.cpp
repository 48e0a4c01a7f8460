#include "line/line_events.h"

#include "core/cp932.h"
#include "core/message.h"
#include "line/line_backend.h"
#include "line/line_primitives.h"
#include "line/line_ui.h"
#include "line/serial_comm.h"

namespace wp {

QString LineEventCaption(int code) {
    switch (code) {
        case LineCode::DataSent:
            return QStringLiteral("SND");
        case LineCode::CtsChanged:
            return QStringLiteral("CTS");
        case LineCode::DsrChanged:
            return QStringLiteral("DSR");
        case LineCode::CarrierChanged:
            return QStringLiteral("CD");
        case LineCode::Ring:
            return QStringLiteral("RNG");
        case LineCode::EndOfFile:
            return QStringLiteral("EOF");
        case LineCode::FileTransfer:
            return QStringLiteral("XFR");
        default:
            return {};
    }
}

QString LineEventErrorText(int code) {
    switch (code) {
        case LineCode::Break:
            return QStringLiteral("ﾌﾞﾚｰｸ信号を検出しました");
        case LineCode::CtsTimeout:
            return QStringLiteral("CTS 時間切れｴﾗｰを検出しました");
        case LineCode::DsrTimeout:
            return QStringLiteral("DSR 時間切れｴﾗｰを検出しました");
        case LineCode::Framing:
            return QStringLiteral("ﾌﾚｰﾐﾝｸﾞｴﾗｰが発生しました");
        case LineCode::Overrun:
            return QStringLiteral("ﾃﾞｰﾀ喪失ｴﾗｰが発生しました");
        case LineCode::CarrierTimeout:
            return QStringLiteral("ｷｬﾘｱ検出時間切れｴﾗｰを検出しました");
        case LineCode::ReceiveOverflow:
            return QStringLiteral("ﾊﾞｯﾌｧｵｰﾊﾞﾌﾛｰｴﾗｰが発生しました");
        case LineCode::Parity:
            return QStringLiteral("ﾊﾟﾘﾃｨｴﾗｰが発生しました");
        case LineCode::TransmitFull:
            return QStringLiteral("送信ﾊﾞｯﾌｧﾌﾙｴﾗｰが発生しました");
        default:
            return QStringLiteral("未知ｴﾗｰが発生しました");
    }
}

namespace {

// Line errors are shown one box at a time. While the box waits for the user, further line
// events are delivered (the box runs the event loop); an error among them opens no second box:
// a line that keeps failing would otherwise stack up boxes faster than they can be closed.
void ShowLineError(int code) {
    static bool boxOpen = false;
    if (boxOpen) return;
    boxOpen = true;
    const MsgAnswer answer =
        ShowMessage(LineEventErrorText(code), MsgIcon::None, MsgButtons::OkCancel);
    boxOpen = false;
    if (answer == MsgAnswer::Cancel) comLine().SetOpened(false);
}

}  // namespace

void HandleLineEvent(int code) {
    if (code == LineCode::DataReceived) {
        ReceiveInput();
        return;
    }
    if (code == LineCode::CallRefused) {
        // Among the call's messages, with the caller's fingerprint for the user to add.
        for (const QString& line : comLine().EventErrorText.split(QLatin1Char('\n')))
            localMsg += "@" + Sjis(line) + CRLF;
        ShowLocalLines();
        return;
    }
    if (code == LineCode::DialRefused) return;  // the dial's own message says why
    QString caption = LineEventCaption(code);
    if (!caption.isEmpty()) {
        Ui().setIndicator(caption, true);
        return;
    }
    ShowLineError(code);
}

void InstallLineEventHandler() {
    comLine().LineEvent = HandleLineEvent;
}

}  // namespace wp
