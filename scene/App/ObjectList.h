// A hand-picked set of the scene's geometric objects, named by a list file of
// whole-name patterns (one a line). Each newly matching object is offered to
// the owner's predicate once; what it accepts is remembered and never offered
// again.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

class GeomObject;
class Scene;

class CObjectList {
public:
    typedef std::function<bool(GeomObject*)> Predicate;

    explicit CObjectList(Scene* scene) : m_Scene(scene) {}
    virtual ~CObjectList() = default;

    void SetFilter(const Predicate& predicate);
    virtual void Load(const char* fileName);
    void Rebuild();

    const std::vector<std::string>& GetPatterns() const { return m_Patterns; }
    void SetPatterns(const std::vector<std::string>& patterns) { m_Patterns = patterns; }
    bool Contains(GeomObject* object) const { return m_Matched.count(object) != 0; }
    size_t GetMatchedCount() const { return m_Matched.size(); }

private:
    Scene* m_Scene;
    Predicate m_Predicate;
    std::vector<std::string> m_Patterns;
    std::unordered_set<GeomObject*> m_Matched;
};
