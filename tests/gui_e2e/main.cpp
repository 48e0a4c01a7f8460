// Entry: "--copy ..." runs one windowed copy of the program for the tests to talk to; anything
// else runs the tests, which start two such copies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <cstring>

#include "windowed_copy.h"

int main(int argc, char** argv) {
    // No display in the tests; the test runner's own listing of the tests starts without the
    // environment CTest sets, so choose the offscreen platform unless the caller chose another.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    if (argc > 1 && std::strcmp(argv[1], "--copy") == 0) {
        QApplication app(argc, argv);
        return wp::guitest::RunWindowedCopy(app, QApplication::arguments().mid(2));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
