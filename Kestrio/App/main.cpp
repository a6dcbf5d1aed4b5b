// kestrio: the desktop app's command line. For now it has the subcommands of Commands.cpp only;
// without one it prints their usage.

#include "Kestrio/App/Commands.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before any QApplication, which would otherwise ask the bus launcher on the GUI thread.
    kestrio::AccessibilityBusStatus::keepQtFromAsking();
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    try {
        return kestrio::runCommandLine(args, {std::cout, std::cerr});
    } catch (const std::exception& error) {
        std::cerr << "kestrio: " << error.what() << "\n";
        return kestrio::exitFailure;
    }
}
