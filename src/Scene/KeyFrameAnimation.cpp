// Matrix key-frame animation of objects: the lookup grid laid out at load,
// the clock, and the per-frame step that sets the local matrix.
#include <algorithm>
#include <cmath>

#include "Engine/Log.h"
#include "Engine/Object.h"
#include "ScenePack/Scene.pb.h"

namespace {

// The integer nearest to x, halves away from zero.
long long Nearest(float x) {
    return std::llround(x);
}

// Values are row-major: index i goes to row i/4, column i%4, so value 6 lands in row 1, column 2.
void ReadMatrix(const ScenePack::Matrix& record, D3DXMATRIX* out) {
    D3DXMatrixIdentity(out);
    // A matrix of other than 16 values is outside the format: at most 16 are
    // read, missing ones keep the identity's.
    for (int i = 0; i < record.values_size() && i < 16; ++i) out->m[i / 4][i % 4] = record.values(i);
}

// Interpolates all 16 entries element by element: f = 0 gives a and f = 1 gives b.
void Blend(D3DXMATRIX* out, const D3DXMATRIX& a, const D3DXMATRIX& b, float f) {
    for (int i = 0; i < 16; ++i) (&out->_11)[i] = (&a._11)[i] * (1 - f) + (&b._11)[i] * f;
}

// The innermost budget on this thread. KeyFrameBudget objects nest like a stack through m_Outer.
thread_local Object::KeyFrameBudget* t_KeyFrameBudget = nullptr;

}  // namespace

// Pushes itself and remembers the outer budget; the destructor puts it back. Budgets must be
// destroyed in reverse order of creation on the same thread.
Object::KeyFrameBudget::KeyFrameBudget(size_t slots) : m_Remaining(slots), m_Outer(t_KeyFrameBudget) {
    t_KeyFrameBudget = this;
}

Object::KeyFrameBudget::~KeyFrameBudget() {
    t_KeyFrameBudget = m_Outer;
}

KeyFrameClock::KeyFrameClock() {
    D3DXMatrixIdentity(&blendFrom);
}

// Returns the position within the current pass, in [0, length). With length 2, t = 5.5 and t =
// −0.5 both give 1.5. Once the count of finished passes reaches loopCount (−1 means no limit), the
// clock stops at 0 or at length. With loopCount 2 and length 2, it stops at t = 4.
float KeyFrameClock::PassPosition(float t) {
    // A pass without length (refused at start, but a caller may write the
    // members directly) stays at its beginning instead of dividing by zero.
    if (!(length > 0)) return 0;
    float h = std::fmod(t, length);
    if (h < 0) h += length;
    if (loopCount != -1 && std::floor(t / length) >= loopCount) {
        running = false;
        h = rewindAtEnd ? 0 : length;
    }
    return h;
}

// Guesses the segment as if keys were evenly spaced, then walks to the right one. For k = {0, 1,
// 3} and now = 2: estimate = 2·2/3 = 1.33, so j = 1; k[1] ≤ 2 ≤ k[2] gives frame 1 and fraction
// 0.5.
void KeyFrameClock::GetFrame(const std::vector<float>& k, int* frame, float* fraction, float* nowOut) {
    *frame = 0;
    *fraction = 0;
    float t = static_cast<float>(timer.GetTime());
    float now = start + PassPosition(t);
    if (nowOut) *nowOut = now;
    int n = static_cast<int>(k.size());
    if (n < 2) return;
    float span = k[n - 1] - k[0];
    // Equal first and last times give no frame to blend toward.
    if (!(span > 0)) return;
    float estimate = (now - k[0]) * (n - 1) / span;
    // A time before the first key, a NaN, or one far past the end leaves frame 0 with fraction 0.
    if (!(estimate >= 0) || estimate >= n) return;
    int j = static_cast<int>(estimate);
    // An estimate in [n−1, n) means now is at or past the last key, so the last segment is
    // returned fully blended.
    if (j == n - 1) {
        *frame = n - 2;
        *fraction = 1;
        return;
    }
    int i = j;
    if (now >= k[j]) {
        while (i < n - 1 && !(k[i] <= now && now <= k[i + 1])) ++i;
    } else {
        i = j - 1;
        while (i >= 0 && !(k[i] <= now && now <= k[i + 1])) --i;
    }
    if (i < 0 || i >= n - 1) return;
    float gap = k[i + 1] - k[i];
    *frame = i;
    *fraction = gap > 0 ? (now - k[i]) / gap : 0;
}

// Builds a grid of evenly spaced slots. slotKeys[s] is the key at or before slot s, and keyTimes
// is rewritten from slot positions rather than the record's times.
void Object::LayOutKeyFrames(const ScenePack::ObjectProperties& record) {
    animTimeStart = static_cast<unsigned>(std::max(0, record.animtimestart()));
    animTimeEnd = static_cast<unsigned>(std::max(0, record.animtimeend()));
    frameTime = 0.033333335f;
    lastEventTime = 0;
    int n = record.matrixframe_size();
    // Times must rise strictly; a track that does not is kept as its first
    // pose only (interpolating it would divide by zero or run backwards).
    for (int i = 1; i < n; ++i) {
        if (record.matrixframe(i).time() <= record.matrixframe(i - 1).time()) {
            LogPrint("ERROR: object %s has key frames out of order; its animation is ignored\n", name.c_str());
            n = 1;
            break;
        }
    }
    keyMatrices = std::make_shared<std::vector<D3DXMATRIX>>(static_cast<size_t>(n));
    keyTimes = std::make_shared<std::vector<float>>(static_cast<size_t>(n), 0.0f);
    slotKeys.assign(1, 0);
    if (n == 0) return;
    ReadMatrix(record.matrixframe(0).matrix(), &(*keyMatrices)[0]);
    localMatrix = (*keyMatrices)[0];
    if (n < 2) return;

    long long minGap = -1;
    for (int i = 1; i < n; ++i) {
        long long gap = static_cast<long long>(record.matrixframe(i).time()) - record.matrixframe(i - 1).time();
        if (minGap < 0 || gap < minGap) minGap = gap;
    }
    // A smallest gap within 1 ms of 33 counts as 30 fps (33.333 ms); any other gap uses the
    // smallest gap in ms.
    float step = std::llabs(minGap - 33) <= 1 ? 33.333332f : static_cast<float>(minGap);
    float r = 1.0f / step;
    const size_t limit = t_KeyFrameBudget ? std::min(kMaxSlots, t_KeyFrameBudget->m_Remaining) : kMaxSlots;
    // Counts one slot for the first key, plus the rounded gap/step for each gap, at least 1. Gaps
    // of 33 and 66 at step 33.333 give 1 + 1 + 2 = 4 slots.
    long long slots = 1;
    for (int i = 1; i < n; ++i) {
        long long gap = static_cast<long long>(record.matrixframe(i).time()) - record.matrixframe(i - 1).time();
        slots += std::max(1LL, Nearest(gap * r));
        // Stopping early keeps the running sum from growing far beyond the limit.
        if (static_cast<size_t>(slots) > limit) break;
    }
    if (static_cast<size_t>(slots) > limit) {
        LogPrint("ERROR: object %s has a key-frame track too long to lay out; its animation is ignored\n",
                 name.c_str());
        keyMatrices->resize(1);
        keyTimes->resize(1);
        return;
    }
    // The budget is charged only when the layout succeeds.
    if (t_KeyFrameBudget) t_KeyFrameBudget->m_Remaining -= static_cast<size_t>(slots);
    slotKeys.assign(static_cast<size_t>(slots), 0);
    // Exactly 33 ms uses step. Otherwise animTimeEnd is spread over slots−1 intervals: 1000 ms
    // over 4 slots gives 333.33 ms each.
    if (minGap == 33)
        slotDuration = step;
    else
        slotDuration = slots > 1 ? static_cast<float>(animTimeEnd) / static_cast<float>(slots - 1) : 0;
    // A file without an end time would leave a grid of zero width.
    if (!(slotDuration > 0)) slotDuration = step;

    // Continuing the example, gap 1 (one slot) sets slot 1 to key 1 with time round(33.33) = 0.033
    // s. Gap 2 (two slots) sets slot 2 to key 1 and slot 3 to key 2 with time 0.1 s. keyTimes[0]
    // stays 0.
    size_t j = 1;
    float acc = slotDuration;
    for (int i = 1; i < n; ++i) {
        long long gap = static_cast<long long>(record.matrixframe(i).time()) - record.matrixframe(i - 1).time();
        long long count = std::max(1LL, Nearest(gap * r));
        for (long long s = 0; s + 1 < count; ++s) {
            if (j < slotKeys.size()) slotKeys[j] = i - 1;
            ++j;
            acc += slotDuration;
        }
        if (j < slotKeys.size()) slotKeys[j] = i;
        ReadMatrix(record.matrixframe(i).matrix(), &(*keyMatrices)[i]);
        (*keyTimes)[i] = static_cast<float>(static_cast<long long>(Nearest(acc))) * 0.001f;
        ++j;
        acc += slotDuration;
    }
}

// Does nothing unless there are at least two keys and the times differ. An end before the start
// wraps: with a last key at 2.0 s, start 1500 and end 500, length = 2.0 − 1.0 = 1.0 s. A blend of
// at least 5 ms captures the current localMatrix as its source.
void Object::StartClock(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                        bool rewindAtEnd, float blendSeconds) {
    if (GetKeyFrameCount() > 1 && startMs != endMs) {
        float length;
        if (endMs > startMs) {
            length = (endMs - startMs) * 0.001f;
        } else {
            length = keyTimes->back() - (startMs - endMs) * 0.001f;
        }
        // A wrapped pass longer than the track has no length left.
        if (!(length > 0)) {
            LogPrint("ERROR: object %s: animation from %u to %u ms has no length\n", name.c_str(), startMs, endMs);
        } else {
            KeyFrameClock& c = matrixClock;
            c.loopCount = loopCount;
            c.start = startMs * 0.001f;
            c.length = length;
            c.timer.SetSpeed(speed);
            c.running = true;
            c.timer.SetTime(offsetMs * 0.001f);
            c.rewindAtEnd = rewindAtEnd;
            lastEventTime = c.start;
            c.blending = false;
            c.blendDuration = 0;
            c.lastTime = -1;  // the next step evaluates whatever the timer reads
            if (blendSeconds >= 0.005) {
                c.blendFrom = localMatrix;
                c.blending = true;
                c.blendDuration = blendSeconds;
            }
        }
    }
}

void Object::StartMatrixAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                                  bool recursive, bool rewindAtEnd) {
    StartClock(startMs, endMs, offsetMs, speed, loopCount, rewindAtEnd, 0);
    // Recursion enters only children flagged startWithParent. An unflagged child also cuts off its
    // own descendants.
    if (recursive) {
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i]->matrixClock.startWithParent)
                children[i]->StartMatrixAnimation(startMs, endMs, offsetMs, speed, loopCount, recursive,
                                                  rewindAtEnd);
    }
    if (isStatic) ClearStatic();
}

void Object::StartMatrixAnimationBlended(unsigned startMs, unsigned endMs, float offsetMs, float speed,
                                         float blendSeconds, int loopCount, bool recursive, bool rewindAtEnd) {
    // Blends shorter than 5 ms fall back to the unblended start, including for children.
    if (static_cast<double>(blendSeconds) < 0.005) {
        StartMatrixAnimation(startMs, endMs, offsetMs, speed, loopCount, recursive, rewindAtEnd);
        return;
    }
    StartClock(startMs, endMs, offsetMs, speed, loopCount, rewindAtEnd, blendSeconds);
    if (recursive) {
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i]->matrixClock.startWithParent)
                children[i]->StartMatrixAnimationBlended(startMs, endMs, offsetMs, speed, blendSeconds, loopCount,
                                                         recursive, rewindAtEnd);
    }
    if (isStatic) ClearStatic();
}

// The second argument is ignored, and every child is changed regardless of startWithParent.
void Object::SetAnimationSpeed(float speed, bool) {
    matrixClock.timer.SetSpeed(speed);
    for (Object* child : children) child->SetAnimationSpeed(speed, true);
}

bool Object::IsAnimationStarted(bool recursive) {
    if (matrixClock.running) return true;
    if (!recursive) return false;
    for (Object* child : children)
        if (child->IsAnimationStarted(true)) return true;
    return false;
}

void Object::SetStartAnimationFromParent(bool value, bool recursive) {
    matrixClock.startWithParent = value;
    if (recursive)
        for (Object* child : children) child->SetStartAnimationFromParent(value, true);
}

const FirstMatrixFrame& Object::GetFirstMatrixFrame() {
    // One static record is shared by all objects, and each call overwrites it. A reference kept
    // from an earlier call will show later values.
    static FirstMatrixFrame record;
    if (GetKeyFrameCount() > 0) {
        record.time = (*keyTimes)[0];
        record.matrix = (*keyMatrices)[0];
    } else {
        record.time = 0;
        D3DXMatrixIdentity(&record.matrix);
    }
    return record;
}

void Object::AddAnimationEvent(float time, std::function<void(void*, Object*, float)> callback) {
    AnimationEvent event;
    event.time = time;
    event.callback = std::move(callback);
    animationEvents.push_back(std::move(event));
}

void Object::FireEvents(float m) {
    const KeyFrameClock& c = matrixClock;
    float w = lastEventTime;
    for (size_t i = 0; i < animationEvents.size(); ++i) {
        AnimationEvent& e = animationEvents[i];
        if (e.time < c.start || e.time > c.start + c.length) continue;
        bool fire = e.time == m;
        if (m > w && w < e.time && e.time <= m) fire = true;
        if (m < w && (e.time > w || e.time <= m)) fire = true;
        if (fire && e.callback) e.callback(e.userData, this, m);
    }
    lastEventTime = m;
}

void Object::StepMatrixAnimation() {
    KeyFrameClock& c = matrixClock;
    if (!c.running) return;
    float t = static_cast<float>(c.timer.GetTime());
    // Returns when the timer has not moved by more than 1e-5 since the last step.
    if (std::fabs(t - c.lastTime) <= 1e-5f) return;
    c.lastTime = t;
    // While blending, the timer measures blend progress. Afterwards it is moved back by
    // blendDuration, so the pass starts with the time left over.
    if (c.blending && t > c.blendDuration) {
        c.timer.SetTime(t - c.blendDuration);
        c.blending = false;
        c.blendDuration = 0;
        D3DXMatrixIdentity(&c.blendFrom);
        c.lastTime = static_cast<float>(c.timer.GetTime());
        t = c.lastTime;
    }
    float h = 0;
    // While blending, h stays 0, so m equals start and the grid slot is the one at the pass start.
    if (!c.blending) h = c.PassPosition(t);
    float m = c.start + h;
    FireEvents(m);

    size_t n = GetKeyFrameCount();
    if (n == 0) return;
    const std::vector<D3DXMATRIX>& keys = *keyMatrices;
    // At or past the end time, or with no usable grid, the final pose is shown.
    if (m >= animTimeEnd * 0.001f || !(slotDuration > 0)) {
        localMatrix = keys[n - 1];
        return;
    }
    // A time outside the grid (an end time beyond the grid's width) takes the
    // nearest slot rather than reading past the table.
    double slotValue = static_cast<double>(m) / slotDuration * 1000.0;
    size_t slot = slotValue <= 0 ? 0 : static_cast<size_t>(std::min(slotValue, double(slotKeys.size() - 1)));
    size_t v = static_cast<size_t>(slotKeys[slot]);
    if (v + 1 >= n) {
        localMatrix = keys[n - 1];
        return;
    }
    if (c.blending) {
        // The weight is blend progress clamped to 0..1, moving from the captured pose toward the
        // key after the start slot.
        double w = c.blendDuration > 0 ? c.timer.GetTime() / c.blendDuration : 1.0;
        w = std::min(1.0, std::max(0.0, w));
        Blend(&localMatrix, c.blendFrom, keys[v + 1], static_cast<float>(w));
    } else {
        const std::vector<float>& kt = *keyTimes;
        // Outside a blend, the fraction comes from the segment's key times, using 0 when they
        // coincide.
        float gap = kt[v + 1] - kt[v];
        float f = gap > 0 ? (m - kt[v]) / gap : 0;
        Blend(&localMatrix, keys[v], keys[v + 1], f);
    }
}
