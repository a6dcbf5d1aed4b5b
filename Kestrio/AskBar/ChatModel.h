#pragma once
// What the ask box shows, shared by the chat view and the orb face. Every change of a shown
// field is published to the observers; the views answer through the three callbacks.

#include "Kestrio/AskBar/ChatLine.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrio {

class ChatModel {
public:
    static constexpr std::size_t maxLines = 60;

    enum class Field { lines, text, appName, question, busy, focusTick };

    struct Question {
        std::string text;
        std::vector<std::string> choices; // empty when the guide gave none
        bool operator==(const Question&) const = default;
    };

    using Observer = std::function<void(Field)>;

    ChatModel() = default;
    ChatModel(const ChatModel&) = delete;
    ChatModel& operator=(const ChatModel&) = delete;

    // Drops the thinking lines, appends a fresh line and keeps the last 60.
    void add(ChatLine::Kind kind, std::string text);

    const std::vector<ChatLine>& lines() const { return lines_; }
    void setLines(std::vector<ChatLine> lines);
    const std::string& text() const { return text_; }
    void setText(std::string text);
    const std::optional<std::string>& appName() const { return appName_; }
    void setAppName(std::optional<std::string> appName);
    const std::optional<Question>& question() const { return question_; }
    void setQuestion(std::optional<Question> question);
    bool busy() const { return busy_; }
    void setBusy(bool busy);
    int focusTick() const { return focusTick_; }
    void bumpFocusTick();

    // Returns a handle for unobserve.
    int observe(Observer observer);
    void unobserve(int handle);

    std::function<void(const std::string&)> onSubmit = [](const std::string&) {};
    std::function<void()> onClose = [] {};
    std::function<void()> onStop = [] {};

private:
    void publish(Field field);

    std::vector<ChatLine> lines_;
    std::string text_;
    std::optional<std::string> appName_;
    std::optional<Question> question_;
    bool busy_ = false;
    int focusTick_ = 0;

    std::vector<std::pair<int, Observer>> observers;
    int nextHandle = 0;
};

} // namespace kestrio
