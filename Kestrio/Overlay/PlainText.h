#pragma once
// Showing text from other apps, the step service or the person exactly as it is: never read as
// markup (a QLabel guesses rich text from a "<b>"), never as a mnemonic (a button takes "&x" for
// Alt+X and hides the "&"), never as a format string. Every view of such text goes through here.

#include <QString>

class QAbstractButton;
class QLabel;

namespace kestrio::PlainText {

// `text` as the title of a button or an action shows it: every "&" doubled.
QString mnemonicFree(const QString& text);
// A tool tip that shows `text` as it is; Qt reads a tool tip as rich text when it looks like it.
QString toolTip(const QString& text);

// Sets the label's text, shown as plain text.
void show(QLabel& label, const QString& text);
// Sets the button's title, shown as it is and with no mnemonic.
void show(QAbstractButton& button, const QString& text);

} // namespace kestrio::PlainText
