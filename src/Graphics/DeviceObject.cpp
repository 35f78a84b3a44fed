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

CDeviceObject::~CDeviceObject()
{
    CRenderStateManager::GetInstance()->RemoveDeviceObject(this);
}
