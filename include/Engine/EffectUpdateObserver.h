// Parts that must learn of reloaded effect files derive from
// EffectUpdateObserver: construction registers the object with the one
// effect manager, destruction removes it.
#pragma once

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

class Effect;
class EffectUpdateObserver;

class EffectUpdateManager {
public:
    // Appends; an observer added twice is told twice.
    virtual void AddObserver(EffectUpdateObserver* observer);
    // Removes every entry of the observer.
    virtual void RemoveObserver(EffectUpdateObserver* observer);
    // Tells every observer in registration order.
    virtual void NotifyObservers(std::weak_ptr<Effect> effect);

    size_t GetObserverCount() const { return m_Observers.size(); }

protected:
    EffectUpdateManager() = default;
    // Only ever destroyed as part of the effect manager.
    ~EffectUpdateManager() = default;

private:
    std::list<EffectUpdateObserver*> m_Observers;
    // Where each observer stands in the list: a scene's thousands of
    // materials come and go without a search through all the others.
    std::unordered_map<EffectUpdateObserver*, std::vector<std::list<EffectUpdateObserver*>::iterator>> m_Positions;
};

class EffectUpdateObserver {
public:
    EffectUpdateObserver();
    virtual ~EffectUpdateObserver();
    // The effect that was just loaded from a changed file. The observer must
    // not add or remove observers from here.
    virtual void OnEffectUpdate(std::weak_ptr<Effect> effect) = 0;

    EffectUpdateObserver(const EffectUpdateObserver&) = delete;
    EffectUpdateObserver& operator=(const EffectUpdateObserver&) = delete;
};
