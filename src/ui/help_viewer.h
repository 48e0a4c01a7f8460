// The help viewer window: the help document with a contents button and a back button. One
// viewer serves the whole program; a missing or unreadable file is reported inside it.
#pragma once

#include <QWidget>

class QTextBrowser;

namespace wp::ui {

class HelpViewer : public QWidget {
    Q_OBJECT
  public:
    explicit HelpViewer(QWidget* parent = nullptr);

    // Loads `file` (again when it changed) and shows `topic`.
    void showTopic(const QString& file, int topic);
    QTextBrowser* browser() const { return browser_; }
    int currentTopic() const { return topic_; }

    static HelpViewer* instance();  // created on first use, lives until the program ends

  protected:
    bool event(QEvent* event) override;

  private:
    void StayUsable();

    QTextBrowser* browser_;
    QString loadedFile_;
    int topic_ = 0;
};

}  // namespace wp::ui
