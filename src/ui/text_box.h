// Text boxes as the dialogs use them: a limit counted in code page 932 bytes (a full-width
// character takes two), refusal of characters that code page 932 cannot carry, the input
// method mode, and the whole text selected when the box takes the focus.
#pragma once

#include <QValidator>
#include <functional>

class QLineEdit;

namespace wp::ui {

// Accepts a text exactly when it converts to code page 932 and takes at most maxBytes bytes.
class Cp932LimitValidator : public QValidator {
    Q_OBJECT
  public:
    Cp932LimitValidator(int maxBytes, QObject* parent);
    State validate(QString& input, int& pos) const override;
    int maxBytes() const { return maxBytes_; }

  private:
    int maxBytes_;
};

enum class ImeMode {
    Free,      // no preference: Japanese conversion available
    Off,       // starts in direct ASCII entry; conversion may be switched on
    Disabled,  // no Japanese conversion at all
};

// Sets up a text box: byte limit (0: none), input method mode, select-all on focus.
void SetupTextBox(QLineEdit* box, int maxBytes, ImeMode ime);

// Calls `handler` whenever the box loses the focus.
void OnFocusLost(QLineEdit* box, std::function<void()> handler);

}  // namespace wp::ui
