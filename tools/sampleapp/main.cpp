// kestrio-sampleapp [--preferences] [--new-document] [--document-menu] [--paint COLOUR]
// [--like-other-qt-apps]: the sample app; --preferences opens its Preferences dialog at start,
// --new-document its New from Template dialog, --document-menu the document list's context menu, --paint
// fills its document area with one colour (#rrggbb), --like-other-qt-apps joins the accessibility bus only as
// Qt apps do by default.

#include "SampleWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QPoint>
#include <QTimer>

#include <cstring>

int main(int argc, char* argv[]) {
    // Qt 6 joins the accessibility bus only when this is set or when org.a11y.Status.IsEnabled
    // is already true as it starts; the sample app exists to be read, so it always joins, unless
    // it is to behave like any other Qt app. Decided before the QApplication reads it.
    bool likeOthers = false;
    for (int i = 1; i < argc; ++i)
        likeOthers = likeOthers || std::strcmp(argv[i], "--like-other-qt-apps") == 0;
    if (!likeOthers)
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrio-sampleapp"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small app to run guides against."));
    parser.addHelpOption();
    const QCommandLineOption preferences(QStringLiteral("preferences"),
                                         QStringLiteral("Open the Preferences dialog at start."));
    parser.addOption(preferences);
    const QCommandLineOption newDocument(QStringLiteral("new-document"),
                                         QStringLiteral("Open the New from Template dialog at start."));
    parser.addOption(newDocument);
    const QCommandLineOption documentMenu(QStringLiteral("document-menu"),
                                          QStringLiteral("Open the document list's context menu at start."));
    parser.addOption(documentMenu);
    const QCommandLineOption paint(QStringLiteral("paint"),
                                   QStringLiteral("Fill the document area with COLOUR."),
                                   QStringLiteral("COLOUR"));
    parser.addOption(paint);
    parser.addOption(QCommandLineOption(
        QStringLiteral("like-other-qt-apps"),
        QStringLiteral("Join the accessibility bus only when it is on as the app starts.")));
    parser.process(app);

    kestrio::sampleapp::SampleWindow window;
    if (parser.isSet(paint)) {
        window.paintDocument(parser.value(paint));
    }
    window.show();
    if (parser.isSet(preferences)) {
        window.showPreferences();
    }
    if (parser.isSet(newDocument)) {
        window.showNewDocument();
    }
    if (parser.isSet(documentMenu)) {
        // Once the window is mapped: a pop-up needs a shown window to open over.
        QTimer::singleShot(0, &window,
                           [&window] { window.showDocumentMenu(window.mapToGlobal(QPoint(120, 160))); });
    }
    return QApplication::exec();
}
