/*
 * Routes every message through one current sink: ShowMessage packs its arguments into a request
 * and returns the answer that sink gives. The sink pointer is shared, unlocked and not owned, so
 * an installed sink must outlive its use.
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
    // Only a null title is replaced; an empty but non-null one is passed on as it is.
    request.title = title.isNull() ? QString::fromLatin1(appTitle) : title;
    request.icon = icon;
    request.buttons = buttons;
    request.defaultAnswer = defaultAnswer;
    return currentSink->show(request);
}

// Null selects the default sink, so currentSink is never null.
void SetMessageSink(MessageSink* sink) { currentSink = sink ? sink : &defaultSink; }
MessageSink* CurrentMessageSink() { return currentSink; }

MsgAnswer StderrMessageSink::show(const MessageRequest& request) {
    QString text = request.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::fprintf(stderr, "[%s] %s\n", request.title.toUtf8().constData(),
                 text.toUtf8().constData());
    std::fflush(stderr);
    return request.defaultAnswer;
}

RecordingMessageSink::RecordingMessageSink() : previous_(CurrentMessageSink()) {
    SetMessageSink(this);
}

// Recorders must be destroyed in reverse order of creation, since each puts back the sink it found
// when it was built.
RecordingMessageSink::~RecordingMessageSink() { SetMessageSink(previous_); }

MsgAnswer RecordingMessageSink::show(const MessageRequest& request) {
    messages.push_back(request);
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
