// The main window: the send list, the choice between sending and waiting for a call, the two
// action buttons, and the doors to the dial list, the settings, the help and the about box.
// It lives as long as the program; closing it saves the settings and ends the program.
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

#include "core/send_list.h"

class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;
class QUrl;

namespace wp::ui {

class ClickableLabel;

// The window's size as the settings store it counts its frame as the layouts do: the client
// area plus this allowance, in twips. The minimum client size is the designed one.
inline constexpr int kFrameWidthTwips = 150;
inline constexpr int kFrameHeightTwips = 165;
inline constexpr int kMinWindowWidthTwips = 4830;
inline constexpr int kMinWindowHeightTwips = 4860;

class MainWindow : public QWidget {
    Q_OBJECT
  public:
    // Runs the start-up work for programDir and applies the saved geometry.
    explicit MainWindow(const QString& programDir, QWidget* parent = nullptr);
    ~MainWindow() override;

    static MainWindow* instance();  // the one main window, or null

    // Adds a file to the send list, reporting a file that cannot be read.
    void AddSendFile(const QString& path);
    void RemoveSendFile(int index);
    // Files dropped from the file manager: each local file is added in turn.
    void AddDroppedFiles(const QList<QUrl>& urls);
    void ShowListTotal();
    void ShowEntryTexts();
    const SendList& sendList() const { return list_; }

    // The option click rules: k 0 chooses sending, 1 waiting for a call.
    void OptionClick(int k);
    void SendClick();
    void WaitClick();

    // Stores the geometry into the settings values (window state normal).
    void StoreGeometry();
    // Applies the geometry of the settings values.
    void ApplyGeometry();

    // Whether closing the window ends the program (quits the event loop and silences the
    // messages of a transfer still winding down). Tests switch it off.
    void setEndProgramOnClose(bool ends) { endProgramOnClose_ = ends; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void BuildControls();
    void BuildPanel();
    void SetTabOrder();
    void ConnectControls();
    void AddClick();
    void DeleteClick();
    void CommSetClick();
    void SetActionControlsEnabled(QWidget* const (&controls)[4], bool enabled);
    void Unload();
    void NoteFrameOffset();

    SendList list_;
    bool unloaded_ = false;
    bool endProgramOnClose_ = true;
    std::optional<QPoint> normalFrameOffset_;  // client corner less frame corner, when normal

    QLabel* label1_[3] = {};
    QRadioButton* option1_[2] = {};
    QLabel* dragDrop1_ = nullptr;  // the drop symbol; drops land anywhere on the window
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
    QListWidget* list1_ = nullptr;
    QWidget* picture1_ = nullptr;
    QWidget* line1_[2] = {};
    QPushButton* command1_ = nullptr;
    QPushButton* command2_ = nullptr;
    QPushButton* command3_ = nullptr;
    QPushButton* command4_ = nullptr;
    QPushButton* command5_ = nullptr;
    QPushButton* command7_ = nullptr;
    QPushButton* command8_ = nullptr;
    QPushButton* command9_ = nullptr;
    ClickableLabel* image1_ = nullptr;
};

}  // namespace wp::ui
