// kestrio: the desktop app, started without arguments or with a control URL, and its command
// line of subcommands (Commands.cpp), which never start the GUI.

#include "Kestrio/App/Commands.h"
#include "Kestrio/App/DesktopApp.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any QApplication, which would otherwise ask the bus launcher on the GUI thread.
    kestrio::AccessibilityBusStatus::keepQtFromAsking();
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    try {
        if (args.empty() || (args.size() == 1 && kestrio::isControlUrlArgument(args[0])))
            return kestrio::runDesktopApp(argc, argv, args.empty() ? std::nullopt : std::optional(args[0]));
        return kestrio::runCommandLine(args, {std::cout, std::cerr});
    } catch (const std::exception& error) {
        std::cerr << "kestrio: " << error.what() << "\n";
        return kestrio::exitFailure;
    }
}
