#include "Kestrio/Platform/Linux/SpeechEngineQt.h"

#include <QLocale>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace kestrio {

namespace {

// Without a sound server speech-dispatcher reports Speaking and never ends: give every text a
// generous time to be spoken, then stop it.
std::chrono::milliseconds watchdog(const std::string& text) {
    return std::chrono::milliseconds(5000 + 150 * static_cast<std::int64_t>(text.size()));
}

std::string tag(const QLocale& locale) {
    auto language = QLocale::languageToCode(locale.language()).toStdString();
    if (locale.territory() == QLocale::AnyTerritory)
        return language;
    return language + "-" + QLocale::territoryToCode(locale.territory()).toStdString();
}

SpeechVoice::Gender gender(QVoice::Gender gender) {
    switch (gender) {
    case QVoice::Male:
        return SpeechVoice::Gender::male;
    case QVoice::Female:
        return SpeechVoice::Gender::female;
    default:
        return SpeechVoice::Gender::unknown;
    }
}

SpeechVoice::Age age(QVoice::Age age) {
    switch (age) {
    case QVoice::Child:
        return SpeechVoice::Age::child;
    case QVoice::Teenager:
        return SpeechVoice::Age::teenager;
    case QVoice::Adult:
        return SpeechVoice::Age::adult;
    case QVoice::Senior:
        return SpeechVoice::Age::senior;
    default:
        return SpeechVoice::Age::unknown;
    }
}

} // namespace

struct SpeechEngineQt::Shared {
    std::mutex mutex;
    State state = State::ready;
    // Counts the callers' say() and stop(): a queued text that a later call overtook is never
    // spoken, and the end of a text only counts while no later call came.
    std::uint64_t generation = 0;
    std::optional<std::vector<SpeechVoice>> voices;

    // Worker thread only.
    std::string name; // the engine plugin that loaded; empty when none did
    QTextToSpeech* speech = nullptr;
    QTimer* deadline = nullptr;
    // QTextToSpeech only sets a voice of its current locale, so each voice keeps its locale.
    std::map<std::string, std::pair<QLocale, QVoice>> byIdentifier;

    bool active = false;          // a text of ours is being spoken
    bool begun = false;           // the engine has reported its start
    std::uint64_t activeCall = 0; // the generation of the text being spoken

    bool current(std::uint64_t call) {
        std::lock_guard lock(mutex);
        return call == generation;
    }
    void finish(State value) {
        active = false;
        begun = false;
        if (deadline)
            deadline->stop();
        std::lock_guard lock(mutex);
        if (activeCall == generation)
            state = value;
    }
};

SpeechEngineQt::SpeechEngineQt() : shared(std::make_shared<Shared>()), worker(std::make_unique<QtWorker>()) {}

// QTextToSpeech's constructor connects to the engine, and speech-dispatcher's is started on
// demand: that takes a second or two, so the engine is made on the worker thread while the
// caller goes on. Every later call is queued behind it on that thread.
std::unique_ptr<SpeechEngineQt> SpeechEngineQt::create() {
    const QStringList available = QTextToSpeech::availableEngines();
    std::vector<std::string> candidates;
    for (const char* candidate : engines)
        if (available.contains(QString::fromLatin1(candidate)))
            candidates.emplace_back(candidate);
    if (candidates.empty())
        return nullptr;
    std::unique_ptr<SpeechEngineQt> engine(new SpeechEngineQt);
    engine->worker->post(
        [shared = engine->shared, parent = engine->worker->parent(), candidates = std::move(candidates)] {
            for (const std::string& candidate : candidates) {
                auto* speech = new QTextToSpeech(QString::fromStdString(candidate), parent);
                if (speech->state() == QTextToSpeech::Error) {
                    delete speech;
                    continue;
                }
                shared->name = candidate;
                shared->speech = speech;
                shared->deadline = new QTimer(parent);
                shared->deadline->setSingleShot(true);
                QObject::connect(shared->deadline, &QTimer::timeout, speech, [raw = shared.get()] {
                    if (!raw->active)
                        return;
                    raw->speech->stop();
                    raw->finish(State::ready);
                });
                // speech-dispatcher reports from its own thread, so a report can arrive after the
                // text it belongs to was stopped or replaced: a late start of a stopped text, or
                // the end of the text before. Only a start after our say() counts, and only an
                // end after that start.
                QObject::connect(speech, &QTextToSpeech::stateChanged, speech,
                                 [raw = shared.get()](QTextToSpeech::State state) {
                                     if (!raw->active)
                                         return;
                                     if (state == QTextToSpeech::Speaking)
                                         raw->begun = true;
                                     else if (state == QTextToSpeech::Error)
                                         raw->finish(State::failed);
                                     else if (raw->begun)
                                         raw->finish(State::ready);
                                 });
                return;
            }
        });
    engine->worker->post([shared = engine->shared] { listVoices(*shared); });
    return engine;
}

std::string SpeechEngineQt::engine() {
    return worker->run([shared = shared] { return shared->name; });
}

// A speech-dispatcher that stops answering holds the worker in its call for good: the cleanup
// is queued, and a worker that does not end soon is left to the process's exit.
SpeechEngineQt::~SpeechEngineQt() {
    worker->post([shared = shared] {
        delete shared->deadline;
        shared->deadline = nullptr;
        if (shared->speech)
            shared->speech->stop();
        delete shared->speech;
        shared->speech = nullptr;
    });
    // speech-dispatcher can take longer than that to let go.
    if (!worker->quitWithin(std::chrono::seconds(2)))
        QtWorker::abandon(std::move(worker));
}

// Never waits for the worker: until the list has been made there are no voices to choose from,
// and the engine's default voice speaks.
std::vector<SpeechVoice> SpeechEngineQt::voices() {
    std::lock_guard lock(shared->mutex);
    return shared->voices.value_or(std::vector<SpeechVoice>{});
}

// Worker thread only. Asking every locale for its voices takes speech-dispatcher a while, so
// the list is made once, right after the engine, before anyone waits for it.
std::vector<SpeechVoice> SpeechEngineQt::listVoices(Shared& shared) {
    std::vector<SpeechVoice> list;
    if (!shared.speech) {
        std::lock_guard lock(shared.mutex);
        shared.voices = list;
        return list;
    }
    auto original = shared.speech->locale();
    for (const auto& locale : shared.speech->availableLocales()) {
        shared.speech->setLocale(locale);
        for (const auto& voice : shared.speech->availableVoices()) {
            SpeechVoice entry;
            entry.name = voice.name().toStdString();
            entry.language = tag(locale);
            // Names repeat across locales ("English (America)+Adam" is unique, plain
            // espeak variants are not), so the locale is part of the identifier.
            entry.identifier = entry.language + "/" + entry.name;
            entry.gender = gender(voice.gender());
            entry.age = age(voice.age());
            shared.byIdentifier.emplace(entry.identifier, std::pair{locale, voice});
            list.push_back(std::move(entry));
        }
    }
    shared.speech->setLocale(original);
    std::lock_guard lock(shared.mutex);
    shared.voices = list;
    return list;
}

// say() and stop() only queue their work: the caller (the GUI thread) must not wait on a speech
// daemon, which can be slow to start or stop answering altogether.
void SpeechEngineQt::say(const std::string& text, const std::optional<SpeechVoice>& voice) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return stop();
    std::uint64_t call = 0;
    {
        // Speaking until the engine says otherwise: it reports the start later, if at all.
        std::lock_guard lock(shared->mutex);
        call = ++shared->generation;
        shared->state = State::speaking;
    }
    worker->post([shared = shared, text, voice, call] {
        if (!shared->current(call))
            return;
        if (!shared->speech) {
            shared->activeCall = call;
            return shared->finish(State::ready);
        }
        shared->speech->stop();
        if (voice) {
            auto found = shared->byIdentifier.find(voice->identifier);
            if (found != shared->byIdentifier.end()) {
                shared->speech->setLocale(found->second.first);
                shared->speech->setVoice(found->second.second);
            }
        }
        shared->active = true;
        shared->begun = false;
        shared->activeCall = call;
        shared->speech->say(QString::fromStdString(text));
        shared->deadline->start(watchdog(text));
    });
}

void SpeechEngineQt::stop() {
    {
        std::lock_guard lock(shared->mutex);
        ++shared->generation;
        shared->state = State::ready;
    }
    worker->post([shared = shared] {
        shared->active = false;
        shared->begun = false;
        if (shared->deadline)
            shared->deadline->stop();
        if (shared->speech)
            shared->speech->stop();
    });
}

SpeechEngine::State SpeechEngineQt::state() {
    std::lock_guard lock(shared->mutex);
    return shared->state;
}

} // namespace kestrio
