// The built-in network modem as a line of the serial component.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "line/line_backend.h"

namespace wp {

// A network modem for the port table entry "net:[HOST:]PORT[,paced[=SPEED]]"; nullptr with a
// reason in *error when the entry is malformed. It listens on HOST:PORT (default HOST
// 127.0.0.1) while open and looks numbers up in the phone book of the program directory.
std::unique_ptr<LineBackend> CreateNetModemBackend(const QString& entry, QString* error);

// Why the network modem cannot take calls ("" when it can, or when it is not a network
// modem): its address was in use when the port was opened. Dialling out still works.
QString NetModemListenError(const LineBackend& backend);

// Told the address ("127.0.0.1:40123") each time a network modem starts listening, on the port
// of its entry or, for port 0, on the one the system chose: nobody could call it without being
// told. One for the whole program; an empty function tells nobody.
using NetModemListenReport = std::function<void(const QString& address)>;
void SetNetModemListenReport(NetModemListenReport report);

}  // namespace wp
