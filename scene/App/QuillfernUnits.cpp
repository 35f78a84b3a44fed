// The villagers, ducks and swans: their scene files, the unit controller
// that runs their scripts, their materials for skinned drawing and shadows,
// each person's walking speed tied to the tuning, and the tools they carry.
#include "Quillfern.h"

#include "LuaProxy.h"
#include "Unit.h"
#include "UnitController.h"
#include "UnitManager.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"

#include <cmath>
#include <functional>

namespace {

// Collects the objects whose names match the pattern; for GeomObject only objects of type 0 are
// kept, while for any other type every match is kept.
template <class T>
std::vector<T*> Matching(Scene* scene, const std::string& pattern)
{
    std::vector<T*> found;
    for (auto it = Scene::CRegexObjectIterator<T>(scene->GetObjectsByRegex(pattern)); !it.AtEnd(); ++it)
        if ((*it)->GetType() == 0 || !std::is_same<T, GeomObject>::value)
            found.push_back(*it);
    return found;
}

// The dummy when it has meshes, then its subtree depth first.
void CollectDrawable(Object* object, std::vector<GeomObject*>& out, int depth)
{
    // The depth limit stops the walk 256 levels down.
    if (!object || depth > 256)
        return;
    if (object->GetType() == 0 && static_cast<GeomObject*>(object)->GetNumMeshes() > 0)
        out.push_back(static_cast<GeomObject*>(object));
    for (Object* child : object->children)
        CollectDrawable(child, out, depth + 1);
}

// The carried tools: each one gets plain diffuse drawing and a depth bias in InitUnits.
const char* const kToolPattern =
    "(Axe01|Scythe01|Pitchfork01|Firewood0[12]|Fisherman_rod01|Peasant woman01_broom01)";

}  // namespace

void CQuillfern::InitUnits()
{
    LogPrint("Init units\n");
    m_pMainScene->LoadScene("Units.sss", nullptr);
    m_pMainScene->LoadScene("swans&ducks.SSS", &m_Progress);
    // Updates the scene root after both unit scene files have loaded.
    if (m_pMainScene->root)
        m_pMainScene->root->Update();

    m_pUnitController = std::make_unique<Units::UnitController>();
    m_pUnitController->AddNamedScene(m_pMainScene, "UnitScene");
    // Units move on custom paths, straight moves and round paths; the walk
    // surface is not built for them.
    m_pUnitController->SetUseWalkSurface(false);
    m_pUnitController->SetUnitScene(m_pMainScene);
    // Initialisation reads the tuning, the Units.lua script and the UnitSurface.bin file; the
    // parameter pass after it is given an empty name.
    m_pUnitController->Init(m_pMainScene, &m_Tuning, "Units.lua", "UnitSurface.bin");
    ApplyUnitsParameters("");

    for (GeomObject* swan : Matching<GeomObject>(m_pMainScene, "Swan.*"))
        swan->SetVisible(false, true);

    // An object with an identity matrix named UnitMatrixObject; if the scene will not add it, it
    // is deleted here.
    Object* matrixObject = new Object("UnitMatrixObject");
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    if (m_pMainScene->AddObject(matrixObject))
        matrixObject->SetLocalMatrix(identity);
    else
        delete matrixObject;

    Units::UnitManager* manager = m_pUnitController->GetUnitManager();
    // A controller that did not initialise gives no units, so the loop is skipped.
    const size_t count = manager && m_pUnitController->IsInitialized() ? manager->GetUnitCount() : 0;
    for (size_t i = 0; i < count; ++i) {
        Units::CUnit* unit = manager->GetUnitByIndex(i);
        TUnitObjects entry;
        entry.unit = Units::UnitRef(unit);
        CollectDrawable(unit->GetRootDummy(), entry.objects, 0);
        if (GeomObject* geom = unit->GetGeomObject())
            geom->EnableAmbient(false, false);
        for (GeomObject* object : entry.objects)
            for (size_t m = 0; m < object->GetNumMeshes(); ++m) {
                Mesh* mesh = object->GetMesh(m);
                mesh->SetVisibilityTests(false);
                Material* source = mesh->GetMaterial();
                if (!source)
                    continue;
                // Each mesh gets its own material copy. Example: material Body on object
                // Fisherman01 becomes Body_Fisherman01; skinned meshes then draw with DiffuseSkin,
                // the others with Diffuse2x.
                Material* copy = m_pMainScene->AddMaterial(
                    new Material(*source, source->GetName() + "_" + object->GetName()));
                mesh->SetMaterial(copy);
                copy->SetEffectNameTemplate(mesh->GetHardwareSkinning() ? "DiffuseSkin" : "Diffuse2x");
            }
        if (unit->HasVariable("OrigName")) {
            // Spaces become underscores so the name fits a tuning key: Peasant woman01 becomes
            // Units.People.Speeds.Peasant_woman01.
            std::string key = unit->GetVariable("OrigName");
            for (char& c : key)
                if (c == ' ')
                    c = '_';
            const std::string speeds = "Units.People.Speeds." + key, orig = "Units.People.OrigSpeeds." + key;
            // Missing keys are created with a speed of 15 and an original speed of 10.
            m_Tuning.GetValueRefWithDefault(speeds, 15.0f);
            m_Tuning.GetValueRefWithDefault(orig, 10.0f);
            // The script may delete the unit while the handler lives: it
            // holds the unit weakly.
            const Units::UnitRef ref(unit);
            m_UnitSpeedHandlers.emplace_back(m_Tuning, m_Tuning.AddChangeHandler2(speeds, orig, [ref](float s, float o) {
                Units::CUnit* unit = ref.Get();
                if (!unit)
                    return;
                unit->SetSpeed(s);
                // Each of these clips that the unit's animation controller has is tied to the
                // original speed.
                for (const char* clip : {"Walk", "Run", "Animation"})
                    if (unit->GetAnimationController()->FindAnimation(clip))
                        unit->AddSpeedDependentAnimation(o, clip);
            }));
        }
        GeomObject* geom = unit->GetGeomObject();
        // The shadow material is made once, from the first unit whose first mesh has a material:
        // black diffuse and white ambient, drawn with DiffuseSkinShadow. It is owned here and
        // deleted in DeleteUnits.
        if (!m_pSkinShadowMaterial && geom && geom->GetNumMeshes() > 0 && geom->GetMesh(0)->GetMaterial()) {
            m_pSkinShadowMaterial = new Material(*geom->GetMesh(0)->GetMaterial(), "SkinShadowMaterial");
            m_pSkinShadowMaterial->SetEffectNameTemplate("DiffuseSkinShadow");
            m_pSkinShadowMaterial->GetColours().Diffuse = D3DCOLORVALUE{0, 0, 0, 1};
            m_pSkinShadowMaterial->GetColours().Ambient = D3DCOLORVALUE{1, 1, 1, 1};
        }
        m_UnitObjects.push_back(std::move(entry));
    }

    // Only type-0 objects whose names match the tool pattern are changed.
    for (GeomObject* tool : Matching<GeomObject>(m_pMainScene, kToolPattern)) {
        tool->EnableAmbient(false, false);
        for (size_t m = 0; m < tool->GetNumMeshes(); ++m)
            if (Material* material = tool->GetMesh(m)->GetMaterial())
                material->SetEffectNameTemplate("Diffuse2x");
        tool->SetDepthBias();
    }
}

void CQuillfern::ApplyUnitsParameters(const std::string& changedName)
{
    if (!m_pUnitController)
        return;
    const float value = m_Tuning.GetValueRef("Units.OutputDebugInfo");
    // Values of a billion or more in size give 0. A value of -1 turns on debug output for every
    // unit; a value k turns it on for the k-th unit only, so 3 picks the unit at index 2.
    const int n = std::fabs(value) < 1e9f ? static_cast<int>(value) : 0;
    Units::UnitManager* manager = m_pUnitController->GetUnitManager();
    const int count = manager ? static_cast<int>(manager->GetUnitCount()) : 0;
    for (int i = 0; i < count; ++i)
        manager->GetUnitByIndex(i)->SetOutputDebugInfo(n == -1 || n == i + 1);
    // The controller hears of the change only once it has initialised.
    if (m_pUnitController->IsInitialized())
        m_pUnitController->OnValueChanged(changedName);
}

void CQuillfern::UpdateUnits()
{
    if (m_pUnitController)
        m_pUnitController->Update();
}

void CQuillfern::DeleteUnits()
{
    // The speed handlers hold the units; they go before the controller, and
    // the controller before the scene whose objects its units move.
    m_UnitSpeedHandlers.clear();
    m_UnitObjects.clear();
    m_pUnitController.reset();
    // The shadow material was made with new in InitUnits and was never given to the scene, so it
    // is deleted here.
    delete m_pSkinShadowMaterial;
    m_pSkinShadowMaterial = nullptr;
}
