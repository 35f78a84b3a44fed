// The material's map slots, the loading of its maps from the scene file, the
// choice of its effect file and of the technique.
#include "Engine/Material.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/Storage.h"

namespace {

// Function-local static that is built on first use; a kind absent from the table counts as
// enabled.
std::map<MapKind, bool>& MapKindTable()
{
    static std::map<MapKind, bool> table;
    return table;
}

// Uses the existing effect manager and creates it over the main storage only when none exists yet.
EffectManager* Effects()
{
    EffectManager* manager = EffectManager::PeekInstance();
    return manager ? manager : EffectManager::GetInstance(GetMainStorage());
}

}  // namespace

// The index in names is the returned kind, e.g. "Bump" gives kind 3. Names must match exactly, so
// "bump" gives MapKindUnknown. Load casts some kinds straight to slot indices, so for Diffuse
// through Light this order must agree with BuildSlotList.
MapKind GetMapKind(const std::string& typeName)
{
    static const char* const names[] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Environment", "Alpha",
                                        "Light", "DiffuseAlpha", "EnvAlpha", "Projection", "Specular"};
    for (int i = 0; i < 11; ++i)
        if (typeName == names[i])
            return static_cast<MapKind>(i);
    return MapKindUnknown;
}

bool IsMapKindEnabled(MapKind kind)
{
    auto it = MapKindTable().find(kind);
    return it == MapKindTable().end() || it->second;
}

void DisableMapKind(MapKind kind)
{
    MapKindTable()[kind] = false;
}

void EnableAllMapKinds()
{
    // Clearing works instead of setting every entry to true, because missing kinds count as
    // enabled.
    MapKindTable().clear();
}

// The map set starts with its slot list already built over its own maps.
MaterialMapSet::MaterialMapSet(Material* owner_) : owner(owner_)
{
    renderStates = CRenderStateManager::GetInstance();
    projectionMap.SetProjectionSize(1024, 768);
    BuildSlotList();
}

// Effects are matched against these slot names. The diffuse-alpha slot is named "Diffuse", so an
// effect lookup sees it as a diffuse map. The env-alpha slot is "EnvironmentAlpha", not the
// scene's "EnvAlpha". Both arrays must stay in slot-index order.
void MaterialMapSet::BuildSlotList()
{
    slots.resize(SlotCount);
    static const char* const names[SlotCount] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump",       "Environment",
                                                  "Alpha",   "Light",    "Diffuse",  "EnvironmentAlpha",
                                                  "Projection", "Specular"};
    Map* maps[SlotCount] = {&diffuseMap,      &diffuse2Map,         &diffuse3Map,   &bumpMap,
                            &environmentMap,  &alphaMap,            &lightMap,      &diffuseAlphaMap,
                            &environmentAlphaMap, &projectionMap,   &specularMap};
    for (int i = 0; i < SlotCount; ++i) {
        slots[i].name = names[i];
        slots[i].map = maps[i];
    }
}

// Copies other's state without keeping pointers into other's objects. The slot list keeps its own
// map pointers and takes only the presence flags. The technique pointer is mapped by index into
// this copy's techniques, and the variable bindings are rebuilt. Ambient bindings are made only
// for an omni-pass technique whose ambient technique has passes.
MaterialMapSet& MaterialMapSet::operator=(const MaterialMapSet& other)
{
    if (this == &other)
        return *this;
    Effect::operator=(other);
    found = other.found;
    newEffect = other.newEffect;
    pattern = other.pattern;
    // The technique pointer follows into this copy's own techniques.
    technique = nullptr;
    for (int i = 0; i < other.GetTechniqueCount(); ++i)
        if (&other.GetTechnique(i) == other.technique)
            technique = &GetTechnique(i);
    device = other.device;
    renderStates = other.renderStates;
    owner = other.owner;
    timer = other.timer;
    for (int i = 0; i < SlotCount && i < static_cast<int>(other.slots.size()); ++i)
        slots[i].present = other.slots[i].present;
    diffuseMap = other.diffuseMap;
    diffuse2Map = other.diffuse2Map;
    diffuse3Map = other.diffuse3Map;
    alphaMap = other.alphaMap;
    lightMap = other.lightMap;
    environmentMap = other.environmentMap;
    diffuseAlphaMap = other.diffuseAlphaMap;
    environmentAlphaMap = other.environmentAlphaMap;
    projectionMap = other.projectionMap;
    bumpMap = other.bumpMap;
    specularMap = other.specularMap;
    omniPass = other.omniPass;
    ambientEffect = other.ambientEffect;
    ambientCopy = other.ambientCopy;
    ambientTechnique = other.ambientTechnique;
    ambientPattern = other.ambientPattern;
    passCount = other.passCount;
    ready = other.ready;
    texCoordChanged = other.texCoordChanged;
    texCoordIndices = other.texCoordIndices;
    techniqueName = other.techniqueName;
    // Bindings refer to the variables of one technique: bind this copy's own.
    mapBindings.clear();
    frameBindings.clear();
    for (EffectVariablePtr& v : lightVariables)
        v.reset();
    if (technique) {
        BindMapVariables();
        BindFrameVariables(*technique, frameBindings);
        if (omniPass) {
            BindLightVariables();
            if (ambientTechnique.GetPassCount() > 0)
                BindAmbientVariables();
        }
    }
    return *this;
}

// Example: Diffuse (slot 0) and Bump (slot 3) present give mask 0b1001 = 9. The second value is
// the number of slot bits.
std::pair<DWORD, int> MaterialMapSet::GetPresentMapMask() const
{
    DWORD mask = 0;
    for (int i = 0; i < SlotCount; ++i)
        if (slots[i].present)
            mask |= 1u << i;
    return {mask, SlotCount};
}

// Loads each map entry of the record into its slot and marks the slot present only when the map
// has at least one frame. Kinds turned off with DisableMapKind are skipped, and any kind without a
// case here is logged and skipped.
void MaterialMapSet::Load(const MaterialDesc& record, const TextureImageTable& images, IMapTextureCache* cache)
{
    for (const auto& entry : record.textureMaps) {
        const MapKind kind = GetMapKind(entry.first);
        if (kind != MapKindUnknown && !IsMapKindEnabled(kind))
            continue;
        const TextureMapDesc& map = entry.second;
        switch (kind) {
        case MapKindDiffuse:
        case MapKindDiffuse2:
        case MapKindDiffuse3:
        case MapKindBump:
        case MapKindEnvironment:
        case MapKindLight:
        case MapKindEnvAlpha: {
            const int slot = kind == MapKindEnvAlpha ? SlotEnvironmentAlpha : static_cast<int>(kind);
            slots[slot].map->Load(map, images, cache, std::string());
            slots[slot].present = slots[slot].map->GetFrameCount() > 0;
            break;
        }
        case MapKindAlpha:
            // The alpha map is merged into the diffuse colour only when a diffuse map was already
            // loaded earlier in this loop and its address modes have the value-2 bit set. The
            // diffuse slot is then replaced by the combined diffuse-alpha slot; otherwise the
            // alpha map loads on its own.
            if (slots[SlotDiffuse].present && (diffuseMap.GetAddressModes() & 2) != 0) {
                diffuseAlphaMap.LoadAndCombine(map, images, cache, &diffuseMap);
                slots[SlotDiffuse].present = false;
                slots[SlotDiffuseAlpha].present = diffuseAlphaMap.GetFrameCount() > 0;
            } else {
                alphaMap.Load(map, images, cache, std::string());
                slots[SlotAlpha].present = alphaMap.GetFrameCount() > 0;
            }
            break;
        case MapKindDiffuseAlpha:
            // With no diffuse map given, LoadAndCombine only loads.
            diffuseAlphaMap.LoadAndCombine(map, images, cache, nullptr);
            slots[SlotDiffuseAlpha].present = diffuseAlphaMap.GetFrameCount() > 0;
            break;
        default:
            LogPrint("ERROR: material %s, unknown map id %s\n", record.name.c_str(), entry.first.c_str());
            break;
        }
    }
}

// Picks the effect that matches the present slots' names and the pattern, copies it into this
// set's Effect part and parses its meta text. ready is always cleared, so SelectTechnique must run
// before the set can be used. On failure the earlier effect and the found flag are left as they
// were.
void MaterialMapSet::ChooseEffect()
{
    omniPass = false;
    std::vector<std::string> names;
    for (const MapSlot& slot : slots)
        if (slot.present)
            names.push_back(slot.name);
    Effect* effect = Effects()->FindEffect(names, pattern);
    if (effect) {
        found = true;
        newEffect = true;
        Effect::operator=(*effect);
        technique = nullptr;
        if (IsMeta())
            GetMetaText().Parse();
        techniqueName.clear();
    } else {
        std::string line = (owner ? owner->GetName() : std::string()) + ": FAILED to find suitable effect \"" +
                           pattern + "\" with maps:";
        for (const std::string& n : names)
            line += " " + n;
        LogPrint("%s\n", line.c_str());
    }
    ready = false;
}

void MaterialMapSet::SelectTechnique()
{
    if (!found)
        return;
    // The Pop object restores the pushed render states on every return path, including the early
    // return when there is no technique.
    renderStates->PushStates();
    struct Pop {
        CRenderStateManager* cache;
        ~Pop() { cache->PopStates(); }
    } pop{renderStates};
    if (GetTechniqueCount() == 0) {
        LogPrint("Can't find valid technique in selected effect %s\n%s", GetName().c_str(), "");
        ready = false;
        return;
    }
    technique = &GetTechnique(0);
    BindMapVariables();
    frameBindings.clear();
    BindFrameVariables(*technique, frameBindings);
    // An omni-pass technique runs once per enabled light after the ambient technique's passes. The
    // light variables start at the light of the first pass after the ambient ones.
    if (technique->GetTechniqueName() == "OmniPass") {
        omniPass = true;
        BindLightVariables();
        ChooseAmbientEffect();
        if (renderStates->GetEnabledLightCount() > 0)
            SetLightVariables(GetLightSlotOfPass(ambientTechnique.GetPassCount()));
    } else {
        ambientTechnique.Clear();
    }
    UpdateFrameVariables(0);
    passCount = technique->GetPassCount();
    // Example: 2 technique passes, 3 enabled lights and 1 ambient pass give 2 * 3 + 1 = 7 passes.
    if (omniPass)
        passCount = passCount * renderStates->GetEnabledLightCount() + ambientTechnique.GetPassCount();
    ApplyMapVariables(0);
    if (passCount == 0) {
        ready = true;
        return;
    }
    // A trial application inside the state frame, so the passes' states are
    // known to work before the first draw; everything is restored.
    for (int i = 0; i < passCount; ++i)
        technique->ApplyPass(i);
    ready = true;
}

// Switches technique by name and rebinds the map and frame variables. Returns false when no effect
// was found, the name is already current, or no technique has that name.
bool MaterialMapSet::SetTechnique(const std::string& name_)
{
    if (!found || name_ == techniqueName)
        return false;
    for (int i = 0; i < GetTechniqueCount(); ++i) {
        if (GetTechnique(i).GetTechniqueName() != name_)
            continue;
        technique = &GetTechnique(i);
        BindMapVariables();
        frameBindings.clear();
        BindFrameVariables(*technique, frameBindings);
        techniqueName = name_;
        return true;
    }
    return false;
}

// Without a technique one pass is reported. Otherwise the count uses the same omni-pass formula as
// SelectTechnique, with the light count read now.
int MaterialMapSet::GetPassCount()
{
    if (!technique) {
        passCount = 1;
        return passCount;
    }
    passCount = technique->GetPassCount();
    if (omniPass)
        passCount = passCount * renderStates->GetEnabledLightCount() + ambientTechnique.GetPassCount();
    return passCount;
}

// Asks for an ambient effect with the maps that ambient lighting uses: Diffuse for either diffuse
// slot, Light, and Environment, with Bump and EnvironmentAlpha only when Environment is present.
// On failure the ambient technique is left as it was.
void MaterialMapSet::ChooseAmbientEffect()
{
    std::vector<std::string> names;
    if (slots[SlotDiffuse].present || slots[SlotDiffuseAlpha].present)
        names.push_back("Diffuse");
    if (slots[SlotLight].present)
        names.push_back("Light");
    if (slots[SlotEnvironment].present) {
        names.push_back("Environment");
        if (slots[SlotBump].present)
            names.push_back("Bump");
        if (slots[SlotEnvironmentAlpha].present)
            names.push_back("EnvironmentAlpha");
    }
    EffectManager* manager = Effects();
    Effect* effect = manager->FindEffect(names, ambientPattern);
    if (!effect) {
        std::string line = (owner ? owner->GetName() : std::string()) + ": FAILED to find suitable ambient effect \"" +
                           ambientPattern + "\" with maps:";
        for (const std::string& n : names)
            line += " " + n;
        LogPrint("%s\n", line.c_str());
        return;
    }
    ambientEffect = effect;
    const Effect* source = effect;
    if (effect->IsMeta()) {
        // Expanded for this material's own coordinate sets in a copy of its
        // own: the manager's copy stays unexpanded for every other material.
        const int32_t bump = static_cast<int32_t>(bumpMap.GetTexCoordIndex());
        const int32_t light = static_cast<int32_t>(lightMap.GetTexCoordIndex());
        const int32_t environmentAlpha = static_cast<int32_t>(environmentAlphaMap.GetTexCoordIndex());
        CLuaMetaText::VariableMap values = {{"BumpTexCoordIndex", &bump},
                                            {"LightTexCoordIndex", &light},
                                            {"EnvironmentAlphaTexCoordIndex", &environmentAlpha}};
        // The compiled copy is cached under the effect's file name and these three index values,
        // so materials with the same indices share it.
        std::map<std::string, int32_t> key = {{"BumpTexCoordIndex", bump},
                                              {"LightTexCoordIndex", light},
                                              {"EnvironmentAlphaTexCoordIndex", environmentAlpha}};
        if (Effect* cached = manager->FindCompiledMetaEffect(effect->GetFileName(), key)) {
            ambientCopy = std::make_shared<Effect>(*cached);
        } else {
            ambientCopy = std::make_shared<Effect>(*effect);
            ambientCopy->GetMetaText().Parse();
            ambientCopy->GetMetaText().ClearResult();
            SetCurrentMetaTextName(ambientCopy->GetFileName());
            ambientCopy->GetMetaText().Update(values);
            ambientCopy->Compile();
            manager->AddCompiledMetaEffect(effect->GetFileName(), key, *ambientCopy);
        }
        source = ambientCopy.get();
    }
    if (source->GetTechniqueCount() == 0) {
        ambientTechnique.Clear();
        return;
    }
    // The ambient technique is a copy of the first technique; when there is none, it is cleared.
    ambientTechnique = source->GetTechnique(0);
    BindAmbientVariables();
}

// Maps a pass number to the light slot it draws. Example: with 1 ambient pass and 2 technique
// passes, pass 5 gives (5 - 1) / 2 = 2, the third enabled light among slots 0 to 7. Returns -1
// when the technique has no passes or too few lights are enabled.
int MaterialMapSet::GetLightSlotOfPass(int pass) const
{
    const int ambientPasses = omniPass ? ambientTechnique.GetPassCount() : 0;
    const int techniquePasses = technique ? technique->GetPassCount() : 0;
    if (techniquePasses == 0)
        return -1;
    const int n = (pass - ambientPasses) / techniquePasses;
    if (n < 0)
        return -1;
    int seen = 0;
    for (DWORD slot = 0; slot < 8; ++slot)
        if (renderStates->IsLightEnabled(slot)) {
            if (seen == n)
                return static_cast<int>(slot);
            ++seen;
        }
    return -1;
}

// Example with 1 ambient pass and 2 technique passes: pass 0 stays 0 in the ambient technique, and
// pass 5 gives (5 - 1) % 2 = 0.
int MaterialMapSet::GetTechniquePassIndex(int pass) const
{
    if (!omniPass)
        return pass;
    const int ambientPasses = ambientTechnique.GetPassCount();
    if (pass < ambientPasses)
        return pass;
    const int techniquePasses = technique ? technique->GetPassCount() : 0;
    return techniquePasses > 0 ? (pass - ambientPasses) % techniquePasses : 0;
}

// Re-reads the coordinate index of each bound slot; any change sets texCoordChanged, which Apply
// turns into a meta rebuild.
void MaterialMapSet::RefreshTexCoordIndices()
{
    for (auto& entry : texCoordIndices) {
        Map* map = GetMap(entry.first);
        if (!map)
            continue;
        const int32_t index = static_cast<int32_t>(map->GetTexCoordIndex());
        if (index != entry.second) {
            entry.second = index;
            texCoordChanged = true;
        }
    }
}

// Binds a name such as "BumpTexCoordIndex" to the present slot with that name. The source points
// at the slot's entry in texCoordIndices, so RefreshTexCoordIndices updates the value the meta
// text reads. Returns false when no present slot matches.
bool MaterialMapSet::BindTexCoordVariable(const std::string& name_, std::map<std::string, const int32_t*>& sources)
{
    bool matched = false;
    for (int i = 0; i < SlotCount; ++i) {
        if (!slots[i].present || name_ != slots[i].name + "TexCoordIndex")
            continue;
        int32_t& value = texCoordIndices[i];
        value = static_cast<int32_t>(slots[i].map->GetTexCoordIndex());
        sources[name_] = &value;
        matched = true;
    }
    return matched;
}
