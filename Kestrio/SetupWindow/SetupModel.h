#pragma once
// The state and every action of the setup window: the app key (read, pasted and checked, or made
// by signing in through the browser), the two permissions, the shortcut, the switches and the
// block list. It lives on the GUI thread; whatever may wait (the Secret Service, the key check,
// the sign-in polling, the autostart entry) runs on worker threads and publishes back here, so no
// call of the model blocks the GUI thread.

#include "Kestrio/Platform/DefaultsFactory.h"
#include "Kestrio/Settings/LoginItem.h"
#include "Kestrio/SetupWindow/MonotonicClock.h"
#include "KestrioCore/HttpExchange.h"
#include "KestrioCore/Shortcut.h"
#include "KestrioCore/SignIn.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrio {

struct ShortcutRegistration;

// What the model works with. The defaults are the session's own; tests replace a few.
struct SetupServices {
    // The app key's store. Each call may wait (a locked keyring asks the person first).
    std::function<std::optional<std::string>()> readKey;
    std::function<void(std::string_view)> saveKey;
    std::function<void()> removeKey;

    std::function<bool()> screenRecording;
    std::function<bool()> accessibility;
    // Waits (bounded) until the permissions have been read once; any thread. The answers above
    // are false until then, which would make a set-up app look unready at launch.
    std::function<void()> permissionsRead;
    std::function<void()> requestScreenRecording;
    std::function<void()> requestAccessibility;

    // Opens a web page in the default browser; returns at once.
    std::function<void(const std::string& url)> openUrl;

    std::shared_ptr<HttpSession> http;
    std::shared_ptr<MonotonicClock> clock;
    Defaults* defaults = nullptr;
    LoginItem loginItem;

    // The Secret Service, Permissions, the browser through QDesktopServices, the shared HTTP
    // session, the steady clock, the process-wide defaults and the app's autostart entry.
    static SetupServices session();
};

class SetupModel : public QObject {
    Q_OBJECT

public:
    explicit SetupModel(SetupServices services = SetupServices::session(), QObject* parent = nullptr);
    ~SetupModel() override;

    // The sign-in's timing: the first check two seconds after the link was opened, then every
    // two seconds until ten minutes have passed.
    static constexpr std::chrono::seconds signInInterval{2};
    static constexpr std::chrono::seconds signInDeadline{600};

    // Fields.
    const QString& keyInput() const { return keyInputText; }
    const std::optional<std::string>& appKey() const { return key; }
    bool keyLoaded() const { return loaded; }
    const std::optional<QString>& keyNote() const { return keyNoteText; }
    bool checking() const { return checkingKey; }
    bool screenRecording() const { return screenGranted; }
    bool accessibility() const { return accessibilityGranted; }
    Shortcut shortcut() const { return chosenShortcut; }
    const std::optional<QString>& shortcutNote() const { return shortcutNoteText; }
    const QString& blocklist() const { return blocklistText; }
    bool launchAtLogin() const { return loginOn; }
    bool recordGuides() const { return recordOn; }
    bool showOrb() const { return orbOn; }
    bool readAloud() const { return readAloudOn; }
    const std::optional<SignInLink>& signingIn() const { return link; }

    // Derived values.
    bool ready() const { return key.has_value() && screenGranted && accessibilityGranted; }
    // The last four characters of the key.
    std::optional<std::string> savedKeyEnding() const;

    // Installed by the app shell. onShortcut is asked to apply a shortcut and answers whether it
    // could be registered; onFront brings the setup window to the front.
    std::function<void(bool)> onOrb = [](bool) {};
    std::function<bool(Shortcut)> onShortcut = [](Shortcut) { return true; };
    std::function<void()> onFront = [] {};

    // What the shortcut came to at launch: the picker shows the shortcut in effect and the note
    // says why when the chosen one could not be had.
    void showRegistration(const ShortcutRegistration& registration);

    // The fields the view edits.
    void setKeyInput(const QString& text);
    void setBlocklistText(const QString& text); // and saveBlocklist()
    void setReadAloud(bool on);
    void setShowOrb(bool on); // stores it, then onOrb
    void setRecordGuides(bool on);

    // Operations.
    // Also waits, off the GUI thread, for the first reading of the permissions, so that ready()
    // is right when `then` runs.
    void loadKey(std::function<void()> then = {});
    void refreshPermissions();
    void requestScreenRecording();
    void requestAccessibility();
    void saveKey();
    void signIn();
    void cancelSignIn();
    void reopenSignIn();
    void removeKey();
    void saveBlocklist();
    void setShortcut(Shortcut shortcut);
    void setLaunchAtLogin(bool on);

    // The web page where a key is made by hand, and opening it in the browser.
    std::string keyPage() const;
    void openKeyPage();

    // Which of the key section's four states shows: 1 the saved key is being read, 2 a key is
    // stored, 3 a sign-in is running, 4 none of these.
    int keyState() const;

signals:
    void keyInputChanged();
    void appKeyChanged();
    void keyLoadedChanged();
    void keyNoteChanged();
    void checkingChanged();
    void screenRecordingChanged();
    void accessibilityChanged();
    void shortcutChanged();
    void shortcutNoteChanged();
    void blocklistChanged();
    void launchAtLoginChanged();
    void recordGuidesChanged();
    void showOrbChanged();
    void readAloudChanged();
    void signingInChanged();

private:
    class Workers;
    class KeyQueue;

    void setAppKey(std::optional<std::string> value);
    void setKeyNote(std::optional<QString> note);
    void setChecking(bool on);
    void setShortcutField(Shortcut value);
    void setShortcutNote(std::optional<QString> note);
    void setLaunchAtLoginField(bool on);
    void setSigningIn(std::optional<SignInLink> value);
    void signInEnded(unsigned flow, std::optional<std::string> acceptedKey);

    SetupServices services;

    QString keyInputText;
    std::optional<std::string> key;
    bool loaded = false;
    std::optional<QString> keyNoteText;
    bool checkingKey = false;
    bool screenGranted = false;
    bool accessibilityGranted = false;
    Shortcut chosenShortcut = Shortcut::optionSpace;
    // What the picker goes back to when a new shortcut is refused and none is stored.
    Shortcut inEffect = Shortcut::optionSpace;
    std::optional<QString> shortcutNoteText;
    QString blocklistText;
    bool loginOn = false;
    bool recordOn = false;
    bool orbOn = true;
    bool readAloudOn = true;
    std::optional<SignInLink> link;

    // The running sign-in: its number (results of earlier ones are dropped) and its worker.
    unsigned signInFlow = 0;
    std::optional<unsigned> signInTask;
    // Changes of the autostart entry, latest wins.
    unsigned loginChange = 0;

    // Declared last: destroyed first, so no worker outlives the fields it publishes to.
    std::unique_ptr<KeyQueue> keyQueue;
    std::unique_ptr<Workers> workers;
};

} // namespace kestrio
