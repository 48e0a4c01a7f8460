// Why the network modem ended a dial before it became a call, when the modem's result word
// alone does not say it: a number the phone book cannot give, a receiver whose key is not the
// pinned one, a port that does not take this kind of call.
#pragma once

#include <QByteArray>
#include <QString>

namespace wp {

struct DialRefusal {
    QString message;  // for the user; empty: the result word's own message fits
    QString reason;   // for the "理由:" line
    // Set when the receiver's key was not the pinned one: the fingerprint the receiver
    // presented, and the pin it was checked against (empty when the number had none).
    QString presentedFingerprint;
    QString pinnedFingerprint;
    QByteArray number;  // the number dialled, when it was one (not an address)

    bool isEmpty() const { return message.isEmpty() && reason.isEmpty(); }
};

}  // namespace wp
