/*
 * Joins a chat model, the panel that shows it and the orb into one ask box, and converts between
 * Qt's top-left coordinates and the bottom-left ones AskGeometry works in. Typed text comes back
 * from the model through submitted(), which hands it to a pending question if there is one and to
 * onAsk otherwise. The question's callback in `answering` is consumed in resolve(), whichever way
 * the question ends. Progress calls from the app append chat lines, switch the busy state and show
 * or hide the panel, sharing one hide timer that is stopped before each new showing.
 */
#include "Kestrio/AskBar/AskBar.h"

#include "Kestrio/AskBar/ChatView.h"
#include "Kestrio/AskBar/OrbView.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrio {
namespace {

// The bottom edge becomes the origin: with a main height of 1080, a window at y 100 and 528 high
// lands at 1080 - 100 - 528 = 452.
Rect flipped(const QRect& rect, double mainHeight) {
    return {{double(rect.x()), mainHeight - rect.y() - rect.height()},
            {double(rect.width()), double(rect.height())}};
}

AskScreens desktopScreens() {
    AskScreens screens;
    const auto all = QGuiApplication::screens();
    if (all.isEmpty())
        return screens;
    // Qt lists the primary screen first.
    double mainHeight = all.front()->geometry().height();
    for (const QScreen* screen : all)
        screens.push_back(
            {flipped(screen->geometry(), mainHeight), flipped(screen->availableGeometry(), mainHeight)});
    return screens;
}

// A point has no height to subtract, so the top row, y 0, maps to mainHeight itself. mouseInRect()
// counts that upper edge as inside for this reason.
Point desktopMouseLocation() {
    QPoint at = QCursor::pos();
    const QScreen* main = QGuiApplication::primaryScreen();
    double mainHeight = main ? main->geometry().height() : 0;
    return {double(at.x()), mainHeight - at.y()};
}

} // namespace

AskBar::AskBar(Environment environment) : environment(std::move(environment)) {
    // The parameter of the same name has been moved from, so the member is reached through
    // `this->`. The defaults go in before the views exist, so later code calls these members
    // without checking them.
    if (!this->environment.screens)
        this->environment.screens = desktopScreens;
    if (!this->environment.mouseLocation)
        this->environment.mouseLocation = desktopMouseLocation;
    if (!this->environment.hideTimer)
        this->environment.hideTimer = std::make_unique<QtOneShotTimer>();
    if (!this->environment.loadOrbOrigin)
        this->environment.loadOrbOrigin = [] { return std::optional<std::string>(); };
    if (!this->environment.saveOrbOrigin)
        this->environment.saveOrbOrigin = [](const std::string&) {};

    panel = std::make_unique<ChatView>(model);
    orb = std::make_unique<OrbView>(model);
    // The flag is set before onToggle(), so an open() made from within that callback already sees
    // it and anchors the panel to the orb.
    orb->onClick = [this] {
        openedFromOrb = true;
        onToggle();
    };
    // Saves the bottom-left origin, the same form showOrb() reads back, and lets an open panel
    // follow the dragged orb.
    orb->onMoved = [this] {
        this->environment.saveOrbOrigin(AskGeometry::pointText(orbFrame().origin));
        if (panel->isVisible())
            place();
    };
    model.onClose = [this] { hide(); };
    model.onStop = [this] { onStop(); };
    model.onSubmit = [this](const std::string& text) { submitted(text); };
}

// The model is a member and outlives this body, as do the views for a moment, so the callbacks
// capturing `this` are replaced once the pending question has been answered.
AskBar::~AskBar() {
    environment.hideTimer->stop();
    resolve(std::nullopt);
    model.onClose = [] {};
    model.onStop = [] {};
    model.onSubmit = [](const std::string&) {};
}

bool AskBar::isAsking() const {
    return panel->isKey();
}

// An empty `pointer` makes place() use the orb. The flag is cleared after one use, so the next
// opening without an orb click follows the mouse again.
void AskBar::open(std::optional<std::string> appName, std::function<void(const std::string&)> onSubmit) {
    model.setAppName(std::move(appName));
    onAsk = std::move(onSubmit);
    pointer = openedFromOrb ? std::nullopt : std::optional(environment.mouseLocation());
    openedFromOrb = false;
    show();
}

void AskBar::hide() {
    resolve(std::nullopt);
    stopHideTimer();
    panel->hide();
}

void AskBar::showOrb(bool show) {
    if (!show) {
        orb->hide();
        return;
    }
    Point origin = AskGeometry::orbOrigin(environment.loadOrbOrigin(), environment.screens());
    moveTo(*orb, origin);
    orb->orderFrontRegardless();
}

// The older question is resolved first: storing the new callback before that would drop the old
// one unanswered, and resolve() would then clear the new question.
void AskBar::ask(const std::string& question, const std::optional<std::vector<std::string>>& choices,
                 Answering answered) {
    resolve(std::nullopt);
    model.add(ChatLine::Kind::guide, question);
    answering = std::move(answered);
    model.setQuestion(ChatModel::Question{question, choices.value_or(std::vector<std::string>{})});
    show();
}

void AskBar::answer(const std::optional<std::string>& text) {
    if (text)
        model.add(ChatLine::Kind::user, *text);
    resolve(text);
}

// A goal typed in the box was already added by submitted(), so it is added here only when the last
// line isn't that same user text.
void AskBar::began(const std::string& goal, std::optional<std::string> appName) {
    model.setBusy(true);
    const auto& lines = model.lines();
    bool typed = !lines.empty() && lines.back().kind == ChatLine::Kind::user && lines.back().text == goal;
    if (!typed)
        model.add(ChatLine::Kind::user, goal);
    model.setAppName(std::move(appName));
}

// Earlier thinking lines are dropped before one is appended, so there is a single one, at the end.
void AskBar::thinking() {
    model.setBusy(true);
    std::vector<ChatLine> lines;
    std::copy_if(model.lines().begin(), model.lines().end(), std::back_inserter(lines),
                 [](const ChatLine& line) { return line.kind != ChatLine::Kind::thinking; });
    lines.push_back(ChatLine::make(ChatLine::Kind::thinking, ""));
    model.setLines(std::move(lines));
}

// Hides the panel directly, not through hide(), which would also answer a pending question with
// nothing.
void AskBar::step(int number, const std::string& sign) {
    model.add(ChatLine::Kind::step, "Step " + std::to_string(number) + " \u00B7 " + sign);
    stopHideTimer();
    panel->hide();
}

void AskBar::answered(const std::string& text) {
    model.setBusy(false);
    model.add(ChatLine::Kind::guide, text);
    stopHideTimer();
    place();
    panel->orderFrontRegardless();
}

void AskBar::message(const std::string& text, bool isError) {
    model.setBusy(false);
    model.add(isError ? ChatLine::Kind::problem : ChatLine::Kind::success, text);
    stopHideTimer();
    place();
    panel->orderFrontRegardless();
    // The focus check runs when the delay ends, not when it starts. If the panel holds the
    // keyboard then, the timer isn't started again and the panel stays up.
    environment.hideTimer->start(isError ? problemHideDelay : successHideDelay, [this] {
        // The person is working in the box: leave it up.
        if (panel->isKey())
            return;
        stopHideTimer();
        panel->hide();
    });
}

void AskBar::ended() {
    model.setBusy(false);
    std::vector<ChatLine> lines;
    std::copy_if(model.lines().begin(), model.lines().end(), std::back_inserter(lines),
                 [](const ChatLine& line) { return line.kind != ChatLine::Kind::thinking; });
    model.setLines(std::move(lines));
}

// The orb counts as an anchor only while visible, and a stored pointer takes precedence over it in
// askPanelOrigin().
void AskBar::place() {
    std::optional<Rect> orbAnchor;
    if (orb->isVisible())
        orbAnchor = orbFrame();
    Rect frame = panelFrame();
    moveTo(*panel, AskGeometry::askPanelOrigin(pointer, frame.size, orbAnchor, environment.screens()));
}

Rect AskBar::panelFrame() const {
    QRect g = panel->geometry();
    return toScreen(g.x(), g.y(), g.width(), g.height());
}

Rect AskBar::orbFrame() const {
    QRect g = orb->geometry();
    return toScreen(g.x(), g.y(), g.width(), g.height());
}

void AskBar::submitted(const std::string& text) {
    model.setText("");
    model.add(ChatLine::Kind::user, text);
    if (!answering)
        onAsk(text);
    else
        resolve(text);
}

// The callback is moved out before it runs, so it is called once and may itself call ask() without
// its new question being overwritten.
void AskBar::resolve(std::optional<std::string> answer) {
    model.setQuestion(std::nullopt);
    if (auto pending = std::exchange(answering, {}))
        pending(std::move(answer));
}

void AskBar::show() {
    stopHideTimer();
    place();
    panel->makeKeyAndOrderFront();
    model.bumpFocusTick();
}

void AskBar::stopHideTimer() {
    environment.hideTimer->stop();
}

double AskBar::mainHeight() const {
    AskScreens screens = environment.screens();
    // The first screen's height flips between Qt's top-left space and ours, as for the screens.
    return screens.empty() ? 0 : screens.front().frame.size.height;
}

Rect AskBar::toScreen(int x, int y, int width, int height) const {
    return flipped(QRect(x, y, width, height), mainHeight());
}

// Reverses flipped(): with a main height of 1080, origin y 452 and height 528 give Qt's y 100. The
// window must already have its final height, or its bottom edge lands elsewhere.
void AskBar::moveTo(QWidget& window, Point origin) {
    int height = window.height();
    window.move(int(std::lround(origin.x)), int(std::lround(mainHeight() - origin.y - height)));
}

} // namespace kestrio
