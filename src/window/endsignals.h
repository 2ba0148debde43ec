#pragma once
// The requests to end the program that come as signals: SIGTERM (a session's logout, a
// service manager), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal closed). Each
// ends the program as Exit does after "Yes": the options are saved, a running export is
// aborted and its partial file removed, the engine is freed and the status is 0.
//
// The signal handler only writes a byte to a pipe; the main thread's event loop reads it
// through a socket notifier and does the work there. A second signal of the same kind
// ends the program at once (the handler is installed for one delivery).

#include <QObject>

#include <functional>

class QSocketNotifier;

class EndSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; onEnd runs on the main thread, from its event loop, once per
    // delivery.
    explicit EndSignals(std::function<void()> onEnd, QObject* parent = nullptr);
    // Puts the default handlers back and closes the pipe.
    ~EndSignals() override;

    // True once a signal has been read (also when onEnd could not act yet).
    bool Requested() const { return requested_; }

private:
    void Drain();

    std::function<void()> onEnd_;
    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
};
