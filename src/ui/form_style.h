// Geometry, fonts and colours of the program's windows. Layouts are written in twips
// (1440 to the inch), converted here at the screen's logical DPI, so every window keeps its
// designed proportions on any screen.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>

class QWidget;

namespace wp::ui {

// Twips to pixels and back, at the primary screen's logical DPI (96 dpi: 15 twips a pixel).
int Px(int twips);
int Twips(int px);
QRect TwipsRect(int left, int top, int width, int height);

// Places a control at a rectangle given in twips, relative to its parent.
void PlaceTwips(QWidget* control, int left, int top, int width, int height);
// Gives a window or panel its client size in twips.
void SetClientTwips(QWidget* window, int width, int height);

// Maps the face names the layouts ask for ("ＭＳ ゴシック", "FixedSys") to installed faces:
// a Japanese fixed-pitch gothic face and a monospace face. Called once at start.
void InstallFontSubstitutions();

inline const char* const kGothicFace = "ＭＳ ゴシック";
inline const char* const kFixedSysFace = "FixedSys";

// The program's look, before its first window: the faces above, the default face of the
// controls and greyed text that stays readable on every window's background (the grey of the
// old desktop, 128, where the toolkit's own light grey vanishes on the main window's blue).
void InstallWindowLook();
inline const QColor kGreyedText(128, 128, 128);

// The layouts' default face at a point size, bold where the layout says so.
QFont GothicFont(double points, bool bold = false);
QFont FixedSysFont(double points);

// Fills a window or panel with a solid background colour.
void SetBackground(QWidget* widget, const QColor& colour);
// Sets the text colour of a label or similar control; greyed, it shows kGreyedText.
void SetTextColour(QWidget* widget, const QColor& colour);

// Puts a window in the middle of the screen it is on (or the primary screen).
void CenterForm(QWidget* form);

// Selects the whole text when the control is a line edit or a plain text edit; any other
// control is left alone. Dialogs call it when a text box takes the focus.
void SelectAllText(QWidget* control);

}  // namespace wp::ui
