// Timers: all animation runs on scaled time in seconds. One global timer is
// the clock of the scene; local timers run at their own speed relative to it.
// Raw timers read the system clocks. In testing mode the global timer is a
// fixed-step timer and every raw clock reading is derived from it, so runs
// are reproducible.
#pragma once

#include <windows.h>

#include <cstdint>

class CTimer {
public:
    virtual void SetSpeed(float) {}
    virtual double GetSpeed() { return 0.0; }
    virtual void Update() {}
    virtual double GetTime() = 0;
    virtual void SetTime(float) {}
    virtual double GetFrameTime() { return 0.0; }
    virtual double GetAverageFrameTime() { return 0.0; }
    virtual void SetFrameTime(float) {}
    virtual void Pause() {}
    virtual void Resume() {}
    // The application deletes the global timer through this interface.
    virtual ~CTimer() = default;
};

// Raw clock readings, replaced by the global timer's time in testing mode.
DWORD TimerReadTickCount();
int64_t TimerReadCounter();
// 0 when the system has no performance counter.
int64_t TimerReadFrequency();

// The system's millisecond tick count.
class CMultimediaTimer : public CTimer {
public:
    CMultimediaTimer();
    double GetTime() override;
    void SetTime(float t) override;
    void SetSpeed(float s) override;

    // The frame limiter of the application reads and writes these directly.
    int32_t m_StartTick = 0;
    UINT m_Period = 1;
    float m_Offset = 0.0f;
    float m_Speed = 1.0f;
};

// The performance counter. It has no speed.
class CQueryPerformanceTimer : public CTimer {
public:
    CQueryPerformanceTimer();
    double GetTime() override;
    void SetTime(float t) override;

    int64_t m_StartCount = 0;
    int64_t m_Frequency = 1;
    double m_SecondsPerCount = 1.0;
    float m_Offset = 0.0f;
};

// The global real-time timer, advanced once per frame, on a raw timer T.
template <typename T>
class CGlobalRealTimer : public CTimer {
public:
    CGlobalRealTimer() { m_LastRawTime = m_Timer.GetTime(); }

    void Update() override {
        if (m_Paused) return;
        double raw = m_Timer.GetTime();
        ++m_FrameCount;
        m_FrameTime = (raw - m_LastRawTime) * m_Speed;
        m_LastRawTime = raw;
        m_Time += m_FrameTime;
    }
    double GetTime() override { return m_Time; }
    double GetFrameTime() override { return m_FrameTime; }
    void SetFrameTime(float frameTime) override { m_FrameTime = frameTime; }
    void SetTime(float t) override {
        m_Time = t;
        m_AverageBase = t;
        m_FrameTime = 0.0;
        m_LastRawTime = m_Timer.GetTime();
        m_FrameCount = 0;
        m_PauseStart = 0.0;
    }
    double GetAverageFrameTime() override {
        return m_FrameCount ? (m_Time - m_AverageBase) / m_FrameCount : 0.0;
    }
    void SetSpeed(float s) override { m_Speed = s; }
    double GetSpeed() override { return m_Speed; }
    void Pause() override {
        m_Paused = true;
        m_FrameTime = 0.0;
        m_PauseStart = m_Timer.GetTime();
    }
    void Resume() override {
        m_Paused = false;
        m_LastRawTime = m_Timer.GetTime();
        m_AverageBase += m_Timer.GetTime() - m_PauseStart;
    }

    T& GetRawTimer() { return m_Timer; }

private:
    double m_Speed = 1.0;
    double m_Time = 0.0;
    double m_LastRawTime = 0.0;
    double m_FrameTime = 0.0;
    T m_Timer;
    double m_PauseStart = 0.0;
    bool m_Paused = false;
    uint32_t m_FrameCount = 0;
    double m_AverageBase = 0.0;
};

// The fixed-step timer of testing mode.
class CGlobalDebugTimer : public CTimer {
public:
    void Update() override { m_Time += m_Step; }
    double GetTime() override { return m_Time; }
    void SetTime(float t) override { m_Time = t; }
    void SetSpeed(float s) override { m_Step = s; }
    double GetFrameTime() override { return m_Step; }

private:
    double m_Step = 0.01f;
    double m_Time = 0.0;
};

// A timer that scales the advance of its parent; reading it advances it.
class CLocalTimer : public CTimer {
public:
    explicit CLocalTimer(CTimer* parent);
    CLocalTimer();  // on the global timer

    double GetTime() override;
    void SetSpeed(float s) override;
    double GetSpeed() override { return m_Speed; }
    void SetTime(float t) override;
    double GetFrameTime() override;
    double GetAverageFrameTime() override;

protected:
    float m_Speed = 1.0f;
    double m_Time = 0.0;
    double m_LastParentTime = 0.0;
    CTimer* m_Parent = nullptr;
};

// As CLocalTimer, but a new speed applies to everything since the last
// reading, and the time can be shifted.
class CAdjustableLocalTimer : public CLocalTimer {
public:
    using CLocalTimer::CLocalTimer;

    void SetSpeed(float s) override { m_Speed = s; }
    void AddTime(float seconds) { m_Time += seconds; }
};

// The process-wide timer: the fixed-step timer in testing mode, else the
// real-time timer on the performance counter (or the tick count without one).
CTimer* GetGlobalTimer();
void SetDebugTimerMode();
int GetTimerMode();
// Sets the mode GetTimerMode reports (0 real time, 1 testing), so that code
// switching to testing mode for a while can put the previous mode back.
void SetTimerMode(int mode);

// Deletes both global timers and clears their pointers, so that a later
// GetGlobalTimer makes a new one instead of returning a deleted object.
void ReleaseGlobalTimers();

// The local date and time; in testing mode 2022-08-01 01:35:25.000 plus the
// global timer's time.
void GetAppLocalTime(SYSTEMTIME* out);
