// What a caller does when the receiver of a call over TLS presented a key that NETBOOK.DAT
// does not pin for the number (no fingerprint yet, or another one): nothing was sent, and the
// user is shown the fingerprint the receiver presented, to check it with the other side. The
// windowed program asks whether to trust it; then it is written into the number's entry of
// NETBOOK.DAT (the file replaced whole) and the number may be dialled again. Without a window
// the question takes its safe answer: the call stays refused.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "line/netmodem/dial_refusal.h"

namespace wp {

struct ReceiverKeyQuestion {
    QString message;  // what happened, with its reason and what to do, as shown without a window
    QByteArray number;
    QString presentedFingerprint;
    QString pinnedFingerprint;  // empty when the number had none
};

// Shows question and answers whether the user trusts the presented key. The windowed program
// installs its dialog here; without one the message is shown and the answer is no.
using ReceiverKeyTrust = std::function<bool(const ReceiverKeyQuestion&)>;
void SetReceiverKeyTrust(ReceiverKeyTrust trust);

// Tells the user of refusal (a presented key that was not the pinned one). True when the user
// trusted it and phoneBookPath now pins it for the number.
bool OfferToTrustReceiver(const DialRefusal& refusal, const QString& phoneBookPath);

// The question's message: the refusal, its reason, the presented fingerprint and what to do.
QString ReceiverKeyMessage(const DialRefusal& refusal);

}  // namespace wp
