#pragma once
// The app's stored settings, each one key of the defaults store, read fresh on every access and
// never failing: an absent or unreadable value gives the setting's default. Every call takes the
// store to use; the app uses the process-wide one. Reads are safe from any thread; the app writes
// from the GUI thread only. A setter returns whether the value was stored.

#include "Kestrio/Platform/DefaultsFactory.h"
#include "KestrioCore/Placement.h"
#include "KestrioCore/Shortcut.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrio::Settings {

// Apps that are never captured: the stored array of strings, else Blocklist::defaults.
std::vector<std::string> blocklist(Defaults& defaults = standardDefaults());
bool setBlocklist(const std::vector<std::string>& list, Defaults& defaults = standardDefaults());

// The step service's base URL: the stored text when it is an absolute URL with a host, else
// ApiClient::productionBase(). Read-only in the app.
std::string apiBase(Defaults& defaults = standardDefaults());

// The web console's base URL: a stored "consoleBase" that is an absolute URL with a host wins;
// else the console that belongs to apiBase (SignIn::consoleBase). Read-only in the app.
std::string consoleBase(Defaults& defaults = standardDefaults());
// Whether a "consoleBase" is stored that consoleBase() passes over because it is no absolute URL
// with a host: a sign-in would then go to a console the person did not choose.
bool consoleBaseUnusable(Defaults& defaults = standardDefaults());

// Whether each guide is recorded to disk; false unless a Boolean true is stored.
bool recordGuides(Defaults& defaults = standardDefaults());
bool setRecordGuides(bool on, Defaults& defaults = standardDefaults());

// Developer-only behaviour; false unless a Boolean true is stored. Read-only in the app.
bool devControl(Defaults& defaults = standardDefaults());

// Whether the orb is shown; true unless a Boolean false is stored.
bool showOrb(Defaults& defaults = standardDefaults());
bool setShowOrb(bool on, Defaults& defaults = standardDefaults());

// The model named with every step request, when a string is stored. Read-only in the app.
std::optional<std::string> evalModel(Defaults& defaults = standardDefaults());

// Whether steps are read aloud: stored as "always" or "never"; only "never" and a Boolean false
// read as false. The setter stores the text.
bool readAloud(Defaults& defaults = standardDefaults());
bool setReadAloud(bool on, Defaults& defaults = standardDefaults());

// The shortcut that opens the ask box, stored as its raw value; optionSpace for anything else.
Shortcut shortcut(Defaults& defaults = standardDefaults());
// The shortcut the person chose: nothing unless one of the raw values is stored. Without one the
// app takes the first shortcut free on the desktop, and stores nothing.
std::optional<Shortcut> chosenShortcut(Defaults& defaults = standardDefaults());
bool setShortcut(Shortcut shortcut, Defaults& defaults = standardDefaults());

// The orb panel's origin (bottom-left corner, bottom-left-origin screen points), stored as point
// text "{x, y}". Nothing when no point text is stored. A point that is not finite is not stored.
std::optional<Point> orbOrigin(Defaults& defaults = standardDefaults());
bool setOrbOrigin(Point origin, Defaults& defaults = standardDefaults());

// Point text: the two coordinates in braces, separated by a comma and a space ("{120, 48.5}"),
// each in the shortest form that reads back exactly. Reading allows spaces around every part
// and gives nothing for any other text or a coordinate that is not finite.
std::string pointText(Point point);
std::optional<Point> pointFromText(std::string_view text);

// The keys, as stored.
namespace Key {
inline constexpr std::string_view blocklist = "blocklist";
inline constexpr std::string_view apiBase = "apiBase";
inline constexpr std::string_view consoleBase = "consoleBase";
inline constexpr std::string_view recordGuides = "recordGuides";
inline constexpr std::string_view devControl = "devControl";
inline constexpr std::string_view showOrb = "showOrb";
inline constexpr std::string_view evalModel = "evalModel";
inline constexpr std::string_view readAloud = "readAloud";
inline constexpr std::string_view shortcut = "shortcut";
inline constexpr std::string_view orbOrigin = "orbOrigin";
} // namespace Key

// A key the app reads, as `kestrio defaults keys` and `kestrio defaults read` show it.
struct KnownKey {
    std::string_view key;
    std::string type;         // the stored kind and the values it takes
    std::string_view meaning; // one line
    // What the app goes by while the key is not stored, in the stored form; nothing where the
    // app decides without a stored value (`note` says how).
    std::optional<DefaultsValue> standard;
    std::string note;
};

// Every key of this namespace, in its order.
std::vector<KnownKey> knownKeys();

} // namespace kestrio::Settings
