#include "Kestrio/Platform/Linux/SpeechEngineQt.h"

#include <QLocale>
#include <QTextToSpeech>
#include <QTimer>
#include <QVoice>

#include <chrono>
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

    // Worker thread only.
    QTextToSpeech* speech = nullptr;
    QTimer* deadline = nullptr;
    std::optional<std::vector<SpeechVoice>> voices;
    // QTextToSpeech only sets a voice of its current locale, so each voice keeps its locale.
    std::map<std::string, std::pair<QLocale, QVoice>> byIdentifier;

    void set(State value) {
        std::lock_guard lock(mutex);
        state = value;
    }
};

SpeechEngineQt::SpeechEngineQt() : shared(std::make_shared<Shared>()) {}

std::unique_ptr<SpeechEngineQt> SpeechEngineQt::create() {
    auto available = QTextToSpeech::availableEngines();
    std::unique_ptr<SpeechEngineQt> engine(new SpeechEngineQt);
    for (const char* candidate : engines) {
        if (!available.contains(QString::fromLatin1(candidate)))
            continue;
        bool ready =
            engine->worker.run([shared = engine->shared, parent = engine->worker.parent(), candidate] {
                auto* speech = new QTextToSpeech(QString::fromLatin1(candidate), parent);
                if (speech->state() == QTextToSpeech::Error) {
                    delete speech;
                    return false;
                }
                shared->speech = speech;
                shared->deadline = new QTimer(parent);
                shared->deadline->setSingleShot(true);
                QObject::connect(shared->deadline, &QTimer::timeout, speech, [raw = shared.get()] {
                    raw->speech->stop();
                    raw->set(State::ready);
                });
                QObject::connect(speech, &QTextToSpeech::stateChanged, speech,
                                 [raw = shared.get()](QTextToSpeech::State state) {
                                     if (state == QTextToSpeech::Speaking)
                                         return raw->set(State::speaking);
                                     raw->deadline->stop();
                                     raw->set(state == QTextToSpeech::Error ? State::failed : State::ready);
                                 });
                return true;
            });
        if (ready) {
            engine->name = candidate;
            return engine;
        }
    }
    return nullptr;
}

SpeechEngineQt::~SpeechEngineQt() {
    worker.run([shared = shared] {
        delete shared->deadline;
        shared->deadline = nullptr;
        if (shared->speech)
            shared->speech->stop();
        delete shared->speech;
        shared->speech = nullptr;
    });
}

std::vector<SpeechVoice> SpeechEngineQt::voices() {
    return worker.run([shared = shared] {
        if (shared->voices)
            return *shared->voices;
        std::vector<SpeechVoice> list;
        if (!shared->speech)
            return list;
        auto original = shared->speech->locale();
        for (const auto& locale : shared->speech->availableLocales()) {
            shared->speech->setLocale(locale);
            for (const auto& voice : shared->speech->availableVoices()) {
                SpeechVoice entry;
                entry.name = voice.name().toStdString();
                entry.language = tag(locale);
                // Names repeat across locales ("English (America)+Adam" is unique, plain
                // espeak variants are not), so the locale is part of the identifier.
                entry.identifier = entry.language + "/" + entry.name;
                entry.gender = gender(voice.gender());
                entry.age = age(voice.age());
                shared->byIdentifier.emplace(entry.identifier, std::pair{locale, voice});
                list.push_back(std::move(entry));
            }
        }
        shared->speech->setLocale(original);
        shared->voices = list;
        return list;
    });
}

void SpeechEngineQt::say(const std::string& text, const std::optional<SpeechVoice>& voice) {
    worker.run([shared = shared, text, voice] {
        if (!shared->speech)
            return;
        shared->speech->stop();
        shared->deadline->stop();
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            shared->set(State::ready);
            return;
        }
        if (voice) {
            auto found = shared->byIdentifier.find(voice->identifier);
            if (found != shared->byIdentifier.end()) {
                shared->speech->setLocale(found->second.first);
                shared->speech->setVoice(found->second.second);
            }
        }
        // Speaking until the engine says otherwise: it reports the start later, if at all.
        shared->set(State::speaking);
        shared->speech->say(QString::fromStdString(text));
        shared->deadline->start(watchdog(text));
    });
}

void SpeechEngineQt::stop() {
    worker.run([shared = shared] {
        if (shared->deadline)
            shared->deadline->stop();
        if (shared->speech)
            shared->speech->stop();
        shared->set(State::ready);
    });
}

SpeechEngine::State SpeechEngineQt::state() {
    std::lock_guard lock(shared->mutex);
    return shared->state;
}

} // namespace kestrio
