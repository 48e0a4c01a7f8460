// Turns received bytes into ZMODEM events: headers (hex, binary CRC-16, binary CRC-32), data
// subpackets, damaged frames and the five-CAN abort. It keeps no more than one subpacket, so a
// peer cannot make it grow. After a good binary ZDATA, ZFILE or ZSINIT header it reads data
// subpackets (with that header's CRC) until one ends the frame; everything else between
// frames is line noise or text that it skips while it hunts for the next header.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

#include "zmodem/wire.h"

namespace wp::zmodem {

struct Event {
    enum Kind { Header, Data, BadHeader, BadData, Cancel };
    Event(Kind k = Header) : kind(k) {}
    Kind kind;
    Type type = ZRQINIT;  // Header
    HeaderBytes bytes{};  // Header
    bool crc32 = false;   // Header: it came as a CRC-32 binary header
    End end = End::Go;    // Data
    QByteArray data;      // Data
    qsizetype after = 0;  // offset in the fed bytes just past this event
};

class Decoder {
  public:
    // Raw XON/XOFF inside subpackets are flow-control noise on a standard line and dropped;
    // with a sender that escapes only ZDLE they are data.
    void setKeepRawFlowBytes(bool keep) { keepFlow_ = keep; }
    // Appends the events found in `bytes` to `events`.
    void feed(QByteArrayView bytes, std::vector<Event>& events);
    // As feed, but stops right after the first event and returns how many bytes it used.
    // The engine handles each event before the bytes after it are decoded, so what the
    // handler changes here (reset after asking for a retransmission, setKeepRawFlowBytes
    // after a ZFILE that asks for it) applies exactly from that point of the stream.
    qsizetype feedToEvent(QByteArrayView bytes, std::vector<Event>& events);
    // Forget any frame in progress and hunt for the next header.
    void reset();
    // True while no header or subpacket is in progress.
    bool hunting() const { return state_ == State::Hunt; }

  private:
    enum class State { Hunt, Pad, Format, Hex, Binary, Data, DataEscape, Crc, CrcEscape };

    void feedByte(std::uint8_t c, std::vector<Event>& events);
    qsizetype feedDataRun(const std::uint8_t* p, qsizetype n, std::vector<Event>& events);
    qsizetype skipHuntRun(const std::uint8_t* p, qsizetype n);
    void headerByte(std::uint8_t c, std::vector<Event>& events);
    void finishHeader(std::vector<Event>& events);
    void finishData(std::vector<Event>& events);
    void badData(std::vector<Event>& events);
    int hexValue(std::uint8_t c) const;

    State state_ = State::Hunt;
    int canRun_ = 0;
    bool keepFlow_ = false;
    std::uint8_t format_ = 0;
    std::uint8_t header_[10] = {};
    int headerLen_ = 0;
    int hexNibble_ = -1;
    bool headerEscape_ = false;
    bool dataCrc32_ = false;
    bool skipHexTrailer_ = false;  // a hex header's line end comes before its data
    End end_ = End::Go;
    QByteArray data_;
    std::uint8_t crc_[4] = {};
    int crcLen_ = 0;
};

}  // namespace wp::zmodem
