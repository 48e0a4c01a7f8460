// The main window's controls as laid out at design time, its tab order, the resize rule and
// its geometry to and from the settings values.
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <limits>

#include "core/globals.h"
#include "ui/clickable_label.h"
#include "ui/controls.h"
#include "ui/form_style.h"
#include "ui/list_box.h"
#include "ui/logo.h"
#include "ui/main_window.h"

namespace wp::ui {

namespace {

const QColor kBackground(184, 192, 224);
const QColor kNavy(0, 0, 128);
const QColor kMaroon(128, 0, 0);

constexpr int kDesignWidth = 4680;  // client area, twips
constexpr int kDesignHeight = 4695;
constexpr int kPanelHeight = 2295;
constexpr int kPanelFromBottom = 2240;  // the panel's top edge above the client's bottom
constexpr int kTotalLeft = 1800;        // the count and total label, just past its heading
constexpr int kListRight = 120 + 4455;  // the send list's right edge at design time

Integer ClampInteger(int value) {
    constexpr int kLowest = std::numeric_limits<Integer>::min();
    constexpr int kHighest = std::numeric_limits<Integer>::max();
    return static_cast<Integer>(qBound(kLowest, value, kHighest));
}

QPixmap DropSymbol(int sizePx) {
    // The drop target's own small symbol: the logo, greyed by the label while drops are off.
    return LogoPixmap(sizePx);
}

}  // namespace

void MainWindow::BuildControls() {
    setWindowTitle(QStringLiteral("WirePost"));
    setWindowIcon(AppIcon());
    SetBackground(this, kBackground);
    SetClientTwips(this, kDesignWidth, kDesignHeight);
    setMinimumSize(Px(kMinWindowWidthTwips - kFrameWidthTwips),
                   Px(kMinWindowHeightTwips - kFrameHeightTwips));

    label1_[0] =
        MakeLabel(this, "Label1_0", QStringLiteral("送信側"), {120, 60, 780, 240}, 12, true, kNavy);
    // ファイル送信 stands on the window and 着信待機 on the panel, two containers. The toolkit
    // counts every option anywhere below an option's parent as one group, and Tab stops only
    // at the chosen option of a group: on the window itself ファイル送信 would take 着信待機 into
    // its group and out of the tab order. A holder of its own keeps the two groups apart.
    auto* holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("Option1_0Holder"));
    PlaceTwips(holder, 1080, 60, 1695, 240);
    option1_[0] =
        MakeOption(holder, "Option1_0", QStringLiteral("ファイル送信"), {0, 0, 1695, 240}, 12);
    dragDrop1_ = new QLabel(this);
    dragDrop1_->setObjectName(QStringLiteral("DragDrop1"));
    PlaceTwips(dragDrop1_, 4200, 0, 420, 420);
    dragDrop1_->setPixmap(DropSymbol(Px(420) - 4));
    dragDrop1_->setAlignment(Qt::AlignCenter);
    dragDrop1_->setToolTip(
        QStringLiteral("ここへファイルをドロップすると送信ファイルに追加します"));
    // Drops are taken only once ファイル送信 is chosen; until then the symbol is grey.
    dragDrop1_->setEnabled(false);
    setAcceptDrops(false);
    label2_ = MakeLabel(this, "Label2", QStringLiteral("送信ファイル一覧"), {120, 360, 1560, 195},
                        9.75, false, kMaroon);
    // The count and total run from beside the heading to the list's right edge, room for a
    // total of millions of kilobytes with its "KB）".
    label3_ = MakeLabel(this, "Label3", QStringLiteral("（xxxﾌｧｲﾙ　xx,xxxKB）"),
                        {kTotalLeft, 360, kListRight - kTotalLeft, 195}, 9.75, false, kMaroon);
    list1_ = new ListBox(this);
    list1_->setObjectName(QStringLiteral("List1"));
    PlaceTwips(list1_, 120, 600, 4455, 1710);
    list1_->setFont(GothicFont(12));
    BuildPanel();
    SetTabOrder();
}

void MainWindow::BuildPanel() {
    picture1_ = new QWidget(this);
    picture1_->setObjectName(QStringLiteral("Picture1"));
    PlaceTwips(picture1_, 0, 2400, 4695, kPanelHeight);
    SetBackground(picture1_, kBackground);
    QWidget* p = picture1_;

    command5_ = MakeButton(p, "Command5", QStringLiteral("追加"), {120, 0, 855, 375}, 13.5);
    command7_ = MakeButton(p, "Command7", QStringLiteral("削除"), {1080, 0, 855, 375}, 13.5);
    command8_ =
        MakeButton(p, "Command8", QStringLiteral("送信実行"), {3240, 0, 1335, 375}, 13.5, true);
    line1_[0] = MakeLine(p, "Line1_0", 0, 480, 4680, kNavy);
    label1_[1] =
        MakeLabel(p, "Label1_1", QStringLiteral("受信側"), {120, 600, 780, 240}, 12, true, kNavy);
    option1_[1] =
        MakeOption(p, "Option1_1", QStringLiteral("着信待機"), {1080, 600, 1695, 240}, 12);
    command9_ =
        MakeButton(p, "Command9", QStringLiteral("待機実行"), {3240, 540, 1335, 375}, 13.5, true);
    line1_[1] = MakeLine(p, "Line1_1", 0, 960, 4680, kNavy);
    image1_ = new ClickableLabel(p);
    image1_->setObjectName(QStringLiteral("Image1"));
    PlaceTwips(image1_, 120, 1020, 960, 960);
    image1_->setPixmap(LogoPixmap(Px(960)));
    image1_->setCursor(Qt::PointingHandCursor);
    command2_ =
        MakeButton(p, "Command2", QStringLiteral("ダイヤル一覧"), {1320, 1140, 1935, 375}, 13.5);
    command4_ = MakeButton(p, "Command4", QStringLiteral("説明"), {3600, 1140, 975, 375}, 13.5);
    command3_ =
        MakeButton(p, "Command3", QStringLiteral("通信設定"), {1320, 1560, 1935, 375}, 13.5);
    command1_ = MakeButton(p, "Command1", QStringLiteral("終了"), {3600, 1560, 975, 375}, 13.5);
    label1_[2] = MakeLabel(p, "Label1_2", QStringLiteral("http://www.wirepost.example/"),
                           {135, 2040, 4425, 165}, 8.25, false, kNavy);
    label1_[2]->setAlignment(Qt::AlignCenter);
    command7_->setEnabled(false);
}

void MainWindow::SetTabOrder() {
    QWidget* const order[] = {option1_[0], list1_,    command5_, command7_, command8_, option1_[1],
                              command9_,   command2_, command3_, command4_, command1_};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
    option1_[0]->setFocus();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    NoteFrameOffset();
    const int width = event->size().width();
    const int height = event->size().height();
    picture1_->setGeometry(0, height - Px(kPanelFromBottom), width, picture1_->height());
    list1_->resize(qMax(0, width - Px(240)), qMax(0, picture1_->y() - list1_->y()));
    label3_->resize(qMax(0, list1_->geometry().right() + 1 - label3_->x()), label3_->height());
    for (QWidget* line : line1_) SetLineRight(line, width);
}

void MainWindow::NoteFrameOffset() {
    // The frame's size as it stands around the window in its normal state: a maximised frame
    // may be thinner (or none at all), so it is noted while the window is normal.
    if (!isVisible() || windowState() != Qt::WindowNoState) return;
    const QPoint offset = geometry().topLeft() - frameGeometry().topLeft();
    if (!offset.isNull()) normalFrameOffset_ = offset;
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    NoteFrameOffset();
}

void MainWindow::StoreGeometry() {
    // The place is stored, and restored by ApplyGeometry, as the frame's top-left corner. A
    // maximised or minimised window is stored (and left) in its normal place and size: its
    // normal geometry is that of the client area, so the frame is added back to its corner.
    const bool zoomed = isMaximized() || isMinimized();
    QPoint corner = pos();
    QSize client = size();
    if (zoomed) {
        const QPoint frame = normalFrameOffset_ ? *normalFrameOffset_
                                                : geometry().topLeft() - frameGeometry().topLeft();
        corner = normalGeometry().topLeft() - frame;
        client = normalGeometry().size();
        showNormal();
    }
    winState = 0;
    winLeft = ClampInteger(Twips(corner.x()));
    winTop = ClampInteger(Twips(corner.y()));
    winWidth = ClampInteger(Twips(client.width()) + kFrameWidthTwips);
    winHeight = ClampInteger(Twips(client.height()) + kFrameHeightTwips);
}

void MainWindow::ApplyGeometry() {
    move(Px(winLeft), Px(winTop));
    resize(Px(winWidth - kFrameWidthTwips), Px(winHeight - kFrameHeightTwips));
    // A place saved on a screen that is no longer attached would hide the window.
    bool visible = false;
    for (const QScreen* screen : QGuiApplication::screens()) {
        visible = visible || screen->availableGeometry().intersects(QRect(pos(), size()));
    }
    if (!visible) CenterForm(this);
    if (winState == 2) {
        setWindowState(Qt::WindowMaximized);
    } else if (winState == 1) {
        setWindowState(Qt::WindowMinimized);
    }
}

}  // namespace wp::ui
