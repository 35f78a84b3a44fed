// Orders drawable parts for one pass: lower priority first, then lower sort
// key. Geometric objects give one part per mesh, far objects are one part.
#pragma once

#include <cstddef>
#include <vector>

class RenderQueueObjectPart {
public:
    virtual void Render() = 0;
    // Sets priority and sortKey for the coming sort.
    virtual void PrepareSortKey() = 0;
    virtual ~RenderQueueObjectPart() = default;

    int priority = 0;
    float sortKey = 0;
};

class RenderQueueObject {
public:
    virtual int GetPartCount() = 0;
    virtual RenderQueueObjectPart* GetPart(int index) = 0;
    virtual ~RenderQueueObject() = default;
};

class RenderQueue {
public:
    void Add(RenderQueueObject* object);
    void Remove(RenderQueueObject* object);
    void Render();
    void Clear() { m_Parts.clear(); }
    size_t GetSize() const { return m_Parts.size(); }
    RenderQueueObjectPart* GetEntry(size_t index) const { return m_Parts[index]; }

private:
    std::vector<RenderQueueObjectPart*> m_Parts;
};
