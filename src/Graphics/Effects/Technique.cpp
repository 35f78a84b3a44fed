/*
 * Keeps one effect technique: its passes, its named variables, and the set of pass indices each
 * variable is declared for. Each variable may carry up to four tuning names that drive the
 * components of its vector value. Setters look a variable up by name and log an unknown one.
 * Copying clones every variable and rebinds the passes to the clones, so copies change values
 * independently. Tuning handlers write into variables through closures that hold the technique's
 * address.
 */
#include "Engine/Technique.h"

#include "Engine/Log.h"

// Members start default-constructed, and the assignment then fills them.
Technique::Technique(const Technique& other)
{
    *this = other;
}

Technique& Technique::operator=(const Technique& other)
{
    // Without this guard, clearing variables would empty the very map being copied from.
    if (this == &other)
        return *this;
    passes = other.passes;
    techniqueName = other.techniqueName;
    effectName = other.effectName;
    prePassCallback = other.prePassCallback;
    variablePasses = other.variablePasses;
    variables.clear();
    for (const auto& entry : other.variables) {
        VariableRecord record;
        if (entry.second.variable) {
            // A clone: its own values, array memory still shared.
            record.variable = std::make_shared<EffectVariable>(std::string(), std::string());
            *record.variable = *entry.second.variable;
        }
        for (int i = 0; i < 4; ++i)
            record.tuningNames[i] = entry.second.tuningNames[i];
        variables[entry.first] = record;
    }
    // Runs after the map is rebuilt, so the copied passes are bound to this object's clones rather
    // than to those of the source.
    for (EffectPass& pass : passes)
        pass.BindVariables(variables);
    return *this;
}

void Technique::Clear()
{
    // The effect name and the pre-pass callback are kept.
    techniqueName.clear();
    passes.clear();
    variables.clear();
    variablePasses.clear();
}

void Technique::SetName(const std::string& name)
{
    effectName = name;
    // Existing variables take the new owner name; variables made later get it from effectName.
    for (auto& entry : variables)
        if (entry.second.variable)
            entry.second.variable->SetOwnerName(name);
}

void Technique::ApplyPass(int index)
{
    // The callback runs even when the index is out of range; in that case no pass is applied.
    if (prePassCallback)
        prePassCallback(*this);
    if (index >= 0 && index < GetPassCount())
        passes[index].Apply();
}

bool Technique::UsesTangents() const
{
    for (const EffectPass& pass : passes)
        if (pass.UsesTangents())
            return true;
    return false;
}

EffectVariablePtr& Technique::GetVariable(const std::string& name)
{
    // An unknown name gets a new record with empty tuning names, unlike FindVariable, which
    // returns an empty pointer. Neither call marks the name as used by a pass.
    VariableRecord& record = variables[name];
    if (!record.variable)
        record.variable = std::make_shared<EffectVariable>(name, effectName);
    return record.variable;
}

EffectVariablePtr Technique::FindVariable(const std::string& name) const
{
    auto it = variables.find(name);
    return it == variables.end() ? EffectVariablePtr() : it->second.variable;
}

void Technique::DeclareVariable(const std::string& name, unsigned passIndex, const std::string& tuningX,
                                const std::string& tuningY, const std::string& tuningZ, const std::string& tuningW)
{
    // The first declaration of a name fixes its tuning names; later ones ignore them and only add
    // the pass index. Example: declaring "Color" for passes 0 and 2 makes IsVariableUsedInPass
    // true for 0 and 2 and false for 1.
    auto it = variables.find(name);
    if (it == variables.end()) {
        VariableRecord record;
        record.variable = std::make_shared<EffectVariable>(name, effectName);
        record.tuningNames[0] = tuningX;
        record.tuningNames[1] = tuningY;
        record.tuningNames[2] = tuningZ;
        record.tuningNames[3] = tuningW;
        variables.emplace(name, record);
    } else if (!it->second.variable) {
        it->second.variable = std::make_shared<EffectVariable>(name, effectName);
    }
    variablePasses[name].insert(passIndex);
}

bool Technique::IsVariableUsed(const std::string& name) const
{
    return variablePasses.find(name) != variablePasses.end();
}

bool Technique::IsVariableUsedInPass(const std::string& name, unsigned passIndex) const
{
    auto it = variablePasses.find(name);
    return it != variablePasses.end() && it->second.count(passIndex) != 0;
}

// Shared by the setters: an unknown name, or a record without a variable, is logged and the value
// is dropped. A known variable still ignores a setter of a different kind from its first one.
EffectVariable* Technique::FindForWrite(const std::string& name)
{
    auto it = variables.find(name);
    if (it == variables.end() || !it->second.variable) {
        LogPrint("Error: Can't find variable \"%s\" in effect \"%s\"\n", name.c_str(), effectName.c_str());
        return nullptr;
    }
    return it->second.variable.get();
}

void Technique::SetDword(const std::string& name, DWORD value)
{
    if (EffectVariable* v = FindForWrite(name))
        v->SetDword(value);
}

void Technique::SetVector(const std::string& name, const D3DXVECTOR4& value)
{
    if (EffectVariable* v = FindForWrite(name))
        v->SetVector(value);
}

void Technique::SetMatrix(const std::string& name, const D3DXMATRIX& value)
{
    if (EffectVariable* v = FindForWrite(name))
        v->SetMatrix(value);
}

void Technique::SetTexture(const std::string& name, IDirect3DBaseTexture9* texture)
{
    if (EffectVariable* v = FindForWrite(name))
        v->SetTexture(texture);
}

void Technique::SetMatrixArray(const std::string& name, const D3DXMATRIX* matrices, unsigned count)
{
    if (EffectVariable* v = FindForWrite(name))
        v->SetMatrixArray(matrices, count);
}

void Technique::SetFloat4Array(const std::string& name, const D3DXVECTOR4* vectors, unsigned count)
{
    if (EffectVariable* v = FindForWrite(name))
        v->SetFloat4Array(vectors, count);
}

void Technique::PrintVariables() const
{
    LogPrint("Variables========================= \n");
    for (const auto& entry : variables) {
        LogPrint(">>> %s >>>", entry.first.c_str());
        if (entry.second.variable)
            entry.second.variable->Print();
        LogPrint("\n");
    }
    LogPrint("================================== \n");
}

void Technique::ApplyTuningValue(const std::string& name, int component, float value)
{
    // Undeclared names and components outside 0 to 3 are ignored. Example: component 2 with 0.5
    // turns (1, 2, 3, 4) into (1, 2, 0.5, 4). A variable whose kind is not a vector keeps its
    // value, because SetVector is ignored.
    if (component < 0 || component > 3 || !IsVariableUsed(name))
        return;
    EffectVariablePtr& variable = GetVariable(name);
    D3DXVECTOR4 v = variable->GetVector();
    (&v.x)[component] = value;
    variable->SetVector(v);
}

std::vector<TuningControl::HandlerId> Technique::RegisterTuningHandlers(TuningControl& tuning,
                                                                        const std::string& prefix)
{
    // Registers one handler per nonempty tuning name, listening on the prefix plus that name; for
    // example, prefix "Water." and name "Speed" give "Water.Speed". The handlers capture this, so
    // they must be removed through the returned ids before the technique is destroyed. A copy gets
    // no handlers of its own.
    std::vector<TuningControl::HandlerId> ids;
    // Collect first: the handlers run at once and may not disturb the walk.
    std::vector<std::pair<std::string, int>> targets;
    std::vector<std::string> parameters;
    for (const auto& entry : variables)
        for (int i = 0; i < 4; ++i)
            if (!entry.second.tuningNames[i].empty()) {
                targets.emplace_back(entry.first, i);
                parameters.push_back(prefix + entry.second.tuningNames[i]);
            }
    for (size_t k = 0; k < targets.size(); ++k) {
        const std::string name = targets[k].first;
        const int component = targets[k].second;
        ids.push_back(tuning.AddChangeHandler(
            parameters[k], [this, name, component](float value) { ApplyTuningValue(name, component, value); }));
    }
    return ids;
}
