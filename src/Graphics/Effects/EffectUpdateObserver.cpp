#include "Engine/EffectUpdateObserver.h"

#include "Engine/EffectManager.h"
#include "Engine/Storage.h"

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer)
{
    m_Observers.push_back(observer);
}

void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer)
{
    m_Observers.remove(observer);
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
