/*
 * Routes each message through one current sink, a pointer that is not owned and never null.
 * ShowMessage packs its arguments into a request and returns whatever the sink answers; a recorder
 * swaps itself in when constructed and puts the earlier sink back when destroyed.
 */
#include "core/message.h"

#include <QStringList>
#include <cstdio>

#include "core/globals.h"

namespace wp {

namespace {
StderrMessageSink defaultSink;
MessageSink* currentSink = &defaultSink;
}  // namespace

MsgAnswer ShowMessage(const QString& text, MsgIcon icon, MsgButtons buttons, const QString& title,
                      MsgAnswer defaultAnswer) {
    MessageRequest request;
    request.text = text;
    // Tests for null, not empty: a caller that passes "" gets an empty title.
    request.title = title.isNull() ? QString::fromLatin1(appTitle) : title;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultAnswer = defaultAnswer;
    return currentSink->show(request);
}

void SetMessageSink(MessageSink* sink) {
    currentSink = sink ? sink : &defaultSink;
}
MessageSink* CurrentMessageSink() {
    return currentSink;
}

QString ForTerminal(QString text) {
    // Pairs go first; otherwise "\r\n" would become two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\t') continue;
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) c = QChar(0xFFFD);
    }
    return text;
}

MsgAnswer StderrMessageSink::show(const MessageRequest& request) {
    std::fprintf(stderr, "[%s] %s\n", ForTerminal(request.title).toUtf8().constData(),
                 ForTerminal(request.text).toUtf8().constData());
    std::fflush(stderr);
    return request.defaultAnswer;
}

// Nested recorders must be destroyed in reverse order of creation, since each restores the sink it
// found.
RecordingMessageSink::RecordingMessageSink() : previous_(CurrentMessageSink()) {
    SetMessageSink(this);
}

RecordingMessageSink::~RecordingMessageSink() {
    SetMessageSink(previous_);
}

MsgAnswer RecordingMessageSink::show(const MessageRequest& request) {
    messages.push_back(request);
    // The request is recorded even when no answer is queued.
    if (answers.empty()) return request.defaultAnswer;
    MsgAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

QStringList RecordingMessageSink::texts() const {
    QStringList list;
    for (const auto& m : messages) list << m.text;
    return list;
}

}  // namespace wp
