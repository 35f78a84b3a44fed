// Foliage that sways in the wind: each Leaves draws one scene object's meshes
// with a vertex program that moves every vertex along four travelling sine
// waves (none at the leaf's anchor, v = 1), tints it with the same waves and
// computes the fog of the scene's fog mode. The LeavesController owns them,
// reads the list of foliage objects and shares the programs.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/RenderQueue.h"
#include "Engine/Timer.h"

class GeomObject;
class Object;
class Scene;
class LeavesController;

// The fog the leaves' programs compute: mode 1 exponential, 2 squared
// exponential, any other value linear. The colour is kept for the record;
// the device's fog colour decides how the fog shows.
struct LeavesFogParams {
    D3DCOLOR color = 0;
    int mode = 0;
    float density = 0;
    float linearStart = 0;
    float linearEnd = 0;
};

// One section of the list file: its name and the objects its patterns found.
struct LeavesGroup {
    std::string name;
    std::vector<GeomObject*> objects;
};

// Assembles a leaves program from the main storage and makes the vertex
// declaration of the leaf meshes. False (outputs untouched, nothing held)
// when the device lacks 1.1 vertex programs, the file is missing or the
// text does not assemble.
bool LoadLeavesVertexShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                            const char* fileName);
bool LoadLeavesProjShadowsVertexShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                                       const char* fileName);

class Leaves : public RenderQueueObject, public RenderQueueObjectPart {
public:
    // The number of constant registers the plain programs read (c0 to c26).
    static constexpr int kConstantCount = 27;

    explicit Leaves(LeavesController* controller);
    Leaves(const Leaves&) = delete;
    Leaves& operator=(const Leaves&) = delete;

    bool Init(Scene* scene, GeomObject* object, IDirect3DVertexShader9* shader,
              IDirect3DVertexDeclaration9* declaration);

    // RenderQueueObject: the Leaves is its own single part.
    int GetPartCount() override { return 1; }
    RenderQueueObjectPart* GetPart(int) override { return this; }
    // RenderQueueObjectPart
    void Render() override;
    void PrepareSortKey() override;
    float GetSortKey() const { return sortKey; }

    const std::string& GetName() const { return name; }
    GeomObject* GetGeomObject() const { return object; }

    void SetWaveDistortX(const D3DXVECTOR4& v) { waveDistortX = v; }
    void SetWaveDistortY(const D3DXVECTOR4& v) { waveDistortY = v; }
    void SetWaveDistortZ(const D3DXVECTOR4& v) { waveDistortZ = v; }
    void SetWaveDistort(float a, float b, float c);
    void SetWaveDirX(const D3DXVECTOR4& v) { waveDirX = v; }
    void SetWaveDirY(const D3DXVECTOR4& v) { waveDirY = v; }
    void SetWaveSpeed(const D3DXVECTOR4& v) { waveSpeed = v; }
    void SetLightingWaveScale(const D3DXVECTOR4& v) { lightingWaveScale = v; }
    void SetLightingScaleBias(const D3DXVECTOR4& v) { lightingScaleBias = v; }
    void SetAmbient(const D3DXVECTOR4& v) { ambient = v; }
    void SetWaveFrequency(float v) { waveFrequency = v; }
    void SetWindMaxScale(float v) { windMaxScale = v; }
    void SetWindMinScale(float v) { windMinScale = v; }
    void SetWindChangeFrequency(float v) { windChangeFrequency = v; }
    void SetVertexShader(IDirect3DVertexShader9* shader) { vertexShader = shader; }
    void SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) { vertexDeclaration = declaration; }
    void SetProjShadowsProgram(IDirect3DVertexShader9* shader, IDirect3DVertexDeclaration9* declaration) {
        projShadowsVertexShader = shader;
        projShadowsVertexDeclaration = declaration;
    }
    IDirect3DVertexShader9* GetVertexShader() const { return vertexShader; }
    IDirect3DVertexShader9* GetProjShadowsVertexShader() const { return projShadowsVertexShader; }

    // The wind factor of this frame scales the three distortion vectors.
    void UpdateWind();
    // The registers c0 to c26 of the plain programs for this frame's
    // transforms (c2, c3 and c9 stay zero; c18 and c19 are meant only for
    // the lit programs).
    void FillShaderConstants(D3DXVECTOR4 c[kConstantCount]);

    // The time base of the waves and the wind.
    CLocalTimer timer;

    D3DXVECTOR4 waveDistortX{0, 0, 0, 0}, waveDistortY{0, 0, 0, 0}, waveDistortZ{0, 0, 0, 0};
    D3DXVECTOR4 waveDirX{0, 0, 0, 0}, waveDirY{0, 0, 0, 0};
    D3DXVECTOR4 waveSpeed{0, 0, 0, 0};
    D3DXVECTOR4 lightingWaveScale{0, 0, 0, 0};
    D3DXVECTOR4 lightingScaleBias{0, 0, 0, 0};
    float waveFrequency = 1.0f;
    float windMaxScale = 1.0f;
    float windMinScale = 1.0f;
    float windChangeFrequency = 0.0f;
    D3DXVECTOR4 currentWaveDistortX{0, 0, 0, 0}, currentWaveDistortY{0, 0, 0, 0}, currentWaveDistortZ{0, 0, 0, 0};
    D3DXMATRIX shadowMatrix;
    bool projShadows = false;
    D3DXVECTOR4 ambient{1, 1, 1, 1};
    bool lighting = true;

private:
    void SetShaderConstants();
    void SetProjShadowsShaderConstants();
    void SetCommonStates();

    LeavesController* controller;
    bool initialised = false;
    IDirect3DVertexDeclaration9* vertexDeclaration = nullptr;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DVertexDeclaration9* projShadowsVertexDeclaration = nullptr;
    IDirect3DVertexShader9* projShadowsVertexShader = nullptr;
    Scene* scene = nullptr;
    GeomObject* object = nullptr;
    // The object's parent before it left the scene: its transform and
    // animation go on under it, though the scene's walk no longer reaches it.
    Object* formerParent = nullptr;
    std::string name;

    friend class LeavesController;
};

class LeavesController {
public:
    explicit LeavesController(Scene* scene);
    // Deletes every Leaves and the objects they took out of the scene; runs
    // before the scene goes, whose materials the objects' meshes use.
    ~LeavesController();
    LeavesController(const LeavesController&) = delete;
    LeavesController& operator=(const LeavesController&) = delete;

    // The sections of a list file with the scene's geometric objects their
    // patterns match (whole names, scene order). A section line needs at
    // least three characters; a section without objects is dropped.
    static std::vector<LeavesGroup> ReadList(Scene* scene, const char* fileName);
    // Reads the list and makes a Leaves of every listed object.
    void LoadList(const char* fileName);
    // Takes the object out of the scene and makes it a Leaves; null (with a
    // log line) when the scene holds no such object or it has no mesh.
    Leaves* AddLeaves(const std::string& objectName);
    // Keeps the fog and gives every Leaves the programs of its mode, loading
    // each on first need.
    void SetFog(const LeavesFogParams& fog);
    // Sort keys, far to near, and every Leaves drawn. Sets no state itself.
    void Render();
    void UpdateSortKeys();
    void SortLeaves();

    Leaves* FindLeaves(const std::string& name) const;
    size_t GetLeavesCount() const { return m_Leaves.size(); }
    Leaves* GetLeaves(size_t index) const { return index < m_Leaves.size() ? m_Leaves[index].get() : nullptr; }
    const LeavesFogParams& GetFogParameters() const { return m_Fog; }
    const std::vector<LeavesGroup>& GetGroups() const { return m_Groups; }
    void SetWaveFrequency(float frequency);

    // "Leaves" ["NoLighting" | "ProjShadows"] "FogExp.vsh" / "FogExp2.vsh" /
    // "FogLinear.vsh" by fog mode (1, 2, anything else).
    static std::string ProgramFileName(int fogMode, bool lighting, bool projectedShadows);

    bool lighting = true;

private:
    struct Program {
        IDirect3DVertexDeclaration9* declaration = nullptr;
        IDirect3DVertexShader9* shader = nullptr;
    };
    static int ModeSlot(int fogMode) { return fogMode == 1 ? 1 : fogMode == 2 ? 2 : 0; }

    Scene* m_Scene;
    LeavesFogParams m_Fog;
    std::vector<std::unique_ptr<Leaves>> m_Leaves;
    // Plain programs for linear, exponential and squared fog, then the
    // projected-shadow programs of the same modes.
    Program m_Programs[6];
    std::vector<LeavesGroup> m_Groups;
    // Objects taken out of the scene: the scene no longer frees them.
    std::vector<GeomObject*> m_TakenObjects;
};
