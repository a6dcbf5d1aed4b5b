/*
 * Holds the ask box's state and tells observers which field changed. The setters stay silent when
 * the value is the same; otherwise they store it first and then publish, so observers, called
 * synchronously, already read the new value. A setter called by an observer publishes in turn
 * before the outer round goes on.
 */
#include "Kestrio/AskBar/ChatModel.h"

#include <algorithm>
#include <utility>

namespace kestrio {

void ChatModel::add(ChatLine::Kind kind, std::string text) {
    std::vector<ChatLine> next;
    next.reserve(lines_.size() + 1);
    std::copy_if(lines_.begin(), lines_.end(), std::back_inserter(next),
                 [](const ChatLine& line) { return line.kind != ChatLine::Kind::thinking; });
    next.push_back(ChatLine::make(kind, std::move(text)));
    if (next.size() > maxLines)
        next.erase(next.begin(), next.end() - static_cast<std::ptrdiff_t>(maxLines));
    // The fresh id makes the lists differ, so this publishes every time, once for the drop, the
    // append and the trim together.
    setLines(std::move(next));
}

void ChatModel::setLines(std::vector<ChatLine> lines) {
    if (lines == lines_)
        return;
    lines_ = std::move(lines);
    publish(Field::lines);
}

void ChatModel::setText(std::string text) {
    if (text == text_)
        return;
    text_ = std::move(text);
    publish(Field::text);
}

void ChatModel::setAppName(std::optional<std::string> appName) {
    if (appName == appName_)
        return;
    appName_ = std::move(appName);
    publish(Field::appName);
}

void ChatModel::setQuestion(std::optional<Question> question) {
    if (question == question_)
        return;
    question_ = std::move(question);
    publish(Field::question);
}

void ChatModel::setBusy(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    publish(Field::busy);
}

// Has no equality check: each call is a request for focus, not a state.
void ChatModel::bumpFocusTick() {
    ++focusTick_;
    publish(Field::focusTick);
}

int ChatModel::observe(Observer observer) {
    // Handles are not reused, so publish can tell a removed observer from a later one.
    observers.emplace_back(nextHandle, std::move(observer));
    return nextHandle++;
}

void ChatModel::unobserve(int handle) {
    std::erase_if(observers, [&](const auto& entry) { return entry.first == handle; });
}

void ChatModel::publish(Field field) {
    // An observer may add or remove observers while it runs.
    auto current = observers;
    // An observer added during the round waits for the next change; one removed is skipped.
    for (auto& entry : current) {
        const auto handle = entry.first;
        const bool stillThere = std::any_of(observers.begin(), observers.end(),
                                            [&](const auto& other) { return other.first == handle; });
        if (stillThere)
            entry.second(field);
    }
}

} // namespace kestrio
