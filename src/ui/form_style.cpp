#include "ui/form_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <cmath>

namespace wp::ui {

namespace {

constexpr double kTwipsPerInch = 1440.0;

double LogicalDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return dpi > 0 ? dpi : 96.0;
}

// The first family of `wanted` that is installed, or an empty string.
QString FirstInstalled(const QStringList& wanted) {
    const QStringList families = QFontDatabase::families();
    for (const QString& name : wanted) {
        if (families.contains(name, Qt::CaseInsensitive)) return name;
    }
    return QString();
}

}  // namespace

int Px(int twips) {
    return static_cast<int>(std::lround(twips * LogicalDpi() / kTwipsPerInch));
}

int Twips(int px) {
    return static_cast<int>(std::lround(px * kTwipsPerInch / LogicalDpi()));
}

QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

void PlaceTwips(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(TwipsRect(left, top, width, height));
}

void SetClientTwips(QWidget* window, int width, int height) {
    window->resize(Px(width), Px(height));
}

void InstallFontSubstitutions() {
    // Fixed-pitch Japanese gothic faces first, as the layouts were measured with one; then
    // proportional Japanese faces, which at least show every character.
    const QString gothic = FirstInstalled({
        QStringLiteral("IPAGothic"),
        QStringLiteral("IPAゴシック"),
        QStringLiteral("Noto Sans Mono CJK JP"),
        QStringLiteral("VL Gothic"),
        QStringLiteral("TakaoGothic"),
        QStringLiteral("Noto Sans CJK JP"),
        QStringLiteral("IPAPGothic"),
        QStringLiteral("IPAexGothic"),
    });
    const QString mono = FirstInstalled({
        QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("Liberation Mono"),
        QStringLiteral("Noto Sans Mono"),
    });
    QStringList gothicChain;
    if (!gothic.isEmpty()) gothicChain << gothic;
    if (!mono.isEmpty()) gothicChain << mono;
    if (!gothicChain.isEmpty()) {
        QFont::insertSubstitutions(QString::fromUtf8(kGothicFace), gothicChain);
    }
    // FixedSys text keeps columns: names of 12 bytes padded with blanks, then "/". One face for
    // every character, whose half-width glyphs are exactly half its full-width ones (the
    // gothic faces above), keeps the "/" in the 13th column whatever the name's script; a Latin
    // monospace face for the letters beside a gothic one for kanji would not.
    QStringList fixedChain;
    if (!gothic.isEmpty()) fixedChain << gothic;
    if (!mono.isEmpty()) fixedChain << mono;
    if (!fixedChain.isEmpty()) {
        QFont::insertSubstitutions(QString::fromUtf8(kFixedSysFace), fixedChain);
    }
}

void InstallWindowLook() {
    InstallFontSubstitutions();
    QApplication::setFont(GothicFont(10.5));
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, kGreyedText);
    }
    QApplication::setPalette(palette);
}

// The gothic faces' hinting bends small Latin glyphs out of shape ("." like ",", "e" like
// "c" at 8 to 10 points); unhinted they keep their designed shapes and their exact advances
// (a half-width glyph exactly half a full-width one).
QFont Unhinted(QFont font) {
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QFont GothicFont(double points, bool bold) {
    QFont font(QString::fromUtf8(kGothicFace));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(points);
    font.setBold(bold);
    return Unhinted(font);
}

QFont FixedSysFont(double points) {
    QFont font(QString::fromUtf8(kFixedSysFace));
    font.setStyleHint(QFont::TypeWriter);
    font.setPointSizeF(points);
    return Unhinted(font);
}

void SetBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
    }
    widget->setPalette(palette);
}

void CenterForm(QWidget* form) {
    const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    const QSize size = form->frameGeometry().size();
    form->move(area.x() + (area.width() - size.width()) / 2,
               area.y() + (area.height() - size.height()) / 2);
}

void SelectAllText(QWidget* control) {
    if (auto* line = qobject_cast<QLineEdit*>(control)) {
        line->selectAll();
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
        text->selectAll();
    }
}

}  // namespace wp::ui
