// A geometric object drawn as infinitely far away: first in its queue,
// without depth test, blended, and never cut by the far plane (the sky).
#pragma once

#include "Engine/RenderQueue.h"

class GeomObject;

class FarObject : public RenderQueueObject, public RenderQueueObjectPart {
public:
    explicit FarObject(GeomObject* object) : wrappedObject(object) {}

    int GetPartCount() override { return 1; }
    RenderQueueObjectPart* GetPart(int) override { return this; }
    void Render() override;
    void PrepareSortKey() override {
        priority = 99000;
        sortKey = 0;
    }

    GeomObject* wrappedObject;
    bool disableClipPlanes = true;
};
