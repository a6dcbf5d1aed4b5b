// kestrio-sampleapp [--preferences] [--paint COLOUR] [--like-other-qt-apps]: the sample app;
// --preferences opens its Preferences dialog at start, --paint fills its document area with one
// colour (#rrggbb), --like-other-qt-apps joins the accessibility bus only as Qt apps do by default.

#include "SampleWindow.h"

#include <QApplication>
#include <QCommandLineParser>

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
    return QApplication::exec();
}
