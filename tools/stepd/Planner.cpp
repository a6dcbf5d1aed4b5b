#include "tools/stepd/Planner.h"

#include "KestrioCore/UnicodeText.h"

#include "tools/stepd/planner/Goal.h"
#include "tools/stepd/planner/Keypad.h"
#include "tools/stepd/planner/Memory.h"
#include "tools/stepd/planner/Text.h"
#include "tools/stepd/planner/Words.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace kestrio::stepd {

using namespace planner;

namespace {

constexpr double goodCover = 0.6;        // share of the goal a control's name must cover to be pointed at
constexpr double nearCover = 0.5;        // share it must cover to be pointed at when nothing fits better
constexpr std::size_t maxPages = 12;     // options of a dialog's list of pages
constexpr std::ptrdiff_t maxKinds = 8;   // submenus of a tree of kinds opened in turn
constexpr double menuButtonShare = 0.05; // what a menu button is worth before its name or memory
constexpr double contextShare = 0.7;     // how much a word in the context counts against one in the name
constexpr double absentShare = 0.4;      // weight of a goal word that no control here or remembered has
constexpr double strongRecall = 0.8;     // share a remembered control must cover to go straight to it
constexpr double tie = 0.005;            // scores closer than this are a tie
constexpr std::size_t maxChoices = 5;
constexpr std::size_t maxClicks = 2;     // on one control per guide
constexpr double switcherGap = 4;        // points between the buttons of a page switcher
constexpr double placeTieBreak = 1e-6;   // of alike menu buttons, the one further right first
constexpr long proseSpaces = 3;          // a row's name of four words or more, ending in a full stop
constexpr double questionAffinity = 0.1; // of a menu that answers questions, for one

// `close` closes a window opened while looking, to look on: never the goal.
enum class Kind { click, turnOn, turnOff, openMenu, openTab, open, close, back, closeMenu };

bool final(Kind kind) {
    return kind == Kind::click || kind == Kind::turnOn || kind == Kind::turnOff;
}

const char* signKey(Kind kind) {
    switch (kind) {
    case Kind::click:
        return "click";
    case Kind::turnOn:
        return "turnOn";
    case Kind::turnOff:
        return "turnOff";
    case Kind::openMenu:
        return "openMenu";
    case Kind::openTab:
        return "openTab";
    case Kind::open:
        return "open";
    case Kind::close:
        return "close";
    case Kind::back:
        return "back";
    case Kind::closeMenu:
        return "closeMenu";
    }
    return "click";
}

enum class Nav { none, menuBar, menuButton, menuItem, tab };

struct Seen {
    const DesktopElement* element = nullptr;
    std::size_t index = 0;
    Tokens name;
    Tokens context;
    std::string plain;
    std::string menu; // plain title of the open menu it is in
    Nav nav = Nav::none;
    bool visible = true;
    bool enabled = true;
    bool submenu = false;
    bool repeated = false;      // one of several buttons of this name: a panel's own, not the app's
    bool namedLikeMenu = false; // a button taken for a menu by its name alone
    bool page = false;          // one of the pages of a dialog the guide opened ("Advanced")
    bool prose = false;         // a row of text that says something ("New file opened."), no control
};

struct Score {
    double value = 0;
    double name = 0;    // weight of the goal covered by the name
    double context = 0; // by the context alone
    bool good = false;
    bool strongInName = false;
    double covered = 0;       // share of the goal covered, as typed
    double weighed = 0;       // share covered, as weighed by what is in sight
    bool synonymOnly = false; // the name has the goal's words only as other words for them
};

struct Past {
    Kind kind = Kind::click;
    std::string shown; // the control's name as the step gave it
    std::string plain;
    bool clicked = false;  // outcome done
    std::size_t entry = 0; // in the history
    const PointStep* step = nullptr;
};

bool isCheckable(const DesktopElement& e) {
    if (e.state && e.state->checked)
        return true;
    return e.role == "checkbox" || e.role == "switch" || e.role == "radio" || e.role == "togglebutton";
}

// A tab or page open now; a page switcher's radio button reads as checked.
bool isSelected(const DesktopElement& e) {
    return e.state &&
           (e.state->selected.value_or(false) || (e.role == "radio" && e.state->checked.value_or(false)));
}

// An item that opens a window or a bar of its own: "Find…", "Save As...".
bool opensSomething(const std::string& name) {
    return name.ends_with("\u2026") || name.ends_with("...");
}

std::string_view lastWord(std::string_view text) {
    const auto space = text.find_last_of(' ');
    return space == std::string_view::npos ? text : text.substr(space + 1);
}

bool endsWithFolded(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A control with no name of its own reads as its toolkit's class ("GtkSwitch", "GtkMenuButton"):
// the words of the class, without the toolkit's prefix.
std::string classWords(const std::string& name) {
    if (name.size() < 5 || !name.starts_with("Gtk") || !std::isupper(static_cast<unsigned char>(name[3])))
        return name;
    std::string out;
    for (std::size_t i = 3; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!std::isalnum(c))
            return name;
        if (std::isupper(c) && i > 3)
            out += ' ';
        out += static_cast<char>(c);
    }
    return out;
}

// A nameless part of a GTK 4 window reads as its class, the toolkit's or the app's own
// ("AdwGizmo", "GlEventToolbar"): the words of a class name are the code's, not the window's.
bool isClassName(std::string_view text) {
    std::size_t parts = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '_')
            return false;
        if (std::isupper(c) && i + 1 < text.size() && std::islower(static_cast<unsigned char>(text[i + 1])))
            ++parts;
    }
    return parts >= 2 && std::isupper(static_cast<unsigned char>(text.front()));
}

// Whether an affinity word is one of the term's words: "find" for "find and replace". Word for
// word: a word derived from another may mean something else ("documentation" is no document).
bool affine(const Concept& term, const Tokens& word) {
    return std::any_of(term.alternatives.begin(), term.alternatives.end(), [&](const Tokens& alternative) {
        return !word.empty() && std::search(alternative.begin(), alternative.end(), word.begin(),
                                            word.end()) != alternative.end();
    });
}

class Planning {
public:
    Planning(const Words& words, const DesktopStepRequest& request, const AppMemory& memory)
        : words(words), request(request), memory(memory),
          // The window's title names the app too ("Untitled 1 - Mousepad", "Qt Linguist"); that of
          // the window the guide began in, as a dialog's names what opened it ("Save contents...").
          goal(Goal::understand(
              request.goal,
              request.app.name + " " +
                  (request.history.empty() ? request.window.title : request.history.front().window),
              words)) {}

    DesktopStep decide();
    std::vector<RememberedPlace> seenPlaces() const;

private:
    const Words& words;
    const DesktopStepRequest& request;
    const AppMemory& memory;
    Goal goal;
    std::vector<Seen> seen;
    std::vector<Past> past;
    std::map<std::string, std::size_t> clicks; // plain name -> clicks in this guide
    std::set<std::string> tried;               // navigation controls opened in this guide
    // Tabs opened to look on, apart: a tab and a menu may share a name ("Bookmarks").
    std::set<std::pair<std::string, std::string>> tabsOpened; // window, tab: dialogs have tabs of their own
    bool tabOpened(const std::string& plainTab) const {
        return tabsOpened.contains({LookAhead::plain(request.window.title), plainTab});
    }
    // Menus opened by name and place: nameless menu buttons share their class's name.
    std::map<std::pair<std::string, std::string>, std::size_t> openedAt;
    std::vector<std::string> searched; // menu titles opened, in order, as shown
    std::optional<std::string> chosen; // the person's answer to an ask
    bool anyStrong = false;            // whether the goal has a word that is not a low one
    bool typedWeak = false;            // whether the goal as typed has only low words ("open the menu")
    bool typed = false;                // score with the weights as typed, not as weighed
    bool inDialog = false;             // the window in front is one the guide opened
    // The goal's leading concept: what it is about ("print" in "print the document").
    const Concept* leading() const {
        const auto it = std::find_if(goal.concepts.begin(), goal.concepts.end(),
                                     [](const Concept& c) { return c.leading; });
        return it == goal.concepts.end() ? nullptr : &*it;
    }
    // Visible menu buttons of this one's name (nameless ones of one header bar share theirs).
    std::size_t alikeMenuButtons(const Seen& s) const {
        return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const Seen& o) {
            return o.nav == Nav::menuButton && o.visible && o.plain == s.plain;
        }));
    }
    // How a control is pointed at as the goal: a submenu is opened, a toggle turned as the goal says.
    Kind kindFor(const Seen& s) const { return s.submenu ? Kind::open : finalKind(*s.element); }
    // A menu button reads open: its pop-over is in sight.
    bool popOverOpen() const { return popOverOpener() != nullptr; }
    const Seen* popOverOpener() const {
        const auto it = std::find_if(seen.begin(), seen.end(), [](const Seen& o) {
            return o.nav == Nav::menuButton && !o.namedLikeMenu && o.visible && o.element->state &&
                   (o.element->state->checked.value_or(false) || o.element->state->expanded.value_or(false));
        });
        return it == seen.end() ? nullptr : &*it;
    }
    // The window as remembered from its last capture, before a pop-over open now added its items.
    const RememberedPlace* windowBefore() const {
        return memory.find(RememberedPlace::Kind::window, LookAhead::plain(request.window.title));
    }
    static bool holds(const RememberedPlace& place, const std::string& plain) {
        return std::any_of(place.items.begin(), place.items.end(),
                           [&](const RememberedItem& item) { return LookAhead::plain(item.name) == plain; });
    }
    // A control the window showed before its pop-over, open now, was opened: not one of its items.
    bool outsidePopOver(const Seen& s) const {
        const Seen* opener = popOverOpener();
        const RememberedPlace* before = windowBefore();
        return opener && opener != &s && before && holds(*before, s.plain);
    }
    bool pageKnown(const std::string& plainTab) const {
        const auto* place =
            memory.find(RememberedPlace::Kind::window, LookAhead::plain(request.window.title));
        return place &&
               std::any_of(place->items.begin(), place->items.end(), [&](const RememberedItem& item) {
                   return !item.tab.empty() && LookAhead::plain(item.tab) == plainTab;
               });
    }
    // Whether the goal has a word that nothing here has (it weighs less than typed) and that
    // this name lacks.
    bool lacksAbsentWord(const Tokens& name) const {
        return std::any_of(goal.concepts.begin(), goal.concepts.end(),
                           [&](const Concept& term) { return absentWord(term) && !matches(term, name); });
    }
    static bool absentWord(const Concept& term) { return term.strong && term.weight < term.typedWeight; }
    bool namesOnlyAMenu() const {
        return typedWeak && std::find(goal.roles.begin(), goal.roles.end(), "menuitem") != goal.roles.end();
    }

    void readElements();
    void readHistory();
    void readClosing();
    void weighConcepts();
    Score score(const Tokens& name, const Tokens& context, const std::string& role, bool enabled) const;
    bool matches(const Concept& term, const Tokens& text) const;

    std::optional<DesktopStep> finished();
    std::optional<DesktopStep> keypad() const;
    DesktopStep pointAt(const Seen& target, Kind kind, std::optional<LookAhead> next = std::nullopt) const;
    DesktopStep pointAt(const Seen& target, std::string sign, std::optional<LookAhead> next) const;
    Kind finalKind(const DesktopElement& e) const;
    Intent intentFor(const std::string& name) const;
    std::optional<LookAhead> lookAheadFor(const RememberedItem& item) const;
    std::optional<LookAhead> lookAheadInto(const std::string& plainTitle);
    std::optional<DesktopStep> target();
    std::optional<DesktopStep> lastResort();
    std::optional<DesktopStep> tabReached();
    DesktopStep choose();
    // Each item of a remembered menu whose way in is in sight and not clicked out: visit(place,
    // item, way).
    template <class Visit>
    void reachableItems(Visit&& visit) {
        for (const auto& place : memory.places) {
            if (place.kind != RememberedPlace::Kind::menu)
                continue;
            const std::string up = LookAhead::plain(place.title);
            const Seen* way = visibleNamed(up, {Nav::menuBar, Nav::menuButton});
            if (!way || clicks[up] >= maxClicks)
                continue;
            for (const auto& item : place.items)
                if (LookAhead::plain(item.name) != up)
                    visit(place, item, *way);
        }
    }
    std::optional<DesktopStep> remembered(double least);
    bool menuLeftFor(const Concept& term, bool anyForm = false) const;
    // How far down the lists of other words for the goal's strong words a name's words are.
    std::size_t synonymRank(const Tokens& name) const {
        std::size_t sum = 0;
        for (const auto& term : goal.concepts) {
            if (!term.strong)
                continue;
            std::size_t k = 0;
            while (k < term.alternatives.size() && !contains(name, term.alternatives[k]))
                ++k;
            sum += k;
        }
        return sum;
    }
    bool offMenuLeft() const;
    template <typename Says>
    bool untriedMenuLists(const Says& says) const;
    double affinity(const std::string& plainTitle) const;
    std::optional<DesktopStep> explore();
    std::optional<DesktopStep> reopen(bool menuBarOnly);
    // `capped`: the guide reached the step cap; what was searched is said all the same.
    DesktopStep giveUp(bool capped = false) const;
    std::optional<DesktopStep> openedDialog(bool whole = false);
    std::optional<DesktopStep> closeDialog();
    const Seen* visibleNamed(const std::string& plain, std::initializer_list<Nav> navs) const;
    std::string label(const Seen& s) const;
    // A control named only by its toolkit's class ("GtkMenuButton") is told by what it is: "the
    // main menu", "Switch"; a menu named "Menu" or "Main menu" is said once as one: "the main
    // menu", "the Main menu".
    std::string spoken(const std::string& name, bool menu) const {
        const std::string shown = classWords(name);
        if (shown != name)
            return menu ? words.message("unnamedMenu") : shown;
        if (menu && LookAhead::plain(name) == "menu")
            return words.message("unnamedMenu");
        if (menu && endsWithFolded(LookAhead::plain(name), " menu")) {
            std::string cut = name.substr(0, name.find_last_not_of(' ') + 1);
            cut.resize(cut.size() - 4);
            return cut.substr(0, cut.find_last_not_of(' ') + 1);
        }
        return name;
    }
    // A remembered item's context: the menu it was seen in and the group it sat in. A window's
    // title is left out: it names what opened the window ("Open Phrase Book"), and would make
    // every control of that dialog fit a goal about opening it.
    Tokens where(const RememberedPlace& place, const RememberedItem& item) const {
        const bool window = place.kind == RememberedPlace::Kind::window;
        Tokens out = window ? Tokens{} : tokens(place.title, words);
        if (!(window && LookAhead::plain(item.context) == LookAhead::plain(place.title)))
            for (auto& token : tokens(item.context, words))
                out.push_back(std::move(token));
        return out;
    }
};

void Planning::readElements() {
    if (!request.elements)
        return;
    const auto& list = *request.elements;
    seen.reserve(list.size());
    inDialog = !request.history.empty() &&
               LookAhead::plain(request.history.front().window) != LookAhead::plain(request.window.title);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DesktopElement& e = list[i];
        Seen s;
        s.element = &e;
        s.index = i;
        s.name = tokens(classWords(e.name), words);
        s.plain = LookAhead::plain(e.name);
        s.enabled = !(e.state && e.state->disabled.value_or(false));
        const Box& b = e.box;
        s.visible = b.width > 0 && b.height > 0 && std::isfinite(b.x) && std::isfinite(b.y);
        if (s.visible && request.window.width > 0 && request.window.height > 0)
            s.visible = b.x < request.window.width && b.y < request.window.height && b.x + b.width > 0 &&
                        b.y + b.height > 0;
        const std::string context = e.context ? LookAhead::plain(*e.context) : std::string{};
        if (e.context && !isClassName(*e.context))
            s.context = tokens(*e.context, words);
        // A line of a log or a message list: a sentence, not the name of something to do.
        s.prose = (e.role == "option" || e.role == "other") && e.name.ends_with('.') &&
                  !e.name.ends_with("..") && std::count(e.name.begin(), e.name.end(), ' ') >= proseSpaces;
        if (endsWithFolded(context, " menu")) {
            s.nav = Nav::menuItem;
            s.menu = context.substr(0, context.size() - 5);
            s.submenu = e.state && e.state->expanded.has_value();
        } else if (e.role == "menuitem" && (context.starts_with("gtk") || context.starts_with("adw"))) {
            // An item of a GTK 4 pop-over, which names no menu (its context is a nameless part of
            // the pop-over, "GtkPopoverContent", "GtkStackPage"): a control like any other, or a
            // page of the pop-over that opens.
            s.submenu = e.state && e.state->expanded.has_value();
        } else if (e.role == "menuitem") {
            // In a menu bar, which reads "Menu bar", or which a client leaves a plain part of its
            // window.
            s.nav = Nav::menuBar;
        } else if (e.role == "tab") {
            s.nav = Nav::tab;
        } else if (e.role == "button" || e.role == "togglebutton" || e.role == "switch" ||
                   e.role == "menuitem") {
            // A toggle named "… options" opens a menu of them (evince's "File options").
            const bool toggle = e.role == "togglebutton" || e.role == "switch";
            for (const auto& phrase : words.menuButtonWords)
                if (s.name == phrase ||
                    (phrase.size() == 1 && phrase[0] == "menu" && contains(s.name, phrase)) ||
                    (toggle && phrase.size() == 1 && phrase[0] != "more" && s.name.size() > 1 &&
                     s.name.back() == phrase[0]))
                    s.nav = Nav::menuButton;
        }
        seen.push_back(std::move(s));
    }
    // In a window without a menu bar, a button named like a menu ("View" in a header bar) opens
    // that menu. A dialog's own buttons act: its "Help" shows the manual, and so do those of a
    // bar of a message across the window.
    const Tokens infoBar = tokens("info bar", words);
    // The items of an open GTK 3 pop-over are plain buttons too, the ones the window did not show
    // before: its "View" opens a page of it, but its "Help" the manual.
    const RememberedPlace* before = popOverOpen() ? windowBefore() : nullptr;
    const auto inPopOver = [&](const Seen& s) {
        return before && words.questionMenus.contains(s.plain) && !holds(*before, s.plain);
    };
    if (std::none_of(seen.begin(), seen.end(), [](const Seen& s) { return s.nav == Nav::menuBar; }))
        for (auto& s : seen)
            // A header bar's "Search" or "Find" button shows a search field, no menu.
            if (s.nav == Nav::none && (s.element->role == "button" || s.element->role == "togglebutton") &&
                words.menuAffinity.contains(s.plain) && !words.searchButtons.contains(s.plain) &&
                !(inDialog && s.element->context &&
                  LookAhead::plain(*s.element->context) == LookAhead::plain(request.window.title)) &&
                !(s.element->context && tokens(classWords(*s.element->context), words) == infoBar) &&
                !inPopOver(s)) {
                s.nav = Nav::menuButton;
                s.namedLikeMenu = true;
            }
    // A menu button inside another of its name (GTK 4 reads a menu button and the button within
    // it, at one place) is that one.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        Seen& inner = seen[i];
        if (inner.nav != Nav::menuButton || !inner.visible)
            continue;
        const Box& b = inner.element->box;
        const double mx = b.x + b.width / 2, my = b.y + b.height / 2;
        for (std::size_t k = 0; k < i; ++k) {
            const Seen& outer = seen[k];
            const Box& o = outer.element->box;
            if (outer.nav == Nav::menuButton && outer.visible && outer.plain == inner.plain && mx >= o.x &&
                mx <= o.x + o.width && my >= o.y && my <= o.y + o.height) {
                inner.visible = false;
                break;
            }
        }
    }
    // A row of radio buttons side by side, one of them on, in the app's own window: a switcher of
    // its pages ("Processes", "Resources", "File Systems"), each a place like a tab. In a dialog
    // they are a setting, and trying one to look would change it.
    if (!inDialog)
        for (std::size_t i = 0; i < seen.size();) {
            std::size_t end = i + 1;
            const auto nextTo = [&](const Seen& a, const Seen& b) {
                const Box &x = a.element->box, &y = b.element->box;
                return b.element->role == "radio" && b.visible && !b.plain.empty() &&
                       std::abs(x.y - y.y) < 1 && std::abs(x.height - y.height) < 1 &&
                       std::abs(x.x + x.width - y.x) <= switcherGap;
            };
            if (seen[i].element->role == "radio" && seen[i].visible && !seen[i].plain.empty())
                while (end < seen.size() && nextTo(seen[end - 1], seen[end]))
                    ++end;
            const auto on =
                std::count_if(seen.begin() + static_cast<std::ptrdiff_t>(i),
                              seen.begin() + static_cast<std::ptrdiff_t>(end), [](const Seen& s) {
                                  return s.element->state && s.element->state->checked.value_or(false);
                              });
            if (end - i >= 2 && on == 1)
                for (std::size_t k = i; k < end; ++k)
                    seen[k].nav = Nav::tab;
            i = end;
        }
    // The one tab open in a window is where its other controls are: part of their context
    // ("Include comments" on the Export tab). Windows with several tab strips say nothing by it.
    const Seen* openTab = nullptr;
    std::size_t openTabs = 0;
    for (const auto& s : seen)
        if (s.nav == Nav::tab && s.visible && isSelected(*s.element)) {
            openTab = &s;
            ++openTabs;
        }
    if (openTabs == 1) {
        const Tokens tab = openTab->name;
        for (auto& s : seen)
            if (s.nav == Nav::none && s.visible)
                s.context.insert(s.context.end(), tab.begin(), tab.end());
    }
    // Several buttons of one name in a window ("Close" on each docked panel) each act on their
    // part of it; a goal about the app means the one in its menu.
    std::map<std::pair<std::string, std::string>, std::size_t> named;
    for (const auto& s : seen)
        if (s.nav == Nav::none && s.visible && !s.plain.empty())
            ++named[{s.plain, s.element->role}];
    for (auto& s : seen)
        s.repeated = s.nav == Nav::none && named[{s.plain, s.element->role}] >= 3;
    // In a dialog the guide opened, a short list of options, one of them selected, is the dialog's
    // pages ("Main", "Advanced", "System tray"), each a place like a tab.
    if (inDialog) {
        std::map<std::string, std::pair<std::size_t, std::size_t>> lists; // context -> options, selected
        for (const auto& s : seen)
            if (s.element->role == "option" && s.visible) {
                auto& [options, selected] = lists[s.element->context.value_or(std::string{})];
                ++options;
                selected += isSelected(*s.element) ? 1 : 0;
            }
        for (auto& s : seen)
            if (s.element->role == "option" && s.visible) {
                const auto& [options, selected] = lists[s.element->context.value_or(std::string{})];
                s.page = selected == 1 && options >= 2 && options <= maxPages;
            }
    }
    // A menu item that opens a menu known by its title is a submenu even where no state says so.
    for (auto& s : seen)
        if (s.nav == Nav::menuItem && !s.submenu && s.element->role == "menuitem")
            s.submenu = memory.find(RememberedPlace::Kind::menu, s.plain) != nullptr && s.plain != s.menu;
}

// Which kind of step a sign was made from; the look-ahead the client turns into a step of its own
// carries only the sign, so the sign is what is read back.
std::optional<std::pair<Kind, std::string>> parseSign(const Words& words, const std::string& sign) {
    for (const Kind kind : {Kind::openMenu, Kind::openTab, Kind::turnOn, Kind::turnOff, Kind::open,
                            Kind::close, Kind::back, Kind::closeMenu, Kind::click}) {
        const std::string& pattern = words.signs.at(signKey(kind));
        const auto at = pattern.find("{name}");
        if (at == std::string::npos)
            continue;
        const std::string before = pattern.substr(0, at);
        const std::string after = pattern.substr(at + 6);
        if (sign.size() >= before.size() + after.size() && sign.starts_with(before) && sign.ends_with(after))
            return std::pair{kind, sign.substr(before.size(), sign.size() - before.size() - after.size())};
    }
    return std::nullopt;
}

void Planning::readHistory() {
    for (std::size_t i = 0; i < request.history.size(); ++i) {
        const auto& entry = request.history[i];
        if (const auto* point = entry.step.as<PointStep>()) {
            auto parsed = parseSign(words, point->sign);
            if (!parsed)
                continue;
            Past p;
            p.kind = parsed->first;
            p.shown = point->expect.option.value_or(parsed->second);
            p.plain = LookAhead::plain(p.shown);
            p.entry = i;
            p.step = point;
            p.clicked = std::get_if<DesktopOutcome::Done>(&entry.outcome.value) != nullptr;
            if (p.clicked && p.kind == Kind::openTab) {
                tabsOpened.insert({LookAhead::plain(entry.window), p.plain});
            } else if (p.clicked) {
                ++clicks[p.plain];
                if (p.kind == Kind::openMenu && point->ref)
                    ++openedAt[{p.plain, *point->ref}];
                if (!final(p.kind) && tried.insert(p.plain).second && p.kind == Kind::openMenu)
                    searched.push_back(spoken(point->expect.option.value_or(parsed->second), true));
            }
            past.push_back(std::move(p));
        }
    }
    if (!request.history.empty()) {
        const auto& last = request.history.back();
        if (last.step.as<DesktopStep::Ask>())
            if (const auto* answered = std::get_if<DesktopOutcome::Answered>(&last.outcome.value))
                chosen = answered->text;
    }
    // A menu open now has been searched too.
    for (const auto& s : seen)
        if (s.nav == Nav::menuItem && tried.insert(s.menu).second) {
            std::string shown = s.element->context ? *s.element->context : s.menu;
            if (shown.size() > 5)
                shown.resize(shown.size() - 5);
            searched.push_back(shown);
        }
}

bool Planning::matches(const Concept& term, const Tokens& text) const {
    for (const auto& alternative : term.alternatives)
        if (contains(text, alternative))
            return true;
    return false;
}

// "close the widget box" where a toggle of that name is in sight or remembered: closing a panel
// is turning its toggle off. Elsewhere "close" keeps its meaning ("close the tab", "close the app").
void Planning::readClosing() {
    const Tokens close = tokens("close", words);
    const auto lead = std::find_if(goal.concepts.begin(), goal.concepts.end(), [&](const Concept& c) {
        return c.leading && c.alternatives.front() == close;
    });
    if (goal.intent != Intent::none || lead == goal.concepts.end())
        return;
    Goal closing = goal;
    closing.concepts.erase(closing.concepts.begin() + (lead - goal.concepts.begin()));
    if (std::none_of(closing.concepts.begin(), closing.concepts.end(),
                     [](const Concept& c) { return c.strong; }))
        return;
    Concept verb;
    verb.alternatives = {close};
    verb.weight = verb.typedWeight = Goal::intentWeight;
    verb.strong = false;
    closing.concepts.insert(closing.concepts.begin(), std::move(verb));
    closing.intent = Intent::off;
    closing.weight = 0;
    for (const auto& c : closing.concepts)
        closing.weight += c.weight;
    Goal asTyped = std::exchange(goal, closing);
    weighConcepts();
    bool fits = std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
        return s.visible && isCheckable(*s.element) &&
               score(s.name, s.context, s.element->role, s.enabled).good;
    });
    typed = true;
    for (const auto& place : memory.places)
        for (const auto& item : place.items)
            fits = fits || (item.checkable &&
                            score(tokens(item.name, words), where(place, item), item.role, true).good);
    typed = false;
    // Weighed again by decide(), from the weights as typed.
    goal = fits ? std::move(closing) : std::move(asTyped);
    anyStrong = false;
}

// A goal word that nothing here or in memory has is probably not the name of a control ("the
// document" in "save the document under a new name"): it weighs less.
void Planning::weighConcepts() {
    typedWeak =
        std::none_of(goal.concepts.begin(), goal.concepts.end(), [](const Concept& c) { return c.strong; });
    std::vector<Tokens> names;
    for (const auto& s : seen) {
        names.push_back(s.name);
        names.push_back(s.context);
    }
    for (const auto& place : memory.places) {
        names.push_back(tokens(place.title, words));
        for (const auto& item : place.items)
            names.push_back(tokens(item.name, words));
    }
    const auto present = [&](const Concept& term) {
        return std::any_of(names.begin(), names.end(),
                           [&](const Tokens& name) { return matches(term, name); });
    };
    // "open a photo" where nothing here names a photo, nor is a photo anything a menu in sight is
    // known to hold: the verb is all the goal says of a control ("Open…"), so it leads.
    const auto known = [&](const Concept& term) {
        // The settings: in some menu or other, wherever the app keeps it.
        const bool settings = std::any_of(words.dialogWords.begin(), words.dialogWords.end(),
                                          [&](const Tokens& word) { return affine(term, word); });
        return settings || present(term) || std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
                   const auto it = words.menuAffinity.find(s.plain);
                   return (s.nav == Nav::menuBar || s.nav == Nav::menuButton) &&
                          it != words.menuAffinity.end() &&
                          std::any_of(it->second.begin(), it->second.end(),
                                      [&](const Tokens& word) { return affine(term, word); });
               });
    };
    // "save it as a pdf" where "Export as PDF…" is in sight: a kind of file that a control names
    // is no longer any file.
    const Tokens file = tokens("file", words);
    for (auto& term : goal.concepts) {
        const Tokens& typedWord = term.alternatives.front();
        if (typedWord.size() == 1 && words.fileKinds.contains(typedWord[0]) &&
            std::any_of(names.begin(), names.end(),
                        [&](const Tokens& name) { return contains(name, typedWord); }))
            std::erase(term.alternatives, file);
    }
    if (std::none_of(goal.concepts.begin(), goal.concepts.end(),
                     [&](const Concept& term) { return term.strong && known(term); }))
        for (auto& term : goal.concepts) {
            // A verb of turning on or off leads only where a control is named by it alone ("Stop"
            // for "stop the timer") or with more of the goal ("Add Torrent Link…" for "add a
            // magnet link"): "show the gpu" is no "Show Graph".
            const auto withMore = [&](const Seen& s) {
                return s.name == term.alternatives.front() ||
                       std::any_of(goal.concepts.begin(), goal.concepts.end(), [&](const Concept& other) {
                           return &other != &term && matches(other, s.name);
                       });
            };
            const bool named =
                term.typedWeight > Goal::intentWeight ||
                std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
                    return s.visible && contains(s.name, term.alternatives.front()) && withMore(s);
                });
            if (term.first && !term.strong && !term.appWord && named && present(term)) {
                term.weight = term.typedWeight = 1;
                term.strong = term.leading = true;
            }
        }
    goal.weight = 0;
    for (auto& term : goal.concepts) {
        // The leading word is what the goal is about: "print" in "print the document" weighs in
        // full where no control has it, so the document alone does not make a match.
        if (!present(term) && !term.leading)
            term.weight *= absentShare;
        goal.weight += term.weight;
        anyStrong = anyStrong || term.strong;
    }
}

Score Planning::score(const Tokens& name, const Tokens& context, const std::string& role,
                      bool enabled) const {
    Score out;
    // Two tallies: with the weights as typed, which decide whether a control fits at all, and as
    // weighed by what is in sight, which rank the controls that fit.
    double total = 0, typedTotal = 0, typedName = 0, typedContext = 0;
    for (const auto& term : goal.concepts) {
        total += typed ? term.typedWeight : term.weight;
        typedTotal += term.typedWeight;
    }
    if (total <= 0 || typedTotal <= 0)
        return out;
    std::set<std::string> used;
    bool typedWord = false, otherWord = false, strongContext = false;
    for (const auto& term : goal.concepts) {
        bool inName = false;
        for (std::size_t k = 0; k < term.alternatives.size(); ++k)
            if (contains(name, term.alternatives[k])) {
                inName = true;
                used.insert(term.alternatives[k].begin(), term.alternatives[k].end());
                if (term.strong)
                    (k == 0 ? typedWord : otherWord) = true;
            }
        const double weight = typed ? term.typedWeight : term.weight;
        if (inName) {
            out.name += weight;
            typedName += term.typedWeight;
            out.strongInName = out.strongInName || term.strong;
        } else if (!term.appWord && matches(term, context)) {
            // The app's name is in the context of every control of its window: no sign of which.
            out.context += weight;
            typedContext += term.typedWeight;
            strongContext = strongContext || term.strong;
        }
    }
    // A goal of role and asking words only ("tick the check button") has nothing stronger to match.
    if (!anyStrong)
        out.strongInName = out.name > 0;
    std::size_t explained = 0;
    for (const auto& token : name)
        explained += used.contains(token) ? 1 : 0;
    // A name of goal words alone ("date" in the Sort by menu) is a value of what its menu or group
    // names: the two read as one ("sort by date").
    const double share = !name.empty() && explained == name.size() ? 1.0 : contextShare;
    const double covered = (out.name + share * out.context) / total;
    const double typedCovered = (typedName + share * typedContext) / typedTotal;
    const double precision =
        name.empty() ? 0 : static_cast<double>(explained) / static_cast<double>(name.size());
    // "File" in the Toolbars menu for "hide the file tool bar": a name of goal words alone, where
    // the thing it is one of is the menu (or group) it sits in.
    if (strongContext && out.name > 0 && explained == name.size())
        out.strongInName = true;
    const bool roleHinted =
        !goal.roles.empty() && std::find(goal.roles.begin(), goal.roles.end(), role) != goal.roles.end();
    out.value = covered + 0.1 * precision + (roleHinted ? 0.15 : 0) + (typedWord ? 0.05 : 0) -
                (!goal.roles.empty() && !roleHinted ? 0.1 : 0) -
                // An enabled control that does it under another name beats a greyed-out one.
                (enabled ? 0 : 0.12);
    out.covered = typedCovered;
    out.weighed = covered;
    out.synonymOnly = otherWord && !typedWord;
    // A text field is where one types: the goal only when it names the field itself.
    const bool field = role == "textbox" || role == "searchbox";
    out.good = out.strongInName && covered >= goodCover - 1e-9 && (!field || typedCovered >= 1 - 1e-9);
    return out;
}

std::string Planning::label(const Seen& s) const {
    return s.element->name;
}

// The goal's on or off for a toggle of this name: the other way round for one named as a
// negation ("Do not show toolbar" is turned on to hide the toolbar).
Intent Planning::intentFor(const std::string& name) const {
    if (goal.intent == Intent::none)
        return Intent::none;
    const Tokens named = tokens(name, words);
    const bool negated = std::any_of(words.negations.begin(), words.negations.end(), [&](const Tokens& n) {
        return named.size() > n.size() && startsAt(named, 0, n);
    });
    if (!negated)
        return goal.intent;
    return goal.intent == Intent::on ? Intent::off : Intent::on;
}

Kind Planning::finalKind(const DesktopElement& e) const {
    if (isCheckable(e) && e.role != "radio") {
        const Intent intent = intentFor(e.name);
        if (intent == Intent::on)
            return Kind::turnOn;
        if (intent == Intent::off)
            return Kind::turnOff;
    }
    return Kind::click;
}

DesktopStep Planning::pointAt(const Seen& target, Kind kind, std::optional<LookAhead> next) const {
    return pointAt(target,
                   words.sign(signKey(kind), spoken(target.element->name, target.nav == Nav::menuButton)),
                   std::move(next));
}

DesktopStep Planning::pointAt(const Seen& target, std::string sign, std::optional<LookAhead> next) const {
    PointStep p;
    p.sign = std::move(sign);
    p.expect.type = "click";
    p.expect.option = target.element->name;
    p.ref = target.element->ref;
    p.next = std::move(next);
    return DesktopStep::point(std::move(p));
}

const Seen* Planning::visibleNamed(const std::string& plain, std::initializer_list<Nav> navs) const {
    for (const auto& s : seen)
        if (s.visible && s.enabled && s.plain == plain &&
            std::find(navs.begin(), navs.end(), s.nav) != navs.end())
            return &s;
    return nullptr;
}

// A sum asked of a calculator whose keys are in sight: its keys one by one, each step announcing
// the next, then done once "=" is pressed.
std::optional<DesktopStep> Planning::keypad() const {
    const auto keys = keypadKeys(request.goal);
    if (!keys)
        return std::nullopt;
    std::map<std::string, const Seen*> buttons;
    for (const auto& s : seen)
        if (s.visible && s.enabled && s.nav == Nav::none && s.element->role == "button")
            if (const auto key = keyOfButton(s.element->name))
                buttons.emplace(*key, &s);
    if (!std::all_of(keys->begin(), keys->end(),
                     [&](const std::string& key) { return buttons.contains(key); }))
        return std::nullopt;
    // The keys pressed so far in this guide; any other click starts the sum again.
    std::size_t next = 0;
    for (const auto& p : past) {
        if (!p.clicked || !final(p.kind))
            continue;
        const auto key = keyOfButton(p.shown);
        next = key && next < keys->size() && *key == (*keys)[next] ? next + 1
               : key && *key == keys->front()                      ? 1
                                                                   : 0;
    }
    if (next >= keys->size()) {
        // The sum as written, "=" left out: "( 6 + 9 ) × 4", a number's digits kept together.
        const auto inNumber = [](const std::string& key) {
            return std::isdigit(static_cast<unsigned char>(key.front())) || key == ".";
        };
        std::string sum;
        for (std::size_t i = 0; i + 1 < keys->size(); ++i) {
            if (i > 0 && !(inNumber((*keys)[i - 1]) && inNumber((*keys)[i])))
                sum += ' ';
            sum += (*keys)[i];
        }
        return DesktopStep::done(words.message("doneSum", {{"sum", sum}}));
    }
    const auto sign = [&](std::size_t at) { return words.sign("click", (*keys)[at]); };
    std::optional<LookAhead> after;
    if (next + 1 < keys->size())
        after = LookAhead{buttons.at((*keys)[next + 1])->element->name, sign(next + 1)};
    return pointAt(*buttons.at((*keys)[next]), sign(next), std::move(after));
}

// Done when the last step clicked the goal's control, as far as its reported state tells.
std::optional<DesktopStep> Planning::finished() {
    if (past.empty() || request.history.empty())
        return std::nullopt;
    const Past& last = past.back();
    if (!last.clicked || last.entry + 1 != request.history.size())
        return std::nullopt;
    // "open the menu", "turn the main menu on": nothing but a menu named, and one is open now.
    if (last.kind == Kind::openMenu && !anyStrong &&
        std::find(goal.roles.begin(), goal.roles.end(), "menuitem") != goal.roles.end() &&
        clicks[last.plain] == 1)
        return DesktopStep::done(words.message("doneOpen", {{"name", spoken(last.shown, true)}}));
    // "open the help manual": an item of a pop-over named like a menu ("Help") that opened no
    // menu, and is gone with its pop-over, did what its name says.
    if (last.kind == Kind::openMenu &&
        std::none_of(
            seen.begin(), seen.end(),
            [&](const Seen& s) { return s.nav == Nav::menuItem || (s.visible && s.plain == last.plain); }) &&
        score(tokens(last.shown, words), {}, "button", true).good)
        return DesktopStep::done(words.message("done", {{"name", spoken(last.shown, false)}}));
    // "search for a word": an item that opens something ("Find…") with what the goal is about,
    // which opened no window and no menu, showed it in this one (a find bar).
    if (last.kind == Kind::open && opensSomething(last.shown) &&
        LookAhead::plain(request.history.back().window) == LookAhead::plain(request.window.title) &&
        std::none_of(seen.begin(), seen.end(), [](const Seen& s) { return s.nav == Nav::menuItem; })) {
        if (const Concept* lead = leading(); lead && matches(*lead, tokens(last.shown, words)))
            return DesktopStep::done(words.message("done", {{"name", spoken(last.shown, false)}}));
    }
    if (!final(last.kind))
        return std::nullopt;
    // The item clicked opened a menu of its name: a submenu GTK 3 gave no state to tell by.
    if (std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.nav == Nav::menuItem && s.menu == last.plain && s.plain != s.menu;
        }))
        return std::nullopt;
    const PointStep& step = *last.step;
    const std::string name = spoken(last.shown, false);
    std::optional<bool> wanted;
    if (last.kind == Kind::turnOn)
        wanted = true;
    else if (last.kind == Kind::turnOff)
        wanted = false;
    // A radio button or a tab clicked is one chosen.
    for (const auto& s : seen)
        if (s.plain == last.plain && (s.element->role == "radio" || s.element->role == "tab"))
            wanted = true;
    // Controls of one name ("checkbutton" six times): the one at the step's ref, as the window
    // has not changed under it, else the first.
    std::vector<const Seen*> named;
    for (const auto& s : seen)
        if (s.plain == last.plain && s.element->state) {
            if (step.ref && s.element->ref == *step.ref)
                named.insert(named.begin(), &s);
            else
                named.push_back(&s);
        }
    for (const Seen* one : named) {
        const Seen& s = *one;
        const auto& state = *s.element->state;
        const std::optional<bool> on = state.checked ? state.checked : state.selected;
        if (!on)
            continue;
        // Some pop-overs leave a toggle's state unchanged where its panel did open: the panel's
        // own controls showing ("Change side panel page" for "Side Panel") say it is on.
        if (!*on && wanted.value_or(true) && !s.name.empty() &&
            std::any_of(seen.begin(), seen.end(), [&](const Seen& o) {
                return o.visible && o.nav == Nav::none && o.plain != s.plain && contains(o.name, s.name);
            }))
            return DesktopStep::done(words.message("doneOn", {{"name", name}}));
        // GTK 3's pop-overs leave their toggles' states as they were (eog's "Image Gallery",
        // meld's): a click on one while the pop-over is open did what it says.
        if (wanted && *on != *wanted && s.nav == Nav::none && popOverOpen())
            return DesktopStep::done(words.message(*wanted ? "doneOn" : "doneOff", {{"name", name}}));
        if (!wanted || *on == *wanted)
            return DesktopStep::done(words.message(*on ? "doneOn" : "doneOff", {{"name", name}}));
        if (clicks[last.plain] < maxClicks)
            return pointAt(s, last.kind);
        return DesktopStep::giveUp("no_effect", words.message("noEffect", {{"name", name}}));
    }
    // The click opened a window that shows a control fitting the goal better ("Print to File" in
    // the Print dialog for "print to a file", "Credits" in the About box for "who made this"):
    // the guide goes on there. Not for one named only by other words where the item clicked had
    // the typed ones ("Credits" for "show the about box").
    // Of words that fit as well, one listed nearer the typed one is better too ("Credits" for
    // "who wrote this", in the About box).
    if (LookAhead::plain(request.history.back().window) != LookAhead::plain(request.window.title)) {
        const Tokens clickedName = tokens(last.shown, words);
        const Score clicked = score(clickedName, {}, "menuitem", true);
        if (std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
                if (!s.visible || !s.enabled || s.prose || s.nav != Nav::none || s.plain == last.plain ||
                    clicks[s.plain] > 0)
                    return false;
                const Score sc = score(s.name, s.context, s.element->role, true);
                if (!sc.good || (sc.synonymOnly && !clicked.synonymOnly))
                    return false;
                return sc.value > clicked.value + tie || (sc.synonymOnly && sc.value > clicked.value - tie &&
                                                          synonymRank(s.name) < synonymRank(clickedName));
            }))
            return std::nullopt;
        // "make the open files search ignore case": the item clicked was the place, and the window
        // it opened has the rest ("Case insensitive matching"); the two together are the goal.
        double strong = 0, placed = 0;
        for (const auto& term : goal.concepts)
            if (term.strong) {
                strong += term.typedWeight;
                placed += matches(term, clickedName) ? term.typedWeight : 0;
            }
        std::vector<std::pair<const Seen*, double>> rest;
        for (const auto& s : seen) {
            if (!s.visible || !s.enabled || s.prose || s.nav != Nav::none || clicks[s.plain] > 0 ||
                placed <= 0 || s.element->role == "textbox" || s.element->role == "searchbox")
                continue;
            double more = 0;
            for (const auto& term : goal.concepts)
                if (term.strong && !matches(term, clickedName) && matches(term, s.name))
                    more += term.typedWeight;
            if (more > 0 && (placed + more) / strong >= goodCover - 1e-9)
                rest.push_back({&s, more});
        }
        const auto most = std::max_element(rest.begin(), rest.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (most != rest.end() && std::count_if(rest.begin(), rest.end(), [&](const auto& r) {
                                      return r.second > most->second - tie;
                                  }) == 1)
            return pointAt(*most->first, kindFor(*most->first));
    }
    return DesktopStep::done(words.message("done", {{"name", name}}));
}

std::optional<LookAhead> Planning::lookAheadFor(const RememberedItem& item) const {
    Kind kind = Kind::click;
    if (item.submenu)
        kind = Kind::open;
    else if ((item.checkable || item.role == "checkbox" || item.role == "switch" ||
              item.role == "togglebutton") &&
             goal.intent != Intent::none)
        kind = intentFor(item.name) == Intent::on ? Kind::turnOn : Kind::turnOff;
    return LookAhead{item.name, words.sign(signKey(kind), item.name)};
}

// The step after opening the place `plainTitle` (a menu, or the window an item opens), when this
// app showed a control there that fits the goal: the arrow can move as soon as it is open.
std::optional<LookAhead> Planning::lookAheadInto(const std::string& plainTitle) {
    const RememberedItem* best = nullptr;
    double bestValue = 0;
    typed = true;
    for (const auto& place : memory.places) {
        if (LookAhead::plain(place.title) != plainTitle)
            continue;
        for (const auto& item : place.items) {
            if (clicks[LookAhead::plain(item.name)] >= maxClicks)
                continue;
            const Score sc = score(tokens(item.name, words), where(place, item), item.role, true);
            if (sc.good && sc.value > bestValue + 1e-12) {
                best = &item;
                bestValue = sc.value;
            }
        }
    }
    typed = false;
    if (!best)
        return std::nullopt;
    if (!best->tab.empty())
        return LookAhead{best->tab, words.sign("openTab", best->tab)};
    return lookAheadFor(*best);
}

// A good control in sight: point at it, or answer when it is already as wanted or greyed out.
std::optional<DesktopStep> Planning::target() {
    struct Ranked {
        const Seen* s;
        Score score;
    };
    std::vector<Ranked> good;
    for (const auto& s : seen) {
        // A menu is a place to look in, the goal only when it names a menu ("the View menu").
        const bool menu = s.nav == Nav::menuBar || s.nav == Nav::menuButton;
        if (!s.visible ||
            (menu && std::find(goal.roles.begin(), goal.roles.end(), "menuitem") == goal.roles.end()))
            continue;
        // A tab opened as the place of the goal ("Alarms" for "set an alarm") is done with, and so
        // is the page of a dialog open now.
        if ((s.nav == Nav::tab && tabOpened(s.plain)) || (s.page && isSelected(*s.element)) || s.prose)
            continue;
        Score sc = score(s.name, s.context, s.element->role, s.enabled);
        if (s.repeated && goal.ordinal == 0)
            sc.value -= 0.1;
        // Turning something on or off is done by a toggle more than by a control of its name.
        if (goal.intent != Intent::none && isCheckable(*s.element))
            sc.value += 0.02;
        if (sc.good && clicks[s.plain] < maxClicks)
            good.push_back({&s, sc});
    }
    // The person picked one of the choices: that one, whatever its score.
    if (chosen) {
        const std::string wanted = LookAhead::plain(*chosen);
        for (const auto& s : seen)
            if (s.visible && (LookAhead::plain(label(s)) == wanted || s.plain == wanted)) {
                good.clear();
                good.push_back({&s, Score{10, 1, 0, true, true}});
                break;
            }
    }
    if (goal.ordinal != 0 && !goal.roles.empty()) {
        std::vector<const Seen*> pool;
        // Menu buttons are ways to a place, not one of "the first toggle buttons".
        for (const auto& s : seen)
            if (s.visible && s.nav != Nav::menuButton && s.nav != Nav::menuBar &&
                std::find(goal.roles.begin(), goal.roles.end(), s.element->role) != goal.roles.end())
                pool.push_back(&s);
        std::vector<const Seen*> named;
        for (const auto* s : pool)
            if (score(s->name, s->context, s->element->role, s->enabled).name > 0)
                named.push_back(s);
        if (!named.empty() && named.size() < pool.size() &&
            std::any_of(goal.concepts.begin(), goal.concepts.end(),
                        [](const Concept& c) { return c.strong; }))
            pool = named;
        std::stable_sort(pool.begin(), pool.end(), [](const Seen* a, const Seen* b) {
            const Box &x = a->element->box, &y = b->element->box;
            if (std::abs(x.y - y.y) > 4)
                return x.y < y.y;
            return x.x < y.x;
        });
        const auto n = static_cast<std::ptrdiff_t>(pool.size());
        const std::ptrdiff_t at = goal.ordinal < 0 ? n - 1 : goal.ordinal - 1;
        if (at >= 0 && at < n) {
            good.clear();
            good.push_back({pool[static_cast<std::size_t>(at)], Score{10, 1, 0, true, true}});
        }
    }
    if (good.empty())
        return std::nullopt;
    // "open the menu": a goal that names nothing but a menu is the window's menu button, not a
    // control that shares the verb.
    if (namesOnlyAMenu() && !chosen && std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.nav == Nav::menuButton && s.visible && s.enabled && clicks[s.plain] == 0;
        }))
        return std::nullopt;
    std::stable_sort(good.begin(), good.end(), [](const Ranked& a, const Ranked& b) {
        if (std::abs(a.score.value - b.score.value) > 1e-12)
            return a.score.value > b.score.value;
        // Fixed tie-breaks: enabled first, then the order the controls were read in.
        if (a.s->enabled != b.s->enabled)
            return a.s->enabled;
        return a.s->index < b.s->index;
    });
    // Of controls named only by other words for the goal's, that fit as well, the one named by
    // the word listed nearer the typed one ("Exit" before "Close" for "quit") needs no question.
    {
        const double top = good.front().score.value;
        std::size_t tied = 1;
        while (tied < good.size() && good[tied].score.value > top - tie)
            ++tied;
        if (tied > 1 && std::all_of(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(tied),
                                    [](const Ranked& r) { return r.score.synonymOnly; })) {
            std::vector<std::size_t> far;
            for (std::size_t i = 0; i < tied; ++i)
                far.push_back(synonymRank(good[i].s->name));
            const auto nearest = std::min_element(far.begin(), far.end());
            if (std::count(far.begin(), far.end(), *nearest) == 1) {
                const auto at = good.begin() + (nearest - far.begin());
                std::rotate(good.begin(), at, at + 1);
                good.erase(good.begin() + 1, good.begin() + static_cast<std::ptrdiff_t>(tied));
            }
        }
    }
    const Ranked& best = good.front();
    // "exit" where a Close button is in sight but the File menu, where Exit usually is, is not
    // opened yet: look there first. An item of a menu open now ("Preferences" for "options") is
    // already where such things are.
    if ((best.score.synonymOnly || (best.s->repeated && goal.ordinal == 0)) && best.score.value < 10 &&
        best.s->nav != Nav::menuItem &&
        std::any_of(goal.concepts.begin(), goal.concepts.end(),
                    [&](const Concept& term) { return term.strong && menuLeftFor(term, true); }))
        return std::nullopt;
    // A greyed-out control while a menu not opened yet is where the goal usually is: an enabled
    // one that does it may be there ("Surrounding Whitespace" greyed out on a tool bar, "Visualize
    // whitespace" in the View menu). The same for one that lacks a goal word nothing here has,
    // where that word has a menu of its own ("new" in "make a new phrase book").
    if (best.score.value < 10 && clicks[best.s->plain] == 0 &&
        std::any_of(goal.concepts.begin(), goal.concepts.end(), [&](const Concept& term) {
            if (!best.s->enabled)
                return menuLeftFor(term, true);
            return absentWord(term) && !matches(term, best.s->name) && menuLeftFor(term, false);
        }))
        return std::nullopt;
    // "hide the property editor" where only a control of that panel is in sight (its configure
    // button, its dock tab): the toggle that hides it is likelier in a menu of show and hide items.
    if (goal.intent == Intent::off && best.score.value < 10 && clicks[best.s->plain] == 0 &&
        !isCheckable(*best.s->element) && (best.s->nav == Nav::none || best.s->nav == Nav::tab) &&
        offMenuLeft())
        return std::nullopt;
    // "make a new folder" where a tool bar's "New Tab" is in sight: a control outside the menus
    // that lacks a goal word nothing here has, while a menu not opened yet is where what it has
    // usually is (the File menu, for "new"), may hold the one that has both.
    if (best.score.value < 10 && clicks[best.s->plain] == 0 && best.s->nav == Nav::none &&
        !opensSomething(best.s->element->name) && lacksAbsentWord(best.s->name) &&
        std::any_of(goal.concepts.begin(), goal.concepts.end(), [&](const Concept& term) {
            return term.strong && matches(term, best.s->name) && menuLeftFor(term, false);
        }))
        return std::nullopt;
    // "make a new folder" where "New Tab" and the submenu "Create New" are in sight: a submenu
    // that fits as well holds likelier what the goal names.
    if (best.score.value < 10 && clicks[best.s->plain] == 0 && !best.s->submenu &&
        std::any_of(seen.begin(), seen.end(), [&](const Seen& o) {
            if (!o.submenu || o.nav != Nav::menuItem || !o.visible || !o.enabled || tried.contains(o.plain) ||
                clicks[o.plain] > 0)
                return false;
            const Score sc = score(o.name, o.context, o.element->role, true);
            return sc.strongInName && sc.value >= best.score.value - 1e-9;
        }))
        return std::nullopt;
    // "stop smoothing images when zoomed in" where only "Zoom In" is in sight: a button that does
    // not name the turning off, and lacks a word nothing here has, is no setting; the menus not
    // opened yet, or the settings, likelier hold its toggle.
    if (goal.intent == Intent::off && best.score.value < 10 && clicks[best.s->plain] == 0 &&
        !isCheckable(*best.s->element) && best.s->nav == Nav::none &&
        std::none_of(words.offWords.begin(), words.offWords.end(),
                     [&](const Tokens& w) { return contains(best.s->name, w); }) &&
        lacksAbsentWord(best.s->name) && std::any_of(seen.begin(), seen.end(), [&](const Seen& o) {
            return (o.nav == Nav::menuBar || o.nav == Nav::menuButton) && o.visible && o.enabled &&
                   !tried.contains(o.plain) && clicks[o.plain] == 0;
        }))
        return std::nullopt;
    // Two different controls that fit as well: ask, once per guide.
    const bool asked =
        std::any_of(request.history.begin(), request.history.end(),
                    [](const DesktopHistoryEntry& e) { return e.step.as<DesktopStep::Ask>(); });
    if (!asked && good.size() > 1 && good[1].score.value > best.score.value - tie) {
        std::vector<std::string> choices;
        std::set<std::string> names;
        for (const auto& r : good) {
            if (r.score.value <= best.score.value - tie || choices.size() >= maxChoices)
                break;
            // The same name twice (a tool-bar button and its menu item) is the same action.
            if (!r.s->enabled || !names.insert(r.s->plain).second)
                continue;
            choices.push_back(label(*r.s));
        }
        if (choices.size() > 1)
            return DesktopStep::ask(words.message("ask"), std::move(choices));
    }
    const Seen& s = *best.s;
    const DesktopElement& e = *s.element;
    if (!s.enabled)
        return DesktopStep::answer(words.message("disabled", {{"name", e.name}}), e.ref);
    if (e.state && isCheckable(e)) {
        const std::optional<bool> on = e.state->checked ? e.state->checked : e.state->selected;
        const Intent intent = intentFor(e.name);
        if (on && *on && intent == Intent::on)
            return DesktopStep::answer(words.message("alreadyOn", {{"name", e.name}}), e.ref);
        // A GTK 3 pop-over's toggles read off whatever they are: the person sees the mark.
        if (on && !*on && intent == Intent::off && s.nav == Nav::none && e.role != "menuitem" &&
            popOverOpen())
            return pointAt(s, Kind::click);
        if (on && !*on && intent == Intent::off)
            return DesktopStep::answer(words.message("alreadyOff", {{"name", e.name}}), e.ref);
        if (on && *on && e.role == "radio")
            return DesktopStep::answer(words.message("alreadySelected", {{"name", e.name}}), e.ref);
    }
    // A dialog's page that names only part of the goal ("System tray" for "don't show the icon in
    // the system tray") is where the goal is, not the goal.
    if (s.page && best.score.covered < 1 - 1e-9)
        return pointAt(s, Kind::open);
    // "set an alarm", "start the stopwatch": a tab named after the thing is where it is done.
    const auto first =
        std::find_if(goal.concepts.begin(), goal.concepts.end(), [](const Concept& c) { return c.first; });
    if (s.nav == Nav::tab && !isSelected(e) && first != goal.concepts.end() &&
        first->alternatives.front().size() == 1 && words.actionVerbs.contains(first->alternatives.front()[0]))
        return pointAt(s, Kind::openTab);
    if ((e.role == "tab" || e.role == "option") && e.state && e.state->selected.value_or(false) &&
        clicks[s.plain] == 0)
        return DesktopStep::answer(words.message("alreadySelected", {{"name", e.name}}), e.ref);
    return pointAt(s, kindFor(s), s.submenu ? lookAheadInto(s.plain) : std::nullopt);
}

// A good control this app showed before, somewhere not open now: go the remembered way.

// Whether a menu not opened yet has the typed word of `term` (or with `anyForm`, any of its
// other words) in its affinity list.
bool Planning::menuLeftFor(const Concept& term, bool anyForm) const {
    return untriedMenuLists([&](const std::vector<Tokens>& list) {
        const auto listed = [&](const Tokens& word) {
            return std::find(list.begin(), list.end(), word) != list.end();
        };
        return anyForm ? std::any_of(term.alternatives.begin(), term.alternatives.end(), listed)
                       : listed(term.alternatives.front());
    });
}

// Whether a menu not opened yet lists a word of turning off ("hide") in its affinity list.
bool Planning::offMenuLeft() const {
    return untriedMenuLists([&](const std::vector<Tokens>& list) {
        return std::any_of(list.begin(), list.end(), [&](const Tokens& word) {
            return std::find(words.offWords.begin(), words.offWords.end(), word) != words.offWords.end();
        });
    });
}

// Whether the affinity list of a menu in sight and not opened yet says `says`.
template <typename Says>
bool Planning::untriedMenuLists(const Says& says) const {
    for (const auto& s : seen) {
        // A button only named like a menu ("Help" in a pop-over) may as well open a window: a
        // control in sight that fits is not passed over for it.
        if ((s.nav != Nav::menuBar && s.nav != Nav::menuButton) || s.namedLikeMenu ||
            tried.contains(s.plain) || !s.visible)
            continue;
        if (auto it = words.menuAffinity.find(s.plain); it != words.menuAffinity.end() && says(it->second))
            return true;
    }
    return false;
}

std::optional<DesktopStep> Planning::remembered(double least) {
    struct Found {
        const RememberedPlace* place;
        const RememberedItem* item;
        double value;
    };
    std::optional<Found> best;
    // A word of the goal that nothing in sight has may well be in a place not open now: it counts
    // in full here.
    typed = true;
    for (const auto& place : memory.places) {
        for (const auto& item : place.items) {
            const std::string plain = LookAhead::plain(item.name);
            if (clicks[plain] >= maxClicks)
                continue;
            Score sc = score(tokens(item.name, words), where(place, item), item.role, true);
            if (sc.good && sc.covered >= least - 1e-9 && (!best || sc.value > best->value + 1e-12))
                best = Found{&place, &item, sc.value};
        }
    }
    typed = false;
    if (!best)
        return std::nullopt;
    const auto& place = *best->place;
    const auto& item = *best->item;
    const std::string title = LookAhead::plain(place.title);
    // The way into a menu: its menu-bar item or button, or the menu that holds it as a submenu.
    const auto openMenu = [&](const std::string& menu,
                              std::optional<LookAhead> next) -> std::optional<DesktopStep> {
        if (const Seen* s = visibleNamed(menu, {Nav::menuBar, Nav::menuButton}); s && !tried.contains(menu))
            return pointAt(*s, Kind::openMenu, std::move(next));
        if (const Seen* s = visibleNamed(menu, {Nav::menuItem}); s && !tried.contains(menu))
            return pointAt(*s, Kind::open, std::move(next));
        for (const auto& holder : memory.places) {
            if (holder.kind != RememberedPlace::Kind::menu || LookAhead::plain(holder.title) == menu)
                continue;
            for (const auto& entry : holder.items)
                if (LookAhead::plain(entry.name) == menu) {
                    const std::string up = LookAhead::plain(holder.title);
                    if (const Seen* s = visibleNamed(up, {Nav::menuBar, Nav::menuButton});
                        s && clicks[up] < maxClicks && !tried.contains(up))
                        return pointAt(*s, Kind::openMenu,
                                       LookAhead{entry.name, words.sign("open", entry.name)});
                }
        }
        return std::nullopt;
    };
    if (place.kind == RememberedPlace::Kind::menu)
        return openMenu(title, lookAheadFor(item));
    // A window: its tab here, or the menu item that opens it.
    if (LookAhead::plain(request.window.title) == title) {
        if (item.tab.empty())
            return std::nullopt;
        const std::string tab = LookAhead::plain(item.tab);
        for (const auto& s : seen)
            if (s.nav == Nav::tab && s.plain == tab && s.visible && !tabOpened(tab) &&
                !isSelected(*s.element))
                return pointAt(s, Kind::openTab, lookAheadFor(item));
        return std::nullopt;
    }
    for (const auto& holder : memory.places)
        for (const auto& opener : holder.items) {
            const std::string plain = LookAhead::plain(opener.name);
            if (plain != title || tried.contains(plain))
                continue;
            const auto next =
                item.tab.empty()
                    ? lookAheadFor(item)
                    : std::optional<LookAhead>(LookAhead{item.tab, words.sign("openTab", item.tab)});
            if (const Seen* s = visibleNamed(plain, {Nav::menuItem, Nav::none, Nav::menuButton}))
                return pointAt(*s, Kind::open, next);
            if (holder.kind == RememberedPlace::Kind::menu) {
                const std::string up = LookAhead::plain(holder.title);
                if (const Seen* s = visibleNamed(up, {Nav::menuBar, Nav::menuButton});
                    s && clicks[up] < maxClicks)
                    return pointAt(*s, Kind::openMenu,
                                   LookAhead{opener.name, words.sign("open", opener.name)});
            }
        }
    return std::nullopt;
}

// Every place has been looked in and nothing fits well: a control that has half of the goal,
// in sight or seen in a menu, is a better answer than none ("Medium" for "start a medium
// puzzle", where "puzzle" is also in "Create your own puzzle"). A menu searched before is
// opened again for it.
// "where can I see the disk space": the tab clicked is named after what the goal asks to see and
// its page holds nothing that fits better; that page was what was asked for.
std::optional<DesktopStep> Planning::tabReached() {
    if (past.empty() || !past.back().clicked || past.back().kind != Kind::openTab ||
        past.back().entry + 1 != request.history.size())
        return std::nullopt;
    const Tokens typed = tokens(request.goal, words);
    if (std::none_of(typed.begin(), typed.end(),
                     [&](const std::string& w) { return words.showingVerbs.contains(w); }))
        return std::nullopt;
    for (const auto& s : seen)
        if (s.nav == Nav::tab && s.visible && s.plain == past.back().plain && isSelected(*s.element) &&
            score(s.name, {}, s.element->role, true).good)
            return DesktopStep::done(words.message("doneTab", {{"name", s.element->name}}));
    return std::nullopt;
}

std::optional<DesktopStep> Planning::lastResort() {
    // What the goal is about must be there ("print" in "print the summary"), not only the rest.
    const Concept* lead = leading();
    const auto about = [&](const Tokens& name) { return !lead || matches(*lead, name); };
    // Half of what the goal names as typed, its verbs of showing and asking left out ("start"):
    // words nothing here has count in full, or a goal of them ("make my own emoji from a photo")
    // would be half met by any control with its one known word.
    double named = 0;
    for (const auto& term : goal.concepts)
        if (term.strong)
            named += term.typedWeight;
    typed = true;
    const auto half = [&](const Score& sc) { return sc.strongInName && sc.name >= named / 2 - 1e-9; };
    const Seen* here = nullptr;
    double hereValue = 0;
    for (const auto& s : seen) {
        if (!s.visible || !s.enabled || s.prose || clicks[s.plain] > 0 || s.element->role == "textbox" ||
            (s.nav != Nav::none && s.nav != Nav::menuItem && s.nav != Nav::tab))
            continue;
        const Score sc = score(s.name, s.context, s.element->role, true);
        if (half(sc) && sc.value > hereValue + 1e-12 && about(s.name)) {
            here = &s;
            hereValue = sc.value;
        }
    }
    const RememberedItem* item = nullptr;
    const Seen* way = nullptr;
    double itemValue = hereValue;
    reachableItems([&](const RememberedPlace& place, const RememberedItem& entry, const Seen& opener) {
        if (entry.submenu || clicks[LookAhead::plain(entry.name)] > 0)
            return;
        const Tokens name = tokens(entry.name, words);
        const Score sc = score(name, where(place, entry), entry.role, true);
        if (half(sc) && sc.value > itemValue + 1e-12 && about(name)) {
            item = &entry;
            way = &opener;
            itemValue = sc.value;
        }
    });
    typed = false;
    if (item)
        return pointAt(*way, Kind::openMenu, lookAheadFor(*item));
    if (here)
        return pointAt(*here, kindFor(*here));
    return std::nullopt;
}

// A click on a menu that left no menu open: some toolkits take a click on the menu bar while
// another menu is open as only closing that one. The same click again opens it.
std::optional<DesktopStep> Planning::reopen(bool menuBarOnly) {
    if (past.empty() || !past.back().clicked || past.back().kind != Kind::openMenu ||
        past.back().entry + 1 != request.history.size())
        return std::nullopt;
    const std::string& menu = past.back().plain;
    if (std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.nav == Nav::menuItem; }))
        return std::nullopt;
    // The menu button clicked, by its place where several share its name.
    const auto& ref = past.back().step->ref;
    const Seen* at = nullptr;
    for (const auto& s : seen)
        if (ref && s.visible && s.enabled && s.nav == Nav::menuButton && s.plain == menu &&
            s.element->ref == *ref)
            at = &s;
    if (at ? openedAt[{menu, *ref}] >= maxClicks : clicks[menu] >= maxClicks)
        return std::nullopt;
    // A menu of that name that reads as pressed or expanded is open (one of several nameless
    // menu buttons, say); its pop-over is only not readable.
    if (std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return (s.nav == Nav::menuButton || s.nav == Nav::menuBar) && s.plain == menu &&
                   s.element->state &&
                   (s.element->state->checked.value_or(false) || s.element->state->expanded.value_or(false));
        }))
        return std::nullopt;
    if (const Seen* s = at ? at : visibleNamed(menu, {Nav::menuBar, Nav::menuButton})) {
        // A menu button's pop-over may show its items as plain controls (GTK 4): another click
        // would close it.
        if (menuBarOnly && s->nav != Nav::menuBar)
            return std::nullopt;
        // A button only named like a menu ("Tools" in a GTK 3 pop-over) opens a page whose
        // controls are plain ones: the page is open, not missing.
        if (s->namedLikeMenu)
            return std::nullopt;
        return pointAt(*s, Kind::openMenu, past.back().step->next);
    }
    return std::nullopt;
}

// How much the goal's words belong in the menu of this title, by the affinity table.
double Planning::affinity(const std::string& plainTitle) const {
    // What the app has or is, where nothing more is known, is told in its Help menu's About boxes.
    double value = goal.question && words.questionMenus.contains(plainTitle) ? questionAffinity : 0;
    if (auto it = words.menuAffinity.find(plainTitle); it != words.menuAffinity.end()) {
        // "count the words" for "word count": a phrase whose words the goal has apart.
        const auto apart = [&](const Concept& term, const Tokens& phrase) {
            const auto inGoal = [&](const std::string& token) {
                return std::any_of(goal.concepts.begin(), goal.concepts.end(),
                                   [&](const Concept& c) { return affine(c, Tokens{token}); });
            };
            return phrase.size() > 1 &&
                   std::any_of(phrase.begin(), phrase.end(),
                               [&](const std::string& token) { return affine(term, Tokens{token}); }) &&
                   std::all_of(phrase.begin(), phrase.end(), inGoal);
        };
        for (const auto& term : goal.concepts)
            for (const auto& word : it->second)
                if (affine(term, word) || apart(term, word)) {
                    value += 0.5 * term.weight;
                    break;
                }
        // "turn off the resource browser": a menu of show and hide items, as "hide" would say.
        const auto& turning = goal.intent == Intent::on ? words.onWords : words.offWords;
        if (goal.intent != Intent::none &&
            std::any_of(it->second.begin(), it->second.end(), [&](const Tokens& w) {
                return std::find(turning.begin(), turning.end(), w) != turning.end();
            }))
            value += 0.5 * Goal::intentWeight;
    }
    return value;
}

// Nothing fits in sight or in memory: look where it may be, each place once.
std::optional<DesktopStep> Planning::explore() {
    const auto partial = [&](const Seen& s) {
        const Score sc = score(s.name, {}, s.element->role, s.enabled);
        return sc.strongInName ? sc.value : 0.0;
    };
    const auto untried = [&](const Seen& s) {
        if (!s.visible || !s.enabled)
            return false;
        // A tab whose page this window showed before, with nothing there for the goal (or the
        // way back there would have been taken), is no place to look.
        if (s.nav == Nav::tab)
            return !tabOpened(s.plain) && clicks[s.plain] == 0 && !pageKnown(s.plain);
        // Menu buttons of one name (a mode switcher and the main menu, both nameless): each by
        // its place, each once, two of them at most (pages of a window may bring more).
        if (s.nav == Nav::menuButton) {
            if (alikeMenuButtons(s) > 1)
                return !openedAt.contains({s.plain, s.element->ref}) && clicks[s.plain] < maxClicks;
        }
        return !tried.contains(s.plain) && clicks[s.plain] == 0;
    };
    // An item named like a group of choices ("Angle units", "Notation modes"), a submenu or one
    // with no state at all, that does not share the goal's leading word.
    const auto groupOf = [&](const Seen& s) {
        if ((s.element->state && !s.submenu) || s.element->role != "menuitem" || s.plain == s.menu ||
            s.name.empty() || !words.groupWords.contains(UnicodeText::caseFolded(lastWord(s.plain))))
            return false;
        return std::none_of(goal.concepts.begin(), goal.concepts.end(),
                            [&](const Concept& term) { return term.leading && matches(term, s.name); });
    };
    // A toggle named after a panel ("Property Editor" in a View menu) shows it; it opens no dialog.
    const auto isSettings = [&](const Tokens& name, bool checkable) {
        return !checkable && std::any_of(words.dialogWords.begin(), words.dialogWords.end(),
                                         [&](const Tokens& w) { return contains(name, w); });
    };
    // A control in sight that has what the goal is about and half of the rest ("Find and Replace"
    // for "replace some bytes"): better than giving up, or than a menu nothing ties to the goal.
    const Concept* lead = leading();
    // Before another place is opened, half of the goal as typed; once none is left, half as
    // weighed, where words nothing here has ("how many words have I written") count less.
    const Seen* nearest = nullptr;
    const Seen* last = nullptr;
    double nearestValue = 0, lastValue = 0;
    for (const auto& s : seen) {
        if (!lead || namesOnlyAMenu() || !s.visible || !s.enabled || s.prose || clicks[s.plain] > 0 ||
            (s.nav != Nav::none && s.nav != Nav::menuItem) || !matches(*lead, s.name))
            continue;
        const Score sc = score(s.name, s.context, s.element->role, true);
        if (sc.strongInName && sc.covered >= nearCover - 1e-9 && sc.value > nearestValue + 1e-12) {
            nearest = &s;
            nearestValue = sc.value;
        }
        if (sc.strongInName && sc.weighed >= nearCover - 1e-9 && sc.value > lastValue + 1e-12) {
            last = &s;
            lastValue = sc.value;
        }
    }

    // 1. In an open menu or dialog, a submenu, a dialog or a tab whose name shares a goal word.
    const bool hidingMenuLeft = goal.intent == Intent::off && offMenuLeft();
    const Seen* pick = nullptr;
    double pickValue = 0;
    for (const auto& s : seen) {
        // An item named like a menu of the affinity table opens one: GTK 3 gives its submenus no
        // state that says so.
        const double near = (s.nav == Nav::menuItem && s.plain != s.menu) || (s.nav == Nav::none && s.submenu)
                                ? affinity(s.plain)
                                : 0;
        const bool group = groupOf(s);
        const bool opener =
            (s.nav == Nav::menuItem && (s.submenu || near > 0 || opensSomething(s.element->name) || group)) ||
            s.nav == Nav::tab || (s.nav == Nav::none && s.submenu);
        if (!opener || !untried(s) || (s.nav == Nav::tab && isSelected(*s.element)))
            continue;
        // Turning a panel off is not done by opening its tab, while a menu of hide items is left.
        if (s.nav == Nav::tab && hidingMenuLeft)
            continue;
        // A group is opened before the next menu, sooner where it shares a goal word.
        const double value = partial(s) + near + (group ? 0.01 : 0);
        if (value > pickValue + 1e-12) {
            pick = &s;
            pickValue = value;
        }
    }
    // A submenu that only its name's affinity suggests is no better a bet than that control.
    if (pick && nearest && partial(*pick) <= 0)
        return pointAt(*nearest, kindFor(*nearest));
    // A submenu opened that holds only submenus ("Highlight Mode": "Scripts", "Markup"…) is
    // a tree of kinds: each is looked in before the next menu. So is a menu of them ("Settings":
    // "Result Format", "Angle Unit", "Display"…), where another menu costs two clicks in some
    // toolkits and a way back costs more.
    for (const auto& opened : past) {
        if (pick)
            break;
        if (!opened.clicked || (opened.kind != Kind::open && opened.kind != Kind::openMenu))
            continue;
        std::vector<const Seen*> items;
        for (const auto& s : seen)
            if (s.nav == Nav::menuItem && s.menu == opened.plain && s.plain != s.menu)
                items.push_back(&s);
        // Beside a plain first choice ("Plain Text"), and few enough to open each.
        const auto kinds =
            std::count_if(items.begin(), items.end(), [](const Seen* s) { return s->submenu; });
        if (kinds >= 2 && kinds <= maxKinds && items.size() - static_cast<std::size_t>(kinds) <= 1)
            for (const Seen* s : items)
                if (untried(*s)) {
                    pick = s;
                    break;
                }
    }
    if (pick)
        return pointAt(*pick, pick->nav == Nav::tab ? Kind::openTab : Kind::open,
                       pick->nav == Nav::tab ? std::nullopt : lookAheadInto(pick->plain));

    // 2. The next menu not opened yet, by what the memory says is in it, the menu's affinity with
    // the goal's words, its own name, then from left to right.
    struct Menu {
        const Seen* s;
        double value;
    };
    std::vector<Menu> menus;
    for (const auto& s : seen) {
        if ((s.nav != Nav::menuBar && s.nav != Nav::menuButton) || !untried(s))
            continue;
        double value = partial(s) + affinity(s.plain);
        // A window's one menu button holds most of what it can do; a button only named like a
        // menu ("Help" in a pop-over) holds what its name says. Of menu buttons alike (nameless
        // ones of one header bar), the app's main menu sits at the right end, after a mode
        // switcher or a list of documents, which hold what their place says.
        const bool rightmost = std::none_of(seen.begin(), seen.end(), [&](const Seen& o) {
            return o.nav == Nav::menuButton && o.visible && o.plain == s.plain &&
                   o.element->box.x > s.element->box.x;
        });
        if (s.nav == Nav::menuButton && !s.namedLikeMenu && rightmost)
            value += menuButtonShare;
        // The pages of the pop-over open now ("View" in meld's main menu) before another menu.
        if (s.namedLikeMenu && popOverOpen())
            value += menuButtonShare;
        if (s.nav == Nav::menuButton && request.window.width > 0 && alikeMenuButtons(s) > 1)
            value += placeTieBreak * std::clamp(s.element->box.x / request.window.width, 0.0, 1.0);
        // A menu remembered whole with nothing like the goal in it comes last; one that holds
        // something like it comes before the menus only their names suggest.
        if (const auto* place = memory.find(RememberedPlace::Kind::menu, s.plain)) {
            double closest = -1;
            for (const auto& item : place->items) {
                const Score sc = score(tokens(item.name, words), where(*place, item), item.role, true);
                if (sc.strongInName)
                    closest = std::max(closest, sc.covered);
            }
            value += closest < 0 ? -10 : 0.3 * closest;
        }
        menus.push_back({&s, value});
    }
    std::stable_sort(menus.begin(), menus.end(), [](const Menu& a, const Menu& b) {
        if (std::abs(a.value - b.value) > 1e-12)
            return a.value > b.value;
        return a.s->index < b.s->index;
    });
    if (nearest && (menus.empty() || menus.front().value <= menuButtonShare + 1e-9))
        return pointAt(*nearest, kindFor(*nearest));
    // A page of a pop-over looked in holds nothing: back to its first page, where the rest of the
    // pop-over is. The page leads back by a button of its own name at its top.
    if (!past.empty() && past.back().clicked && past.back().entry + 1 == request.history.size() &&
        (past.back().kind == Kind::open || past.back().kind == Kind::openMenu) &&
        clicks[past.back().plain] < maxClicks)
        for (const auto& s : seen)
            // A GTK 3 pop-over's page button (the pop-over reads open), or GTK 4's item of the page.
            if (s.visible && s.enabled && s.plain == past.back().plain &&
                ((s.element->role == "button" && (s.nav != Nav::menuButton || s.namedLikeMenu) &&
                  popOverOpen()) ||
                 (s.nav == Nav::none && s.submenu)) &&
                std::none_of(seen.begin(), seen.end(), [&](const Seen& o) { return o.menu == s.plain; }))
                return pointAt(s, Kind::back);
    // The settings dialog in the menu open now, when no menu left has anything to do with the
    // goal: a setting is likelier there than in a menu opened at random, and going back to this
    // menu later would take another click on it.
    // A menu the table does not know ("Calculator") may hold anything: look there first.
    const bool unknownLeft = std::any_of(menus.begin(), menus.end(), [&](const Menu& m) {
        return m.s->nav == Nav::menuBar && !words.menuAffinity.contains(m.s->plain) &&
               !memory.find(RememberedPlace::Kind::menu, m.s->plain);
    });
    if (menus.empty() || (menus.front().value <= placeTieBreak && !unknownLeft))
        for (const auto& s : seen)
            if (s.nav == Nav::menuItem && untried(s) && isSettings(s.name, isCheckable(*s.element)))
                return pointAt(s, Kind::open, lookAheadInto(s.plain));
    if (!menus.empty())
        return pointAt(*menus.front().s, Kind::openMenu, lookAheadInto(menus.front().s->plain));

    // 3. Submenus, tabs and a dialog's pages not opened yet, in order.
    for (const auto& s : seen)
        if ((((s.nav == Nav::menuItem || s.nav == Nav::none) && s.submenu) ||
             ((s.nav == Nav::tab || s.page) && !isSelected(*s.element))) &&
            untried(s))
            return pointAt(s, s.nav == Nav::tab ? Kind::openTab : Kind::open,
                           s.nav == Nav::tab ? std::nullopt : lookAheadInto(s.plain));

    // 4. A submenu seen in a menu opened before, which shares a goal word ("Sort by" for "sort
    // by size", passed over while that menu was open): back by its menu.
    const RememberedItem* submenu = nullptr;
    const Seen* holder = nullptr;
    double submenuValue = 0;
    reachableItems([&](const RememberedPlace&, const RememberedItem& item, const Seen& way) {
        const std::string plain = LookAhead::plain(item.name);
        if (!item.submenu || tried.contains(plain) || clicks[plain] > 0)
            return;
        const Score sc = score(tokens(item.name, words), {}, item.role, true);
        if (sc.strongInName && sc.value > submenuValue + 1e-12) {
            submenu = &item;
            holder = &way;
            submenuValue = sc.value;
        }
    });
    if (submenu)
        return pointAt(*holder, Kind::openMenu, LookAhead{submenu->name, words.sign("open", submenu->name)});

    // 5. Nothing left to open: the control in sight nearest to the goal (above).
    if (last)
        return pointAt(*last, kindFor(*last));

    // 6. The app's settings, preferences or options dialog, in sight or by the menu that holds it.
    for (const auto& s : seen)
        if ((s.nav == Nav::menuItem || s.nav == Nav::none) && s.element->role != "textbox" && untried(s) &&
            isSettings(s.name, isCheckable(*s.element)))
            return pointAt(s, Kind::open, lookAheadInto(s.plain));
    for (const auto& place : memory.places) {
        if (place.kind != RememberedPlace::Kind::menu)
            continue;
        for (const auto& item : place.items) {
            const std::string plain = LookAhead::plain(item.name);
            if (!isSettings(tokens(item.name, words), item.checkable) || tried.contains(plain) ||
                clicks[plain] > 0)
                continue;
            const std::string up = LookAhead::plain(place.title);
            if (const Seen* s = visibleNamed(up, {Nav::menuBar, Nav::menuButton});
                s && clicks[up] < maxClicks)
                return pointAt(*s, Kind::openMenu, LookAhead{item.name, words.sign("open", item.name)});
        }
    }
    return std::nullopt;
}

// Nothing left to look in, and the last click opened a window named after the goal ("Go to…" for
// "go to a specific line"): that window is what was asked for.
std::optional<DesktopStep> Planning::openedDialog(bool whole) {
    if (past.empty() || !past.back().clicked || past.back().kind != Kind::open ||
        past.back().entry + 1 != request.history.size())
        return std::nullopt;
    const auto& entry = request.history[past.back().entry];
    if (request.window.title.empty() ||
        LookAhead::plain(entry.window) == LookAhead::plain(request.window.title))
        return std::nullopt;
    const Tokens shown = tokens(past.back().shown, words);
    const Score sc = score(shown, {}, "menuitem", true);
    if (!sc.strongInName)
        return std::nullopt;
    // Not where the item has only a side of it ("Create Folder…" for "burn this folder to a cd"):
    // it has what the goal is about, or half of it, or the window has the rest ("Line number:"
    // in "Go To" for "go to a specific line").
    const Concept* lead = leading();
    const bool rest = std::any_of(goal.concepts.begin(), goal.concepts.end(), [&](const Concept& term) {
        return term.strong && !matches(term, shown) &&
               std::any_of(seen.begin(), seen.end(),
                           [&](const Seen& s) { return s.visible && matches(term, s.name); });
    });
    if (!whole && sc.covered < nearCover - 1e-9 && !(lead && matches(*lead, shown)) && !rest)
        return std::nullopt;
    // The window's title may name it better than the item did ("New..." opening "New Form").
    if (whole && !sc.good && !score(tokens(request.window.title, words), {}, "window", true).good)
        return std::nullopt;
    return DesktopStep::done(words.message("done", {{"name", past.back().shown}}));
}

// A dialog opened while looking holds nothing for the goal: closing it lets the search go on in
// the app's window, which a modal dialog would keep from taking clicks.
std::optional<DesktopStep> Planning::closeDialog() {
    if (!inDialog)
        return std::nullopt;
    for (const auto& name : words.closeButtons)
        for (const auto& s : seen)
            if (s.nav == Nav::none && s.visible && s.enabled && s.element->role == "button" &&
                s.plain == name && clicks[s.plain] < maxClicks)
                return pointAt(s, Kind::close);
    return std::nullopt;
}

DesktopStep Planning::giveUp(bool capped) const {
    // The nearest control: in sight, else remembered, with where it is.
    std::string nearest, place;
    double best = 0;
    for (const auto& s : seen) {
        const Score sc = score(s.name, s.context, s.element->role, s.enabled);
        if (sc.strongInName && sc.value > best + 1e-12) {
            best = sc.value;
            nearest = spoken(s.element->name, false);
            place =
                s.nav == Nav::menuItem && s.element->context
                    ? words.message("menuPlace",
                                    {{"name", s.element->context->substr(0, s.element->context->size() - 5)}})
                    : std::string{};
        }
    }
    for (const auto& p : memory.places) {
        for (const auto& item : p.items) {
            const Score sc = score(tokens(item.name, words), where(p, item), item.role, true);
            if (sc.strongInName && sc.value > best + 1e-12) {
                best = sc.value;
                nearest = spoken(item.name, false);
                place = p.kind == RememberedPlace::Kind::menu
                            ? words.message("menuPlace", {{"name", p.title}})
                            : "\"" + p.title + "\"";
            }
        }
    }
    std::string list;
    for (std::size_t i = 0; i < searched.size(); ++i) {
        if (i > 0)
            list += i + 1 == searched.size() ? words.message("and") : ", ";
        list += words.message("menuPlace", {{"name", searched[i]}});
    }
    std::string message;
    if (capped)
        message = words.message("tooManySteps") +
                  (searched.empty() ? std::string{} : words.message("searched", {{"menus", list}}));
    else if (searched.empty())
        message = words.message("notFound", {{"goal", request.goal}});
    else
        message = words.message("notFoundMenus", {{"goal", request.goal}, {"menus", list}});
    if (!nearest.empty())
        message += place.empty()
                       ? words.message("nearest", {{"nearest", "\"" + nearest + "\""}})
                       : words.message("nearestIn", {{"nearest", "\"" + nearest + "\""}, {"place", place}});
    return DesktopStep::giveUp(capped ? "too_many_steps" : "not_found", message);
}

// A click outside an open pop-over only closes it (evince's "Find" beside its "File options"):
// it is closed first.
DesktopStep Planning::decide() {
    DesktopStep step = choose();
    if (const auto* point = step.as<PointStep>(); point && point->ref)
        for (const auto& s : seen)
            if (s.element->ref == *point->ref && (s.nav == Nav::none || s.nav == Nav::tab) &&
                outsidePopOver(s) && clicks[popOverOpener()->plain] < maxClicks)
                return pointAt(*popOverOpener(), Kind::closeMenu);
    return step;
}

DesktopStep Planning::choose() {
    readElements();
    readHistory();
    if (goal.concepts.empty())
        return DesktopStep::giveUp("no_goal", words.message("noGoal"));
    readClosing();
    weighConcepts();
    // At the cap the person still learns where the guide looked and what came nearest.
    if (request.history.size() >= Planner::maxSteps)
        return giveUp(true);
    if (auto step = keypad())
        return *step;
    if (auto step = finished())
        return *step;
    // A menu-bar menu that did not open is opened before anything in sight is chosen: the click
    // only closed another menu, and what is in sight is what that menu was passed over for.
    if (auto step = reopen(true))
        return *step;
    // The last click opened a window named after the whole goal ("Preferences…" for "open the
    // preferences", "New..." opening "New Form" for "make a new form"): that window is what was
    // asked for, not a place to search on, nor is its "Create" button.
    if (auto step = openedDialog(true))
        return *step;
    if (auto step = target())
        return *step;
    if (auto step = tabReached())
        return *step;
    if (auto step = reopen(false))
        return *step;
    // A remembered control that fits well is worth going back for before looking anywhere new; one
    // that fits only just, after.
    if (auto step = remembered(strongRecall))
        return *step;
    if (auto step = explore())
        return *step;
    if (auto step = remembered(goodCover))
        return *step;
    if (auto step = openedDialog())
        return *step;
    if (auto step = closeDialog())
        return *step;
    if (auto step = lastResort())
        return *step;
    return giveUp();
}

std::vector<RememberedPlace> Planning::seenPlaces() const {
    std::vector<RememberedPlace> places;
    std::map<std::string, std::size_t> menus;
    RememberedPlace window{RememberedPlace::Kind::window, request.window.title, {}};
    std::string tab;
    for (const auto& s : seen)
        if (s.nav == Nav::tab && isSelected(*s.element))
            tab = s.element->name;
    // A GTK 3 pop-over's items are plain controls of the window, in no menu: what the window shows
    // now that it did not before the click that opened the pop-over is that menu's.
    const Seen* opener = nullptr;
    const RememberedPlace* before = windowBefore();
    if (before && popOverOpen() && !past.empty() && past.back().clicked &&
        past.back().kind == Kind::openMenu && past.back().entry + 1 == request.history.size() &&
        LookAhead::plain(request.history.back().window) == LookAhead::plain(request.window.title))
        for (const auto& s : seen)
            if (s.nav == Nav::menuButton && s.plain == past.back().plain && alikeMenuButtons(s) == 1 &&
                s.element->state &&
                (s.element->state->checked.value_or(false) || s.element->state->expanded.value_or(false)))
                opener = &s;
    RememberedPlace popOver{RememberedPlace::Kind::menu, opener ? opener->element->name : std::string{}, {}};
    for (const auto& s : seen) {
        if (s.element->name.empty())
            continue;
        RememberedItem item{.name = s.element->name,
                            .role = s.element->role,
                            .context = s.element->context.value_or(std::string{}),
                            .submenu = s.submenu,
                            .checkable = s.element->state && s.element->state->checked.has_value()};
        if (s.nav == Nav::menuItem) {
            auto [it, added] = menus.emplace(s.menu, places.size());
            if (added) {
                std::string title = s.element->context->substr(0, s.element->context->size() - 5);
                places.push_back({RememberedPlace::Kind::menu, title, {}});
            }
            places[it->second].items.push_back(std::move(item));
        } else if (opener && s.nav == Nav::none && s.visible && !holds(*before, s.plain)) {
            popOver.items.push_back(std::move(item));
        } else if (s.nav == Nav::none || s.nav == Nav::tab) {
            if (s.nav == Nav::none)
                item.tab = tab;
            window.items.push_back(std::move(item));
        }
    }
    if (!popOver.items.empty())
        places.push_back(std::move(popOver));
    if (!window.title.empty() && !window.items.empty())
        places.push_back(std::move(window));
    return places;
}

std::string appId(const DesktopApp& app) {
    return app.bundleId.empty() ? app.name : app.bundleId;
}

} // namespace

struct Planner::State {
    Memory memory;
    std::optional<Words> words;
    std::string wordsError;
};

Planner::Planner(std::optional<std::filesystem::path> dataFolder)
    : Planner(std::move(dataFolder), defaultWordsFile()) {}

Planner::Planner(std::optional<std::filesystem::path> dataFolder, const std::filesystem::path& wordsFile)
    : state(std::make_unique<State>(State{Memory(std::move(dataFolder)), std::nullopt, {}})) {
    try {
        state->words = Words::load(wordsFile);
    } catch (const WordsError& error) {
        state->wordsError = error.what();
    }
}

Planner::~Planner() = default;

DesktopStep Planner::plan(const DesktopStepRequest& request) {
    if (!state->words)
        return DesktopStep::giveUp("no_words", "The planner cannot work: " + state->wordsError + ".");
    const std::string app = appId(request.app);
    const AppMemory memory = state->memory.read(app);
    Planning planning(*state->words, request, memory);
    DesktopStep step = planning.decide();
    state->memory.learn(app, planning.seenPlaces());
    return step;
}

} // namespace kestrio::stepd
