// Runs the ask box tests in a QApplication on the offscreen platform, so they need no display.

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// The offscreen platform says so each time a panel is raised or shaped; nothing to see here.
void quietUnsupported(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    qt_message_output(type, context, message);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    qInstallMessageHandler(quietUnsupported);
    return RUN_ALL_TESTS();
}
