#pragma once

#include <QDialog>

namespace kestrio::sampleapp {

// The New from Template dialog: a table of templates with column headers, a combo box labelled
// by a buddy label, and a title field known only by its placeholder.
class NewDocumentDialog : public QDialog {
public:
    explicit NewDocumentDialog(QWidget* parent);
};

} // namespace kestrio::sampleapp
