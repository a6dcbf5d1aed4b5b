#include "Kestrio/Settings/Keychain.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QStringDecoder>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#ifndef KESTRIO_KEYCHAIN_SERVICE
#error "KESTRIO_KEYCHAIN_SERVICE names the Secret Service item; the build defines it"
#endif

namespace kestrio::Keychain {

namespace {

const QString service = QStringLiteral(KESTRIO_KEYCHAIN_SERVICE);
const QString account = QStringLiteral("appKey");
// Long enough for the person to type the keyring's password into the desktop's unlock prompt.
constexpr auto answerBound = std::chrono::seconds(30);

// What one job ended with, shared with the worker so a job that outlives its bound has a
// place to write to.
struct Outcome {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};

// QtKeychain's job queue is one global object that lives on the thread which first used it and
// hands each finished job on through that thread's event loop, and the Secret Service replies
// arrive through the thread's GLib context. So every job runs on one thread that lives as long
// as the process.
class Worker {
public:
    Worker() {
        thread.setObjectName(QStringLiteral("kestrio-keychain"));
        thread.start();
        context.moveToThread(&thread);
    }
    ~Worker() {
        thread.quit();
        thread.wait();
    }

    // Runs `job` (made on the worker) to its end or the bound; nothing when it did not end.
    std::shared_ptr<Outcome> run(std::function<QKeychain::Job*()> makeJob) {
        auto outcome = std::make_shared<Outcome>();
        const bool posted = QMetaObject::invokeMethod(
            &context,
            [makeJob = std::move(makeJob), outcome] {
                QKeychain::Job* job = makeJob();
                // Never QSettings in plain text, whatever the backend.
                job->setInsecureFallback(false);
                job->setAutoDelete(true);
                job->setKey(account);
                QObject::connect(job, &QKeychain::Job::finished, [outcome](QKeychain::Job* finished) {
                    std::lock_guard lock(outcome->mutex);
                    outcome->error = finished->error();
                    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                        outcome->data = read->binaryData();
                    outcome->done = true;
                    outcome->answered.notify_all();
                });
                job->start();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(outcome->mutex);
        if (!posted || !outcome->answered.wait_for(lock, answerBound, [&] { return outcome->done; }))
            return nullptr;
        return outcome;
    }

private:
    QThread thread;
    QObject context;
};

Worker& worker() {
    static Worker instance;
    return instance;
}

} // namespace

std::optional<std::string> appKey() {
    const auto outcome = worker().run([] { return new QKeychain::ReadPasswordJob(service); });
    if (!outcome || outcome->error != QKeychain::NoError)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(outcome->data);
    if (utf8.hasError())
        return std::nullopt;
    return text.toStdString();
}

void save(std::string_view key) {
    // Removed first, so a failed write leaves no key rather than an old one.
    removeAppKey();
    const QString text = QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    worker().run([text] {
        auto* job = new QKeychain::WritePasswordJob(service);
        job->setTextData(text);
        return job;
    });
}

void removeAppKey() {
    worker().run([] { return new QKeychain::DeletePasswordJob(service); });
}

} // namespace kestrio::Keychain
