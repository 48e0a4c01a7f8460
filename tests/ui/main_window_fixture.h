// A main window of its own per test, with its send list, total label and delete button.
#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <memory>

#include "ui/main_window.h"
#include "window_fixture.h"

namespace wp::ui::test {

class MainWindowFixture : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        window = std::make_unique<MainWindow>(programDir());
        window->setEndProgramOnClose(false);
        messages.messages.clear();
        list = child<QListWidget>(window.get(), "List1");
        total = child<QLabel>(window.get(), "Label3");
        deleteButton = child<QPushButton>(window.get(), "Command7");
    }
    QStringList rows() const {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }

    std::unique_ptr<MainWindow> window;
    QListWidget* list = nullptr;
    QLabel* total = nullptr;
    QPushButton* deleteButton = nullptr;
};

}  // namespace wp::ui::test
