// The scene's foliage: the list of leaf objects, the Leaves made of them, the
// fog and the vertex programs they share, and the far-to-near draw.
#include <d3dx9.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/SystemUtils.h"
#include "Leaves.h"
#include "VertexProgramFile.h"

namespace {

// Both loaders: the same steps, each with its own messages.
bool LoadProgram(IDirect3DVertexShader9** shaderOut, IDirect3DVertexDeclaration9** declarationOut, const char* fileName,
                 const char* missingMessage, const char* createMessage) {
    // Every failure returns false before the outputs are written, so callers keep whatever the
    // pointers held. A missing file and a failed create print the caller's own message, and an
    // assembly error prints the file name and the assembler's message.
    VertexProgramLoad load = LoadVertexProgramFile(fileName);
    switch (load.failure) {
    case VertexProgramFailure::None:
        break;
    // This failure returns without logging anything.
    case VertexProgramFailure::NoVertexPrograms:
        return false;
    case VertexProgramFailure::NoFile:
        LogPrint("%s", missingMessage);
        return false;
    case VertexProgramFailure::Assemble:
        LogPrint("Error while initializing leafs. Failed to assemble shader from file '%s': %s.\n", fileName,
                 load.message.c_str());
        return false;
    case VertexProgramFailure::Create:
        LogPrint("%s", createMessage);
        return false;
    }
    // The leaf meshes' vertices: position, normal, leaf and light-map
    // coordinates, 40 bytes.
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        D3DDECL_END()};
    // The declaration is created on the device held by the render-state manager, and a null result
    // counts as failure just like a failed HRESULT.
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    if (FAILED(device->CreateVertexDeclaration(elements, &declaration)) || !declaration) {
        // The program made for it goes too.
        load.shader->Release();
        LogPrint("%s", createMessage);
        return false;
    }
    *shaderOut = load.shader;
    *declarationOut = declaration;
    // Both outputs are written only here and together, so a caller gets either both objects or
    // neither.
    return true;
}

}  // namespace

bool LoadLeavesVertexShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                            const char* fileName) {
    return LoadProgram(shader, declaration, fileName, "Error while initializing leafs. No file with shader.\n",
                       "Error while initializing leafs. Failed to create vertex shader.\n");
}

bool LoadLeavesProjShadowsVertexShader(IDirect3DVertexShader9** shader, IDirect3DVertexDeclaration9** declaration,
                                       const char* fileName) {
    return LoadProgram(shader, declaration, fileName,
                       "Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n",
                       "Error while initializing leafs. Failed to create vertex shader with projection shadows.\n");
}

LeavesController::LeavesController(Scene* scene) : m_Scene(scene) {}

LeavesController::~LeavesController() {
    // The Leaves are destroyed first, before the programs and taken objects they were handed are
    // released and deleted.
    m_Leaves.clear();
    m_Groups.clear();
    for (Program& program : m_Programs) {
        if (program.shader) program.shader->Release();
        if (program.declaration) program.declaration->Release();
        // Each slot is reset so that no released pointer stays in it.
        program = Program();
    }
    // These are the objects AddLeaves took out of the scene, and the controller deletes them here.
    for (GeomObject* object : m_TakenObjects) delete object;
    m_TakenObjects.clear();
}

// Sections start with a line like "[Oak]", whose name becomes "Oak". Each other line is a pattern,
// and the scene objects it matches join the current section. Empty lines and headers shorter than
// three characters are skipped. A section that matched no object is dropped, so a header followed
// directly by another loses its name. Lines before any header fill a group with no name.
std::vector<LeavesGroup> LeavesController::ReadList(Scene* scene, const char* fileName) {
    std::vector<std::string> lines;
    ReadStringList(fileName, lines);
    std::vector<LeavesGroup> groups;
    LeavesGroup current;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (line[0] == '[') {
            if (line.size() < 3) continue;
            if (!current.objects.empty()) groups.push_back(current);
            // The last character goes whatever it is: a missing bracket
            // costs the name its last letter.
            current.name = line.substr(1, line.size() - 2);
            current.objects.clear();
            continue;
        }
        // Without a scene, headers are still read but no pattern matches, so every group stays
        // empty and the result is empty.
        if (!scene) continue;
        // A pattern that does not compile matches nothing (the matcher logs it).
        for (auto it = Scene::CRegexObjectIterator<GeomObject>(scene->GetObjectsByRegex(line)); !it.AtEnd(); ++it)
            current.objects.push_back(*it);
    }
    // The last section has no following header to push it.
    if (!current.objects.empty()) groups.push_back(current);
    return groups;
}

void LeavesController::LoadList(const char* fileName) {
    // Each listed object becomes a Leaves through its name, in file order, group by group.
    m_Groups = ReadList(m_Scene, fileName);
    for (const LeavesGroup& group : m_Groups)
        for (GeomObject* object : group.objects) AddLeaves(object->name);
}

Leaves* LeavesController::AddLeaves(const std::string& objectName) {
    // Lookup is by name in the scene. A missing object or a missing scene is logged and yields
    // null.
    GeomObject* object = m_Scene ? m_Scene->GetGeomObject(objectName) : nullptr;
    if (!object) {
        LogPrint("Error while adding leaves. No object with name \"%s\"\n", objectName.c_str());
        return nullptr;
    }
    auto leaves = std::make_unique<Leaves>(this);
    // New Leaves start on fog slot 0: index 0 holds its plain program and index 3 holds its
    // projected-shadow program. SetFog later moves every Leaves to the slot of its mode.
    const Program& plain = m_Programs[0];
    if (!leaves->Init(m_Scene, object, plain.shader, plain.declaration)) {
        // On failure the object stays in the scene and the new Leaves is destroyed when this
        // returns.
        LogPrint("Error while adding leaves. Failed to init leaves based on object \"%s\"\n", objectName.c_str());
        return nullptr;
    }
    // Once built, the source object leaves the scene but stays alive in m_TakenObjects until the
    // destructor deletes it. Its parent is recorded before the removal.
    leaves->formerParent = object->parent;
    m_Scene->RemoveObject(object);
    m_TakenObjects.push_back(object);
    const Program& projected = m_Programs[3];
    leaves->SetProjShadowsProgram(projected.shader, projected.declaration);
    leaves->lighting = lighting;
    m_Leaves.push_back(std::move(leaves));
    // The returned pointer stays owned by m_Leaves.
    return m_Leaves.back().get();
}

// Builds "Leaves", then the variant, then the fog suffix. Mode 1 gives FogExp, mode 2 gives
// FogExp2 and any other mode gives FogLinear, and projected shadows override the lighting flag.
// For example, (2, true, false) gives "LeavesFogExp2.vsh" and (0, false, false) gives
// "LeavesNoLightingFogLinear.vsh".
std::string LeavesController::ProgramFileName(int fogMode, bool lit, bool projectedShadows) {
    const char* suffix = fogMode == 1 ? "FogExp.vsh" : fogMode == 2 ? "FogExp2.vsh" : "FogLinear.vsh";
    return std::string("Leaves") + (projectedShadows ? "ProjShadows" : lit ? "" : "NoLighting") + suffix;
}

void LeavesController::SetFog(const LeavesFogParams& fog) {
    m_Fog = fog;
    // Programs sit in two rows: the plain program of a slot at slot, and the projected one at 3 +
    // slot.
    const int slot = ModeSlot(fog.mode);
    Program& plain = m_Programs[slot];
    Program& projected = m_Programs[3 + slot];
    for (auto& leaves : m_Leaves) {
        // Programs are loaded lazily inside the loop, so with no Leaves nothing loads, though the
        // fog is still stored. A slot's plain program is loaded with the lighting flag of the
        // first Leaves that finds the slot empty, and the rest share it. A failed load leaves the
        // slot null, so the next Leaves tries again.
        if (!plain.shader)
            LoadLeavesVertexShader(&plain.shader, &plain.declaration,
                                   ProgramFileName(fog.mode, leaves->lighting, false).c_str());
        // The projected-shadow variant is always built with lighting.
        if (!projected.shader)
            LoadLeavesProjShadowsVertexShader(&projected.shader, &projected.declaration,
                                              ProgramFileName(fog.mode, true, true).c_str());
        leaves->SetVertexShader(plain.shader);
        leaves->SetVertexDeclaration(plain.declaration);
        leaves->SetProjShadowsProgram(projected.shader, projected.declaration);
    }
}

void LeavesController::UpdateSortKeys() {
    // Keys must be fresh before SortLeaves compares them, which is why Render calls this first.
    for (auto& leaves : m_Leaves) leaves->PrepareSortKey();
}

void LeavesController::SortLeaves() {
    // The sort is stable and permanent. Leaves with equal keys keep the previous frame's order
    // instead of swapping, and m_Leaves itself stays in drawn order.
    std::stable_sort(m_Leaves.begin(), m_Leaves.end(),
                     [](const std::unique_ptr<Leaves>& a, const std::unique_ptr<Leaves>& b) {
                         return a->GetSortKey() < b->GetSortKey();
                     });
}

void LeavesController::Render() {
    UpdateSortKeys();
    SortLeaves();
    for (auto& leaves : m_Leaves) leaves->Render();
}

Leaves* LeavesController::FindLeaves(const std::string& name) const {
    // Linear search. With repeated names the first Leaves in the current draw order wins, and
    // Render changes that order when it sorts.
    for (const auto& leaves : m_Leaves)
        if (leaves->GetName() == name) return leaves.get();
    return nullptr;
}

void LeavesController::SetWaveFrequency(float frequency) {
    // Forwarded only to the Leaves that exist now; AddLeaves does not pass a frequency on.
    for (auto& leaves : m_Leaves) leaves->SetWaveFrequency(frequency);
}
