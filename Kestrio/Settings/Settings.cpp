/*
 * Turns a store of raw keys and values into typed settings, with fallbacks for entries that are
 * missing or unusable, and writes settings back in the form the getters read. Nothing is cached:
 * each getter asks the store it is given, so a change shows at the next call. knownKeys() runs the
 * same getters on an empty store, which keeps the listed defaults equal to the ones in use. Some
 * settings build on others, as the console's base URL does on the API's.
 */
#include "Kestrio/Settings/Settings.h"

#include "KestrioCore/ApiClient.h"
#include "KestrioCore/Blocklist.h"
#include "KestrioCore/SignIn.h"
#include "KestrioCore/Url.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace kestrio::Settings {

namespace {

// A base URL has to name a host: every request and link is made by appending to it.
std::optional<std::string> baseUrl(Defaults& defaults, std::string_view key) {
    auto text = defaults.string(key);
    if (!text)
        return std::nullopt;
    const auto url = Url::parse(*text);
    if (!url || !url->host || url->host->empty())
        return std::nullopt;
    // Hands back the text as stored, not a form rebuilt from the parsed URL.
    return text;
}

// The fallback applies only when the store yields no Boolean, so a stored false wins over a
// default of true, as for showOrb.
bool flag(Defaults& defaults, std::string_view key, bool otherwise) {
    return defaults.boolean(key).value_or(otherwise);
}

// to_chars ignores the locale and writes the shortest text that reads back as the same double,
// which fits the buffer. Large values may use an exponent: 100000 becomes 1e+05, which
// coordinate() accepts.
std::string number(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// This and the two parsers below consume `text` from the front, so each leaves the view at the
// first character not yet read.
void skipSpaces(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

// On a mismatch the blanks are gone but the character stays unread.
bool literal(std::string_view& text, char c) {
    skipSpaces(text);
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

std::optional<double> coordinate(std::string_view& text) {
    skipSpaces(text);
    double value = 0;
    // from_chars does not skip leading blanks, hence the call above, and it accepts words such as
    // "inf" and "nan", hence the finite test.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value))
        return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    return value;
}

// A store with nothing in it: what every getter answers then is the setting's default.
class EmptyDefaults : public Defaults {
public:
    std::optional<DefaultsValue> value(std::string_view) override { return std::nullopt; }
    DefaultsValue all() override { return DefaultsValue::object(); }
    bool set(std::string_view, const DefaultsValue&) override { return false; }
    bool remove(std::string_view) override { return false; }
};

} // namespace

std::vector<KnownKey> knownKeys() {
    EmptyDefaults none;
    std::string shortcuts, labels;
    // Builds the accepted values and the readable labels from the same list, so a new shortcut
    // appears in both texts below.
    for (const Shortcut each : allShortcuts) {
        shortcuts += (shortcuts.empty() ? "" : ", ") + std::string(rawValue(each));
        labels += (labels.empty() ? "" : ", ") + std::string(label(each));
    }
    // Where there is no fixed default to show, a row passes nullopt and describes it in the last
    // field. consoleBase has both, since its value follows apiBase.
    return {
        {Key::blocklist,
         "array of strings",
         "app ids that are never read or captured",
         DefaultsValue(blocklist(none)),
         {}},
        {Key::apiBase, "string (an absolute URL)", "the step service's base URL", apiBase(none), {}},
        {Key::consoleBase, "string (an absolute URL)", "the web console's base URL", consoleBase(none),
         "the console of apiBase"},
        {Key::recordGuides, "boolean", "whether each guide is recorded to disk", recordGuides(none), {}},
        {Key::devControl, "boolean", "developer-only behaviour", devControl(none), {}},
        {Key::showOrb, "boolean", "whether the orb is shown", showOrb(none), {}},
        {Key::evalModel, "string", "the model named with every step request", std::nullopt,
         "requests name no model"},
        {Key::readAloud,
         "string (always, never) or boolean",
         "whether steps are read aloud",
         readAloud(none) ? "always" : "never",
         {}},
        {Key::shortcut, "string (" + shortcuts + ")", "the shortcut that opens the ask box", std::nullopt,
         "the first of " + labels + " that no other program holds"},
        {Key::orbOrigin, "string (\"{x, y}\")", "the orb's place on screen", std::nullopt,
         "the bottom right of the main display"},
    };
}

std::vector<std::string> blocklist(Defaults& defaults) {
    // A stored list replaces the built-in one entirely; nothing is merged, so adding one id means
    // writing the full list.
    if (auto stored = defaults.stringArray(Key::blocklist))
        return *stored;
    return {Blocklist::defaults.begin(), Blocklist::defaults.end()};
}

bool setBlocklist(const std::vector<std::string>& list, Defaults& defaults) {
    return defaults.set(Key::blocklist, DefaultsValue(list));
}

std::string apiBase(Defaults& defaults) {
    return baseUrl(defaults, Key::apiBase).value_or(ApiClient::productionBase());
}

std::string consoleBase(Defaults& defaults) {
    // An unusable console URL is passed as nullopt, just like an unset one, while the API base has
    // already had its own fallback applied.
    return SignIn::consoleBase(apiBase(defaults), baseUrl(defaults, Key::consoleBase));
}

bool consoleBaseUnusable(Defaults& defaults) {
    // Compares the raw entry with the usable one: an unset key gives false, and a stored text
    // without a host gives true.
    return defaults.value(Key::consoleBase).has_value() && !baseUrl(defaults, Key::consoleBase);
}

bool recordGuides(Defaults& defaults) {
    return flag(defaults, Key::recordGuides, false);
}
bool setRecordGuides(bool on, Defaults& defaults) {
    return defaults.set(Key::recordGuides, on);
}

bool devControl(Defaults& defaults) {
    return flag(defaults, Key::devControl, false);
}

bool showOrb(Defaults& defaults) {
    return flag(defaults, Key::showOrb, true);
}
bool setShowOrb(bool on, Defaults& defaults) {
    return defaults.set(Key::showOrb, on);
}

std::optional<std::string> evalModel(Defaults& defaults) {
    return defaults.string(Key::evalModel);
}

bool readAloud(Defaults& defaults) {
    // `kestrio defaults write readAloud --bool false` stores a Boolean; the app stores text.
    if (auto on = defaults.boolean(Key::readAloud))
        return *on;
    // Only the exact text "never" turns reading off. With nothing stored, the empty optional is
    // unequal to it, so the default is on.
    return defaults.string(Key::readAloud) != "never";
}
bool setReadAloud(bool on, Defaults& defaults) {
    return defaults.set(Key::readAloud, on ? "always" : "never");
}

// Always yields a shortcut; callers that must tell a choice from the fallback use
// chosenShortcut().
Shortcut shortcut(Defaults& defaults) {
    return chosenShortcut(defaults).value_or(Shortcut::optionSpace);
}

std::optional<Shortcut> chosenShortcut(Defaults& defaults) {
    const auto raw = defaults.string(Key::shortcut);
    return raw ? shortcutFromRaw(*raw) : std::nullopt;
}

bool setShortcut(Shortcut value, Defaults& defaults) {
    return defaults.set(Key::shortcut, std::string(rawValue(value)));
}

std::optional<Point> orbOrigin(Defaults& defaults) {
    const auto text = defaults.string(Key::orbOrigin);
    return text ? pointFromText(*text) : std::nullopt;
}

bool setOrbOrigin(Point origin, Defaults& defaults) {
    // pointFromText() rejects infinities and NaN, so they are refused before the write and the
    // stored place stays as it was.
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y))
        return false;
    return defaults.set(Key::orbOrigin, pointText(origin));
}

// The point 12.5, -3 becomes "{12.5, -3}", the form pointFromText() reads.
std::string pointText(Point point) {
    return "{" + number(point.x) + ", " + number(point.y) + "}";
}

// Reads "{12.5, -3}" as brace, number, comma, number, brace, with blanks allowed between the
// parts. The first part that does not fit ends it with nothing, so no half-read point gets out.
std::optional<Point> pointFromText(std::string_view text) {
    if (!literal(text, '{'))
        return std::nullopt;
    const auto x = coordinate(text);
    if (!x || !literal(text, ','))
        return std::nullopt;
    const auto y = coordinate(text);
    if (!y || !literal(text, '}'))
        return std::nullopt;
    skipSpaces(text);
    // Trailing blanks are accepted, but "{1, 2} x" is rejected as a whole.
    if (!text.empty())
        return std::nullopt;
    return Point{*x, *y};
}

} // namespace kestrio::Settings
