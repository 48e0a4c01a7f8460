// Help and about. Every window carries its help topic number; F1 and the "説明" buttons open
// the help viewer at the topic of the window they belong to (the contents for a window without
// a number). The help file is the program's own HTML document with one anchor per topic.
#pragma once

#include <QString>

class QWidget;

namespace wp::ui {

inline constexpr int kTopicContents = 0;
inline constexpr int kTopicMain = 1000;
inline constexpr int kTopicCommSet = 2002;
inline constexpr int kTopicDialSet = 2003;
inline constexpr int kTopicLine = 2004;  // the call progress dialog and the communication window

// Gives a window its topic number and makes F1 in it open the help there.
void SetHelpTopic(QWidget* window, int topic);
int HelpTopicOf(const QWidget* widget);  // of the widget's window; kTopicContents without one

// Opens the help viewer at the topic of `from`'s window (the active window when null).
void ShowHelp(QWidget* from = nullptr);
void ShowHelpTopic(int topic);

// The help file that is shown: the one in the program directory, else the one installed with
// the program; the program directory's path when neither exists.
QString ResolveHelpFile();

// The about box: title, maker and year, titled "Information".
void ShowAbout();
QString AboutText();

}  // namespace wp::ui
