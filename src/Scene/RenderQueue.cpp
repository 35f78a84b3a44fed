/*
 * Keeps one flat list of the parts of every added object. Each Render refreshes all part sort
 * keys, orders the parts by priority and then by key, and draws them in that order.
 */
#include "Engine/RenderQueue.h"

#include <algorithm>

void RenderQueue::Add(RenderQueueObject* object) {
    if (!object) return;
    for (int i = 0; i < object->GetPartCount(); ++i) m_Parts.push_back(object->GetPart(i));
}

void RenderQueue::Remove(RenderQueueObject* object) {
    if (!object) return;
    for (int i = 0; i < object->GetPartCount(); ++i) {
        RenderQueueObjectPart* part = object->GetPart(i);
        // Only the first copy of each part is erased, so an object added twice needs two removals.
        auto it = std::find(m_Parts.begin(), m_Parts.end(), part);
        if (it != m_Parts.end()) m_Parts.erase(it);
    }
}

void RenderQueue::Render() {
    for (RenderQueueObjectPart* part : m_Parts) part->PrepareSortKey();
    std::sort(m_Parts.begin(), m_Parts.end(), [](const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
        if (a->priority != b->priority) return a->priority < b->priority;
        return a->sortKey < b->sortKey;
    });
    for (RenderQueueObjectPart* part : m_Parts) part->Render();
}
