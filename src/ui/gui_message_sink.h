// The windowed program's message sink: every ShowMessage becomes a modal message box with
// the requested icon, buttons, title and default button, parented to the active window.
#pragma once

#include <QMessageBox>
#include <memory>

#include "core/message.h"

namespace wp::ui {

// The message box for a request, not yet shown. Each button carries its answer.
std::unique_ptr<QMessageBox> CreateMessageBox(const MessageRequest& request, QWidget* parent);
// The answer of the button that closed the box (the safe answer for Esc or the close button).
MsgAnswer AnswerOf(const QMessageBox& box, MsgButtons buttons);

class GuiMessageSink : public MessageSink {
  public:
    MsgAnswer show(const MessageRequest& request) override;
};

}  // namespace wp::ui
