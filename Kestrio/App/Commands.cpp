#include "Kestrio/App/Commands.h"

#include "Kestrio/App/CaptureCommand.h"
#include "Kestrio/App/UpdateCommand.h"
#include "Kestrio/Platform/DefaultsFactory.h"
#include "Kestrio/Platform/Unavailable/UnavailableBackend.h"
#include "Kestrio/Updater/Bundle.h"

#include <algorithm>
#include <optional>
#include <ostream>

namespace kestrio {

namespace {

constexpr std::string_view program = "kestrio";

int usageError(const CommandOutput& output, const Command& command, std::string_view problem) {
    output.err << program << ": " << problem << "\n";
    printUsage(output.err, &command);
    return exitUsage;
}

// Text that cannot go into the JSON store (it is not UTF-8) is refused before anything is written.
bool isUtf8(const std::string& text) {
    try {
        (void)DefaultsValue(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::optional<bool> booleanWord(std::string_view word) {
    if (word == "true" || word == "yes" || word == "1")
        return true;
    if (word == "false" || word == "no" || word == "0")
        return false;
    return std::nullopt;
}

// kestrio defaults read [KEY] | write KEY [--string|--bool|--array] VALUE... | delete KEY
int defaultsCommand(const Command& self, std::span<const std::string> args, const CommandOutput& output) {
    if (args.empty())
        return usageError(output, self, "which defaults action?");
    const std::string& action = args[0];
    const auto rest = args.subspan(1);
    if (!rest.empty() && rest[0].empty())
        return usageError(output, self, "a key cannot be empty");
    Defaults& store = standardDefaults();
    if (const auto* reason = unavailableReason(store))
        output.err << program << ": the settings cannot be kept: " << reason->detail << "\n";

    if (action == "read") {
        if (rest.size() > 1)
            return usageError(output, self, "read takes at most one key");
        if (rest.empty()) {
            output.out << store.all().dump(2) << "\n";
            return 0;
        }
        const auto value = store.value(rest[0]);
        if (!value) {
            output.err << program << ": no value is stored for \"" << rest[0] << "\"\n";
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
        if (values[0].starts_with("--")) {
            type = values[0];
            values = values.subspan(1);
        }
        for (const auto& value : values)
            if (!isUtf8(value))
                return usageError(output, self, "values must be UTF-8 text");
        DefaultsValue value;
        if (type == "--string") {
            if (values.size() != 1)
                return usageError(output, self, "--string takes exactly one value");
            value = values[0];
        } else if (type == "--bool") {
            const auto flag = values.size() == 1 ? booleanWord(values[0]) : std::nullopt;
            if (!flag)
                return usageError(output, self, "--bool takes one of true, false, yes, no, 1, 0");
            value = *flag;
        } else if (type == "--array") {
            value = DefaultsValue::array();
            for (const auto& item : values)
                value.push_back(item);
        } else {
            return usageError(output, self, "unknown value type " + std::string(type));
        }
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

const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {.name = "defaults",
         .usage = {"defaults read [KEY]", "defaults write KEY [--string] VALUE",
                   "defaults write KEY --bool true|false", "defaults write KEY --array [VALUE...]",
                   "defaults delete KEY"},
         .run = defaultsCommand},
        {.name = "capture",
         .usage = {"capture [--pid N | --app NAME] [--window TITLE] --out DIR"},
         .run = [](const Command&, std::span<const std::string> args,
                   const CommandOutput& output) { return captureCommand(args, output.out, output.err); }},
        {.name = "update",
         .usage = {"update [--check]"},
         .run = [](const Command&, std::span<const std::string> args,
                   const CommandOutput& output) { return updateCommand(args, output.out, output.err); }},
    };
    return table;
}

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

int runCommandLine(std::span<const std::string> args, const CommandOutput& output) {
    if (!args.empty() && (args[0] == "--help" || args[0] == "help")) {
        printUsage(output.out);
        return 0;
    }
    if (!args.empty() && args[0] == "--version") {
        const auto bundle = Bundle::running();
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
    return found->run(*found, args.subspan(1), output);
}

} // namespace kestrio
