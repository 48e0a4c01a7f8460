#include "core/wait_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace wp {

namespace {
SteadyClock steadyClock;
QtEventPump qtPump;
Clock* currentClock = &steadyClock;
EventPump* currentPump = &qtPump;
}  // namespace

Clock& WaitClock() {
    return *currentClock;
}
void SetWaitClock(Clock* clock) {
    currentClock = clock ? clock : &steadyClock;
}
EventPump& Pump() {
    return *currentPump;
}
void SetPump(EventPump* pump) {
    currentPump = pump ? pump : &qtPump;
}

qint64 SteadyClock::nowMs() const {
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

void QtEventPump::processEvents() {
    // The single-shot tick guarantees that the blocking wait below ends after kTickMs at the
    // latest, also when nothing else happens on the line.
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(kTickMs);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

ManualClock::ManualClock() : previous_(&WaitClock()) {
    SetWaitClock(this);
}
ManualClock::~ManualClock() {
    SetWaitClock(previous_ == this ? nullptr : previous_);
}

SteppingPump::SteppingPump(ManualClock& clock, qint64 stepMs, int realWaitMs)
    : clock_(clock), stepMs_(stepMs), realWaitMs_(realWaitMs), previous_(&Pump()) {
    SetPump(this);
}
SteppingPump::~SteppingPump() {
    SetPump(previous_ == this ? nullptr : previous_);
}

void SteppingPump::processEvents() {
    ++passes;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents, realWaitMs_);
    if (realWaitMs_ > 0) {
        // Give sockets and ptys a moment to deliver without burning a core.
        QThread::msleep(static_cast<unsigned long>(realWaitMs_));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    clock_.advance(stepMs_);
    if (onPass) onPass();
}

}  // namespace wp
