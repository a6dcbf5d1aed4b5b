/*
 * Builds a modal-style form whose choices nobody reads back: OK and Cancel only close it with a
 * different result code. The constructor does all the work, stacking the template table, the form
 * and the buttons in one layout, which makes them children of the dialog. With a parent it finally
 * takes the parent's geometry, 40 pixels taller.
 */
#include "NewDocumentDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace kestrio::sampleapp {

NewDocumentDialog::NewDocumentDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("New from Template"));
    auto* layout = new QVBoxLayout(this);

    auto* templates = new QTreeWidget;
    templates->setAccessibleName(QStringLiteral("Templates"));
    templates->setRootIsDecorated(false);
    templates->setHeaderLabels({QStringLiteral("Template"), QStringLiteral("Pages")});
    for (const auto& [name, pages] : {std::pair{QStringLiteral("Letter"), QStringLiteral("1")},
                                      std::pair{QStringLiteral("Invoice"), QStringLiteral("2")},
                                      std::pair{QStringLiteral("Report"), QStringLiteral("12")}})
        templates->addTopLevelItem(new QTreeWidgetItem({name, pages}));
    // Row 1 is Invoice, so the dialog opens with a selection that is not simply the first row.
    templates->setCurrentItem(templates->topLevelItem(1));
    layout->addWidget(templates);

    auto* form = new QFormLayout;
    auto* paper = new QComboBox;
    paper->addItems({QStringLiteral("A4"), QStringLiteral("Letter"), QStringLiteral("A5")});
    auto* paperLabel = new QLabel(QStringLiteral("Paper size"));
    // Needed here because addRow sets a buddy itself only when it is given the label as a string,
    // not as a widget.
    paperLabel->setBuddy(paper);
    form->addRow(paperLabel, paper);
    auto* title = new QLineEdit;
    title->setPlaceholderText(QStringLiteral("Document title"));
    // A single widget spans both columns and gets no label.
    form->addRow(title);
    layout->addLayout(form);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Over the whole main window and a little past its bottom, so none of the window's controls
    // can be seen.
    if (parent)
        setGeometry(parent->geometry().adjusted(0, 0, 0, 40));
}

} // namespace kestrio::sampleapp
