// The windowed program's message sink: every ShowMessage becomes a modal message box with
// the requested icon, buttons, title and default button, parented to the active window.
#pragma once

#include "core/message.h"

namespace wp::ui {

class GuiMessageSink : public MessageSink {
public:
    MsgAnswer show(const MessageRequest& request) override;
};

}  // namespace wp::ui
