#pragma once

#include <QMainWindow>

class QLineEdit;
class QListWidget;
class QTextEdit;

namespace kestrio::sampleapp {

// The main window: menus, a tool bar, a list of documents, a search field and the document.
class SampleWindow : public QMainWindow {
public:
    SampleWindow();

    void showPreferences();

private:
    QListWidget* documents;
    QLineEdit* search;
    QTextEdit* document;
};

} // namespace kestrio::sampleapp
