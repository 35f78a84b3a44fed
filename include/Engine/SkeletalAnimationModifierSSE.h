// Skins the meshes of one geometric object on the CPU every frame: each
// vertex follows up to four bones, which are ordinary scene objects named in
// the mesh's bone list. Attached to the skinned object as a modifier.
#pragma once

#include "Engine/Object.h"
#include "Engine/SkinningKernel.h"
#include "Engine/Timer.h"

#include <memory>
#include <string>
#include <vector>

class GeomObject;
class Scene;

class SkeletalAnimationModifierSSE : public ObjectModifier {
public:
    explicit SkeletalAnimationModifierSSE(Scene* scene);
    virtual ~SkeletalAnimationModifierSSE() = default;

    void Apply(Object* object) override;
    std::string GetName() override { return "SkeletalAnimationModifierSSE"; }

    void SetBone(Object* bone, int index);
    void ClearBone(int index);
    void SetActive(bool active) { this->active = active; }
    static void SetGlobalEnable(bool enable);
    static bool GetGlobalEnable();
    // Which kernel skins (SSE2 where the machine has it); for tests and
    // benchmarks.
    void SetSkinPath(SkinPath path) { skinPath = path; }

    bool IsInitialised() const { return initialised; }
    unsigned GetBoneCount() const { return boneCount; }
    Object* GetBoneObject(int index) const
    {
        return index >= 0 && index < static_cast<int>(kSkinBoneSlots) ? bones[index].object : nullptr;
    }
    size_t GetSkinRecordCount() const { return records.size(); }

private:
    struct BoneSlot {
        D3DXMATRIX inverseBind;
        Object* object = nullptr;
    };
    struct SkinRecord {
        bool skinned = false;
        UINT vertexCount = 0;
        std::vector<SkinVertexNarrow> narrow;
        std::vector<SkinVertexWide> wide;
        std::vector<D3DXVECTOR4> tangents;
    };

    void Initialise(GeomObject* object);
    void Skin(GeomObject* object);

    std::vector<SkinRecord> records;
    std::vector<BoneSlot> bones;
    SkinPalette palette;
    unsigned boneCount = 0;
    bool initialised = false;
    Scene* scene;
    bool active = true;
    CLocalTimer timer;
    SkinPath skinPath = GetDefaultSkinPath();
};
