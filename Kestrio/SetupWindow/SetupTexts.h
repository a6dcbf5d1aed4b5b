/*
 * Holds the setup window's wording as constants and small functions. The constants are inline, so
 * several source files can include them and share one definition. Texts that contain the key
 * prefix, a key's ending or a version are put together on call and returned as strings the caller
 * owns. SetupView turns both kinds from UTF-8 into QString and places them. Some texts quote or
 * complete one another, so their wording has to change in step.
 */
#pragma once
// Every text of the setup window. The ones that name a desktop's places are the Linux words of
// DesktopWords; the console's own names ("Connect this Mac", its "Mac app page") stay as the
// console shows them.

#include "KestrioCore/DesktopWords.h"
#include "KestrioCore/SignIn.h"

#include <string>
#include <string_view>

namespace kestrio::SetupTexts {

// Key notes.
inline std::string notAnAppKey() {
    // A literal and a view cannot be joined with +, so the prefix is copied into a string first.
    return "That isn't an app key. It starts with " + std::string(SignIn::keyPrefix) +
           " and comes from the Mac app page of the console.";
}
inline constexpr std::string_view keyUnknown =
    "The server doesn't know this key. It may have been revoked; create a new one in the console.";
inline constexpr std::string_view serverUnreachable =
    "Couldn't reach the server to check the key. Check your connection and try again.";
// Quotes the start of the signIn label, which is the button to click again.
inline constexpr std::string_view signInTimedOut = "Sign-in timed out. Click Sign in to try again.";
// The stored console address cannot make a sign-in link.
inline constexpr std::string_view consoleInvalid =
    "The console address in Kestrio's settings isn't a valid web address, so sign-in can't start.";

// Section "App key".
inline constexpr std::string_view keySection = "App key";
inline constexpr std::string_view readingKey = DesktopWords::readingKey;
inline std::string keySaved(std::string_view ending) {
    // An ending of "7f3a" reads as the prefix, an ellipsis, 7f3a and then "saved"; with an empty
    // ending the ellipsis is followed directly by "saved".
    return "Key " + std::string(SignIn::keyPrefix) + "\u2026" + std::string(ending) + " saved";
}
inline constexpr std::string_view remove = "Remove";
inline constexpr std::string_view waitingForConnect = DesktopWords::waitingForConnect;
// The window joins this, the code and codeAfter into one line. The trailing space here keeps the
// code off the word before it, and codeAfter opens with the full stop that ends the sentence.
inline constexpr std::string_view codeBefore = "The page should show the code ";
inline constexpr std::string_view codeAfter = ". Click Connect this Mac there.";
// Names the openAgain button by its text, so the two change together.
inline constexpr std::string_view signInFirst =
    "If the page asks you to sign in first, sign in, then click Open the page again.";
inline constexpr std::string_view openAgain = "Open the page again";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view signIn = "Sign in with your Kestrio account";
inline constexpr std::string_view orPaste = "Or paste an app key";
inline std::string keyPrompt() {
    // Serves as the key field's placeholder and also as its accessible name.
    return std::string(SignIn::keyPrefix) + "\u2026";
}
// Takes the place of saveKey on the same button while a key is being checked.
inline constexpr std::string_view checking = "Checking\u2026";
inline constexpr std::string_view saveKey = "Save key";
inline constexpr std::string_view getKey = "Get a key in the console";

// Section "Permissions".
inline constexpr std::string_view permissionsSection = "Permissions";
inline constexpr std::string_view screenCapture = DesktopWords::screenCapture;
inline constexpr std::string_view screenCaptureWhy =
    "To see the app you ask about. Only while a guide you started is running.";
inline constexpr std::string_view accessibility = "Accessibility";
inline constexpr std::string_view accessibilityWhy =
    "To read the names and positions of buttons and menus, so the arrow lands exactly.";
inline constexpr std::string_view allow = "Allow\u2026";
// Stays on show until both permissions are granted.
inline constexpr std::string_view reopenAfterAllowing = DesktopWords::reopenAfterAllowing;

// Section "Opening Kestrio".
inline constexpr std::string_view openingSection = "Opening Kestrio";
inline constexpr std::string_view shortcutPicker = "Open the ask box with";
inline constexpr std::string_view readAloud = "Read the steps aloud";
inline constexpr std::string_view showOrb = "Show the floating button";
inline constexpr std::string_view launchAtLogin = "Open Kestrio at login";

// Section "Apps Kestrio never looks at".
inline constexpr std::string_view blocklistSection = "Apps Kestrio never looks at";
inline constexpr std::string_view blocklistHint = DesktopWords::blocklistHint;

// Section "Record".
inline constexpr std::string_view recordSection = "Record";
inline constexpr std::string_view keepRecords = DesktopWords::keepRecords;
inline constexpr std::string_view recordsWhy =
    "Saves your question, the screenshots and where the arrow pointed, to find out why an arrow went "
    "wrong. Nothing is sent anywhere.";
inline constexpr std::string_view showRecords = DesktopWords::showRecords;

// The last line.
inline std::string versionLine(std::string_view version) {
    // Version "1.2" gives "Kestrio 1.2", and an empty one gives "Kestrio dev".
    return "Kestrio " + std::string(version.empty() ? std::string_view("dev") : version);
}

inline constexpr std::string_view windowTitle = "Kestrio";

} // namespace kestrio::SetupTexts
