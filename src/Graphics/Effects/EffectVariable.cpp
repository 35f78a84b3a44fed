/*
 * Holds one named effect variable whose kind is fixed by the first single-value setter. Once a
 * DWORD, vector, matrix or texture has been set, setters of another kind leave the variable
 * untouched. The array setters instead always switch the kind and store only the caller's pointer
 * and a count clamped to the array capacity, so the caller's array must stay alive while the
 * variable is used. Print writes the current value to the log in a form chosen by the kind.
 */
#include "Engine/EffectVariable.h"

#include "Engine/Log.h"

// The vector starts at zero and the matrix is set to identity below, so reads made before any
// setter give neutral values.
EffectVariable::EffectVariable(const std::string& name_, const std::string& ownerName_)
    : vectorValue(0.0f, 0.0f, 0.0f, 0.0f), name(name_), ownerName(ownerName_)
{
    D3DXMatrixIdentity(&matrixValue);
}

void EffectVariable::SetDword(DWORD value)
{
    // Example: a fresh variable given SetDword(5) becomes TVDWORD. A later SetVector call then
    // changes nothing, while SetDword(7) replaces 5 with 7.
    if (type == TVUndefined)
        type = TVDWORD;
    if (type == TVDWORD)
        dwordValue = value;
}

void EffectVariable::SetVector(const D3DXVECTOR4& value)
{
    if (type == TVUndefined)
        type = TVVector;
    if (type == TVVector)
        vectorValue = value;
}

void EffectVariable::SetMatrix(const D3DXMATRIX& value)
{
    if (type == TVUndefined)
        type = TVMatrix;
    if (type == TVMatrix)
        matrixValue = value;
}

void EffectVariable::SetTexture(IDirect3DBaseTexture9* value)
{
    if (type == TVUndefined)
        type = TVTexture;
    if (type == TVTexture)
        texture = value;
}

void EffectVariable::SetMatrixArray(const D3DXMATRIX* matrices, unsigned count)
{
    // A count above capacity is logged and then cut. With a capacity of 8, a count of 10 logs the
    // error and keeps 8, so only the first 8 matrices are used.
    if (count > arrayCapacity)
        LogPrint("Error: constant float4x4 matrix array too big (%u > %u) [%s: %s]\n", count, arrayCapacity,
                 ownerName.c_str(), name.c_str());
    matrixArray = matrices;
    type = TVMatrixArray;
    matrixCount = count < arrayCapacity ? count : arrayCapacity;
}

void EffectVariable::SetFloat4Array(const D3DXVECTOR4* vectors, unsigned count)
{
    if (count > arrayCapacity)
        LogPrint("Error: constant float4 vector array too big (%u > %u) [%s: %s]\n", count, arrayCapacity,
                 ownerName.c_str(), name.c_str());
    vectorArray = vectors;
    type = TVVectorArray;
    vectorCount = count < arrayCapacity ? count : arrayCapacity;
}

namespace {

// Prints a matrix as four lines. The first line follows the label and an opening parenthesis, the
// others follow the indent, and the last ends with the closing parenthesis and no newline.
void PrintMatrixRows(const char* first, const char* indent, const D3DXMATRIX& m)
{
    LogPrint("%s(%f, %f, %f, %f\n", first, m._11, m._12, m._13, m._14);
    LogPrint("%s%f, %f, %f, %f\n", indent, m._21, m._22, m._23, m._24);
    LogPrint("%s%f, %f, %f, %f\n", indent, m._31, m._32, m._33, m._34);
    LogPrint("%s%f, %f, %f, %f)", indent, m._41, m._42, m._43, m._44);
}

} // namespace

void EffectVariable::Print() const
{
    switch (type) {
    case TVUndefined:
        LogPrint("TVUndefined:?;");
        break;
    case TVDWORD:
        LogPrint("TVDWORD:%i", static_cast<int>(dwordValue));
        break;
    case TVVector:
        LogPrint("TVVector:(%f, %f, %f, %f)", vectorValue.x, vectorValue.y, vectorValue.z, vectorValue.w);
        break;
    case TVMatrix:
        PrintMatrixRows("TVMatrix:", "          ", matrixValue);
        break;
    case TVTexture:
        LogPrint("TVTexture:(-----)");
        break;
    case TVMatrixArray:
        // A null array pointer prints nothing, even when the count is nonzero.
        for (unsigned i = 0; i < matrixCount && matrixArray; ++i) {
            std::string first = "TVMatrixArray[" + std::to_string(i) + "]:";
            PrintMatrixRows(first.c_str(), "                  ", matrixArray[i]);
        }
        break;
    case TVVectorArray:
        for (unsigned i = 0; i < vectorCount && vectorArray; ++i) {
            const D3DXVECTOR4& v = vectorArray[i];
            LogPrint("TVVectorArray[%i]:(%f, %f, %f, %f)", static_cast<int>(i), v.x, v.y, v.z, v.w);
        }
        break;
    default:
        LogPrint("Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
        break;
    }
}
