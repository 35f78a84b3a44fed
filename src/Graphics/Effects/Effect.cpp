/*
 * Holds one effect: its name, its techniques, the map conditions it needs and, for a meta effect,
 * the meta text it is generated from. A plain effect is filled by LoadFile through
 * EffectFileLoader. A meta effect is set up by SetText, which reads only the one-line Name and
 * Condition header blocks; MakeMetaEffectWithoutStaticVariables later updates the meta text and
 * compiles the result into techniques. FindValidTechnique then picks the first technique the
 * device accepts. A module flag, set and read through two functions, records whether compiled meta
 * effects are to be dumped.
 */
#include "Engine/Effect.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/EffectFileLoader.h"
#include "Engine/Log.h"

#include <cstdio>

namespace {

// Only stored and returned here; nothing in this code acts on it.
bool g_DumpCompiledMetaEffects = false;

// Where "<X>...</X>" first stands on one line, searched like the pattern
// "(<X>)(.*?)(</X>)" whose "." takes neither CR nor LF. Returns npos when
// there is none; from is where the search starts.
size_t FindOneLineBlock(const std::string& text, const std::string& open, const std::string& close, size_t from,
                        size_t* end)
{
    // Example with open "<N>" and close "</N>": in "<N>a\nb</N><N>c</N>", the first "<N>" meets a
    // line break before its "</N>", so the search retries from index 1, finds "<N>" at 10, returns
    // 10 and sets *end to 18.
    size_t start = text.find(open, from);
    while (start != std::string::npos) {
        const size_t closeAt = text.find(close, start + open.size());
        // If no close tag follows this open, none can follow a later open either, so the search
        // ends here.
        if (closeAt == std::string::npos)
            return std::string::npos;
        const size_t lineBreak = text.find_first_of("\r\n", start + open.size());
        if (lineBreak == std::string::npos || lineBreak > closeAt) {
            *end = closeAt + close.size();
            return start;
        }
        start = text.find(open, start + 1);
    }
    return std::string::npos;
}

} // namespace

void SetDumpCompiledMetaEffects(bool dump)
{
    g_DumpCompiledMetaEffects = dump;
}

bool GetDumpCompiledMetaEffects()
{
    return g_DumpCompiledMetaEffects;
}

// Copies the seven members one by one, so any member added to Effect must also be added here.
Effect& Effect::operator=(const Effect& other)
{
    if (this == &other)
        return *this;
    techniques = other.techniques;
    name = other.name;
    conditions = other.conditions;
    metaText = other.metaText;
    isMeta = other.isMeta;
    compiled = other.compiled;
    fileName = other.fileName;
    return *this;
}

// The stored copy takes the effect's current name, whatever name the passed technique held.
void Effect::AddTechnique(const Technique& technique)
{
    techniques.push_back(technique);
    techniques.back().SetName(name);
}

void Effect::AddCondition(const std::string& mapName, const char* type)
{
    conditions.emplace_back(mapName, type ? type : "");
}

void Effect::GetConditionNames(std::vector<std::string>& names) const
{
    for (const auto& condition : conditions)
        names.push_back(condition.first);
}

// True when the counts match and each condition name appears among mapNames, in any order.
// Conditions {a, a} also match mapNames {a, b}, because only presence is checked for each
// condition.
bool Effect::MatchesCondition(const std::vector<std::string>& mapNames) const
{
    if (mapNames.size() != conditions.size())
        return false;
    for (const auto& condition : conditions) {
        bool found = false;
        for (const std::string& mapName : mapNames)
            if (mapName == condition.first)
                found = true;
        if (!found)
            return false;
    }
    return true;
}

// When the parsed text has no blocks, this returns false and leaves name, techniques and
// conditions as they were; the meta text itself is replaced either way.
bool Effect::SetText(const char* text, size_t length)
{
    metaText.SetText(text, length);
    metaText.Parse();
    if (!metaText.HasBlocks())
        return false;
    name.clear();
    techniques.clear();
    conditions.clear();
    isMeta = true;
    ReadHeaderBlock("Name");
    ReadHeaderBlock("Condition");
    return true;
}

void Effect::ReadHeaderBlock(const std::string& blockName)
{
    // Reads the raw text, and only the first one-line block counts; a block that spans lines is
    // not found.
    const std::string& source = metaText.GetText();
    const std::string open = "<" + blockName + ">";
    const std::string close = "</" + blockName + ">";
    size_t end = 0;
    const size_t start = FindOneLineBlock(source, open, close, 0, &end);
    if (start == std::string::npos)
        return;
    const std::string block = source.substr(start, end - start);
    EffectFileLoader loader;
    if (blockName == "Name")
        loader.LoadName(block.c_str(), block.size(), this);
    else if (blockName == "Condition")
        loader.LoadConditions(block.c_str(), block.size(), this);
    else
        LogPrint("Error: unknown block name '%s' in meta effect \n", blockName.c_str());
    // A second Condition block is only logged, and its conditions are not read; a second Name
    // block is not checked at all.
    size_t secondEnd = 0;
    if (blockName == "Condition" && FindOneLineBlock(source, open, close, end, &secondEnd) != std::string::npos)
        LogPrint("Error: second %s block in meta effect \n", blockName.c_str());
}

void Effect::Compile()
{
    EffectFileLoader loader;
    // Conditions and techniques are rebuilt from the updated meta text result, replacing those
    // read by SetText.
    conditions.clear();
    techniques.clear();
    const std::string& text = metaText.GetResult();
    loader.Load(text.c_str(), text.size(), this);
    const std::vector<std::string>& messages = loader.GetMessages();
    if (!messages.empty()) {
        LogPrint("Messages on load meta effect %s:\n", name.c_str());
        for (const std::string& message : messages)
            LogPrint("%s\n", message.c_str());
    }
    // Set even when loading produced messages or nothing, so MakeMetaEffectWithoutStaticVariables
    // does not compile again until the flag is cleared.
    compiled = true;
}

void MakeMetaEffectWithoutStaticVariables(Effect* effect, const CLuaMetaText::VariableMap* values)
{
    if (!effect || !effect->IsMeta())
        return;
    CLuaMetaText& text = effect->GetMetaText();
    // Only an out-of-date meta text is updated; the compiled flag is cleared first so that the new
    // result gets compiled below.
    if (!text.IsUpdated()) {
        effect->ClearCompiled();
        static const CLuaMetaText::VariableMap kNone;
        // A non-empty result from Update is only logged; the compile below still runs, with a null
        // values map replaced by kNone.
        if (!text.Update(values ? *values : kNone).empty())
            LogPrint("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n");
    }
    if (!effect->IsCompiled())
        effect->Compile();
}

bool Effect::LoadFile(const char* path)
{
    EffectFileLoader loader;
    return loader.LoadFile(path, this);
}

// Returns the first technique that has no passes, or whose passes all pass ValidateDevice after
// being applied; the first failing pass stops the checks for that technique.
Technique& Effect::FindValidTechnique()
{
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = cache->GetDevice();
    for (Technique& technique : techniques) {
        if (technique.GetPassCount() == 0)
            return technique;
        bool valid = true;
        for (int i = 0; i < technique.GetPassCount() && valid; ++i) {
            // States are pushed before and popped after each pass, so trying a technique leaves
            // the render state as it was.
            cache->PushStates();
            if (technique.GetCallback())
                technique.GetCallback()(technique);
            technique.GetPass(i).Apply();
            DWORD passes = 0;
            // Without a device, no technique that has passes is valid.
            valid = device && SUCCEEDED(device->ValidateDevice(&passes));
            cache->PopStates();
        }
        if (valid)
            return technique;
    }
    LogPrint("Error: Can't find valid technique in effect %s\n", name.c_str());
    // On failure, a shared static reset to a fresh Technique is returned; the next failing call
    // resets it again, so changes made through the reference do not last.
    static Technique empty;
    empty = Technique();
    return empty;
}
