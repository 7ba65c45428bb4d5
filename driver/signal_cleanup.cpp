#include "driver/signal_cleanup.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2};

struct SignalCleanup {
    TempFileWatcher watcher;
    sigset_t ending;
};

// Lives as long as the process: the waiting thread may use it until the end.
SignalCleanup gCleanup;

void* WaitForAnEndingSignal(void*)
{
    int signal = 0;
    while (sigwait(&gCleanup.ending, &signal) != 0) {
    }
    gCleanup.watcher.RemoveAllAndHold();
    // Sent to this thread again with the default action, and let through.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    _exit(128 + signal);  // not reached: each of them ends the process
}

bool Ignored(int signal)
{
    struct sigaction previous = {};
    return sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN;
}

}  // namespace

TempFileWatcher* StartSignalCleanup()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
    sigemptyset(&gCleanup.ending);
    for (int signal : kEndingSignals)
        if (!Ignored(signal))
            sigaddset(&gCleanup.ending, signal);
    // Blocked before the thread starts: every thread inherits the mask.
    sigset_t previous;
    if (pthread_sigmask(SIG_BLOCK, &gCleanup.ending, &previous) != 0)
        return nullptr;
    pthread_attr_t attributes;
    pthread_t waiter;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&waiter, &attributes, WaitForAnEndingSignal, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return nullptr;
    }
    return &gCleanup.watcher;
}
