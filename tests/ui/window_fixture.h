// What every window test needs: fresh shared state, a program directory of its own, and a
// recorder for the messages the windows show.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

#include "core/globals.h"
#include "core/message.h"
#include "ui/form_style.h"

namespace wp::ui::test {

// The outer limit of a wait for a window event (exposed, active, framed by the window manager):
// Qt's own default of 5 s ends a wait that a loaded machine with an X server and a window
// manager may need; the waits return as soon as the event is there.
inline constexpr int kWindowEventLimitMs = 60000;

class UiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ResetGlobals();
        InstallWindowLook();  // the faces and colours the program itself uses
        progDir = QDir(dir.path()).absolutePath().toLocal8Bit() + '/';
    }

    QString programDir() const { return dir.path() + QLatin1Char('/'); }
    QString path(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    // Creates a file of `size` bytes (below the program directory unless absolute).
    QString makeFile(const QString& name, qint64 size) const {
        const QString full = name.startsWith(QLatin1Char('/')) ? name : path(name);
        QDir().mkpath(QFileInfo(full).absolutePath());
        QFile file(full);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(size);
        return full;
    }
    void makeDir(const QString& name) const { QDir().mkpath(path(name)); }

    template <typename T>
    static T* child(const QWidget* window, const char* name) {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QTemporaryDir dir;
    RecordingMessageSink messages;
};

}  // namespace wp::ui::test
