// The material: colours, flags, its own values for effect variables and the
// lazy rebuild of its effect.
#include "Engine/Material.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/EffectManager.h"
#include "Engine/Log.h"
#include "Engine/Log.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

// Cap on the number of Update rounds that RebuildMetaEffect runs before it gives up.
const int kMaxMetaExpansions = 16;

// Defaults: white diffuse and ambient, black specular and emissive, power 0.
void SetDefaultColours(D3DMATERIAL9& colours)
{
    colours.Diffuse = {1, 1, 1, 1};
    colours.Ambient = {1, 1, 1, 1};
    colours.Specular = {0, 0, 0, 0};
    colours.Emissive = {0, 0, 0, 0};
    colours.Power = 0;
}

// Maps the scene file's mix-mode text to the number given to MatDiffMixType. Matching is exact and
// case-sensitive, so "multiply" or any unknown text yields 0.
int MixModeNumber(const std::string& text)
{
    if (text == "MULTIPLY")
        return 1;
    if (text == "OVERLAY")
        return 2;
    if (text == "ADD")
        return 3;
    if (text == "COLOR")
        return 4;
    return 0;
}

// The deepest nesting of arrays and objects in a JSON text (strings
// skipped). Scene-file metadata deeper than any real use is refused before
// it reaches the parser, so that no file can make its work deep.
size_t JsonNestingDepth(const std::string& text)
{
    // Example: {"a":[1,{"b":"]"}]} gives 3, because the bracket inside the string is skipped. A
    // closer at depth 0 is ignored instead of pushing the count below zero.
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// Metadata nested deeper than this is treated like unparsable metadata.
const size_t kMaxMetadataDepth = 64;

}  // namespace

// mapSet keeps this material as its owner and uses it for the name in its log lines.
Material::Material() : mapSet(this)
{
    SetDefaultColours(colours);
}

Material::Material(const MaterialDesc& record, const TextureImageTable& textureImages, IMapTextureCache* scene)
    : mapSet(this)
{
    name = record.name;
    colours.Diffuse = record.diffuse;
    colours.Ambient = record.ambient;
    colours.Specular = record.specular;
    colours.Emissive = record.emissive;
    colours.Power = record.power;
    if (record.hasMetadata) {
        // Bad metadata is the scene file's fault, not a reason to lose the
        // scene: it is logged and the material loads without properties.
        if (JsonNestingDepth(record.metadata) > kMaxMetadataDepth)
            properties = nlohmann::json::value_t::discarded;
        else
            properties = nlohmann::json::parse(record.metadata, nullptr, false, false);
        // Parsing with exceptions turned off returns a discarded value instead of throwing.
        // Refused and malformed text both end here, and properties becomes null.
        if (properties.is_discarded()) {
            LogPrint("Material %s: invalid metadata JSON ignored\n", name.c_str());
            properties = nullptr;
        }
    }
    alphaRef = record.alphaRef;
    // The material is two-sided only when the record both has the flag and sets it; Apply turns
    // this into culling being off.
    twoSided = record.hasTwoSided && record.twoSided ? 1 : 0;
    mapSet.Load(record, textureImages, scene);
    // No effect is chosen here; the first Apply or query runs UpdateEffect.
    dirty = true;
    if (properties.is_object() && properties.contains("diffuseMixMode")) {
        const nlohmann::json& mode = properties["diffuseMixMode"];
        if (!mode.is_string()) {
            LogPrint("Material %s: \"diffuseMixMode\" is not a string, no mix mode\n", name.c_str());
        } else {
            // A diffuse mix mode switches the effect name pattern to the MatDiffMix effects.
            // MatDiffMixType is marked used before it is set, so SetUsedValue treats it as a live
            // value.
            mapSet.SetPattern("MatDiffMix.*");
            variableValues["MatDiffMixType"].used = true;
            SetUsedValue("MatDiffMixType", MixModeNumber(mode.get<std::string>()));
        }
    }
}

// Copies other under a new name, then rebuilds what must refer to this object. The device falls
// back to the render-state manager's device, and the effect is chosen again for the copied maps
// and pattern. The map set's owner, copied from other by assignment, is pointed back at this
// material, and the slot list is rebuilt over this set's own maps.
Material::Material(const Material& other, const std::string& newName) : mapSet(this)
{
    SetDefaultColours(colours);
    *this = other;
    if (!mapSet.GetDevice())
        mapSet.SetDevice(CRenderStateManager::GetInstance()->GetDevice());
    mapSet.ChooseEffect();
    mapSet.SetOwner(this);
    mapSet.BuildSlotList();
    name = newName;
    dirty = true;
}

Material& Material::operator=(const Material& other)
{
    if (this == &other)
        return *this;
    colours = other.colours;
    name = other.name;
    twoSided = other.twoSided;
    mapSet = other.mapSet;
    alphaRef = other.alphaRef;
    variableValues = other.variableValues;
    // The sources point into the other material's tables; the next rebuild
    // of this copy fills its own.
    metaSources.clear();
    for (const auto& entry : other.metaSources)
        metaSources[entry.first] = nullptr;
    // Keys whose entry has a handle get a pointer to this copy's own value; the rest stay null.
    for (auto& entry : metaSources) {
        auto value = variableValues.find(entry.first);
        if (value != variableValues.end() && value->second.handle)
            entry.second = &value->second.value;
    }
    dirty = other.dirty;
    properties = other.properties;
    return *this;
}

Material::~Material() = default;

// Unlike the Material default, which has white diffuse and ambient, every colour here is black.
Material* CreateDefaultMaterial()
{
    Material* material = new Material();
    D3DMATERIAL9& c = material->GetColours();
    c.Diffuse = c.Ambient = c.Specular = c.Emissive = {0, 0, 0, 0};
    c.Power = 0;
    return material;
}

// A value marks the material dirty only when it is used and actually changes, e.g. a used
// MatDiffMixType going from 1 to 3; setting an unused key just stores the value. A used, changed
// entry without a handle gets an unnamed placeholder handle. That non-null handle lets
// RebuildMetaEffect point the meta text's source at this value.
void Material::SetUsedValue(const std::string& key, int32_t value)
{
    MaterialVariableValue& entry = variableValues[key];
    if (entry.used && value != entry.value) {
        dirty = true;
        if (!entry.handle)
            entry.handle = std::make_shared<EffectVariable>(std::string(), std::string());
    }
    entry.value = value;
}

void Material::SetDiffuseMixType(int value)
{
    SetUsedValue("MatDiffMixType", value);
}

// Any pattern change marks the material dirty, so the next use chooses the effect again.
void Material::SetEffectNameTemplate(const std::string& text)
{
    mapSet.SetPattern(text);
    dirty = true;
}

void Material::SetAmbientEffectNameTemplate(const std::string& text)
{
    mapSet.SetAmbientPattern(text);
    dirty = true;
}

// Only a real change of presence marks the material dirty, so repeated calls with the same flag
// cause no effect rebuild.
void Material::SetMapPresent(int slot, bool present)
{
    if (mapSet.IsPresent(slot) == present)
        return;
    mapSet.SetPresent(slot, present);
    dirty = true;
}

// Does nothing for a slot without a map.
void Material::SetMapFrameRate(unsigned rate, int slot)
{
    if (Map* map = mapSet.GetMap(slot))
        map->SetFrameRate(static_cast<float>(rate));
}

// Reacts only to a reload of this material's effect or its ambient effect, matched by name; an
// expired pointer is ignored. Dropping every handle makes ResolveVariables look each variable up
// again in the rebuilt technique.
void Material::OnEffectUpdate(std::weak_ptr<Effect> effect)
{
    std::shared_ptr<Effect> reloaded = effect.lock();
    if (!reloaded)
        return;
    const std::string own = mapSet.GetName();
    const std::string ambient = mapSet.GetAmbientEffect() ? mapSet.GetAmbientEffect()->GetName() : std::string();
    if (reloaded->GetName() == own || (!ambient.empty() && reloaded->GetName() == ambient)) {
        dirty = true;
        for (auto& entry : variableValues)
            entry.second.handle.reset();
    }
}

// Rebuilds in a fixed order. The device comes first because choosing the effect needs it.
// ChooseEffect clears ready, then the meta expansion and compile run, and a technique is selected
// only if the set is still not ready. dirty is cleared even when no technique was found, so a
// failing material is not rebuilt again until something marks it dirty.
bool Material::UpdateEffect()
{
    if (!mapSet.GetDevice())
        mapSet.SetDevice(CRenderStateManager::GetInstance()->GetDevice());
    mapSet.ChooseEffect();
    RebuildMetaEffect();
    bool result = mapSet.IsReady();
    if (!mapSet.IsReady()) {
        mapSet.SelectTechnique();
        result = mapSet.IsReady();
    }
    dirty = false;
    return result;
}

namespace {

// The dump's file name: the effect name with every character that could
// leave the folder or trouble a file system replaced.
std::string SafeFileName(const std::string& name)
{
    // Example: "fx/water:v2" becomes "fx_water_v2". An empty name becomes "_", "." and ".." get a
    // leading underscore, and the result is cut to 200 characters.
    std::string safe;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        safe += plain ? c : '_';
    }
    if (safe.empty() || safe == "." || safe == "..")
        safe = "_" + safe;
    return safe.substr(0, 200);
}

// The folder of the log file, else the default log folder; ends with '/'.
std::string LogFolder()
{
    // Example: "logs/game.log" gives "logs/". An empty name, or one without a slash, falls back to
    // the default folder.
    std::string file = g_Log.GetFileName();
    const size_t slash = file.find_last_of("/\\");
    if (!file.empty() && slash != std::string::npos)
        return file.substr(0, slash + 1);
    return GetDefaultLogFolder();
}

}  // namespace

// Expands and compiles the meta effect for this material's variable values. A compiled copy is
// reused from the effect manager when one exists for the same file and values. A non-meta effect
// reads no values, so the table is emptied.
void Material::RebuildMetaEffect()
{
    if (!mapSet.IsMeta()) {
        variableValues.clear();
        return;
    }
    // A newly chosen effect starts with no sources and every value unused, so only the names its
    // text actually reads become used. The flag is cleared so that this happens once per choice.
    if (mapSet.IsNewEffect()) {
        metaSources.clear();
        for (auto& entry : variableValues)
            entry.second.used = false;
        mapSet.ClearNewEffect();
    }
    CLuaMetaText& text = mapSet.GetMetaText();
    if (!text.IsUpdated()) {
        mapSet.ClearCompiled();
        // Each round reads the names the last one missed; a block that reads
        // a new name every time would never settle, so the rounds are bounded.
        for (int round = 0; round < kMaxMetaExpansions; ++round) {
            SetCurrentMetaTextName(mapSet.GetFileName());
            text.ClearResult();
            // Update returns the names the text read that had no source. Example: a text that
            // reads BumpTexCoordIndex while Bump is present gets it bound to that slot's
            // coordinate index before the next round.
            const std::set<std::string> missing = text.Update(metaSources);
            if (missing.empty())
                break;
            if (round + 1 == kMaxMetaExpansions) {
                LogPrint("Material %s: meta effect %s still reads new variables after %d expansions\n", name.c_str(),
                         mapSet.GetName().c_str(), kMaxMetaExpansions);
                break;
            }
            for (const std::string& key : missing) {
                MaterialVariableValue& entry = variableValues[key];
                entry.used = true;
                metaSources[key] = nullptr;
                if (mapSet.BindTexCoordVariable(key, metaSources))
                    continue;
                // A name that has a handle reads the material's own stored value; without one, its
                // source stays null.
                if (entry.handle) {
                    if (entry.handle->GetType() == TVUndefined)
                        entry.handle->SetDword(3);
                    metaSources[key] = &entry.value;
                }
            }
        }
        // When dumping is on, the expanded text is written to the log folder as
        // CompiledMetaEffects/<safe name>.xml. CreateDirectoryA just fails when the folder already
        // exists, and a file that cannot be opened is skipped.
        if (GetDumpCompiledMetaEffects()) {
            const std::string folder = LogFolder() + "CompiledMetaEffects";
            CreateDirectoryA(folder.c_str(), nullptr);
            const std::string path = folder + "/" + SafeFileName(mapSet.GetName()) + ".xml";
            if (FILE* file = QfFopen(path.c_str(), "wb")) {
                const std::string& result = text.GetResult();
                fwrite(result.data(), 1, result.size(), file);
                fclose(file);
            }
        }
    }
    // An effect that is already compiled needs no cache lookup and no compile.
    if (mapSet.IsCompiled())
        return;
    // Only sources that hold a value take part in the cache key, so materials with the same file
    // and the same values share one compiled effect.
    std::map<std::string, int32_t> values;
    for (const auto& entry : metaSources)
        if (entry.second)
            values[entry.first] = *entry.second;
    EffectManager* manager = EffectManager::PeekInstance();
    if (manager) {
        if (Effect* cached = manager->FindCompiledMetaEffect(mapSet.GetFileName(), values)) {
            // Only the Effect part of the map set is replaced; its slots, maps and technique state
            // stay as they are.
            static_cast<Effect&>(mapSet) = *cached;
            return;
        }
    }
    mapSet.Compile();
    if (manager)
        manager->AddCompiledMetaEffect(mapSet.GetFileName(), values, mapSet);
}

// Pushes every stored value to the chosen technique and looks handles up lazily. The first missing
// handle triggers UpdateEffect if dirty, which clears dirty, so later entries in the loop do not
// rebuild again. An entry whose variable the technique lacks keeps a null handle and is skipped.
void Material::ResolveVariables()
{
    for (auto& entry : variableValues) {
        MaterialVariableValue& value = entry.second;
        if (!value.handle) {
            if (dirty)
                UpdateEffect();
            if (mapSet.IsReady() && mapSet.GetChosenTechnique())
                value.handle = mapSet.GetChosenTechnique()->GetVariable(entry.first);
        }
        if (value.handle)
            value.handle->SetDword(static_cast<DWORD>(value.value));
    }
}

// Like GetTechnique and GetAmbientEffect, this rebuilds lazily when dirty and reports 0 while the
// set is not ready.
int Material::GetPassCount()
{
    if (dirty)
        UpdateEffect();
    return mapSet.IsReady() ? mapSet.GetPassCount() : 0;
}

Technique* Material::GetTechnique()
{
    if (dirty)
        UpdateEffect();
    return mapSet.IsReady() ? mapSet.GetChosenTechnique() : nullptr;
}

Technique* Material::GetAmbientEffect()
{
    if (dirty)
        UpdateEffect();
    return mapSet.IsReady() ? &mapSet.GetAmbientTechnique() : nullptr;
}

// Does not rebuild; it reflects whatever technique is chosen now and is false when there is none.
bool Material::UsesTangents() const
{
    const Technique* technique = mapSet.GetChosenTechnique();
    return technique && technique->UsesTangents();
}

// Rebuilds first so the handlers are registered for the current technique; returns no ids when
// there is none.
std::vector<TuningControl::HandlerId> Material::RegisterTuningHandlers(TuningControl& tuning,
                                                                       const std::string& prefix)
{
    if (dirty)
        UpdateEffect();
    if (!mapSet.IsReady() || !mapSet.GetChosenTechnique())
        return {};
    return mapSet.GetChosenTechnique()->RegisterTuningHandlers(this, tuning, prefix);
}

// Registers one handler for each non-empty tuning name of each variable, up to four components.
// The parameter name is the prefix plus the tuning name, e.g. "water." with "Speed" gives
// "water.Speed".
std::vector<TuningControl::HandlerId> Technique::RegisterTuningHandlers(Material* material, TuningControl& tuning,
                                                                        const std::string& prefix)
{
    std::vector<TuningControl::HandlerId> ids;
    if (!material)
        return ids;
    // Collected first: the handlers run at once and may rebuild the
    // material's technique (this one) while the table is walked.
    std::vector<std::pair<std::string, int>> targets;
    std::vector<std::string> parameters;
    for (const auto& entry : GetVariables())
        for (int i = 0; i < 4; ++i)
            if (!entry.second.tuningNames[i].empty()) {
                targets.emplace_back(entry.first, i);
                parameters.push_back(prefix + entry.second.tuningNames[i]);
            }
    for (size_t k = 0; k < targets.size(); ++k) {
        const std::string variable = targets[k].first;
        const int component = targets[k].second;
        // The handler captures the material by raw pointer, so the material must outlive it. It
        // looks up the chosen technique on each call instead of holding this one, because a
        // rebuild may replace it.
        ids.push_back(tuning.AddChangeHandler(parameters[k], [material, variable, component](float value) {
            if (material->IsDirty())
                material->UpdateEffect();
            MaterialMapSet& set = material->GetMapSet();
            if (Technique* target = set.GetChosenTechnique())
                target->ApplyTuningValue(variable, component, value);
        }));
    }
    return ids;
}

void Material::PrintMaps() const
{
    LogPrint("Material: %s\n", name.c_str());
    LogPrint("Maps: ");
    // Byte-wise order of the scene file's names.
    static const std::pair<const char*, int> order[] = {
        {"Alpha", SlotAlpha},         {"Bump", SlotBump},          {"Diffuse", SlotDiffuse},
        {"Diffuse2", SlotDiffuse2},   {"Diffuse3", SlotDiffuse3},  {"DiffuseAlpha", SlotDiffuseAlpha},
        {"EnvAlpha", SlotEnvironmentAlpha}, {"Environment", SlotEnvironment}, {"Light", SlotLight},
        {"Projection", SlotProjection}, {"Specular", SlotSpecular}};
    // Example: with Bump and Diffuse present it prints "Maps: Bump, Diffuse". "EnvAlpha" comes
    // before "Environment" because 'A' sorts before 'i'.
    std::string line;
    for (const auto& entry : order)
        if (mapSet.IsPresent(entry.second)) {
            if (!line.empty())
                line += ", ";
            line += entry.first;
        }
    LogPrint("%s", line.c_str());
    LogPrint("\n");
}

// Sets up one pass in order: lazy rebuild, E_FAIL when not ready, the Direct3D material colours,
// alpha reference, culling (none when two-sided, else counter-clockwise), variable values, then
// the pass itself. If the pass changed texture-coordinate indices, the meta text result is cleared
// and the material marked dirty, so the next use rebuilds the meta effect for the new indices.
HRESULT Material::Apply(IDirect3DDevice9* device, int pass)
{
    if (dirty)
        UpdateEffect();
    if (!mapSet.IsReady())
        return E_FAIL;
    if (device)
        device->SetMaterial(&colours);
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    cache->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(alphaRef));
    cache->SetRenderState(D3DRS_CULLMODE, twoSided ? D3DCULL_NONE : D3DCULL_CCW);
    ResolveVariables();
    mapSet.ApplyPass(pass);
    if (mapSet.IsTexCoordChanged()) {
        mapSet.GetMetaText().ClearResult();
        mapSet.ClearTexCoordChanged();
        dirty = true;
    }
    return S_OK;
}
