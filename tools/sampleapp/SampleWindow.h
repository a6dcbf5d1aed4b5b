#pragma once

#include <QMainWindow>

class QLineEdit;
class QPoint;
class QListWidget;
class QTextEdit;

namespace kestrio::sampleapp {

// The main window: menus, a tool bar, a list of documents, a search field and the document.
class SampleWindow : public QMainWindow {
public:
    SampleWindow();

    void showPreferences();
    // The New from Template dialog, as large as the window and over it.
    void showNewDocument();
    // The document list's context menu, at a global position.
    void showDocumentMenu(const QPoint& at);
    // Fills the document area with one colour, text included, so tests can find it in a picture.
    void paintDocument(const QString& colour);

private:
    QListWidget* documents;
    QLineEdit* search;
    QTextEdit* document;
};

} // namespace kestrio::sampleapp
