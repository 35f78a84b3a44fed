// The node of the scene graph: a name, a parent and children, local and world
// transforms, the matrix key frames of the scene file with their clock, the
// per-frame modifiers and the billboard turns selected by the name. Geometric
// objects, lights and cameras derive from it.
#pragma once

#include <d3dx9.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Timer.h"

namespace ScenePack {
class ObjectProperties;
}

class Object;
class Camera;

// A per-object step applied every frame before the object's children move.
// Owned outside the object's list (no virtual destructor on purpose: the
// object never deletes one).
class ObjectModifier {
public:
    virtual void Apply(Object* object) = 0;
    virtual std::string GetName() { return "Undefined"; }

protected:
    ~ObjectModifier() = default;
};

// A timed callback on an object's matrix animation.
struct AnimationEvent {
    float time = 0;  // seconds of animation time
    std::function<void(void* userData, Object* object, float time)> callback;
    void* userData = nullptr;
};

// The clock of a key-frame animation: which pass of the track plays, how
// often, at which speed, and the blend into a new start.
struct KeyFrameClock {
    D3DXMATRIX blendFrom;
    bool running = false;
    int loopCount = 0;
    float length = 0;
    float start = 0;
    bool rewindAtEnd = false;
    float lastTime = 0;
    CLocalTimer timer;
    bool startWithParent = true;
    bool blending = false;
    float blendDuration = 0;

    KeyFrameClock();
    // The position h in the pass for timer time t; stops the clock when the
    // loops are used up. A clock without length stays at 0.
    float PassPosition(float t);
    // The mesh-frame lookup over ascending key times: frame index and
    // fraction for the current time.
    void GetFrame(const std::vector<float>& keyTimes, int* frame, float* fraction, float* now);
};

// The time and matrix of an object's first key frame.
struct FirstMatrixFrame {
    float time = 0;
    D3DXMATRIX matrix;
};

class alignas(16) Object {
public:
    explicit Object(const std::string& name);
    explicit Object(const ScenePack::ObjectProperties& record);
    Object(const Object& other) = default;
    Object& operator=(const Object& other) = default;
    // A copy under a new name, attached to the source's parent, without
    // children or modifiers.
    Object(const Object& source, const std::string& newName);

    virtual int GetType() { return 3; }
    virtual bool IsGeometry() { return false; }
    virtual bool IsTransparent() { return false; }
    virtual void OnHook0(void*) {}
    virtual void OnHook1(void*) {}
    virtual void OnHook2(void*) {}
    virtual void UpdateWorldTransform(const D3DXMATRIX& parentWorld);
    virtual void UpdateAnimation() {}
    virtual ~Object() = default;
    virtual bool IsVisible() { return true; }
    virtual const float* GetPosition() { return &worldMatrix._41; }
    virtual const float* GetLocalPosition() { return &localMatrix._41; }
    virtual void ClearStatic();
    virtual bool SetShowDebugInfo(bool show) {
        showDebugInfo = show;
        return true;
    }
    virtual bool GetShowDebugInfo() { return showDebugInfo; }

    // Hierarchy.
    void AddChild(Object* child);
    void RemoveChild(Object* child);
    void AddModifier(ObjectModifier* modifier) { modifiers.push_back(modifier); }
    const std::string& GetName() const { return name; }

    // Transforms and the per-frame walk.
    void SetLocalMatrix(const D3DXMATRIX& matrix);
    void SetWorldMatrix(const D3DXMATRIX& matrix);
    void Update();
    static void SetCamera(Camera* camera);
    static Camera* GetCamera();

    // Matrix key-frame animation.
    void StartMatrixAnimation(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                              bool recursive, bool rewindAtEnd);
    void StartMatrixAnimationBlended(unsigned startMs, unsigned endMs, float offsetMs, float speed,
                                     float blendSeconds, int loopCount, bool recursive, bool rewindAtEnd);
    void SetAnimationSpeed(float speed, bool recursive = true);
    bool IsAnimationStarted(bool recursive);
    void SetStartAnimationFromParent(bool value, bool recursive);
    const FirstMatrixFrame& GetFirstMatrixFrame();
    void AddAnimationEvent(float time, std::function<void(void*, Object*, float)> callback);
    size_t GetKeyFrameCount() const { return keyMatrices ? keyMatrices->size() : 0; }

    D3DXMATRIX localMatrix;
    D3DXMATRIX worldMatrix;
    KeyFrameClock matrixClock;
    std::vector<Object*> children;
    bool isStatic = false;
    std::string name;
    std::vector<ObjectModifier*> modifiers;
    Object* parent = nullptr;
    std::string parentName;
    unsigned animTimeStart = 0;
    unsigned animTimeEnd = 0;
    std::shared_ptr<std::vector<D3DXMATRIX>> keyMatrices;
    std::shared_ptr<std::vector<float>> keyTimes;
    float slotDuration = 0;
    std::vector<int> slotKeys{0};
    bool hasChildren = false;
    bool billboard = false;
    bool billboardCylindrical = false;
    bool billboardViewAligned = false;
    float frameTime = 0;
    float lastEventTime = 0;
    std::vector<AnimationEvent> animationEvents;
    bool showDebugInfo = false;

    // The most slots a key-frame track may lay out; longer grids (a hostile
    // file's tiny gaps over a long track) are refused.
    static constexpr size_t kMaxSlots = 1u << 22;
    // The slots all key-frame tracks of one scene file may lay out together:
    // a file of many small objects, each with a long grid, must not add up
    // to gigabytes.
    static constexpr size_t kMaxSlotsPerFile = 1u << 23;

    // While one lives, the grids laid out on this thread draw on its slots;
    // a track that no longer fits is refused (its first pose is kept). A
    // load opens one for all the objects of its file.
    class KeyFrameBudget {
    public:
        explicit KeyFrameBudget(size_t slots);
        ~KeyFrameBudget();
        KeyFrameBudget(const KeyFrameBudget&) = delete;
        KeyFrameBudget& operator=(const KeyFrameBudget&) = delete;
        size_t Remaining() const { return m_Remaining; }

    private:
        friend class Object;
        size_t m_Remaining;
        KeyFrameBudget* m_Outer;
    };
    // The deepest an object may lie below the scene root. Every walk of the
    // hierarchy (the frame's update, the static flag, visibility, boxes, the
    // recursive starts, cloning) recurses once per level, so a file's chain
    // of parents must not reach the depth that overflows a thread's stack.
    static constexpr int kMaxDepth = 256;
    // The number of parent links above the object (0 for one without a
    // parent, such as the scene root); counts no further than twice
    // kMaxDepth.
    int GetDepth() const;

protected:
    void LayOutKeyFrames(const ScenePack::ObjectProperties& record);
    void StepMatrixAnimation();
    void FireEvents(float m);
    void TurnBillboard();
    void StartClock(unsigned startMs, unsigned endMs, float offsetMs, float speed, int loopCount,
                    bool rewindAtEnd, float blendSeconds);
    virtual void DrawDebugInfo();
};
