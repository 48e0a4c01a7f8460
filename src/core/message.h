// The one message function of the program. Every part that tells the user something or asks a
// question calls ShowMessage; where the text goes depends on the sink installed: a message box
// in the windowed program, standard error in the headless mode (questions take their safe
// answer), or a recorder in tests.
#pragma once

#include <QString>
#include <deque>
#include <vector>

namespace wp {

enum class MsgIcon { None, Exclamation, Question, Information, Critical };
enum class MsgButtons { Ok, OkCancel, YesNo, AbortRetryIgnore };
enum class MsgAnswer { Ok, Cancel, Yes, No, Abort, Retry, Ignore };

struct MessageRequest {
    QString text;
    QString title;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
    // The answer Enter picks; for questions also what the headless mode answers.
    MsgAnswer defaultAnswer = MsgAnswer::Ok;
};

class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual MsgAnswer show(const MessageRequest& request) = 0;
};

// Shows a message; the title defaults to the application title.
MsgAnswer ShowMessage(const QString& text, MsgIcon icon = MsgIcon::None,
                      MsgButtons buttons = MsgButtons::Ok, const QString& title = QString(),
                      MsgAnswer defaultAnswer = MsgAnswer::Ok);

// The sink in use; without one installed, messages go to standard error.
void SetMessageSink(MessageSink* sink);
MessageSink* CurrentMessageSink();

// A text as it may go to a terminal: CR LF and CR become line ends, and every other control
// character (ESC and the rest of C0, DEL, C1) becomes U+FFFD, so that text from the peer can
// neither move the cursor nor change the terminal's state.
QString ForTerminal(QString text);

// Writes each message to standard error as "[title] text" and gives the default answer.
class StderrMessageSink : public MessageSink {
  public:
    MsgAnswer show(const MessageRequest& request) override;
};

// Keeps every message for a test to read and answers from a queue (the default answer when
// the queue is empty). Installs itself while it lives.
class RecordingMessageSink : public MessageSink {
  public:
    RecordingMessageSink();
    ~RecordingMessageSink() override;
    MsgAnswer show(const MessageRequest& request) override;

    std::vector<MessageRequest> messages;
    std::deque<MsgAnswer> answers;
    QStringList texts() const;

  private:
    MessageSink* previous_;
};

}  // namespace wp
