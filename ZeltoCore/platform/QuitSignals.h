#pragma once

#include <QObject>

class QSocketNotifier;

namespace zelto {

// SIGTERM (logout, shutdown), SIGHUP and SIGINT quit the application the
// way its Quit command does, instead of killing it mid-save: the signal
// only wakes the event loop, which then quits, so pending saves are written
// and load markers removed before the process exits with 0. One per process,
// made after the application object.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    // Gives the signals back their default action.
    ~QuitSignals() override;

    // A quit signal arrived and was seen by the event loop. A quit asked for
    // before the application's event loop runs would be lost: check this
    // before starting it.
    [[nodiscard]] static bool received();

Q_SIGNALS:
    void quitRequested();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace zelto
