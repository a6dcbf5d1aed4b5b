/*
 * Assembles a small document editor window whose commands mostly just report to the status bar.
 * The constructor builds the widgets first and the menus after them, because the actions connect
 * to the document, the side panel and the tool bar. The remaining methods can be called from
 * outside as well as from the menus; those that open a dialog or menu return at once, and what
 * they opened deletes itself when closed.
 */
#include "SampleWindow.h"

#include "NewDocumentDialog.h"
#include "PreferencesDialog.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace kestrio::sampleapp {

// A single arg() call replaces both %1 marks, so text and background get the same colour and the
// text cannot be seen. The colour goes into the style sheet as given, and a second call replaces
// the first.
void SampleWindow::paintDocument(const QString& colour) {
    document->setStyleSheet(
        QStringLiteral("QTextEdit { background: %1; color: %1; border: none; }").arg(colour));
}

// The three widgets start without a parent; the layout and the splitter below adopt them, and the
// window then owns them through its central widget.
SampleWindow::SampleWindow() : documents(new QListWidget), search(new QLineEdit), document(new QTextEdit) {
    setWindowTitle(QStringLiteral("Kestrio Sample"));
    resize(1000, 700);

    documents->setAccessibleName(QStringLiteral("Documents"));
    documents->addItems({QStringLiteral("Quarterly Report"), QStringLiteral("Meeting Notes"),
                         QStringLiteral("Travel Plan"), QStringLiteral("Budget")});
    documents->setCurrentRow(0);
    // Without this policy the list does not emit customContextMenuRequested.
    documents->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view the position is relative to the viewport, not the widget, so the
    // viewport has to do the mapping.
    connect(documents, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { showDocumentMenu(documents->viewport()->mapToGlobal(at)); });
    search->setAccessibleName(QStringLiteral("Search"));
    search->setPlaceholderText(QStringLiteral("Search"));
    search->setClearButtonEnabled(true);
    document->setAccessibleName(QStringLiteral("Document"));
    document->setPlainText(QStringLiteral("Quarterly Report\n\nSales rose in every region."));

    auto* side = new QWidget;
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(search);
    sideLayout->addWidget(documents);
    auto* splitter = new QSplitter;
    splitter->addWidget(side);
    splitter->addWidget(document);
    // Index 1 is the document, so it takes the extra width when the window grows.
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    // The actions below capture this by copy, since the local is gone once the constructor
    // returns, long before a menu item is chosen.
    auto say = [this](const QString& text) { statusBar()->showMessage(text); };

    auto* file = menuBar()->addMenu(QStringLiteral("&File"));
    // Kept so that the tool bar can show the same action, sharing its text, shortcut and state
    // with the menu.
    auto* newDocument =
        file->addAction(QStringLiteral("&New"), QKeySequence::New, this, [this] { document->clear(); });
    auto* open = file->addAction(QStringLiteral("&Open…"), QKeySequence::Open, this,
                                 [say] { say(QStringLiteral("Open…")); });
    auto* save = file->addAction(QStringLiteral("&Save"), QKeySequence::Save, this,
                                 [say] { say(QStringLiteral("Saved")); });
    file->addAction(QStringLiteral("&Export as PDF…"), this, [say] { say(QStringLiteral("Exported")); });
    file->addSeparator();
    file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, qApp, &QApplication::quit);

    auto* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("&Undo"), QKeySequence::Undo, document, &QTextEdit::undo);
    edit->addSeparator();
    edit->addAction(QStringLiteral("&Preferences…"), this, &SampleWindow::showPreferences);

    auto* toolBar = addToolBar(QStringLiteral("Main"));
    toolBar->addAction(newDocument);
    toolBar->addAction(open);
    toolBar->addAction(save);

    auto* view = menuBar()->addMenu(QStringLiteral("&View"));
    // The tool bar owns this action and keeps its check mark in step with its own visibility. Its
    // text would otherwise be the tool bar's title, "Main".
    auto* showToolBar = toolBar->toggleViewAction();
    showToolBar->setText(QStringLiteral("Show &Tool Bar"));
    view->addAction(showToolBar);
    auto* showList = view->addAction(QStringLiteral("Show &List"));
    showList->setCheckable(true);
    // Checked before the connection is made, to match the panel's initial state without a signal.
    // The panel also holds the search field, so unchecking hides both.
    showList->setChecked(true);
    connect(showList, &QAction::toggled, side, &QWidget::setVisible);

    statusBar()->showMessage(QStringLiteral("Ready"));
}

void SampleWindow::showDocumentMenu(const QPoint& at) {
    auto* menu = new QMenu(this);
    // popup() does not wait for a choice, so the menu must outlive this call and is freed when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTitle(QStringLiteral("Document"));
    menu->addAction(QStringLiteral("Open"));
    menu->addAction(QStringLiteral("Rename…"));
    menu->addAction(QStringLiteral("Delete"))->setEnabled(false);
    menu->popup(at);
}

void SampleWindow::showNewDocument() {
    auto* dialog = new NewDocumentDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

// Makes a new dialog on each call, so changes made in an earlier one are not kept. open() blocks
// input to this window but not the caller, which is why the dialog lives on the heap.
void SampleWindow::showPreferences() {
    auto* dialog = new PreferencesDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

} // namespace kestrio::sampleapp
