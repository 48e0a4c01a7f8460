#include "ui/help_viewer.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/controls.h"
#include "ui/form_style.h"
#include "ui/logo.h"

namespace wp::ui {

namespace {

QString MissingFilePage(const QString& file) {
    return QStringLiteral(
               "<h2>ヘルプファイルを開けません</h2>"
               "<p>ヘルプファイル <b>%1</b> が見つからないか、読み込めません。</p>"
               "<p>プログラムと同じディレクトリに WIREPOST.HLP を置いてください。</p>")
        .arg(file.toHtmlEscaped());
}

QString AnchorOf(int topic) {
    return topic == 0 ? QStringLiteral("contents") : QString::number(topic);
}

}  // namespace

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(QStringLiteral("WirePost ヘルプ"));
    setWindowIcon(AppIcon());
    setFont(GothicFont(10.5));

    auto* contents = NewButton(QStringLiteral("目次"), this);
    contents->setObjectName(QStringLiteral("cmdContents"));
    auto* back = NewButton(QStringLiteral("戻る"), this);
    back->setObjectName(QStringLiteral("cmdBack"));
    auto* close = NewButton(QStringLiteral("閉じる"), this);
    browser_ = new QTextBrowser(this);
    browser_->setOpenExternalLinks(false);
    browser_->setFont(GothicFont(10.5));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(browser_);

    connect(contents, &QPushButton::clicked, this,
            [this] { browser_->scrollToAnchor("contents"); });
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    resize(Px(8400), Px(7200));
}

void HelpViewer::showTopic(const QString& file, int topic) {
    topic_ = topic;
    QFile in(file);
    if (in.open(QIODevice::ReadOnly)) {
        if (file != loadedFile_) {
            browser_->setSource(QUrl::fromLocalFile(file), QTextDocument::HtmlResource);
            loadedFile_ = file;
        }
        browser_->scrollToAnchor(AnchorOf(topic));
    } else {
        browser_->setHtml(MissingFilePage(file));
        loadedFile_.clear();
    }
    show();
    StayUsable();
    raise();
    activateWindow();
}

void HelpViewer::StayUsable() {
    // A modal dialog blocks every window but its own transient children. The help is opened
    // from dialogs too and must stay usable while they are open: it stands as a transient of
    // the modal dialog on top, or of none when no dialog is open.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == this) return;
    if (!windowHandle()) return;
    QWindow* owner = modal ? modal->window()->windowHandle() : nullptr;
    if (windowHandle()->transientParent() != owner) windowHandle()->setTransientParent(owner);
}

bool HelpViewer::event(QEvent* event) {
    // A dialog opened or closed after the help was shown: follow the one on top (or none),
    // once the modal state has settled.
    if (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked) {
        QTimer::singleShot(0, this, &HelpViewer::StayUsable);
    }
    return QWidget::event(event);
}

HelpViewer* HelpViewer::instance() {
    static HelpViewer* viewer = new HelpViewer;
    return viewer;
}

}  // namespace wp::ui
