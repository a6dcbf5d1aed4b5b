#pragma once
// One line of the ask box's conversation.

#include <QUuid>

#include <string>

namespace kestrio {

struct ChatLine {
    enum class Kind { user, guide, step, thinking, success, problem };

    QUuid id; // fresh for every line made, also for two lines of equal text
    Kind kind = Kind::guide;
    std::string text;

    static ChatLine make(Kind kind, std::string text);

    bool operator==(const ChatLine&) const = default;
};

} // namespace kestrio
