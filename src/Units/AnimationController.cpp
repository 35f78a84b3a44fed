/*
 * Keeps named animation clips for a scene's objects and starts, stops and queries them by name.
 * Each clip records its object, a frame range, a speed and a kind (matrix, mesh or skeletal). The
 * start calls turn frames into milliseconds using the object's frameTime and hand them to the
 * object's matrix or mesh animation; the queries read the object's clocks back. m_pCurrent is set
 * by the start calls and gates the live speed change and the started and progress queries.
 * Skeletal clips on software-skinned meshes also attach one skinning modifier per mesh object,
 * which the destructor detaches. The Lua entry points read arguments off the Lua stack and forward
 * to the same methods.
 */
#include "AnimationController.h"

#include "LuaBinding.h"
#include "LuaState.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/SkeletalAnimationModifierSSE.h"

#include <algorithm>
#include <cmath>

namespace Units {

// Passes ReserveSceneObjects a clip's estimated size (the clip, two pointers and the name's
// characters) and a label naming the clip and its owner; callers add the clip only when this
// returns true.
bool ReserveScriptClip(lua_State* L, const void* scene, const std::string& name, const std::string& owner)
{
    return ReserveSceneObjects(L, scene, 0, sizeof(AnimationClip) + 2 * sizeof(void*) + name.size(),
                               "the clip \"" + ShortName(name) + "\" of " + ShortName(owner));
}

// m_Timer runs at normal speed from 0; Start(params) stamps its time into startTime.
AnimationController::AnimationController()
{
    m_Timer.SetSpeed(1.0f);
    m_Timer.SetTime(0.0f);
}

// Undoes AddSkeletalAnimation for each binding: the modifier leaves the mesh's list and visibility
// tests come back on. This runs before the bindings, which own the modifiers, are destroyed, so no
// mesh keeps a pointer to a freed modifier.
AnimationController::~AnimationController()
{
    m_Clips.clear();
    for (auto& binding : m_SkinBindings) {
        auto& list = binding->meshObject->modifiers;
        auto it = std::find(list.begin(), list.end(), binding->modifier.get());
        if (it != list.end())
            list.erase(it);
        for (size_t i = 0; i < binding->meshObject->GetNumMeshes(); ++i)
            binding->meshObject->GetMesh(i)->SetVisibilityTests(true);
    }
    m_SkinBindings.clear();
}

// Linear search in insertion order. The add methods accept duplicate names, so the first clip
// added under a name shadows any later one.
AnimationClip* AnimationController::FindAnimation(const std::string& name)
{
    for (auto& clip : m_Clips)
        if (clip->name == name)
            return clip.get();
    return nullptr;
}

// The frame range is stored as given and turned into milliseconds only at Start; speed is not set
// here.
void AnimationController::AddMatrixAnimation(const std::string& name, Object* object, int startFrame, int endFrame)
{
    auto clip = std::make_unique<AnimationClip>();
    clip->name = name;
    clip->object = object;
    clip->startFrame = startFrame;
    clip->endFrame = endFrame;
    clip->kind = MatrixClip;
    m_Clips.push_back(std::move(clip));
}

// Reuses the matrix path, then relabels the clip just pushed, which back() still points at.
void AnimationController::AddMeshAnimation(const std::string& name, GeomObject* object, int startFrame, int endFrame)
{
    AddMatrixAnimation(name, object, startFrame, endFrame);
    m_Clips.back()->kind = MeshClip;
}

// Adds a clip that plays the bones under boneRoot. If the mesh object has meshes and any of them
// lacks hardware skinning, it first attaches one SSE skinning modifier, unless a binding for that
// mesh object name already exists.
void AnimationController::AddSkeletalAnimation(const std::string& name, const std::string& boneRoot,
                                               const std::string& meshObjectName, int startFrame, int endFrame,
                                               Scene* scene)
{
    GeomObject* mesh = scene ? scene->GetGeomObject(meshObjectName) : nullptr;
    if (!mesh) {
        LogPrint("Error while adding animation no GeomObject with name \"%s\"\n", meshObjectName.c_str());
        return;
    }
    // An object with no meshes gets false here, but the check below gives it no binding either.
    bool allHardware = mesh->GetNumMeshes() > 0;
    for (size_t i = 0; i < mesh->GetNumMeshes(); ++i)
        allHardware = allHardware && mesh->GetMesh(i)->GetHardwareSkinning();
    bool bound = false;
    for (auto& b : m_SkinBindings)
        bound = bound || b->meshObjectName == meshObjectName;
    if (mesh->GetNumMeshes() > 0 && !allHardware && !bound) {
        auto binding = std::make_unique<SkinBinding>();
        binding->meshObjectName = meshObjectName;
        binding->meshObject = mesh;
        binding->modifier = std::make_shared<SkeletalAnimationModifierSSE>(scene);
        mesh->AddModifier(binding->modifier.get());
        mesh->SetVisible(true, true);
        // The skinned vertices land in world space: the object's own matrix
        // must be the identity while the modifier runs once.
        const D3DXMATRIX kept = mesh->worldMatrix;
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        mesh->localMatrix = identity;
        if (mesh->isStatic)
            mesh->ClearStatic();
        mesh->Update();
        // Only worldMatrix is restored; localMatrix stays the identity.
        mesh->worldMatrix = kept;
        if (mesh->isStatic)
            mesh->ClearStatic();
        // Skinned vertices leave the box that the culling test relies on.
        for (size_t i = 0; i < mesh->GetNumMeshes(); ++i)
            mesh->GetMesh(i)->SetVisibilityTests(false);
        m_SkinBindings.push_back(std::move(binding));
    }
    // scene cannot be null here, since mesh was found through it. A binding made above stays even
    // when the bone root is missing.
    Object* root = scene->GetObject(boneRoot);
    if (!root) {
        LogPrint("Error while adding animation no object with name \"%s\"\n", boneRoot.c_str());
        return;
    }
    AddMatrixAnimation(name, root, startFrame, endFrame);
    m_Clips.back()->kind = SkeletalClip;
}

bool AnimationController::Start(float startOffset, const std::string& name, int cycles, bool startChildren,
                                bool resetOnEnd)
{
    AnimationClip* clip = FindAnimation(name);
    if (!clip) {
        LogPrint("Error at function AnimationController::Start no animation with given name \"%s\".\n", name.c_str());
        return false;
    }
    m_pCurrent = clip;
    Object* object = clip->object;
    if (!object)
        return false;
    // Frames become milliseconds. Example: frameTime 0.04 s gives 40 ms per frame, so frames 10 to
    // 35 run from 400 to 1400 ms; startOffset is in seconds and scaled the same way.
    const float tickMs = object->frameTime * 1000.0f;
    const float offsetMs = startOffset * 1000.0f;
    // Mesh clips take no startChildren.
    if (clip->kind == MeshClip) {
        static_cast<GeomObject*>(object)->StartMeshAnimation(
            static_cast<unsigned>(std::max(0, FrameNumber(clip->startFrame * tickMs))),
            static_cast<unsigned>(std::max(0, FrameNumber(clip->endFrame * tickMs))),
            static_cast<unsigned>(std::max(0, FrameNumber(offsetMs))), clip->speed, cycles, resetOnEnd);
        return true;
    }
    // The sentinels kObjectRangeStart and kObjectRangeEnd select the object's own animation range
    // instead of a frame. Negative times clamp to 0.
    const float start = clip->startFrame == kObjectRangeStart ? static_cast<float>(object->animTimeStart)
                                                              : clip->startFrame * tickMs;
    const float end =
        clip->endFrame == kObjectRangeEnd ? static_cast<float>(object->animTimeEnd) : clip->endFrame * tickMs;
    object->StartMatrixAnimation(static_cast<unsigned>(std::max(0.0f, start)),
                                 static_cast<unsigned>(std::max(0.0f, end)), offsetMs, clip->speed, cycles,
                                 startChildren, resetOnEnd);
    return true;
}

// Starts a matrix or skeletal clip blended in over blendingTime; mesh clips are refused. Frames
// become milliseconds as in Start.
bool AnimationController::StartBlended(float blendingTime, const std::string& name, int cycles, float startOffset,
                                       bool startChildren, bool resetOnEnd)
{
    AnimationClip* clip = FindAnimation(name);
    if (!clip) {
        LogPrint("Error at function AnimationController::StartBlended no animation with given name \"%s\".\n",
                 name.c_str());
        return false;
    }
    m_pCurrent = clip;
    if (clip->kind == MeshClip) {
        LogPrint("Error at function AnimationController::StartBlended impossible to start mesh animation with "
                 "blending.\n");
        return false;
    }
    Object* object = clip->object;
    if (!object)
        return false;
    const float tickMs = object->frameTime * 1000.0f;
    object->StartMatrixAnimationBlended(static_cast<unsigned>(std::max(0, FrameNumber(clip->startFrame * tickMs))),
                                        static_cast<unsigned>(std::max(0, FrameNumber(clip->endFrame * tickMs))),
                                        startOffset * 1000.0f, clip->speed, blendingTime, cycles, startChildren,
                                        resetOnEnd);
    return true;
}

bool AnimationController::Start(AnimationStartParams& params)
{
    if (params.name.empty()) {
        LogPrint("Error at function AnimationController::Start wrong animation parameters.\n");
        return false;
    }
    // A nonzero blendingTime picks StartBlended. Only a successful start stamps params.startTime
    // from the controller's timer.
    const bool started = params.blendingTime != 0.0f
                             ? StartBlended(params.blendingTime, params.name, params.numberOfCycles,
                                            params.startOffset, params.startChildAnimation, params.resetOnEnd)
                             : Start(params.startOffset, params.name, params.numberOfCycles,
                                     params.startChildAnimation, params.resetOnEnd);
    if (started)
        params.startTime = static_cast<float>(m_Timer.GetTime());
    return started;
}

void AnimationController::Stop(const std::string& name)
{
    AnimationClip* clip = FindAnimation(name);
    if (!clip) {
        LogPrint("Error at function AnimationController::Stop no animation with given name \"%s\".\n", name.c_str());
        return;
    }
    if (!clip->object)
        return;
    // Frozen in place: the clocks stop, the running state stays.
    clip->object->matrixClock.timer.SetSpeed(0.0f);
    for (Object* child : clip->object->children)
        child->SetAnimationSpeed(0.0f, true);
}

bool AnimationController::IsPlaying(const AnimationClip& clip)
{
    if (!clip.object)
        return false;
    switch (clip.kind) {
    case MeshClip:
        return static_cast<GeomObject*>(clip.object)->meshClock.running;
    case SkeletalClip:
        return clip.object->IsAnimationStarted(true);
    default:
        return clip.object->IsAnimationStarted(false);
    }
}

// The speed is always stored, so the next Start uses it. A playing clip changes speed at once only
// when it is the current clip.
void AnimationController::SetAnimationSpeed(const std::string& name, float speed)
{
    AnimationClip* clip = FindAnimation(name);
    if (!clip) {
        LogPrint("Error at function AnimationController::SetAnimationSpeed no animation with given name \"%s\".\n",
                 name.c_str());
        return;
    }
    clip->speed = speed;
    if (clip != m_pCurrent || !IsPlaying(*clip))
        return;
    if (clip->kind == MeshClip)
        static_cast<GeomObject*>(clip->object)->meshClock.timer.SetSpeed(speed);
    else
        clip->object->SetAnimationSpeed(speed, true);
}

float AnimationController::GetAnimationLength(const std::string& name)
{
    AnimationClip* clip = FindAnimation(name);
    if (!clip) {
        LogPrint("Error at function AnimationController::GetAnimationLength no animation with name \"%s\".\n",
                 name.c_str());
        return 0.0f;
    }
    // A clip stopped by speed 0 has no finite pass; it reports 0 rather
    // than dividing by zero.
    if (!clip->object || clip->speed == 0.0f)
        return 0.0f;
    // Length in seconds. Example: frames 0 to 50 at frameTime 0.04 and speed 2 give 50 * 0.04 / 2
    // = 1.0.
    return static_cast<float>(clip->endFrame - clip->startFrame) * clip->object->frameTime / clip->speed;
}

bool AnimationController::IsAnimationStarted(const std::string& name)
{
    AnimationClip* clip = FindAnimation(name);
    if (!clip) {
        LogPrint("ERROR: At function AnimationController::IsAnimationStarted trying to get status of unknown "
                 "animation \"%s\".\n",
                 name.c_str());
        return false;
    }
    // With no clip ever started, nothing counts as playing, even if its object is animating.
    if (!m_pCurrent)
        return false;
    return IsPlaying(*clip);
}

bool AnimationController::IsAnyAnimationStarted()
{
    if (!m_pCurrent)
        return false;
    for (const auto& clip : m_Clips)
        if (IsPlaying(*clip))
            return true;
    return false;
}

// Fraction of the current pass, from 0 to 1. It is 0 for an unknown clip, when no clip was
// started, or when the clip is not playing.
float AnimationController::GetAnimationProgress(const std::string& name)
{
    AnimationClip* clip = FindAnimation(name);
    if (!clip || !m_pCurrent || !IsPlaying(*clip))
        return 0.0f;
    float progress = 0.0f;
    if (clip->kind == MeshClip) {
        KeyFrameClock& clock = static_cast<GeomObject*>(clip->object)->meshClock;
        const float t = clock.start + clock.PassPosition(static_cast<float>(clock.timer.GetTime()));
        progress = (t - clock.start) / clock.length;
    } else {
        KeyFrameClock& clock = clip->object->matrixClock;
        // Example: length 1000 ms and timer 2500 ms give fmod 500, so progress is 0.5.
        const float t = clock.running
                            ? std::fmod(static_cast<float>(clock.timer.GetTime()), clock.length) + clock.start
                            : 0.0f;
        progress = (t - clock.start) / clock.length;
    }
    // NaN from a zero length also lands here, since any comparison with NaN is false, and yields
    // 1.
    if (!(progress < 1.0f))
        return 1.0f;
    return progress > 0.0f ? progress : 0.0f;
}

// Turns every attached skinning modifier on or off together.
void AnimationController::SetSkinningEnabled(bool enabled)
{
    for (auto& binding : m_SkinBindings)
        binding->modifier->SetActive(enabled);
}

void AnimationController::LuaAddAnimation(lua_State* L, Object* object)
{
    // expected is the stack height with the three arguments gone and is checked at the end. The
    // arguments are read end frame first, then start frame, then the name at -1.
    const int expected = lua_gettop(L) - 3;
    float endFrame = 0, startFrame = 0;
    std::string name;
    if (!GetLuaNumber(L, endFrame) || !GetLuaNumber(L, startFrame) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function AnimationController::AddAnimation\n");
        return;
    }
    // A handle's clips count in the budget of the units' scene.
    if (!ReserveScriptClip(L, nullptr, name, object ? object->GetName() : std::string()))
        return;
    // Both frame numbers arrive from Lua as floats and go through FrameNumber.
    AddMatrixAnimation(name, object, FrameNumber(startFrame), FrameNumber(endFrame));
    CheckStackSizeFixed(L, "ERROR: Function AnimationController:AddAnimation stack size error. \n", expected);
}

void AnimationController::LuaStart(lua_State* L)
{
    const int expected = lua_gettop(L) - 4;
    bool reset = false, children = false;
    float cycles = 0;
    std::string name;
    if (!GetLuaBoolean(L, reset) || !GetLuaBoolean(L, children) || !GetLuaNumber(L, cycles) ||
        !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function AnimationController::Start\n");
        return;
    }
    // Starts from Lua never use an offset. cycles arrives as a float and goes through FrameNumber.
    Start(0.0f, name, FrameNumber(cycles), children, reset);
    CheckStackSizeFixed(L, "ERROR: Function AnimationController:Start stack size error. \n", expected);
}

void AnimationController::LuaStop(lua_State* L)
{
    // expected is the stack height with the two arguments gone; Stop then freezes the named clip.
    const int expected = lua_gettop(L) - 2;
    bool children = false;
    std::string name;
    if (!GetLuaBoolean(L, children) || !GetLuaString(L, -1, name)) {
        LogPrint("Units Error: bad parameters at function AnimationController::Stop\n");
        return;
    }
    Stop(name);
    CheckStackSizeFixed(L, "ERROR: Function AnimationController:Stop stack size error. \n", expected);
}

}  // namespace Units
