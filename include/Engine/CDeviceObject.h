// Base of everything that holds default-pool Direct3D resources: it is listed
// with the render-state manager for its whole life and told to let go of those
// resources before the device is reset. There is no restore call; each object
// re-creates what it released the next time it is used.
#pragma once

class CDeviceObject {
public:
    CDeviceObject();
    CDeviceObject(const CDeviceObject&);
    CDeviceObject& operator=(const CDeviceObject&) { return *this; }
    virtual ~CDeviceObject();

    virtual void InvalidateDeviceObjects() = 0;
};
