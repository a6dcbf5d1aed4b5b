/*
 * Carries out the setup window's actions and holds the fields behind them, which change on the GUI
 * thread. Work that may wait goes to Workers, with a thread for each job, or to KeyQueue, whose
 * one thread makes the keyring calls in turn; both hand results back as queued calls on the model.
 * A pasted key and a key from a sign-in take the same road: a worker checks it with the service,
 * the queue saves it, and then the field changes and its signal goes out. Sign-in and autostart
 * results carry a number by which outdated ones are dropped.
 */
#include "Kestrio/SetupWindow/SetupModel.h"

#include "Kestrio/Hotkey/Hotkey.h"
#include "Kestrio/Platform/Linux/AccessibilityBusStatus.h"
#include "Kestrio/Settings/Keychain.h"
#include "Kestrio/Settings/Permissions.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/SetupWindow/SetupTexts.h"
#include "KestrioCore/ApiClient.h"
#include "KestrioCore/Blocklist.h"
#include "KestrioCore/Cancelled.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrio {

// Threads of the model's waiting work. Each gets a stop token; a stopped one is left to finish
// on its own (its result is dropped), so stopping never waits. Destruction stops and joins all.
class SetupModel::Workers {
public:
    ~Workers() {
        // All are asked to stop before the list is destroyed. Each jthread joins in its
        // destructor, so without this loop a job would hear of the stop only when its turn to be
        // joined came.
        for (Job& job : jobs)
            job.thread.request_stop();
    }

    unsigned start(std::function<void(std::stop_token)> work) {
        // Erasing a job joins its thread. The flag is set after the work has returned, so the join
        // has next to nothing left to wait for.
        std::erase_if(jobs, [](const Job& job) { return job.finished->load(); });
        // Shared, because the thread's function is made before the Job exists and needs the flag
        // as well.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        const unsigned id = ++last;
        jobs.push_back(
            Job{id, finished, std::jthread([work = std::move(work), finished](std::stop_token stop) {
                    work(stop);
                    finished->store(true);
                })});
        return id;
    }

    // An id whose job has already been cleared away matches nothing, and the call does nothing.
    void stop(unsigned id) {
        for (Job& job : jobs)
            if (job.id == id)
                job.thread.request_stop();
    }

private:
    struct Job {
        unsigned id;
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };
    std::list<Job> jobs;
    unsigned last = 0;
};

// The keyring's calls, one at a time in the order they were asked for, so a removal asked after a
// save never overtakes it. Destruction runs what is queued before it returns: a key the service
// accepted is not lost at quit.
class SetupModel::KeyQueue {
public:
    KeyQueue() : thread([this] { run(); }) {}
    ~KeyQueue() {
        {
            // Set under the lock: otherwise run() could test its condition, miss the change and go
            // to sleep after the notification.
            std::lock_guard lock(mutex);
            closing = true;
        }
        queued.notify_all();
        thread.join();
    }

    void push(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        queued.notify_all();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                queued.wait(lock, [&] { return closing || !jobs.empty(); });
                // Empty after the wait means closing as well, so the thread ends only once the
                // queue has run dry.
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Run without the lock, so push() on the GUI thread does not wait for a keyring that
            // is asking the person to unlock it.
            job();
        }
    }

    std::mutex mutex;
    std::condition_variable queued;
    std::deque<std::function<void()>> jobs;
    bool closing = false;
    // Declared last: run() starts during construction and uses the mutex, the condition, the deque
    // and the flag, which must exist by then.
    std::thread thread;
};

namespace {

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view words) {
    return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
}

// Sets `field`; whether it changed.
template <class T>
bool change(T& field, T value) {
    // Setters emit only when this lets them through, so a view that writes back the value it was
    // just told causes no further signal.
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

// One entry a line with no line break at the end: "a" and "b" give "a\nb", and an empty list gives
// empty text. saveBlocklist() goes the other way through Blocklist::parse.
QString joined(const std::vector<std::string>& lines) {
    QString all;
    for (const std::string& line : lines) {
        if (!all.isEmpty())
            all += QLatin1Char('\n');
        all += QString::fromStdString(line);
    }
    return all;
}

} // namespace

SetupServices SetupServices::session() {
    SetupServices services;
    services.readKey = [] { return Keychain::appKey(); };
    services.saveKey = [](std::string_view key) { Keychain::save(key); };
    services.removeKey = [] { Keychain::removeAppKey(); };
    services.screenRecording = [] { return Permissions::screenRecording(); };
    services.accessibility = [] { return Permissions::accessibility(); };
    services.permissionsRead = [] {
        AccessibilityBusStatus::session()->waitForRead(0, std::chrono::seconds(5));
    };
    services.requestScreenRecording = [] { Permissions::requestScreenRecording(); };
    services.requestAccessibility = [] { Permissions::requestAccessibility(); };
    // xdg-open runs as a process of its own: this returns at once.
    services.openUrl = [](const std::string& url) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    };
    services.http = HttpSession::shared();
    services.clock = MonotonicClock::system();
    services.defaults = &standardDefaults();
    return services;
}

SetupModel::SetupModel(SetupServices given, QObject* parent)
    : QObject(parent), services(std::move(given)), keyQueue(std::make_unique<KeyQueue>()),
      workers(std::make_unique<Workers>()) {
    // These three are used without a test from here on, so they are filled in if absent. The
    // function members may stay empty, and each is tested where it is called. The defaults are not
    // owned and must outlive the model.
    if (!services.defaults)
        services.defaults = &standardDefaults();
    if (!services.http)
        services.http = HttpSession::shared();
    if (!services.clock)
        services.clock = MonotonicClock::system();
    Defaults& defaults = *services.defaults;
    screenGranted = services.screenRecording && services.screenRecording();
    accessibilityGranted = services.accessibility && services.accessibility();
    chosenShortcut = inEffect = Settings::shortcut(defaults);
    blocklistText = joined(Settings::blocklist(defaults));
    recordOn = Settings::recordGuides(defaults);
    orbOn = Settings::showOrb(defaults);
    readAloudOn = Settings::readAloud(defaults);

    // The autostart entry is a file; read off the GUI thread all the same, and shown when known
    // unless the person has flipped the switch meanwhile.
    const unsigned change = loginChange;
    workers->start([this, change, item = services.loginItem](std::stop_token) {
        const bool on = item.enabled();
        QMetaObject::invokeMethod(
            this,
            [this, change, on] {
                // The number captured at the start is 0. A flip of the switch makes loginChange 1,
                // and this older reading is dropped. Both are compared on the GUI thread, where
                // the count is changed, so no lock is needed.
                if (change == loginChange)
                    setLaunchAtLoginField(on);
            },
            Qt::QueuedConnection);
    });
}

SetupModel::~SetupModel() {
    // Stop and join the workers first, then let the keyring finish what was queued.
    workers.reset();
    // The queue must go second: workers for a key check or a sign-in push into it, and would
    // otherwise reach for a queue that is gone.
    keyQueue.reset();
}

std::optional<std::string> SetupModel::savedKeyEnding() const {
    if (!key)
        return std::nullopt;
    // "abcdef" gives substr(2), "cdef". A key of four characters or fewer is returned whole, since
    // size() - 4 would wrap around for a shorter one.
    return key->size() <= 4 ? *key : key->substr(key->size() - 4);
}

// Takes over what is already in effect: onShortcut is not called and nothing is stored. A
// registration without a note clears the one shown before.
void SetupModel::showRegistration(const ShortcutRegistration& registration) {
    inEffect = registration.shortcut;
    setShortcutField(registration.shortcut);
    const auto note = registration.note();
    setShortcutNote(note ? std::optional(QString::fromStdString(*note)) : std::nullopt);
}

void SetupModel::setKeyInput(const QString& value) {
    if (change(keyInputText, value))
        emit keyInputChanged();
}

void SetupModel::setBlocklistText(const QString& value) {
    if (change(blocklistText, value))
        emit blocklistChanged();
    // Saved on every call, even when the text is the same. The field keeps the text as typed,
    // while the store gets the parsed list.
    saveBlocklist();
}

void SetupModel::setReadAloud(bool on) {
    // Stored before the signal, here and in the next two setters, so a listener that reads the
    // settings finds the new value.
    Settings::setReadAloud(on, *services.defaults);
    if (change(readAloudOn, on))
        emit readAloudChanged();
}

void SetupModel::setShowOrb(bool on) {
    Settings::setShowOrb(on, *services.defaults);
    if (change(orbOn, on))
        emit showOrbChanged();
    onOrb(on);
}

void SetupModel::setRecordGuides(bool on) {
    Settings::setRecordGuides(on, *services.defaults);
    if (change(recordOn, on))
        emit recordGuidesChanged();
}

// The read takes its turn in the key queue, so it sees the result of any save or removal asked for
// earlier.
void SetupModel::loadKey(std::function<void()> then) {
    keyQueue->push(
        [this, read = services.readKey, permissionsRead = services.permissionsRead, then = std::move(then)] {
            std::optional<std::string> stored = read ? read() : std::nullopt;
            // This holds up the queue as well: a save pushed meanwhile starts after the wait is
            // over.
            if (permissionsRead)
                permissionsRead();
            QMetaObject::invokeMethod(
                this,
                [this, stored = std::move(stored), then] {
                    // Permissions first, so that listeners of the key's signal and `then` find
                    // ready() worked out from current answers.
                    refreshPermissions();
                    setAppKey(stored);
                    // Signalled on the first load only. With no key stored setAppKey() emits
                    // nothing, and this signal alone tells the view that keyState() has left 1.
                    if (!loaded) {
                        loaded = true;
                        emit keyLoadedChanged();
                    }
                    if (then)
                        then();
                },
                Qt::QueuedConnection);
        });
}

// A permission whose function is not set counts as not granted.
void SetupModel::refreshPermissions() {
    const bool screen = services.screenRecording && services.screenRecording();
    const bool reading = services.accessibility && services.accessibility();
    if (change(screenGranted, screen))
        emit screenRecordingChanged();
    if (change(accessibilityGranted, reading))
        emit accessibilityChanged();
}

// Only asks. The field keeps its value until refreshPermissions() reads the answer, and the same
// goes for accessibility below.
void SetupModel::requestScreenRecording() {
    if (services.requestScreenRecording)
        services.requestScreenRecording();
}

void SetupModel::requestAccessibility() {
    if (services.requestAccessibility)
        services.requestAccessibility();
}

void SetupModel::saveKey() {
    const std::string pasted = keyInputText.trimmed().toStdString();
    // Text that does not have the form of a key is turned down here, without a request to the
    // service.
    if (!isAppKey(pasted)) {
        setKeyNote(text(SetupTexts::notAnAppKey()));
        return;
    }
    setChecking(true);
    setKeyNote(std::nullopt);
    auto client =
        std::make_shared<ApiClient>(Settings::apiBase(*services.defaults), services.http, std::nullopt, 25);
    workers->start([this, client, pasted, save = services.saveKey](std::stop_token stop) {
        // Starts as unreachable, so any failure swallowed below keeps that answer, and no
        // exception leaves the thread's function, which would end the process.
        enum class Outcome { valid, unknown, unreachable } outcome = Outcome::unreachable;
        try {
            outcome = client->check(pasted, stop) ? Outcome::valid : Outcome::unknown;
        } catch (const Cancelled&) {
            // Nothing is published. This worker's id is not kept, so its stop comes with the
            // model's destruction.
            return;
        } catch (...) {
        }
        if (outcome == Outcome::valid) {
            // The save joins the other keyring calls in order. `checking` stays on until it has
            // returned and the queued call below has run.
            keyQueue->push([this, pasted, save] {
                if (save)
                    save(pasted);
                QMetaObject::invokeMethod(
                    this,
                    [this, pasted] {
                        setAppKey(pasted);
                        setKeyInput({});
                        setChecking(false);
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                setKeyNote(text(outcome == Outcome::unknown ? SetupTexts::keyUnknown
                                                            : SetupTexts::serverUnreachable));
                setChecking(false);
            },
            Qt::QueuedConnection);
    });
}

void SetupModel::signIn() {
    // Ends a sign-in still running, so there is one link and one current worker at a time.
    cancelSignIn();
    if (Settings::consoleBaseUnusable(*services.defaults)) {
        setKeyNote(text(SetupTexts::consoleInvalid));
        return;
    }
    SignInLink made;
    try {
        made = SignIn::start(Settings::consoleBase(*services.defaults), SignIn::label(),
                             std::chrono::system_clock::now());
    } catch (const std::invalid_argument&) {
        setKeyNote(text(SetupTexts::consoleInvalid));
        return;
    }
    setSigningIn(made);
    setKeyNote(std::nullopt);
    if (services.openUrl)
        services.openUrl(made.url);

    const unsigned flow = ++signInFlow;
    // The base is read once, so every check of this sign-in asks the same service even if the
    // setting changes meanwhile.
    auto client =
        std::make_shared<ApiClient>(Settings::apiBase(*services.defaults), services.http, std::nullopt, 25);
    signInTask = workers->start([this, flow, client, clock = services.clock, save = services.saveKey,
                                 key = made.key](std::stop_token stop) {
        // The time is tested before each wait. If checks took no time, waits would begin at 0, 2,
        // up to 598 seconds, giving 300 checks with the last at 600; slower checks make it fewer.
        const auto deadline = clock->now() + signInDeadline;
        while (!stop.stop_requested() && clock->now() < deadline) {
            if (!clock->wait(signInInterval, stop) || stop.stop_requested())
                return;
            bool accepted = false;
            try {
                accepted = client->check(key, stop);
            } catch (const Cancelled&) {
                return;
            } catch (...) {
                // Refusals, network failures and unreadable answers: the next check may pass.
            }
            // A check may also return normally after the stop, so the token is looked at again
            // before its answer counts.
            if (stop.stop_requested())
                return;
            if (accepted) {
                keyQueue->push([this, flow, key, save, stop] {
                    // A cancel that came while the keyring was busy with something else: the key
                    // is discarded, never stored.
                    if (stop.stop_requested())
                        return;
                    if (save)
                        save(key);
                    QMetaObject::invokeMethod(
                        this, [this, flow, key] { signInEnded(flow, key); }, Qt::QueuedConnection);
                });
                return;
            }
        }
        if (!stop.stop_requested())
            QMetaObject::invokeMethod(
                this, [this, flow] { signInEnded(flow, std::nullopt); }, Qt::QueuedConnection);
    });
}

void SetupModel::signInEnded(unsigned flow, std::optional<std::string> acceptedKey) {
    // Both tests are needed. A cancel clears signInTask but leaves the number alone, and a new
    // sign-in sets the task again under a higher number; a result posted before either is dropped
    // here.
    if (!signInTask || flow != signInFlow)
        return;
    signInTask.reset();
    if (acceptedKey) {
        // The key is set before the link is cleared, so keyState() goes from 3 to 2 and listeners
        // do not see 4 in between.
        setAppKey(std::move(acceptedKey));
        setSigningIn(std::nullopt);
        onFront();
    } else {
        setSigningIn(std::nullopt);
        setKeyNote(text(SetupTexts::signInTimedOut));
    }
}

// Does nothing when no sign-in runs. The stop is only a request: the worker may still be inside a
// check while the link is already gone from the window.
void SetupModel::cancelSignIn() {
    if (signInTask)
        workers->stop(*signInTask);
    signInTask.reset();
    setSigningIn(std::nullopt);
}

// Opens the same link again, whose key the worker is still checking; without a running sign-in
// nothing happens.
void SetupModel::reopenSignIn() {
    if (link && services.openUrl)
        services.openUrl(link->url);
}

void SetupModel::removeKey() {
    keyQueue->push([remove = services.removeKey] {
        if (remove)
            remove();
    });
    // Cleared without waiting for the keyring, which removes the key after the calls already
    // queued.
    setAppKey(std::nullopt);
}

void SetupModel::saveBlocklist() {
    Settings::setBlocklist(Blocklist::parse(blocklistText.toStdString()), *services.defaults);
}

void SetupModel::setShortcut(Shortcut value) {
    // Set before asking, so that going back after a refusal is a change too and emits. Otherwise
    // the field would never have moved, and a picker showing the refused shortcut would get no
    // signal.
    setShortcutField(value);
    if (onShortcut(value)) {
        Settings::setShortcut(value, *services.defaults);
        inEffect = value;
        setShortcutNote(std::nullopt);
        return;
    }
    setShortcutNote(QString::fromStdString(takenNote(value)));
    // With a stored choice the picker returns to that; with none it returns to the shortcut in
    // effect, such as optionSpace.
    setShortcutField(Settings::chosenShortcut(*services.defaults).value_or(inEffect));
}

void SetupModel::setLaunchAtLogin(bool on) {
    // Shown at once, then corrected by the state that setEnabled() reports.
    setLaunchAtLoginField(on);
    const unsigned change = ++loginChange;
    workers->start([this, change, on, item = services.loginItem](std::stop_token) {
        const bool real = item.setEnabled(on);
        QMetaObject::invokeMethod(
            this,
            [this, change, real] {
                // Switched on and then off, the calls carry 1 and 2; the answer to 1 no longer
                // matches and cannot flip the switch back.
                if (change == loginChange)
                    setLaunchAtLoginField(real);
            },
            Qt::QueuedConnection);
    });
}

std::string SetupModel::keyPage() const {
    QUrl page(QString::fromStdString(Settings::consoleBase(*services.defaults)), QUrl::StrictMode);
    QString path = page.path();
    // Trailing slashes go first so that none is doubled: a path of "/app/" becomes "/app/mac", and
    // a bare "/" becomes "/mac".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    page.setPath(path + QStringLiteral("/mac"));
    return page.toString(QUrl::FullyEncoded).toStdString();
}

void SetupModel::openKeyPage() {
    if (services.openUrl)
        services.openUrl(keyPage());
}

// The order of the tests decides: until the first load nothing else counts, and a stored key wins
// over a sign-in running at the same time.
int SetupModel::keyState() const {
    if (!loaded)
        return 1;
    if (savedKeyEnding())
        return 2;
    if (link)
        return 3;
    return 4;
}

// This and the setters below are how their fields change after construction, which ties each
// change to its signal. They must be called on the GUI thread, so workers reach them through
// queued calls.
void SetupModel::setAppKey(std::optional<std::string> value) {
    if (change(key, std::move(value)))
        emit appKeyChanged();
}

void SetupModel::setKeyNote(std::optional<QString> note) {
    if (change(keyNoteText, std::move(note)))
        emit keyNoteChanged();
}

void SetupModel::setChecking(bool on) {
    if (change(checkingKey, std::move(on)))
        emit checkingChanged();
}

void SetupModel::setShortcutField(Shortcut value) {
    if (change(chosenShortcut, std::move(value)))
        emit shortcutChanged();
}

void SetupModel::setShortcutNote(std::optional<QString> note) {
    if (change(shortcutNoteText, std::move(note)))
        emit shortcutNoteChanged();
}

void SetupModel::setLaunchAtLoginField(bool on) {
    if (change(loginOn, std::move(on)))
        emit launchAtLoginChanged();
}

void SetupModel::setSigningIn(std::optional<SignInLink> value) {
    if (change(link, std::move(value)))
        emit signingInChanged();
}

} // namespace kestrio
