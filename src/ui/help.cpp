/*
 * Ties each window to a topic number, stored as a dynamic property, and opens the shared help
 * viewer there. ShowHelp reads the number back from the window, ResolveHelpFile picks the document
 * and the viewer shows both. The about text is built here too; it ends with the key's fingerprint,
 * so asking for it can create the key.
 */
#include "ui/help.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QVariant>
#include <QWidget>

#include "core/app_init.h"
#include "core/cp932.h"
#include "core/globals.h"
#include "core/install_layout.h"
#include "core/message.h"
#include "line/netmodem/own_key.h"
#include "ui/help_viewer.h"

namespace wp::ui {

namespace {
const char* const kTopicProperty = "wirepostHelpTopic";

// The fingerprint a peer of a tls call needs, where a user looks for what identifies the
// program; the key is made here when there is none yet.
QString FingerprintText() {
    const QString crlf = QString::fromLatin1(CRLF);
    QString text = QStringLiteral("このパソコンの指紋 (tls の呼び出し用):") + crlf;
    // Without a program directory there is no place to load the key from or keep it, so none is
    // made.
    if (ProgramDirPath().isEmpty())
        return text + QStringLiteral("(プログラムのディレクトリがありません)");
    KeyProblem problem;
    const auto key = LoadOrMakeKey(ProgramDirPath(), &problem);
    // A key failure becomes part of the text, so the about box still opens and shows the reason.
    if (!key) return text + problem.message + crlf + QStringLiteral("理由: ") + problem.reason;
    return text + key->fingerprint;
}
}  // namespace

void SetHelpTopic(QWidget* window, int topic) {
    window->setProperty(kTopicProperty, topic);
    // The window owns the shortcut. Call this once per window: with a second F1 shortcut Qt finds
    // the key ambiguous and activates neither.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), window);
    f1->setContext(Qt::WindowShortcut);
    QObject::connect(f1, &QShortcut::activated, window, [window] { ShowHelp(window); });
}

int HelpTopicOf(const QWidget* widget) {
    if (!widget) return kTopicContents;
    // The property sits on the top-level window, so any control inside it yields the same topic.
    const QVariant topic = widget->window()->property(kTopicProperty);
    return topic.isValid() ? topic.toInt() : kTopicContents;
}

void ShowHelp(QWidget* from) {
    ShowHelpTopic(HelpTopicOf(from ? from : QApplication::activeWindow()));
}

void ShowHelpTopic(int topic) {
    HelpViewer::instance()->showTopic(ResolveHelpFile(), topic);
}

QString ResolveHelpFile() {
    QString inProgramDir = HelpFilePath();
    const QString helpName = QString::fromLatin1(appName) + QStringLiteral(".HLP");
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString installed = InstalledDataDir(appDir);
    // Beside the program file in a build tree, then where an installation puts it.
    for (const QString& candidate : {inProgramDir, appDir + QLatin1Char('/') + helpName,
                                     installed.isEmpty() ? QString() : installed + helpName}) {
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
            // The viewer reloads when the path string differs, so links and relative parts are
            // resolved to give one file one spelling.
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    // Nothing was found; the viewer names this path in its error page.
    return inProgramDir;
}

QString AboutText() {
    const QString paragraph = FromCp932(CRCRLF);
    return FromCp932(appTitle) + paragraph + QStringLiteral("製作: WirePost 開発グループ") +
           paragraph + QStringLiteral("2026年 製作") + paragraph + FingerprintText();
}

void ShowAbout() {
    ShowMessage(AboutText(), MsgIcon::None, MsgButtons::Ok, "Information");
}

}  // namespace wp::ui
