// The question a caller's window asks when the receiver of a call over TLS presented a key
// that NETBOOK.DAT does not pin for the number: the fingerprint it presented, in a field the
// user can select and copy, the one NETBOOK.DAT expected (when it had one), and whether to
// trust it. Trusting writes it into the number's entry of NETBOOK.DAT and dials again; the
// safe answer (Esc, the close button, Enter) trusts nothing.
#pragma once

#include <QDialog>

#include "line/receiver_key.h"

class QLineEdit;
class QPushButton;

namespace wp::ui {

class TrustDialog : public QDialog {
    Q_OBJECT
  public:
    TrustDialog(const ReceiverKeyQuestion& question, QWidget* parent = nullptr);

    QLineEdit* presentedField() const { return presented_; }
    QPushButton* trustButton() const { return trust_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    QLineEdit* presented_ = nullptr;
    QPushButton* trust_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Shows the dialog modally; true when the user trusts the key.
bool AskToTrustReceiver(const ReceiverKeyQuestion& question, QWidget* parent);

}  // namespace wp::ui
