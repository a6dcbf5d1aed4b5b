/*
 * Keeps its own copy of the model's lines and brings it in step whenever the model publishes
 * Field::lines. follow() changes that copy only between matching begin and end calls, so a view
 * reading through data() sees row counts that agree with the signals it was sent. The ChatModel
 * must outlive the list.
 */
#include "Kestrio/AskBar/ChatLineList.h"

#include <algorithm>
#include <unordered_set>

namespace kestrio {

ChatLineList::ChatLineList(ChatModel& model, QObject* parent)
    : QAbstractListModel(parent), model(model), shown(model.lines()) {
    observer = model.observe([this](ChatModel::Field field) {
        if (field == ChatModel::Field::lines)
            follow();
    });
}

ChatLineList::~ChatLineList() {
    model.unobserve(observer);
}

int ChatLineList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(shown.size());
}

QVariant ChatLineList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ChatLine& shownLine = line(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shownLine.kind == ChatLine::Kind::thinking ? QStringLiteral("Looking at your screen\u2026")
                                                          : QString::fromStdString(shownLine.text);
    case kindRole:
        return int(shownLine.kind);
    default:
        return {};
    }
}

void ChatLineList::follow() {
    const auto& next = model.lines();
    std::unordered_set<QString> kept;
    for (const auto& line : next)
        kept.insert(line.id.toString());
    // Rows gone, removed in runs from the back so the earlier row numbers hold.
    for (int row = int(shown.size()) - 1; row >= 0;) {
        if (kept.count(shown[std::size_t(row)].id.toString())) {
            --row;
            continue;
        }
        // With A X Y B shown and A and B kept, last is 2 and row stops at 0, so rows 1 to 2 go in
        // one step.
        int last = row;
        while (row >= 0 && !kept.count(shown[std::size_t(row)].id.toString()))
            --row;
        beginRemoveRows({}, row + 1, last);
        shown.erase(shown.begin() + row + 1, shown.begin() + last + 1);
        endRemoveRows();
    }
    // Lines compare by id, kind and text, so a line edited under its old id, or a new order, ends
    // in a full reset. The size check keeps std::equal from reading past the end of next.
    bool prefix = shown.size() <= next.size() && std::equal(shown.begin(), shown.end(), next.begin());
    if (!prefix) {
        beginResetModel();
        shown = next;
        endResetModel();
        return;
    }
    if (next.size() > shown.size()) {
        beginInsertRows({}, int(shown.size()), int(next.size()) - 1);
        shown.insert(shown.end(), next.begin() + std::ptrdiff_t(shown.size()), next.end());
        endInsertRows();
    }
}

} // namespace kestrio
