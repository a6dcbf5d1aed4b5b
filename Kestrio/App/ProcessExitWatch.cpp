#include "Kestrio/App/ProcessExitWatch.h"

#include <QSocketNotifier>

#include <sys/syscall.h>
#include <unistd.h>

namespace kestrio {

ProcessExitWatch::ProcessExitWatch(std::int32_t pid, std::function<void()> gone) {
    if (pid <= 0)
        return;
    // By syscall: glibc's declaration of pidfd_open lacks C linkage for C++ on some releases.
    fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return;
    notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, gone = std::move(gone)] {
        // Readable for good once the process has ended: told once.
        notifier->setEnabled(false);
        gone();
    });
}

ProcessExitWatch::~ProcessExitWatch() {
    notifier.reset();
    if (fd >= 0)
        close(fd);
}

} // namespace kestrio
