// One loaded effect description file: its name, its condition list of map
// names and one technique per technique of the file. A file with Lua blocks
// is a meta effect: it keeps its raw text and gets its techniques only when a
// material has expanded the text for its own variable values and compiled it.
#pragma once

#include "Engine/LuaMetaText.h"
#include "Engine/Technique.h"

#include <string>
#include <utility>
#include <vector>

class Effect {
public:
    Effect() = default;
    Effect(const Effect& other) { *this = other; }
    Effect& operator=(const Effect& other);

    std::string GetName() const { return name; }
    void SetName(const std::string& value) { name = value; }
    std::string GetFileName() const { return fileName; }
    void SetFileName(const std::string& value) { fileName = value; }

    int GetTechniqueCount() const { return static_cast<int>(techniques.size()); }
    Technique& GetTechnique(int index) { return techniques[index]; }
    const Technique& GetTechnique(int index) const { return techniques[index]; }
    void AddTechnique(const Technique& technique);
    void ClearTechniques() { techniques.clear(); }

    bool IsMeta() const { return isMeta; }
    bool IsCompiled() const { return compiled; }
    void ClearCompiled() { compiled = false; }
    CLuaMetaText& GetMetaText() { return metaText; }
    const CLuaMetaText& GetMetaText() const { return metaText; }

    void AddCondition(const std::string& mapName, const char* type);
    void ClearConditions() { conditions.clear(); }
    const std::vector<std::pair<std::string, std::string>>& GetConditions() const { return conditions; }
    void GetConditionNames(std::vector<std::string>& names) const;
    bool MatchesCondition(const std::vector<std::string>& mapNames) const;

    // The meta-text check: true when the text has Lua blocks, which makes
    // this a meta effect named by its one-line header.
    bool SetText(const char* text, size_t length);
    // Builds the techniques from the expanded meta text.
    void Compile();
    // Reads an effect file from a disk path; true when it held an Effect.
    bool LoadFile(const char* path);
    // The first technique whose passes the device validates.
    Technique& FindValidTechnique();

private:
    void ReadHeaderBlock(const std::string& blockName);

    std::vector<Technique> techniques;
    std::string name;
    std::vector<std::pair<std::string, std::string>> conditions;
    CLuaMetaText metaText;
    bool isMeta = false;
    bool compiled = false;
    std::string fileName;
};

// Expands (with the given values, or none) and compiles a meta effect that
// has not been expanded yet; nothing for a plain effect.
void MakeMetaEffectWithoutStaticVariables(Effect* effect, const CLuaMetaText::VariableMap* values);

// While set, rebuilt meta effects are written to "CompiledMetaEffects".
void SetDumpCompiledMetaEffects(bool dump);
bool GetDumpCompiledMetaEffects();
