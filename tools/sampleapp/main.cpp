// kestrio-sampleapp [--preferences] [--paint COLOUR]: the sample app; --preferences opens its
// Preferences dialog at start, --paint fills its document area with one colour (#rrggbb).

#include "SampleWindow.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
    // Qt 6 joins the accessibility bus only when this is set or when org.a11y.Status.IsEnabled
    // is already true as it starts; the sample app exists to be read, so it always joins.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrio-sampleapp"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A small app to run guides against."));
    parser.addHelpOption();
    const QCommandLineOption preferences(QStringLiteral("preferences"),
                                         QStringLiteral("Open the Preferences dialog at start."));
    parser.addOption(preferences);
    const QCommandLineOption paint(QStringLiteral("paint"), QStringLiteral("Fill the document area with COLOUR."),
                                   QStringLiteral("COLOUR"));
    parser.addOption(paint);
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
