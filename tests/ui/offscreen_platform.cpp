// The window tests run without a display: the test runner's own listing of the tests (before
// CTest sets the environment) creates the application object too, so choose the offscreen
// platform before main() does, unless the caller asked for another.
#include <QByteArray>
#include <QtGlobal>

namespace {
const bool kOffscreenChosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    return true;
}();
}  // namespace
