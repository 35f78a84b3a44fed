/*
 * Matches the scene's geometric objects (type 0) by name against the stored patterns and keeps
 * those the predicate accepts in a set that only grows; Rebuild does the matching, and SetFilter
 * and Load call it.
 */
#include "ObjectList.h"

#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/PatternMatch.h"
#include "Engine/Scene.h"
#include "Engine/SystemUtils.h"

void CObjectList::SetFilter(const Predicate& predicate)
{
    m_Predicate = predicate;
    Rebuild();
}

void CObjectList::Load(const char* fileName)
{
    std::vector<std::string> lines = m_Patterns;
    ReadStringList(fileName, lines);
    m_Patterns = lines;
    // Without a predicate nothing can be accepted, so the matching waits for SetFilter.
    if (m_Predicate)
        Rebuild();
}

void CObjectList::Rebuild()
{
    if (!m_Scene)
        return;
    for (const std::string& pattern : m_Patterns) {
        // The last line of a file that ends with a line break is empty and
        // names no object.
        if (pattern.empty())
            continue;
        Utils::CPatternMatcher matcher;
        if (!matcher.Compile(pattern)) {
            LogPrint("Error: object list pattern \"%s\" is not a valid expression; skipped\n", pattern.c_str());
            continue;
        }
        for (auto& entry : m_Scene->objects) {
            Object* object = entry.second;
            if (!object || object->GetType() != 0 || !matcher.Matches(entry.first))
                continue;
            GeomObject* geom = static_cast<GeomObject*>(object);
            // Objects already kept skip the predicate; a rejected object is offered again on every
            // rebuild.
            if (m_Matched.count(geom))
                continue;
            if (m_Predicate && m_Predicate(geom))
                m_Matched.insert(geom);
        }
    }
}
