#include "CameraSelector.h"

#include <cmath>
#include <cstdlib>

#include "Engine/Camera.h"
#include "Engine/PatternMatch.h"

float ShotFadeFactor(float t, float showTime, float blackTime)
{
    float x;
    if (t <= blackTime)
        x = t / blackTime;
    else if (t > showTime - blackTime)
        x = (showTime - t) / blackTime;
    else
        x = 1.0f;
    // A black time of 0 gives 0/0 at the very start: no number counts as black.
    if (std::isnan(x))
        x = 0.0f;
    x = std::min(1.0f, std::max(0.0f, x));
    const float pi = 3.14159265358979f;
    return (std::sin(pi * x - pi / 2) + 1.0f) / 2.0f;
}

bool ParseCameraName(const std::string& name, unsigned animStartMs, unsigned animEndMs, TCameraInfo* out)
{
    static const Utils::CPatternMatcher pattern("Camera(\\d+)(s)?_(\\d+)(c(\\d+))?.*");
    std::vector<std::string> groups;
    if (!pattern.Matches(name, groups) || groups.size() < 6)
        return false;
    // The numbers are bounded by what an int holds; longer digit runs clamp
    // rather than overflow.
    auto number = [](const std::string& digits) {
        long long v = 0;
        for (char c : digits) {
            v = v * 10 + (c - '0');
            if (v > 2147483647LL)
                return 2147483647;
        }
        return static_cast<int>(v);
    };
    TCameraInfo info;
    info.pCamera = out->pCamera;
    info.nGroup = number(groups[1]);
    info.bSList = !groups[2].empty();
    info.fShowTime = static_cast<float>(number(groups[3]));
    info.bResumeAnimation = !groups[5].empty();
    const float d = info.bResumeAnimation ? static_cast<float>(number(groups[5])) : info.fShowTime;
    const float length = (static_cast<float>(animEndMs) - static_cast<float>(animStartMs)) * 0.001f;
    // A show time or c number of 0 gives no speed: the flight plays at its
    // own pace instead of dividing by zero.
    info.fSpeed = d > 0.0f ? length / d : 1.0f;
    info.nUseCount = 0;
    *out = info;
    return true;
}

CCameraSelector::CCameraSelector()
{
    lists[0] = std::make_shared<GroupList>();
    lists[1] = std::make_shared<GroupList>();
}

void CCameraSelector::AddCamera(const TCameraInfo& record)
{
    const int index = record.nGroup - 1;
    // Group 0 names no group. Every group up to the named one is made, so a
    // number far beyond any scene's (the name is data) would allocate
    // without bound: such a camera is left out like group 0.
    const int kMaxGroups = 1000;
    if (index < 0 || index >= kMaxGroups)
        return;
    GroupList& list = *lists[record.bSList ? 0 : 1];
    while (static_cast<int>(list.GetCount()) <= index)
        list.Add(std::make_shared<Group>());
    list[index]->Add(record);
}

TCameraInfo& CCameraSelector::PickNext()
{
    // The list whose turn it is; an empty list gives its turn to the other.
    GroupList* list = lists[changeCounter % 2].get();
    if (list->GetCount() == 0)
        list = lists[(changeCounter + 1) % 2].get();
    // Empty groups (numbers missing from the names) are passed over; with
    // no camera at all the current shot goes on.
    std::shared_ptr<Group> group;
    for (size_t tries = 0; tries < list->GetCount() && (!group || group->GetCount() == 0); ++tries)
        group = list->Select();
    if (!group || group->GetCount() == 0)
        return m_Current;
    TCameraInfo& record = group->Select();
    ++record.nUseCount;
    ++changeCounter;
    return record;
}

Camera* CCameraSelector::Update()
{
    if (m_ShotTimer.GetTime() < m_fShowTime)
        return m_Current.pCamera;
    if (m_Current.pCamera && m_Current.pCamera->IsAnimationStarted(true))
        m_Current.pCamera->SetAnimationSpeed(0.0001f, true);
    m_ShotTimer.SetTime(0.0f);
    m_Current = PickNext();
    m_fShowTime = m_Current.fShowTime;
    Camera* camera = m_Current.pCamera;
    if (!camera)
        return nullptr;
    if (!m_Current.bResumeAnimation) {
        camera->StartMatrixAnimation(camera->animTimeStart, camera->animTimeEnd, 0.0f, m_Current.fSpeed, -1, true,
                                     false);
    } else if (camera->IsAnimationStarted(true)) {
        camera->SetAnimationSpeed(m_Current.fSpeed, true);
    } else {
        const float r = std::rand() / 32767.0f;
        const float offset = camera->animTimeStart + r * (static_cast<float>(camera->animTimeEnd) -
                                                          static_cast<float>(camera->animTimeStart));
        camera->StartMatrixAnimation(camera->animTimeStart, camera->animTimeEnd, offset, m_Current.fSpeed, -1, true,
                                     false);
    }
    return camera;
}

float CCameraSelector::GetFadeFactor()
{
    return ShotFadeFactor(static_cast<float>(m_ShotTimer.GetTime()), m_fShowTime, blackTime);
}
