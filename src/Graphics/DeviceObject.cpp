#include "Engine/CDeviceObject.h"

#include "Engine/CRenderStateManager.h"

CDeviceObject::CDeviceObject()
{
    CRenderStateManager::GetInstance()->AddDeviceObject(this);
}

// A copy is an object of its own and is listed like any other.
CDeviceObject::CDeviceObject(const CDeviceObject&)
{
    CRenderStateManager::GetInstance()->AddDeviceObject(this);
}

// At exit the manager may be gone before the last objects (the buffer pools
// go after it); there is no list left to leave then, and making a new manager
// from a destructor would only leak it.
CDeviceObject::~CDeviceObject()
{
    if (CRenderStateManager* manager = CRenderStateManager::PeekInstance())
        manager->RemoveDeviceObject(this);
}
