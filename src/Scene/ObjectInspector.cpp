/*
 * Keeps one lazily created inspector that holds a bitmap font, cached text and a list of
 * registered CObjectInformation objects. Every CObjectInformation, copies included, registers on
 * construction and creates the inspector if needed. Each one unregisters on destruction, but only
 * while the inspector exists. Destroy deletes the inspector and nulls the pointer, so later
 * destructors skip it.
 */
#include "Engine/ObjectInspector.h"

#include <algorithm>

#include "Engine/BitmapFont.h"

namespace {

ObjectInspector* g_Inspector = nullptr;

}  // namespace

ObjectInspector::ObjectInspector() : font(new BitmapFont()), text(new CachedText()) {}

ObjectInspector::~ObjectInspector() = default;

void ObjectInspector::Destroy() {
    delete g_Inspector;
    g_Inspector = nullptr;
}

void ObjectInspector::Register(CObjectInformation* object) {
    registeredObjects.push_back(object);
}

void ObjectInspector::Unregister(CObjectInformation* object) {
    auto it = std::find(registeredObjects.begin(), registeredObjects.end(), object);
    if (it != registeredObjects.end()) registeredObjects.erase(it);
}

ObjectInspector* GetObjectInspector() {
    if (!g_Inspector) {
        g_Inspector = new ObjectInspector();
        // Without the file the font has no glyphs; the registry works all
        // the same.
        g_Inspector->font->LoadFromFile("NewFont.fnt");
        g_Inspector->text->SetFont(g_Inspector->font.get());
    }
    return g_Inspector;
}

ObjectInspector* PeekObjectInspector() {
    return g_Inspector;
}

CObjectInformation::CObjectInformation() {
    GetObjectInspector()->Register(this);
}

CObjectInformation::CObjectInformation(const CObjectInformation&) {
    GetObjectInspector()->Register(this);
}

// Testing the pointer, rather than calling GetObjectInspector, keeps destruction from recreating
// the inspector.
CObjectInformation::~CObjectInformation() {
    if (g_Inspector) g_Inspector->Unregister(this);
}
