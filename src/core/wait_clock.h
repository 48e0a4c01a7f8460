// The clock that every wait of the program measures, and the pump that processes pending
// events inside a wait. Both can be replaced, so that tests of the 10 s and 60 s limits run
// without sleeping.
#pragma once

#include <QtGlobal>
#include <functional>

namespace wp {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;  // milliseconds on a monotonic scale
};

class EventPump {
  public:
    virtual ~EventPump() = default;
    // Processes pending events; when none is pending, blocks until one arrives or a tick of at
    // most kTickMs has passed. Never returns at once without either, so waits do not spin.
    virtual void processEvents() = 0;
};

inline constexpr int kTickMs = 50;

Clock& WaitClock();
void SetWaitClock(Clock* clock);  // nullptr restores the monotonic system clock

EventPump& Pump();
void SetPump(EventPump* pump);  // nullptr restores the Qt event loop pump

// Processes pending events (one pass of a wait).
inline void ProcessEvents() {
    Pump().processEvents();
}
// Milliseconds on the wait clock.
inline qint64 NowMs() {
    return WaitClock().nowMs();
}

// The system's monotonic clock.
class SteadyClock : public Clock {
  public:
    qint64 nowMs() const override;
};

// Qt's event loop: blocks in the event dispatcher until an event or the tick timer fires.
class QtEventPump : public EventPump {
  public:
    void processEvents() override;
};

// A clock that moves only when told. Installs itself while it lives.
class ManualClock : public Clock {
  public:
    ManualClock();
    ~ManualClock() override;
    qint64 nowMs() const override { return now_; }
    void advance(qint64 ms) { now_ += ms; }
    void set(qint64 ms) { now_ = ms; }

  private:
    qint64 now_ = 1'000'000;
    Clock* previous_;
};

// For tests: each pass processes the Qt events that are ready (waiting at most realWaitMs for
// one) and then moves the manual clock on by stepMs, so a 60 s wait takes 60000/stepMs passes.
// Installs itself while it lives.
class SteppingPump : public EventPump {
  public:
    SteppingPump(ManualClock& clock, qint64 stepMs = kTickMs, int realWaitMs = 1);
    ~SteppingPump() override;
    void processEvents() override;
    int passes = 0;
    // Called at the end of every pass, after the clock moved: a test's peer acts here.
    std::function<void()> onPass;

  private:
    ManualClock& clock_;
    qint64 stepMs_;
    int realWaitMs_;
    EventPump* previous_;
};

}  // namespace wp
