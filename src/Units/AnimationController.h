// The named clips of a unit or a script handle, played on the scene model's
// own animation clocks: matrix key frames of an object, mesh frames of a
// geometric object, or the key frames of a bone hierarchy that deforms a
// skinned mesh (skinned on the processor when the card does not skin it).
#pragma once

#include "Engine/Timer.h"

#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

class Object;
class GeomObject;
class Scene;
class SkeletalAnimationModifierSSE;

namespace Units {

enum AnimationKind { MatrixClip = 1, MeshClip = 2, SkeletalClip = 3 };

// The reserved frames: the start and end of the object's own range.
constexpr int kObjectRangeStart = -10000000;
constexpr int kObjectRangeEnd = -10000001;

struct AnimationClip {
    std::string name;
    Object* object = nullptr;
    int startFrame = 0;
    int endFrame = 0;
    float speed = 1.0f;
    AnimationKind kind = MatrixClip;
};

struct AnimationStartParams {
    std::string name;
    int numberOfCycles = -1;
    float blendingTime = 0.0f;
    float startOffset = 0.0f;
    bool startChildAnimation = true;
    bool resetOnEnd = false;
    float startTime = 0.0f;
};

// Books a clip that a script adds (its record and its name) in the scene's
// budget for what the scripts make (LuaState.h); false, logged once, past
// it. `owner` names the unit or object in the refusal.
bool ReserveScriptClip(lua_State* L, const void* scene, const std::string& name, const std::string& owner);

class AnimationController {
public:
    AnimationController();
    ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    void AddSkeletalAnimation(const std::string& name, const std::string& boneRoot, const std::string& meshObject,
                              int startFrame, int endFrame, Scene* scene);
    void AddMeshAnimation(const std::string& name, GeomObject* object, int startFrame, int endFrame);
    void AddMatrixAnimation(const std::string& name, Object* object, int startFrame, int endFrame);
    bool Start(float startOffset, const std::string& name, int cycles, bool startChildren, bool resetOnEnd);
    bool StartBlended(float blendingTime, const std::string& name, int cycles, float startOffset, bool startChildren,
                      bool resetOnEnd);
    bool Start(AnimationStartParams& params);
    void Stop(const std::string& name);
    void SetAnimationSpeed(const std::string& name, float speed);
    float GetAnimationLength(const std::string& name);
    bool IsAnimationStarted(const std::string& name);
    // False while no clip was ever started, else whether any clip plays.
    bool IsAnyAnimationStarted();
    float GetAnimationProgress(const std::string& name);
    AnimationClip* FindAnimation(const std::string& name);
    void SetSkinningEnabled(bool enabled);
    size_t GetSkinBindingCount() const { return m_SkinBindings.size(); }
    bool HasCurrentClip() const { return m_pCurrent != nullptr; }
    const AnimationClip* GetCurrentClip() const { return m_pCurrent; }
    float GetTime() { return static_cast<float>(m_Timer.GetTime()); }
    // Whether the clip's own clock runs (recursive for skeletal clips).
    bool IsPlaying(const AnimationClip& clip);

    // Script entry points (arguments from the top of the stack).
    void LuaAddAnimation(lua_State* L, Object* object);
    void LuaStart(lua_State* L);
    void LuaStop(lua_State* L);

private:
    struct SkinBinding {
        std::string meshObjectName;
        GeomObject* meshObject = nullptr;
        std::shared_ptr<SkeletalAnimationModifierSSE> modifier;
    };
    AnimationClip* m_pCurrent = nullptr;
    std::vector<std::unique_ptr<AnimationClip>> m_Clips;
    std::vector<std::unique_ptr<SkinBinding>> m_SkinBindings;
    CLocalTimer m_Timer;
};

}  // namespace Units
