// kestrio-sampleapp [--preferences]: the sample app; --preferences opens its Preferences dialog
// at start.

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
    parser.process(app);

    kestrio::sampleapp::SampleWindow window;
    window.show();
    if (parser.isSet(preferences)) {
        window.showPreferences();
    }
    return QApplication::exec();
}
