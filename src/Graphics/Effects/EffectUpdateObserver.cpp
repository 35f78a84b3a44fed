/*
 * Keeps effect-update observers and calls each one, in registration order, when an effect changes.
 * Each observer registers with the main storage's effect manager on construction and unregisters
 * on destruction. The manager keeps every insertion position per observer, so one removal drops
 * all of that observer's entries, repeats included.
 */
#include "Engine/EffectUpdateObserver.h"

#include "Engine/EffectManager.h"
#include "Engine/Storage.h"

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer)
{
    m_Positions[observer].push_back(m_Observers.insert(m_Observers.end(), observer));
}

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer)
{
    auto found = m_Positions.find(observer);
    if (found == m_Positions.end())
        return;
    for (auto position : found->second)
        m_Observers.erase(position);
    m_Positions.erase(found);
}

void EffectUpdateManager::NotifyObservers(std::weak_ptr<Effect> effect)
{
    for (EffectUpdateObserver* observer : m_Observers)
        observer->OnEffectUpdate(effect);
}

EffectUpdateObserver::EffectUpdateObserver()
{
    EffectManager::GetInstance(GetMainStorage())->AddObserver(this);
}

EffectUpdateObserver::~EffectUpdateObserver()
{
    EffectManager::GetInstance(GetMainStorage())->RemoveObserver(this);
}
