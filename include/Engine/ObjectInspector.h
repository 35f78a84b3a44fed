// The debug object inspector: a registry of the scene objects that can
// describe themselves, and the selected object that the user camera orbits.
#pragma once

#include <memory>
#include <string>
#include <vector>

class BitmapFont;
class CachedText;
class GeomObject;

class CObjectInformation {
public:
    CObjectInformation();
    CObjectInformation(const CObjectInformation&);
    CObjectInformation& operator=(const CObjectInformation&) { return *this; }
    virtual ~CObjectInformation();
    virtual const std::string& GetInfoName() = 0;
    virtual unsigned GetInfoVertexCount() = 0;
    virtual unsigned GetInfoFaceCount() = 0;
    virtual const float* GetInfoPosition() = 0;
    virtual bool PickTest(unsigned x, unsigned y, float* distance) = 0;
    virtual bool GetInfoVisible() = 0;
};

class ObjectInspector {
public:
    ObjectInspector();
    ~ObjectInspector();
    // Ends the process-wide inspector (program exit).
    static void Destroy();

    void Register(CObjectInformation* object);
    void Unregister(CObjectInformation* object);

    std::vector<CObjectInformation*> registeredObjects;
    GeomObject* selectedObject = nullptr;
    std::unique_ptr<BitmapFont> font;
    std::unique_ptr<CachedText> text;
};

ObjectInspector* GetObjectInspector();
// The inspector when it exists, without making one.
ObjectInspector* PeekObjectInspector();
