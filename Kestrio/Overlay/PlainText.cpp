#include "Kestrio/Overlay/PlainText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTextDocument>

namespace kestrio::PlainText {

QString mnemonicFree(const QString& text) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    return escaped;
}

QString toolTip(const QString& text) {
    // Escaped into a paragraph of rich text, which keeps line breaks and runs of spaces.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void show(QLabel& label, const QString& text) {
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
}

void show(QAbstractButton& button, const QString& text) {
    // The accessible name follows: Qt takes it from the title, "&&" read as "&".
    button.setText(mnemonicFree(text));
}

} // namespace kestrio::PlainText
