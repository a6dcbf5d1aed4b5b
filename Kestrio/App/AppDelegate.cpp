/*
 * Runs the app's tray item, shortcut and ask box, and turns each goal into a guide on a thread of
 * its own. The path is toggleAsk, openBox, start, then GuideLoop on the worker, whose presenter is
 * given this object as its view; the ending is posted back to ended(). Workers reach the GUI
 * thread through the queue's poster, and their callbacks hold a weak pointer to `lifetime`, so
 * they do nothing once the delegate is gone. Two counters of staleness matter throughout: the
 * guide's stop token drops late endings, and `voiceTurn` drops late speech. Stopped guides move to
 * `retired` until reap() joins them.
 */
#include "Kestrio/App/AppDelegate.h"

#include "Kestrio/App/ControlUrl.h"
#include "Kestrio/App/GuiThreadPresenter.h"
#include "Kestrio/App/StatusFile.h"
#include "Kestrio/Settings/Settings.h"
#include "Kestrio/Voice/LocaleName.h"
#include "KestrioCore/GuideLoop.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include <dirent.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kestrio {

namespace {

// Shown in the ask box by installUpdate() when a guide is running; the update is then not begun.
constexpr const char* updateBusyMessage = "Finish or stop the guide first, then update.";

// Kestrio's mark: an arrow pointing up and to the left in a filled circle.
QIcon trayIconImage() {
    // One pixmap is drawn for each size instead of scaling a single one, so the arrow's edges are
    // antialiased at the size the tray picks.
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1e, 0x6f, 0xd9));
        // The half-pixel inset on each side keeps the antialiased rim of the circle inside the
        // pixmap.
        painter.drawEllipse(QRectF(0.5, 0.5, side - 1.0, side - 1.0));
        // The arrow is laid out on a 24 by 24 grid and scaled from there: at side 48, s is 2 and
        // the tip at (7, 7) lands on (14, 14).
        const double s = side / 24.0;
        QPainterPath arrow;
        arrow.moveTo(7 * s, 7 * s);
        arrow.lineTo(15 * s, 7 * s);
        arrow.lineTo(12 * s, 10 * s);
        arrow.lineTo(17.5 * s, 15.5 * s);
        arrow.lineTo(15.5 * s, 17.5 * s);
        arrow.lineTo(10 * s, 12 * s);
        arrow.lineTo(7 * s, 15 * s);
        arrow.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(arrow);
        // The painter has to let go of the pixmap before the icon takes it; its own destructor
        // would run only after addPixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// What the GUI thread answers one waiting worker; nothing when the stop came first.
template <class T>
std::optional<T> askGui(const GuiQueue::Post& post, std::function<T()> work, const std::stop_token& stop) {
    // Shared by the worker and the posted work, because a stop lets the worker return while the
    // work is still queued. With the reply on the worker's stack, the work would later write into
    // a dead frame.
    struct Reply {
        std::mutex mutex;
        std::condition_variable_any arrived;
        std::optional<T> value;
    };
    auto reply = std::make_shared<Reply>();
    // Called from a worker only. On the GUI thread the wait below would hold up the very thread
    // that has to run this work, and would end only with a stop.
    post([reply, work = std::move(work)] {
        T value = work();
        {
            // Held just for handing the value over: work() has already run by now, so a slow
            // answer does not keep the lock.
            std::lock_guard lock(reply->mutex);
            reply->value = std::move(value);
        }
        reply->arrived.notify_all();
    });
    std::unique_lock lock(reply->mutex);
    // The wait ends on the value or on the stop, whichever is first. Checking the value covers an
    // answer that arrived before the wait began; the notification alone would have been missed.
    reply->arrived.wait(lock, stop, [&] { return reply->value.has_value(); });
    return reply->value;
}

// The x, y, width and height entries that the "pointing" and "explaining" states put in the status
// file.
nlohmann::json rectInfo(const ScreenRect& rect) {
    return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

// The short name that describe() puts after "failed: " in the status file, which readers may
// compare as text. The last branch takes whatever the earlier ones do not name, so a new kind of
// failure needs a branch of its own or it is reported as "appNeedsRestart".
std::string failureName(const GuideFailure& failure) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, GuideFailure::Api>)
                return "api";
            else if constexpr (std::is_same_v<T, GuideFailure::BlockedApp>)
                return "blockedApp";
            else if constexpr (std::is_same_v<T, GuideFailure::StepLimit>)
                return "stepLimit";
            else if constexpr (std::is_same_v<T, GuideFailure::WrongTwice>)
                return "wrongTwice";
            else if constexpr (std::is_same_v<T, GuideFailure::ScreenUnreadable>)
                return "screenUnreadable";
            else
                return "appNeedsRestart";
        },
        failure.value);
}

} // namespace

// One guide: its stop, its presenter (held here, seen weakly by the loop) and its thread.
struct AppDelegate::Guide {
    // The stop the loop, the presenter and askGui watch. It is separate from the one built into
    // the jthread, which the thread's function does not take, so destroying a Guide without
    // calling request_stop() here would join a loop that was never told to end.
    std::stop_source stop;
    std::shared_ptr<GuiThreadPresenter> presenter;
    // Declared after the presenter and so destroyed before it: the thread is joined while the
    // presenter still exists.
    std::jthread thread;
    // Set by the thread as its last act and read by reap(). The thread holds its own reference to
    // the flag.
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// The initialisers read the member `parts`, already filled from the argument. The box, the overlay
// and the speaker are moved out of it, so later code must use `bar`, `pointer` and `speaker`, as
// their namesakes in `parts` are null. The tracker is given the queue's poster, which is why the
// queue has to be declared before it.
AppDelegate::AppDelegate(Parts parts_, Companions companions_)
    : parts(std::move(parts_)), companions(std::move(companions_)), bar(std::move(parts.bar)),
      pointer(std::move(parts.pointer)), speaker(std::move(parts.speaker)),
      lifetime(std::make_shared<AppDelegate*>(this)), queue(std::make_unique<GuiQueue>()),
      tracker(parts.active, parts.apps, parts.ownPid, queue->poster()) {}

// All guides are told to stop before the first join, so they wind down side by side and workers
// waiting in askGui return. Dropping `lifetime` next turns the remaining callbacks into no-ops.
// Only then are the threads joined, by destroying their owners; background tasks get no stop, so
// each is waited for until its work is over.
AppDelegate::~AppDelegate() {
    if (guide)
        guide->stop.request_stop();
    for (auto& old : retired)
        old->stop.request_stop();
    lifetime.reset();
    queue.reset();
    guide.reset();
    retired.clear();
    tasks.clear();
}

// Reads from the given defaults when there are some, else from the settings' own store. The other
// settings read in this class make the same choice, so a test's defaults apply to them all.
bool AppDelegate::devControl() const {
    return parts.defaults ? Settings::devControl(*parts.defaults) : Settings::devControl();
}

// Builds the tray, shortcut and ask box in turn, then checks the setup. The order counts: the menu
// items exist before the updater can report a change to them, and the app key is loaded last,
// since its callback may open the settings window.
void AppDelegate::launch() {
    std::weak_ptr<AppDelegate*> weak = lifetime;
    // Wraps work on the delegate into a callback that takes any arguments and forwards them. It
    // holds a weak pointer, so a signal or companion that fires after destruction finds nothing to
    // lock and does nothing.
    const auto onDelegate = [weak](auto work) {
        return [weak, work](auto&&... args) {
            if (const auto self = weak.lock())
                work(**self, std::forward<decltype(args)>(args)...);
        };
    };

    // True ends the launch here, before there is a tray item, a shortcut or a running tracker.
    if (companions.offerMove && companions.offerMove())
        return;

    statusItem = std::make_unique<QSystemTrayIcon>(trayIconImage());
    statusItem->setToolTip(QStringLiteral("Kestrio"));
    menu = std::make_unique<QMenu>();
    QObject::connect(menu.get(), &QMenu::aboutToShow,
                     onDelegate([](AppDelegate& self) { self.menuWillOpen(); }));
    const auto item = [&](const char* title, std::function<void(AppDelegate&)> action) {
        QAction* added = menu->addAction(QString::fromUtf8(title));
        QObject::connect(added, &QAction::triggered,
                         onDelegate([action](AppDelegate& self, bool) { action(self); }));
        return added;
    };
    item("Ask\u2026", [](AppDelegate& self) { self.toggleAsk(); });
    stopItem = item("Stop guide", [](AppDelegate& self) { self.stopGuide(); });
    menu->addSeparator();
    updateItem = item("Update", [](AppDelegate& self) { self.installUpdate(); });
    // Hidden until refreshUpdateItem() finds an available version.
    updateItem->setVisible(false);
    item("Settings\u2026", [](AppDelegate& self) { self.openSettings(); });
    item("Quit Kestrio", [](AppDelegate& self) { self.quit(); });
    statusItem->setContextMenu(menu.get());
    // A left click opens the ask box, as the shortcut does; the menu is on the right button.
    QObject::connect(statusItem.get(), &QSystemTrayIcon::activated,
                     onDelegate([](AppDelegate& self, QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             self.toggleAsk();
                     }));
    statusItem->show();

    hotkey.emplace(onDelegate([](AppDelegate& self) { self.toggleAsk(); }), parts.hotKeys);
    const ShortcutRegistration registration =
        parts.defaults ? hotkey->registerStored(*parts.defaults) : hotkey->registerStored();
    // Remembered so that a shortcut refused later can be replaced by the one that worked.
    shortcutInEffect = registration.active();
    if (companions.showShortcutRegistration)
        companions.showShortcutRegistration(registration);
    // The answer tells the settings whether the new shortcut is in effect. False is also the
    // answer when the delegate or its hotkey is gone.
    if (companions.setOnShortcut)
        companions.setOnShortcut([weak](Shortcut shortcut) {
            const auto self = weak.lock();
            if (!self || !(*self)->hotkey)
                return false;
            AppDelegate& delegate = **self;
            if (delegate.hotkey->registerShortcut(shortcut)) {
                delegate.shortcutInEffect = shortcut;
                return true;
            }
            // A refused registration leaves none: the one that worked before comes back.
            if (delegate.shortcutInEffect)
                delegate.hotkey->registerShortcut(*delegate.shortcutInEffect);
            return false;
        });

    tracker.start();

    bar->onToggle = onDelegate([](AppDelegate& self) { self.toggleAsk(); });
    bar->onStop = onDelegate([](AppDelegate& self) { self.stopGuide(); });
    bar->showOrb(parts.defaults ? Settings::showOrb(*parts.defaults) : Settings::showOrb());
    if (companions.setOnOrb)
        companions.setOnOrb(onDelegate([](AppDelegate& self, bool show) { self.bar->showOrb(show); }));

    if (companions.setOnUpdateChange)
        companions.setOnUpdateChange(onDelegate([](AppDelegate& self) { self.refreshUpdateItem(); }));
    if (companions.startUpdater)
        companions.startUpdater();

    // Runs after the key is loaded, or at once when nothing loads it. Asking for the setup's state
    // earlier could open the settings window for a key that was merely still loading.
    const auto keyLoaded = onDelegate([](AppDelegate& self) {
        if (self.companions.setupReady && !self.companions.setupReady())
            self.openSettings();
    });
    if (companions.loadKey)
        companions.loadKey(keyLoaded);
    else
        keyLoaded();
}

// The Stop item is brought up to date as the menu opens, so starting and ending a guide need not
// touch it.
void AppDelegate::menuWillOpen() {
    if (stopItem)
        stopItem->setEnabled(guideRunning());
}

// Shows the Update item only while there is a version to offer. It also restores the item's text
// after installUpdate() has changed it to "Updating…".
void AppDelegate::refreshUpdateItem() {
    if (!updateItem)
        return;
    const std::optional<std::string> version =
        companions.availableVersion ? companions.availableVersion() : std::nullopt;
    updateItem->setVisible(version.has_value());
    if (version)
        updateItem->setText(QString::fromStdString("Update to Kestrio " + *version + " and restart"));
}

// One action for the shortcut, the tray click, the orb and the menu. An open ask box is just
// closed; otherwise a running guide is stopped first and the box opens for a new goal.
void AppDelegate::toggleAsk() {
    // A target forced by a control URL does not carry over to a goal the person types.
    forcedTarget.reset();
    forcedWindow.reset();
    if (bar->isAsking()) {
        bar->hide();
        return;
    }
    stopGuide();
    if (companions.refreshPermissions)
        companions.refreshPermissions();
    // Asked after the permissions are refreshed, so that one granted since the last look counts.
    if (companions.setupReady && !companions.setupReady()) {
        openSettings();
        return;
    }
    openBox();
}

// The box is opened with the name of the app the guide would be about, or none. start() asks for
// the target again, since it may have changed while the person typed.
void AppDelegate::openBox() {
    std::weak_ptr<AppDelegate*> weak = lifetime;
    const std::optional<TargetApp> target = currentTarget();
    bar->open(target ? std::optional(target->app.name) : std::nullopt, [weak](const std::string& goal) {
        if (const auto self = weak.lock())
            (*self)->start(goal);
    });
}

// Stops what is being heard and also what is still on its way: speech fetched by a worker carries
// the turn it was asked in, and a higher `voiceTurn` makes speak() drop it.
void AppDelegate::silence() {
    ++voiceTurn;
    speaker->stop();
}

// Ends the guide without touching the ask box, which start() is about to reuse. It also works with
// no guide running: speech, exit watch and overlay are still cleared.
void AppDelegate::cancelGuide() {
    silence();
    targetExit.reset();
    if (guide) {
        guide->stop.request_stop();
        // Set aside, not destroyed: destroying it here would join the thread and freeze the GUI
        // until the loop had noticed the stop.
        retired.push_back(std::move(guide));
    }
    pointer->finish(UserEvent::stopped);
    reap();
}

// Ends the guide and closes the ask box. The loop's own ending is dropped by the check in start(),
// so the box is reset here.
void AppDelegate::stopGuide() {
    cancelGuide();
    bar->ended();
    bar->hide();
}

void AppDelegate::openSettings() {
    if (companions.showSetup)
        companions.showSetup();
}

void AppDelegate::quit() {
    if (parts.quit)
        parts.quit();
}

void AppDelegate::installUpdate() {
    if (guideRunning()) {
        bar->message(updateBusyMessage, true);
        return;
    }
    if (!updateItem || !companions.installUpdate)
        return;
    // Keeps a second click from starting another update while this one runs.
    updateItem->setEnabled(false);
    updateItem->setText(QString::fromUtf8("Updating\u2026"));
    std::weak_ptr<AppDelegate*> weak = lifetime;
    // The callback is the failure path. It puts the menu item back before the alert, as exec()
    // does not return until the person closes the alert.
    companions.installUpdate([weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        (*self)->updateItem->setEnabled(true);
        (*self)->refreshUpdateItem();
        QMessageBox alert(QMessageBox::Warning, QStringLiteral("Kestrio"),
                          QStringLiteral("Kestrio couldn't update itself"), QMessageBox::Ok);
        alert.setTextFormat(Qt::PlainText);
        alert.setInformativeText(QStringLiteral("Your version still works. Download the new one from the "
                                                "Linux app page of the console."));
        alert.exec();
    });
}

std::optional<TargetApp> AppDelegate::currentTarget() const {
    return tracker.target(forcedTarget, forcedWindow);
}

// Joins language and region with a hyphen: "de" and "CH" give "de-CH", while "de" without a region
// stays "de". Without a language there is no tag, whatever the region.
std::optional<std::string> AppDelegate::localeTag() {
    const LocaleName name = LocaleName::current();
    if (!name.language)
        return std::nullopt;
    return name.region ? *name.language + "-" + *name.region : *name.language;
}

// Gathers what one guide needs on the GUI thread, then hands it to a loop on a new thread. Without
// an app key it opens the settings instead and leaves a running guide alone.
void AppDelegate::start(const std::string& goal) {
    const std::optional<std::string> appKey = companions.appKey ? companions.appKey() : std::nullopt;
    if (!appKey) {
        openSettings();
        return;
    }
    // Two guides never share the pointer and the ask box: a running one ends first.
    if (guide)
        cancelGuide();
    // Cleared so that an explanation from an earlier guide cannot suppress the same words as this
    // one's answer.
    explained.reset();
    const std::optional<TargetApp> target = currentTarget();
    bar->began(goal, target ? std::optional(target->app.name) : std::nullopt);

    auto running = std::make_unique<Guide>();
    const std::stop_token stop = running->stop.get_token();
    const GuiQueue::Post post = queue->poster();
    std::weak_ptr<AppDelegate*> weak = lifetime;
    // The reader calls this on the guide's thread, while the target is GUI-thread state, so the
    // question goes through the queue. Two optionals come back, one for a stop that came first and
    // one for no target; value_or folds both into no target.
    std::shared_ptr<ScreenReader> screen = parts.screen([post, weak, stop]() -> std::optional<TargetApp> {
        return askGui<std::optional<TargetApp>>(
                   post,
                   [weak]() -> std::optional<TargetApp> {
                       const auto self = weak.lock();
                       return self ? (*self)->currentTarget() : std::nullopt;
                   },
                   stop)
            .value_or(std::nullopt);
    });
    const bool readAloud = parts.defaults ? Settings::readAloud(*parts.defaults) : Settings::readAloud();
    // A getter left over from an earlier guide would otherwise supply the audio for this guide's
    // first text.
    pendingVoice = nullptr;
    const bool record = parts.defaults ? Settings::recordGuides(*parts.defaults) : Settings::recordGuides();
    std::shared_ptr<GuideRecorder> recorder = record && parts.recorder ? parts.recorder() : nullptr;
    // Gets the same stop token as the loop and the target question, so one request_stop() reaches
    // all three.
    running->presenter = std::make_shared<GuiThreadPresenter>(post, *this, stop);
    auto loop =
        std::make_shared<GuideLoop>(*appKey, parts.locale ? parts.locale : localeTag(), std::move(screen),
                                    parts.api(), running->presenter, std::move(recorder),
                                    readAloud ? std::optional(Speaker::language(goal)) : std::nullopt);
    // Serves only to recognise this guide when its ending arrives; it is not dereferenced, as the
    // guide may be gone by then.
    Guide* handle = running.get();
    running->thread = std::jthread([loop, goal, stop, post, weak, handle, done = running->done] {
        const Ending ending = loop->run(goal, stop);
        post([weak, stop, handle, ending] {
            const auto self = weak.lock();
            // A stop came first: the ending is dropped, nothing is shown, said or written.
            if (!self || stop.stop_requested() || (*self)->guide.get() != handle)
                return;
            (*self)->ended(ending);
        });
        *done = true;
    });
    // The thread is already running, yet its ending cannot overtake this line: it is posted to the
    // GUI thread, which is busy here until start() returns.
    guide = std::move(running);
}

// Shows, speaks and records how a guide ended by itself. Stopped guides do not get here.
void AppDelegate::ended(const Ending& ending) {
    // Moved out first, so that guideRunning() is false for everything below. The thread may still
    // be on its way from posting to setting `done`; in that case a later reap() joins it.
    retired.push_back(std::move(guide));
    targetExit.reset();
    status("ended", {{"ending", describe(ending)}});
    pointer->finish(UserEvent::stopped);
    std::visit(
        [&](const auto& end) {
            using T = std::decay_t<decltype(end)>;
            if constexpr (std::is_same_v<T, Ending::Done>) {
                bar->message(end.message, false);
                speak(end.message);
            } else if constexpr (std::is_same_v<T, Ending::Answered>) {
                // explain() has already shown and spoken this text if the two are equal. With
                // nothing explained the comparison is unequal, and the answer is shown here.
                if (explained != end.message) {
                    bar->answered(end.message);
                    speak(end.message);
                }
                bar->ended();
            } else if constexpr (std::is_same_v<T, Ending::GaveUp>) {
                bar->message(end.message, true);
                speak(end.message);
            } else if constexpr (std::is_same_v<T, Ending::Failed>) {
                bar->message(end.failure.message(), true);
                // An unreadable screen is a matter for the setup, so its window opens along with
                // the message.
                if (std::holds_alternative<GuideFailure::ScreenUnreadable>(end.failure.value))
                    openSettings();
            } else {
                bar->ended();
                bar->hide();
            }
        },
        ending.value);
    reap();
}

// Turns an ending into one line for the status file: a kind, then the message or the failure's
// short name. An ending of none of the four named kinds reads "cancelled".
std::string AppDelegate::describe(const Ending& ending) {
    return std::visit(
        [](const auto& end) -> std::string {
            using T = std::decay_t<decltype(end)>;
            if constexpr (std::is_same_v<T, Ending::Done>)
                return "done: " + end.message;
            else if constexpr (std::is_same_v<T, Ending::Answered>)
                return "answered: " + end.message;
            else if constexpr (std::is_same_v<T, Ending::GaveUp>)
                return "gaveUp: " + end.message;
            else if constexpr (std::is_same_v<T, Ending::Failed>)
                return "failed: " + failureName(end.failure);
            else
                return "cancelled";
        },
        ending.value);
}

// Replaces whatever is being heard with `text`. Audio from voice() is fetched on a worker if there
// is a getter; otherwise the speaker says the text itself, as it also does when the fetch or the
// playback fails.
void AppDelegate::speak(const std::string& text) {
    // Taken even when reading aloud is off: a getter belongs to the next text only and must not be
    // kept for a later one.
    SpeechGetter getter = std::exchange(pendingVoice, nullptr);
    if (!(parts.defaults ? Settings::readAloud(*parts.defaults) : Settings::readAloud()))
        return;
    silence();
    if (!getter) {
        speaker->say(text);
        return;
    }
    // Read after silence() has raised it. If silence() takes it from 4 to 5, this audio carries 5;
    // once the step is left the count is 6, and the audio is dropped on arrival.
    const int turn = voiceTurn;
    const GuiQueue::Post post = queue->poster();
    std::weak_ptr<AppDelegate*> weak = lifetime;
    background([getter = std::move(getter), post, weak, turn, text] {
        std::optional<SpokenAudio> audio = getter();
        post([weak, turn, text, audio = std::move(audio)] {
            const auto self = weak.lock();
            // A newer text, a withdraw or a stop came meanwhile: this audio is never heard.
            if (!self || (*self)->voiceTurn != turn)
                return;
            Speaker& speaker = *(*self)->speaker;
            if (!audio)
                return speaker.say(text);
            std::visit(
                [&](const auto& heard) {
                    using T = std::decay_t<decltype(heard)>;
                    if constexpr (std::is_same_v<T, SpokenAudio::File>) {
                        if (!speaker.play(heard.bytes))
                            speaker.say(text);
                    } else if constexpr (std::is_same_v<T, SpokenAudio::Samples>) {
                        if (!speaker.play(heard.stream))
                            speaker.say(text);
                    }
                },
                audio->value);
        });
    });
}

// Does nothing without developer control or a records folder, so callers need not check for
// either.
void AppDelegate::status(const std::string& state, nlohmann::json info) {
    if (!devControl() || !parts.recordsRoot)
        return;
    StatusFile::write(parts.recordsRoot(), state, std::move(info), StatusFile::now());
}

// Carries out developer commands in the order given. Texts that do not parse are skipped and the
// rest still run.
void AppDelegate::open(const std::vector<std::string>& urls) {
    if (!devControl())
        return;
    for (const std::string& text : urls) {
        const std::optional<ControlUrl> url = ControlUrl::parse(text);
        if (!url)
            continue;
        std::visit(
            [&](const auto& command) {
                using T = std::decay_t<decltype(command)>;
                if constexpr (std::is_same_v<T, ControlUrl::Ask>) {
                    stopGuide();
                    forceTarget(command.app, command.window, command.goal);
                } else if constexpr (std::is_same_v<T, ControlUrl::Open>) {
                    openBox();
                } else if constexpr (std::is_same_v<T, ControlUrl::Stop>) {
                    stopGuide();
                    // Written here because a stopped guide's ending is dropped before ended()
                    // could write it.
                    status("ended", {{"ending", "cancelled"}});
                } else if constexpr (std::is_same_v<T, ControlUrl::Event>) {
                    pointer->finish(command.event);
                } else if constexpr (std::is_same_v<T, ControlUrl::Answer>) {
                    bar->answer(command.text);
                } else if (parts.snapshot) {
                    // Saving the display blocks its thread, so it runs on a worker.
                    background(parts.snapshot);
                }
            },
            url->command);
    }
}

// The app is looked for among the running processes off the GUI thread (each one's desktop
// entry and package); the guide starts once it is known.
void AppDelegate::forceTarget(std::optional<std::string> bundleId, std::optional<std::string> window,
                              std::optional<std::string> goal) {
    forcedTarget.reset();
    forcedWindow = window;
    // Without an app to look up there is no need for a worker: the window title is set and the
    // goal starts at once.
    if (!bundleId) {
        if (goal)
            start(*goal);
        return;
    }
    const GuiQueue::Post post = queue->poster();
    std::weak_ptr<AppDelegate*> weak = lifetime;
    background([apps = parts.apps, owners = parts.windowOwners, ownPid = parts.ownPid, bundleId = *bundleId,
                window, goal, post, weak] {
        std::optional<RunningApp> found;
        // Without a source of window owners the list is empty, and the choice falls to the first
        // matching process.
        const std::vector<std::int32_t> withWindows = owners ? owners() : std::vector<std::int32_t>();
        if (DIR* proc = opendir("/proc")) {
            std::vector<std::int32_t> pids;
            while (const dirent* entry = readdir(proc)) {
                char* end = nullptr;
                const long pid = std::strtol(entry->d_name, &end, 10);
                // Keeps only names that are a number to the last character: "4120" passes, "self"
                // and "12ab" do not. The app's own process is left out.
                if (end && *end == '\0' && pid > 0 && pid != ownPid)
                    pids.push_back(static_cast<std::int32_t>(pid));
            }
            closedir(proc);
            // readdir promises no order; sorting makes the lowest process id the first copy. If
            // 310 and 4120 both match and only 4120 has a window here, 4120 wins; if neither has
            // one, 310 does.
            std::sort(pids.begin(), pids.end());
            // /proc lists every session of the machine: the first copy with a window here wins,
            // else the first copy at all.
            for (const std::int32_t pid : pids) {
                auto app = apps->app(pid);
                if (!app || app->bundleId != bundleId)
                    continue;
                if (std::ranges::find(withWindows, pid) != withWindows.end()) {
                    found = std::move(app);
                    break;
                }
                if (!found)
                    found = std::move(app);
            }
        }
        // The result is handed back to the GUI thread, which owns the forced target. The goal
        // starts after both values are set, as start() reads them at once. With no match the app
        // stays unset and the goal starts all the same.
        post([weak, found, window, goal] {
            const auto self = weak.lock();
            if (!self)
                return;
            (*self)->forcedTarget = found;
            (*self)->forcedWindow = window;
            if (goal)
                (*self)->start(*goal);
        });
    });
}

// Each call also clears away finished tasks, so the list does not grow with every spoken text. The
// work runs off the GUI thread and must post whatever it wants to change on the delegate.
void AppDelegate::background(std::function<void()> work) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks.push_back(Task{std::jthread([work = std::move(work), done] {
                             work();
                             *done = true;
                         }),
                         done});
}

std::size_t AppDelegate::workers() {
    reap();
    return tasks.size();
}

// Threads that are over are joined; their last act was to set `done`, so the join is at once.
void AppDelegate::reap() {
    std::erase_if(tasks, [](const Task& task) { return task.done->load(); });
    std::erase_if(retired, [](const std::unique_ptr<Guide>& old) { return old->done->load(); });
}

// ---- GuideView

void AppDelegate::thinking() {
    status("thinking");
    bar->thinking();
}

// Kept for the next call of speak(), which takes it, so it has to arrive before the step, question
// or explanation it belongs to.
void AppDelegate::voice(SpeechGetter speech) {
    pendingVoice = std::move(speech);
}

// Takes back a step. If none is waiting yet, the withdrawal is remembered and the next point() is
// answered at once without being shown.
void AppDelegate::withdraw() {
    silence();
    if (pointer->isWaiting())
        pointer->finish(UserEvent::withdrawn);
    else
        withdrawNext = true;
}

// Shows and speaks one step and waits through the overlay; `resume` gets the event that ends it.
void AppDelegate::point(const PointStep& step, const ScreenRect& rect, int number,
                        std::function<void(UserEvent)> resume) {
    if (std::exchange(withdrawNext, false)) {
        // The getter was meant for the step that is not shown; left in place it would voice the
        // next text.
        pendingVoice = nullptr;
        resume(UserEvent::withdrawn);
        return;
    }
    bar->step(number, step.sign);
    speak(step.sign);
    nlohmann::json info = rectInfo(rect);
    info["number"] = number;
    info["sign"] = step.sign;
    info["expect"] = step.expect.type;
    status("pointing", std::move(info));
    std::weak_ptr<AppDelegate*> weak = lifetime;
    // Raising the turn drops audio that is still being fetched, while speech that has already
    // begun plays on; silence() would cut that off too.
    pointer->point(step, rect, number, false, [weak, resume = std::move(resume)](UserEvent event) {
        // The step is behind the person now: its speech, if it has not begun, is never heard.
        if (const auto self = weak.lock())
            ++(*self)->voiceTurn;
        resume(event);
    });
    watchTarget();
}

// A step in an app that has quit would wait for a click for good: it ends as a click elsewhere,
// and the next capture finds no app to read.
void AppDelegate::watchTarget() {
    // Ends the watch of the step before, whose app may be another one.
    targetExit.reset();
    const std::optional<TargetApp> target = currentTarget();
    if (!parts.watchExit || !target)
        return;
    std::weak_ptr<AppDelegate*> weak = lifetime;
    const GuiQueue::Post post = queue->poster();
    // Handled after the watch's own notification is over, as handling it ends the watch.
    targetExit = parts.watchExit(target->pid, [weak, post] {
        post([weak] {
            const auto self = weak.lock();
            // An empty token means that the watch was ended between the notification and this
            // posted work.
            if (!self || !(*self)->targetExit)
                return;
            (*self)->targetExit.reset();
            if ((*self)->pointer->isWaiting())
                (*self)->pointer->finish(UserEvent::clickedElsewhere);
        });
    });
}

// Ends the waiting step from the guide's side. The exit watch goes first, so an app that quits
// afterwards cannot end the step a second time.
void AppDelegate::finishPoint(UserEvent event) {
    silence();
    targetExit.reset();
    pointer->finish(event);
}

// A step still on the overlay is ended before the question appears, so that the two do not wait
// for the person together.
void AppDelegate::ask(const std::string& question, const std::optional<std::vector<std::string>>& choices,
                      std::function<void(std::optional<std::string>)> answered) {
    status("asking", {{"question", question}});
    pointer->finish(UserEvent::stopped);
    speak(question);
    bar->ask(question, choices, std::move(answered));
}

void AppDelegate::explain(const std::string& text, const ScreenRect& rect, std::function<void()> done) {
    bar->answered(text);
    speak(text);
    // Remembered for ended(): a guide that then answers with the same text does not show and speak
    // it twice.
    explained = text;
    status("explaining", rectInfo(rect));
    pointer->explain(text, rect, std::move(done));
}

} // namespace kestrio
