#pragma once
// Strings from other apps, the step service or the person that a careless view would not show
// as they are: markup, mnemonics, format placeholders, right-to-left and very long text.

#include "support/RowName.h"

#include <QAccessible>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <ostream>
#include <string>
#include <vector>

namespace kestrio::test {

struct HostileText : NamedRow {
    QString text;
    bool wraps = false; // longer than a line of any view
};

inline std::vector<HostileText> hostileTexts() {
    return {
        {"Image", QStringLiteral("<img height=40>")},
        {"Bold", QStringLiteral("<b>x</b>")},
        {"Entity", QStringLiteral("Tom &amp; Jerry")},
        {"Ampersand", QStringLiteral("Save & Close")},
        {"TwoAmpersands", QStringLiteral("&&")},
        {"FormatPlaceholder", QStringLiteral("%1 of %2")},
        {"RightToLeft", QStringLiteral("\u05E9\u05DE\u05D5\u05E8 \u05D5\u05E1\u05D2\u05D5\u05E8")},
        {"Long", QStringLiteral("Export ").repeated(40).trimmed(), true},
    };
}

// What a person sees of a widget's text, as Qt tells assistive technology: a label's rich text
// rendered to plain text, a button's title without its mnemonic marks.
inline QString shownText(QWidget& widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// What a tool tip shows of `toolTip`: Qt's tip label reads it as rich text when it looks so.
inline QString shownToolTip(const QString& toolTip) {
    QLabel tip;
    tip.setText(toolTip);
    return shownText(tip);
}

} // namespace kestrio::test
