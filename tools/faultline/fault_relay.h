// A TCP relay that damages what passes through it, for tests and benchmarks of the line.
//
// Every connection accepted on the listening address is relayed to the target address, both
// directions, with these faults (rates are probabilities per byte, 0..1):
//   flip     one bit of the byte, chosen at random, is inverted
//   drop     the byte is left out
//   delay    every byte is held back for delayMs before it is passed on
//   cutAfter the connection is cut (both sides closed at once) after that many bytes have
//            passed in the two directions together; 0 never cuts
//   spare    the first that many bytes of each direction pass untouched (the modems' status
//            line, for example)
//   cutBefore the connection is cut when cutBefore arrives for the cutOccurrence-th time in
//            either direction (counted in each direction on its own): what came before it in
//            the same read passes, the text itself never passes whole. A cut at a point of the
//            conversation rather than at a byte count, which moves with the timing of the
//            peers (how often a receiver acknowledges, for example).
//   holdAfter after that many bytes (the two directions together) nothing more is passed on,
//            and "holding N" is printed: the line stalls with the connection up; 0 never
//   report   "ended N" is printed on standard output when a connection ends (cut or closed):
//            the bytes it carried in the two directions together
//   record   every byte passed on, in both directions as it passes, is appended to this file
//            (to show what an eavesdropper on the line would see)
// The faults of each direction of each connection come from a random generator seeded with
// the seed, the connection's number (0, 1, ...) and the direction, byte by byte, so a run with
// the same seed and the same bytes damages the same bytes however TCP splits them.
#pragma once

#include <QObject>
#include <QTcpServer>

#include "line/netmodem/net_address.h"

namespace wp {

struct FaultSettings {
    double flipRate = 0;
    double dropRate = 0;
    int delayMs = 0;
    qint64 cutAfter = 0;
    qint64 spare = 0;
    qint64 holdAfter = 0;
    bool report = false;
    quint64 seed = 1;
    QByteArray cutBefore;
    int cutOccurrence = 1;
    QString recordPath;
};

class FaultRelay : public QObject {
  public:
    FaultRelay(const NetAddress& target, const FaultSettings& faults);
    bool listen(const NetAddress& address, QString* error);
    quint16 port() const { return server_.serverPort(); }

  private:
    void accept();

    NetAddress target_;
    FaultSettings faults_;
    QTcpServer server_;
    quint64 connections_ = 0;
};

}  // namespace wp
