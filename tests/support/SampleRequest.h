#pragma once
// A step request that keeps every wire rule, as the guide loop would send it mid-guide.

#include "KestrioCore/Crypto.h"
#include "KestrioCore/DesktopStep.h"
#include "KestrioCore/SignIn.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrio::test {

inline std::string sampleAppKey() {
    return std::string(SignIn::keyPrefix) + std::string(64, 'c');
}

// The first bytes of a JFIF file: enough for the service to see a JPEG.
inline std::string sampleScreenshot() {
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    return Crypto::base64Encode(jpeg);
}

inline DesktopStepRequest sampleRequest() {
    return DesktopStepRequest{
        .appKey = sampleAppKey(),
        .guideId = "0f8fad5b-d9cb-469f-a165-70867728950e",
        .goal = "How do I export this as a PDF?",
        .locale = "en-GB",
        .app = {.name = "Text Editor", .bundleId = "org.gnome.TextEditor", .version = "45.1"},
        .window = {.title = "notes.txt", .width = 1568, .height = 980},
        .screenshot = sampleScreenshot(),
        .elements =
            std::vector<DesktopElement>{
                {.ref = "e1", .role = "AXMenuBarItem", .name = "File", .box = {10, 0, 40, 24}},
                {.ref = "e2",
                 .role = "AXButton",
                 .name = "Export…",
                 .state = ElementState{.disabled = false},
                 .box = {60, 0, 60, 24}},
            },
        .history = {DesktopHistoryEntry{
            .step = DesktopStep::point(
                PointStep{.sign = "Open the File menu", .expect = {.type = "click"}, .ref = "e1"}),
            .outcome = DesktopOutcome::done(),
            .app = "Text Editor",
            .window = "notes.txt"}},
    };
}

} // namespace kestrio::test
