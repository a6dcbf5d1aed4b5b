#pragma once
// The conversation as a list model for the view: follows ChatModel's lines with row removals
// and appends, so trimming the oldest line or dropping a thinking line moves no other row.

#include "Kestrio/AskBar/ChatModel.h"

#include <QAbstractListModel>

#include <vector>

namespace kestrio {

class ChatLineList : public QAbstractListModel {
public:
    static constexpr int kindRole = Qt::UserRole + 1;

    explicit ChatLineList(ChatModel& model, QObject* parent = nullptr);
    ~ChatLineList() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ChatLine& line(int row) const { return shown[static_cast<std::size_t>(row)]; }

private:
    void follow();

    ChatModel& model;
    std::vector<ChatLine> shown;
    int observer;
};

} // namespace kestrio
