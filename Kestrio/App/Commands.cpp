/*
 * Carries out a command line and turns the outcome into an exit status. runCommandLine answers
 * help and version requests itself, looks any other first word up in the table that commands()
 * holds, and calls that entry's handler with the remaining words. printUsage and printHelp read
 * the same table, so a new entry appears in dispatch, usage and help at once. The defaults handler
 * works here on the standard settings store, while capture and update only forward to their own
 * functions. Results and requested help go to the output stream, problems to the error stream.
 */
#include "Kestrio/App/Commands.h"

#include "Kestrio/App/CaptureCommand.h"
#include "Kestrio/App/UpdateCommand.h"
#include "Kestrio/Platform/DefaultsFactory.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/Updater/Bundle.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <ostream>

namespace kestrio {

namespace {

constexpr std::string_view program = "kestrio";

// Returns exitUsage so that a handler can report a problem and leave in one return statement.
// `command` must be the table's own entry and not a copy, because printUsage finds it by address.
int usageError(const CommandOutput& output, const Command& command, std::string_view problem) {
    output.err << program << ": " << problem << "\n";
    printUsage(output.err, &command);
    return exitUsage;
}

// Text that cannot go into the JSON store (it is not UTF-8) is refused before anything is written.
bool isUtf8(const std::string& text) {
    // Serialising is the test: dump() in its default strict mode throws on a malformed byte
    // sequence, and the text it makes is thrown away.
    try {
        (void)DefaultsValue(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// Matches whole lower-case words only, so "True" or "on" gives nothing, which --bool reports as a
// usage error instead of taking it for false.
std::optional<bool> booleanWord(std::string_view word) {
    if (word == "true" || word == "yes" || word == "1")
        return true;
    if (word == "false" || word == "no" || word == "0")
        return false;
    return std::nullopt;
}

// kestrio defaults read [KEY] | keys | write KEY [--string|--bool|--array] VALUE... | delete KEY
int defaultsCommand(const Command& self, std::span<const std::string> args, const CommandOutput& output) {
    if (args.empty())
        return usageError(output, self, "which defaults action?");
    const std::string& action = args[0];
    const auto rest = args.subspan(1);
    // Tested ahead of the action, so read, write and delete all rely on it. Only the key is meant:
    // an empty value, as in write KEY "", gets through and is stored.
    if (!rest.empty() && rest[0].empty())
        return usageError(output, self, "a key cannot be empty");
    Defaults& store = standardDefaults();
    // Only a warning: the action still runs, and its own result decides the exit status.
    if (const auto* reason = unavailableReason(store))
        output.err << program << ": the settings cannot be kept: " << reason->detail << "\n";

    if (action == "keys") {
        if (!rest.empty())
            return usageError(output, self, "keys takes no key");
        // The first pass finds the longest key so the second can line up the types two spaces
        // after it. With a longest key of 10 characters, a key of 4 gets 10 + 2 - 4 = 8 spaces.
        std::size_t width = 0;
        for (const auto& known : Settings::knownKeys())
            width = std::max(width, known.key.size());
        for (const auto& known : Settings::knownKeys())
            output.out << known.key << std::string(width + 2 - known.key.size(), ' ') << known.type << ": "
                       << known.meaning << "\n";
        return 0;
    }

    if (action == "read") {
        if (rest.size() > 1)
            return usageError(output, self, "read takes at most one key");
        const auto known = Settings::knownKeys();
        if (rest.empty()) {
            // Every stored key, and each known one that is not stored with what the app goes by.
            const DefaultsValue stored = store.all();
            for (const auto& key : known) {
                // The order matters: a stored value hides the default, a fixed default is printed
                // as JSON with a mark, and a key without a fixed default has only its note to
                // show.
                if (stored.contains(key.key))
                    output.out << key.key << " = " << stored[std::string(key.key)].dump() << "\n";
                else if (key.standard)
                    output.out << key.key << " = " << key.standard->dump() << " (default)\n";
                else
                    output.out << key.key << " not stored (default: " << key.note << ")\n";
            }
            // Picks up what the store holds beyond the known keys. Those were printed by the loop
            // above and are skipped here, so no key appears twice.
            for (const auto& item : stored.items()) {
                const std::string& key = item.key();
                if (std::none_of(known.begin(), known.end(), [&](const auto& k) { return k.key == key; }))
                    output.out << key << " = " << item.value().dump() << "\n";
            }
            return 0;
        }
        const auto value = store.value(rest[0]);
        // Reading one key answers with stored values only. The default is mentioned on the error
        // stream and the status is 1, so a script that captures the output never mistakes a
        // default for a stored value.
        if (!value) {
            output.err << program << ": no value is stored for \"" << rest[0] << "\"";
            for (const auto& key : known)
                if (key.key == rest[0])
                    output.err << " (the default is " << (key.standard ? key.standard->dump() : key.note)
                               << ")";
            output.err << "\n";
            return exitFailure;
        }
        // Strings as they are, for scripts; everything else as JSON.
        output.out << (value->is_string() ? value->get<std::string>() : value->dump()) << "\n";
        return 0;
    }

    if (action == "write") {
        if (rest.size() < 2)
            return usageError(output, self, "write needs a key and a value");
        const std::string& key = rest[0];
        auto values = rest.subspan(1);
        std::string_view type = "--string";
        // values[0] exists because rest holds at least two words. A first word beginning with two
        // dashes is taken as the type, so a string that starts that way needs its flag spelled
        // out: write KEY --string --x stores "--x".
        if (values[0].starts_with("--")) {
            type = values[0];
            values = values.subspan(1);
        }
        for (const auto& value : values)
            if (!isUtf8(value))
                return usageError(output, self, "values must be UTF-8 text");
        DefaultsValue value;
        if (type == "--string") {
            // Refuses --string with nothing after it as well as unquoted text, which the shell
            // splits into several values.
            if (values.size() != 1)
                return usageError(output, self, "--string takes exactly one value");
            value = values[0];
        } else if (type == "--bool") {
            // A wrong number of values becomes nothing, just like an unknown word, so one message
            // covers both. Testing the size first also keeps values[0] from being read when --bool
            // is the last word.
            const auto flag = values.size() == 1 ? booleanWord(values[0]) : std::nullopt;
            if (!flag)
                return usageError(output, self, "--bool takes one of true, false, yes, no, 1, 0");
            value = *flag;
        } else if (type == "--array") {
            // Made an array explicitly because a fresh DefaultsValue is null: write KEY --array
            // with no values must store [] and not null.
            value = DefaultsValue::array();
            for (const auto& item : values)
                value.push_back(item);
        } else {
            return usageError(output, self, "unknown value type " + std::string(type));
        }
        // The command line was well formed by this point, so a refusal from the store answers
        // exitFailure and prints no usage.
        if (!store.set(key, value)) {
            output.err << program << ": could not store \"" << key << "\"\n";
            return exitFailure;
        }
        return 0;
    }

    if (action == "delete") {
        if (rest.size() != 1)
            return usageError(output, self, "delete takes one key");
        if (!store.remove(rest[0])) {
            output.err << program << ": could not remove \"" << rest[0] << "\"\n";
            return exitFailure;
        }
        return 0;
    }

    return usageError(output, self, "unknown defaults action \"" + action + "\"");
}

} // namespace

// Built on the first call and the same object from then on. Callers keep references and pointers
// into it and printUsage compares addresses, so it must not be returned by value or rebuilt. The
// string views in it point at literals, which outlive it.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {.name = "defaults",
         .usage = {"defaults read [KEY]", "defaults keys", "defaults write KEY [--string] VALUE",
                   "defaults write KEY --bool true|false", "defaults write KEY --array [VALUE...]",
                   "defaults delete KEY"},
         .summary = "read, write and delete Kestrio's settings (Kestrio/settings.json in $XDG_CONFIG_HOME, "
                    "else ~/.config)",
         .details = {"  read         every known key, with the default of each one not stored, and any",
                     "               other stored key; with KEY, its stored value alone",
                     "  keys         the known keys, their types and what each is for",
                     "  write        store a string (the default), a boolean or an array of strings",
                     "  delete       remove KEY, so the app goes back to its default"},
         .run = defaultsCommand},
        {.name = "capture",
         .usage = {captureUsage},
         .summary = "write what the step service would see of a running app: capture.jpg, elements.json "
                    "and last-capture.txt in DIR",
         .details = {"  --pid N         the app of process N",
                     "  --app NAME      the app whose name, app id or window title is NAME (regardless",
                     "                  of case; else the first whose window title contains it)",
                     "  --window TITLE  read and draw only the app's window whose title contains TITLE",
                     "                  (its other windows stay out of the picture; menus stay in)",
                     "  --out DIR       the folder to write into, made if need be: capture.jpg (the",
                     "                  app's display, every other app's windows black), elements.json",
                     "                  (the controls as sent to the step service) and last-capture.txt",
                     "                  (how long the read and the capture took)",
                     "Each option also as --option=VALUE. With neither --pid nor --app, the active app.",
                     "Exits 1 when nothing could be read of the app, saying why and what fixes it."},
         .run = [](const Command&, std::span<const std::string> args,
                   const CommandOutput& output) { return captureCommand(args, output.out, output.err); }},
        {.name = "update",
         .usage = {"update [--check]"},
         .summary = "install the release on offer into the bundle this kestrio runs from; --check only "
                    "prints it",
         .details = {},
         .run = [](const Command&, std::span<const std::string> args,
                   const CommandOutput& output) { return updateCommand(args, output.out, output.err); }},
    };
    return table;
}

// A non-null `command` is matched by address, so a copy of an entry would print nothing. `first`
// is shared by all entries: only the very first line says "usage: ", and later ones get seven
// spaces, the same width.
void printUsage(std::ostream& stream, const Command* command) {
    bool first = true;
    for (const auto& entry : commands()) {
        if (command && &entry != command)
            continue;
        for (const auto line : entry.usage) {
            stream << (first ? "usage: " : "       ") << program << " " << line << "\n";
            first = false;
        }
    }
}

void printHelp(std::ostream& stream, const Command* command) {
    if (command) {
        printUsage(stream, command);
        // Copied because the table's text is constant. Summaries are kept in lower case without a
        // full stop to suit the list of commands, and become a sentence here. toupper needs the
        // unsigned char cast, since a negative char is outside its range.
        std::string summary(command->summary);
        if (!summary.empty())
            summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
        stream << "\n" << summary << ".\n";
        for (const auto line : command->details)
            stream << line << "\n";
        return;
    }
    stream << "usage: " << program << " [kestrio://URL]\n"
           << "       " << program << " --version\n"
           << "       " << program << " -h | --help | COMMAND --help\n";
    for (const auto& entry : commands())
        for (const auto line : entry.usage)
            stream << "       " << program << " " << line << "\n";
    stream << "\n"
           << "  (none)       start the desktop app; with a kestrio: URL, hand it to the app running\n"
           << "  --version    print the version of this kestrio\n";
    // Names fill a column of 13: "capture" has 7 letters and gets 6 spaces. Capping the length at
    // 12 leaves at least one space after a longer name and keeps the unsigned subtraction from
    // wrapping round.
    for (const auto& entry : commands())
        stream << "  " << entry.name << std::string(13 - std::min<std::size_t>(entry.name.size(), 12), ' ')
               << entry.summary << "\n";
}

namespace {

bool asksForHelp(const std::string& word) {
    return word == "-h" || word == "--help" || word == "help";
}

} // namespace

int runCommandLine(std::span<const std::string> args, const CommandOutput& output) {
    // Help and --version are tested ahead of the table, so an entry with one of those names could
    // not be reached.
    if (!args.empty() && asksForHelp(args[0])) {
        printHelp(output.out);
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        const auto bundle = Bundle::running();
        // Prints "dev" when not running from a bundle, and "0.0.0" for a bundle that yields no
        // version.
        output.out << (bundle ? Bundle::version(*bundle).value_or("0.0.0") : "dev") << "\n";
        return 0;
    }
    if (args.empty()) {
        printUsage(output.err);
        return exitUsage;
    }
    const auto& table = commands();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const Command& command) { return command.name == args[0]; });
    if (found == table.end()) {
        output.err << program << ": unknown command \"" << args[0] << "\"\n";
        printUsage(output.err);
        return exitUsage;
    }
    // Takes exactly two words, the second being -h or --help. A bare "help" goes on to the handler
    // as an ordinary argument: `defaults help` reaches defaultsCommand, which reports an unknown
    // action.
    if (args.size() == 2 && asksForHelp(args[1]) && args[1] != "help") {
        printHelp(output.out, &*found);
        return 0;
    }
    // Hands over the table's own entry, as usageError needs. The handler's words may be empty, as
    // for a plain `kestrio defaults`, so it has to check before reading the first.
    return found->run(*found, args.subspan(1), output);
}

} // namespace kestrio
