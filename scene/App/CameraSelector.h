// How the landscape is watched: the authored cameras, filed by the numbers in
// their names into two lists of groups, are picked least-used first, each
// shown for its show time with a fade to black at both ends of a shot.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Timer.h"

class Camera;

// One camera of the selection (a plain value).
struct TCameraInfo {
    Camera* pCamera = nullptr;
    float fSpeed = 1.0f;
    float fShowTime = 10.0f;
    int nGroup = 1;
    int nUseCount = 0;
    bool bResumeAnimation = false;
    bool bSList = false;
};

// The least-used random picker: the entries chosen least often are the
// candidates, never the one chosen last while another is there; ties fall
// to rand().
template <class T>
class CRandomSelector {
public:
    void Add(const T& entry)
    {
        entries.push_back(entry);
        useCounts.push_back(0);
        current = -1;
    }

    std::vector<int> GetCandidates()
    {
        excluded.push_back(current);
        std::vector<int> result;
        int lowest = 2147483647;
        for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
            if (IsExcluded(i))
                continue;
            if (useCounts[i] < lowest) {
                result.clear();
                lowest = useCounts[i];
                result.push_back(i);
            } else if (useCounts[i] == lowest) {
                result.push_back(i);
            }
        }
        if (result.empty() && current != -1)
            result.push_back(current);
        excluded.pop_back();
        return result;
    }

    T& Select()
    {
        if (!entries.empty()) {
            const std::vector<int> candidates = GetCandidates();
            if (candidates.empty())
                current = std::rand() % static_cast<int>(entries.size());
            else
                current = candidates[std::rand() % static_cast<int>(candidates.size())];
        }
        if (IsValid(current)) {
            ++useCounts[current];
            return entries[current];
        }
        m_Default = T();
        return m_Default;
    }

    size_t GetCount() const { return entries.size(); }
    T& operator[](size_t index) { return entries[index]; }
    int GetCurrent() const { return current; }
    int GetUseCount(size_t index) const { return useCounts[index]; }

    std::vector<T> entries;
    std::vector<int> useCounts;
    int current = -1;
    std::vector<int> excluded;

private:
    bool IsValid(int index) const { return index >= 0 && index < static_cast<int>(entries.size()); }
    bool IsExcluded(int index) const
    {
        for (int e : excluded)
            if (e == index)
                return true;
        return false;
    }
    T m_Default{};
};

// The fade of a shot at time t of show time S with black time B: an S-curve
// from 0 (black) to 1 over the first B seconds and back over the last B.
float ShotFadeFactor(float t, float showTime, float blackTime);

// Fills a record from a camera name of the form
// "Camera(\d+)(s)?_(\d+)(c(\d+))?.*" and the camera's key-frame times (ms).
// False when the name does not follow the pattern. A show time or c number
// of 0 (no usable speed) leaves the speed at 1.
bool ParseCameraName(const std::string& name, unsigned animStartMs, unsigned animEndMs, TCameraInfo* out);

class CCameraSelector {
public:
    typedef CRandomSelector<TCameraInfo> Group;
    typedef CRandomSelector<std::shared_ptr<Group>> GroupList;

    CCameraSelector();

    void AddCamera(const TCameraInfo& record);
    // Advances the shots and returns the current camera (null while the
    // selection is empty).
    Camera* Update();
    float GetFadeFactor();
    TCameraInfo& PickNext();

    // The shot clock, for the owner's picture fade.
    double GetShotTime() { return m_ShotTimer.GetTime(); }
    const TCameraInfo& GetCurrent() const { return m_Current; }
    float GetShowTime() const { return m_fShowTime; }

    std::shared_ptr<GroupList> lists[2];  // 0: the s list, 1: the plain list
    int changeCounter = 1;
    float blackTime = 1.0f;

private:
    TCameraInfo m_Current;
    CLocalTimer m_ShotTimer;
    float m_fShowTime = 0.0f;
};
