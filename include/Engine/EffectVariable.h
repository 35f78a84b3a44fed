// One named, typed value that effect passes read when they are applied: a
// state value, a vector, a matrix, a texture, or an array of matrices or
// vectors for shader constants. Passes, techniques and materials share
// variables through shared pointers, so a value written once is seen by every
// pass that refers to it.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>

enum TVType {
    TVUndefined = 0,
    TVDWORD = 1,
    TVVector = 2,
    TVMatrix = 3,
    TVTexture = 4,
    TVMatrixArray = 5,
    TVVectorArray = 6,
};

class EffectVariable {
public:
    EffectVariable(const std::string& name, const std::string& ownerName);

    // The first typed write fixes the type; later writes of another scalar
    // type are dropped without a message.
    void SetDword(DWORD value);
    void SetVector(const D3DXVECTOR4& value);
    void SetVector(float x, float y, float z, float w) { SetVector(D3DXVECTOR4(x, y, z, w)); }
    void SetMatrix(const D3DXMATRIX& value);
    // The texture is not reference-counted here: the writer keeps it alive.
    void SetTexture(IDirect3DBaseTexture9* texture);
    // Array writes always switch the type and keep at most arrayCapacity
    // elements (logging when they clip). The memory is not copied: the writer
    // keeps it valid until the last pass reading it has been applied.
    void SetMatrixArray(const D3DXMATRIX* matrices, unsigned count);
    void SetFloat4Array(const D3DXVECTOR4* vectors, unsigned count);

    TVType GetType() const { return type; }
    std::string GetName() const { return name; }
    const std::string& GetNameRef() const { return name; }
    const std::string& GetOwnerName() const { return ownerName; }
    void SetOwnerName(const std::string& owner) { ownerName = owner; }

    // Readers get the member whatever the type says.
    DWORD GetDword() const { return dwordValue; }
    DWORD* GetDwordPtr() { return &dwordValue; }
    D3DXVECTOR4* GetVectorPtr() { return &vectorValue; }
    const D3DXVECTOR4& GetVector() const { return vectorValue; }
    D3DXMATRIX* GetMatrixPtr() { return &matrixValue; }
    const D3DXMATRIX& GetMatrix() const { return matrixValue; }
    IDirect3DBaseTexture9** GetTexturePtr() { return &texture; }
    IDirect3DBaseTexture9* GetTexture() const { return texture; }
    const D3DXMATRIX* GetMatrixArray() const { return matrixArray; }
    unsigned GetMatrixCount() const { return matrixCount; }
    const D3DXVECTOR4* GetVectorArray() const { return vectorArray; }
    unsigned GetVectorCount() const { return vectorCount; }
    unsigned GetArrayCapacity() const { return arrayCapacity; }
    void SetArrayCapacity(unsigned capacity) { arrayCapacity = capacity; }

    // Writes the value as text to the log (a debugging aid).
    void Print() const;

private:
    DWORD dwordValue = 0;
    D3DXVECTOR4 vectorValue;
    D3DXMATRIX matrixValue;
    IDirect3DBaseTexture9* texture = nullptr;
    TVType type = TVUndefined;
    std::string name;
    std::string ownerName;
    const D3DXMATRIX* matrixArray = nullptr;
    unsigned matrixCount = 0;
    const D3DXVECTOR4* vectorArray = nullptr;
    unsigned vectorCount = 0;
    unsigned arrayCapacity = 0;
};

typedef std::shared_ptr<EffectVariable> EffectVariablePtr;
