/*
 * Writes a snapshot of the Direct3D 9 device state into a folder beside the log: render states,
 * texture stage states, transforms, bound textures, material and bound shaders, each to its own
 * text or bitmap file. Named tables pair state and value numbers with display names. The
 * Get...Name and Get...ValueText functions search those tables to turn each raw DWORD into
 * readable text. CDeviceStateDump fixes the folder at construction from the log file's folder plus
 * a sanitized name, and Save creates that folder and then writes each file in turn. Device values
 * are read through CRenderStateManager's device, while matrices come from the manager's own
 * transform records.
 */
#include "Engine/CDeviceStateDump.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/Log.h"

#include <d3d9.h>
#include <d3dx9tex.h>

#include <cstring>
#include <map>

namespace {

// One entry of a lookup table: a numeric device constant and the text printed for it. Tables are
// searched linearly and the first match wins.
struct Named {
    DWORD value;
    const char* name;
};

// Both the set of render states that are dumped and the order of lines in RenderStates.txt; a
// state missing here is neither saved nor named by GetRenderStateName.
const Named kRenderStates[] = {
    {7, "ZEnable"}, {8, "FillMode"}, {9, "ShadeMode"}, {14, "ZWriteEnable"}, {15, "AlphaTestEnable"},
    {16, "LastPixel"}, {19, "SrcBlend"}, {20, "DestBlend"}, {22, "CullMode"}, {23, "ZFunc"}, {24, "AlphaRef"},
    {25, "AlphaFunc"}, {26, "DitherEnable"}, {27, "AlphaBlendEnable"}, {28, "FogEnable"}, {29, "SpecularEnable"},
    {34, "FogColor"}, {35, "FogTableMode"}, {36, "FogStart"}, {37, "FogEnd"}, {38, "FogDensity"},
    {195, "DepthBias"}, {48, "RangeFogEnable"}, {52, "StencilEnable"}, {53, "StencilFail"}, {54, "StencilZFail"},
    {55, "StencilPass"}, {56, "StencilFunc"}, {57, "StencilRef"}, {58, "StencilMask"}, {59, "StencilWriteMask"},
    {60, "TextureFactor"}, {128, "Wrap0"}, {129, "Wrap1"}, {130, "Wrap2"}, {131, "Wrap3"}, {132, "Wrap4"},
    {133, "Wrap5"}, {134, "Wrap6"}, {135, "Wrap7"}, {136, "Clipping"}, {137, "Lighting"}, {139, "Ambient"},
    {140, "FogVertexMode"}, {141, "ColorVertex"}, {142, "LocalViewer"}, {143, "NormalizeNormals"},
    {145, "DiffuseMaterialSource"}, {146, "SpecularMaterialSource"}, {147, "AmbientMaterialSource"},
    {148, "EmissiveMaterialSource"}, {151, "VertexBlend"}, {152, "ClipPlaneEnable"}, {154, "PointSize"},
    {155, "PointSizeMin"}, {156, "PointSpriteEnable"}, {157, "PointScaleEnable"}, {158, "PointScaleA"},
    {159, "PointScaleB"}, {160, "PointScaleC"}, {161, "MultisampleAntialias"}, {162, "MustisampleMask"},
    {163, "PatchEdgeStyle"}, {165, "DebugMonitorToken"}, {166, "PointSizeMax"}, {167, "IndexedVertexBlendEnable"},
    {168, "ColorWriteEnable"}, {170, "TweenFactor"}, {171, "BlendOp"},
};

// Likewise, the stage states written for each of the 8 stages, in this order.
const Named kStageTypes[] = {
    {1, "ColorOp"}, {2, "ColorArg1"}, {3, "ColorArg2"}, {4, "AlphaOp"}, {5, "AlphaArg1"}, {6, "AlphaArg2"},
    {7, "BumpenvMat00"}, {8, "BumpenvMat01"}, {9, "BumpenvMat10"}, {10, "BumpenvMat11"}, {11, "TexcoordIndex"},
    {22, "BumpenvScale"}, {23, "BumpenvLoffSet"}, {24, "TextureTransformFlags"}, {26, "ColorArg0"},
    {27, "AlphaArg0"}, {28, "ResultArg"},
};

// Value tables used by GetRenderStateValueText and GetTextureStageStateValueText; a value missing
// from its table prints as an empty string, not as a number.
const Named kBlend[] = {{1, "Zero"}, {2, "One"}, {3, "SrcColor"}, {4, "InvSrcColor"}, {5, "SrcAlpha"},
                        {6, "InvSrcAlpha"}, {7, "DestAlpha"}, {8, "InvDestAlpha"}, {9, "DestColor"},
                        {10, "InvDestColor"}, {11, "SrcAlphaSat"}, {12, "BothSrcAlpha"}, {13, "BothInvSrcAlpha"}};
const Named kFill[] = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const Named kShade[] = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
const Named kCull[] = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const Named kCompare[] = {{1, "Never"}, {2, "Less"}, {3, "Equal"}, {4, "LessEqual"}, {5, "Greater"},
                          {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
const Named kFog[] = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const Named kStencilOp[] = {{1, "Keep"}, {2, "Zero"}, {3, "Replace"}, {4, "IncrSat"},
                            {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"}, {8, "Decr"}};
const Named kMaterialSource[] = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
const Named kVertexBlend[] = {{0, "Disable"}, {1, "1Weights"}, {2, "2Weights"},
                              {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
const Named kPatchEdge[] = {{0, "Discrete"}, {1, "Continuous"}};
const Named kBlendOp[] = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};
const Named kTextureOp[] = {
    {1, "Disable"}, {2, "SelectArg1"}, {3, "SelectArg2"}, {4, "Modulate"}, {5, "Modulate2x"}, {6, "Modulate4x"},
    {7, "Add"}, {8, "AddSigned"}, {9, "AddSigned2x"}, {10, "Subtract"}, {11, "AddSmooth"},
    {12, "BlendDiffuseAlpha"}, {13, "BlendTextureAlpha"}, {14, "BlendFactorAlpha"}, {15, "BlendTextureAlphaPM"},
    {16, "BlendCurrentAlpha"}, {17, "Premodulate"}, {18, "ModulateAlpha_AddColor"}, {19, "ModulateAlpha_AddAlpha"},
    {20, "ModulateInvAlpha_AddColor"}, {21, "ModulateInvColor_AddAlpha"}, {22, "BumpenvMap"},
    {23, "BumpenvMapLuminance"}, {24, "DotProduct3"}, {25, "MultiplyAdd"}, {26, "Lerp"}};
const Named kTextureArg[] = {{0, "Diffuse"}, {1, "Current"}, {2, "Texture"}, {3, "TFactor"}, {4, "Specular"},
                             {5, "Temp"}, {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
const Named kTransformFlags[] = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                                 {3, "Count3"}, {4, "Count4"}, {256, "Projected"}};

// Linear search for value in a fixed-size table, with N taken from the array type. Returns an
// empty string when nothing matches: Lookup(kCull, 0) gives "", while Lookup(kCull, 3) gives
// "Back".
template <size_t N>
std::string Lookup(const Named (&table)[N], DWORD value)
{
    for (const Named& entry : table)
        if (entry.value == value)
            return entry.name;
    return std::string();
}

// Formats one DWORD with a printf format; output longer than 63 characters is cut off by snprintf.
std::string Format(const char* format, DWORD value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, value);
    return buffer;
}

// Reads the DWORD's bits as a float, because float-valued states are stored in DWORD slots; memcpy
// copies the bits without breaking aliasing rules. For example, 0x3f800000 prints as "1.000000".
std::string FloatBits(DWORD value)
{
    float f;
    std::memcpy(&f, &value, sizeof(f));
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(f));
    return buffer;
}

// Text used for state numbers that no table knows, for example "Undefined: 300".
std::string Undefined(DWORD value)
{
    return Format("Undefined: %u", value);
}

// May return null when the manager holds no device; every caller here checks for that before use.
IDirect3DDevice9* Device()
{
    return CRenderStateManager::GetInstance()->GetDevice();
}

// A name from outside must stay one folder inside the log folder.
std::string SafeFolderName(const char* name)
{
    // A null name becomes empty and so falls to the default below. Example: "../x" becomes ".._x"
    // once separators are replaced, then "_x" once leading dots are stripped; ".." strips to empty
    // and becomes "DeviceStateDump".
    std::string safe = name ? name : "";
    for (char& c : safe)
        if (c == '/' || c == '\\' || c == ':')
            c = '_';
    size_t dots = 0;
    while (dots < safe.size() && safe[dots] == '.')
        ++dots;
    safe.erase(0, dots);
    if (safe.empty())
        safe = "DeviceStateDump";
    return safe;
}

// Returns the open log file's folder with its trailing slash, so a name can be appended directly.
// Only '/' is searched for, so a path without one falls back to GetDefaultLogFolder.
std::string LogFolder()
{
    const std::string file = g_Log.GetOpenFileName();
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos)
        return file.substr(0, slash + 1);
    return GetDefaultLogFolder();
}

// Indexed by face 0 to 5, the order of D3DCUBEMAP_FACES, to name the cube map face files.
const char* const kFaceNames[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

} // namespace

// Unknown states give "Undefined: N" rather than empty text, so every line written has a name.
std::string GetRenderStateName(DWORD state)
{
    for (const Named& entry : kRenderStates)
        if (entry.value == state)
            return entry.name;
    return Undefined(state);
}

// Chooses a formatting by state: booleans print True or False, enumerations go through a value
// table, masks and colours print as 8-digit hex, and float-valued states go through FloatBits. For
// example, (22, 3) gives "Back", (24, 128) gives "0x00000080" and (36, 0x3f800000) gives
// "1.000000". A state not listed gives Undefined text with the state number.
std::string GetRenderStateValueText(DWORD state, DWORD value)
{
    switch (state) {
    case 7: case 14: case 15: case 16: case 26: case 27: case 28: case 29: case 48: case 52: case 136: case 137:
    case 141: case 142: case 143: case 152: case 156: case 157: case 161: case 165: case 167: case 168:
        return value ? "True" : "False";
    case 8: return Lookup(kFill, value);
    case 9: return Lookup(kShade, value);
    case 19: case 20: return Lookup(kBlend, value);
    case 22: return Lookup(kCull, value);
    case 23: case 25: case 56: return Lookup(kCompare, value);
    case 24: case 34: case 57: case 58: case 59: case 60: case 128: case 129: case 130: case 131: case 132:
    case 133: case 134: case 135: case 139: case 162: case 195:
        return Format("0x%08x", value);
    case 35: case 140: return Lookup(kFog, value);
    case 36: case 37: case 38: case 154: case 155: case 158: case 159: case 160: case 166: case 170:
        return FloatBits(value);
    case 53: case 54: case 55: return Lookup(kStencilOp, value);
    case 145: case 146: case 147: case 148: return Lookup(kMaterialSource, value);
    case 151: return Lookup(kVertexBlend, value);
    case 163: return Lookup(kPatchEdge, value);
    case 171: return Lookup(kBlendOp, value);
    default: return Undefined(state);
    }
}

// Same as GetRenderStateName, for texture stage state types.
std::string GetTextureStageStateName(DWORD type)
{
    for (const Named& entry : kStageTypes)
        if (entry.value == type)
            return entry.name;
    return Undefined(type);
}

// Ops and args go through their tables, bump matrix and scale values go through FloatBits, and the
// texcoord index prints as hex; for example, (1, 4) gives "Modulate".
std::string GetTextureStageStateValueText(DWORD type, DWORD value)
{
    switch (type) {
    case 1: case 4: return Lookup(kTextureOp, value);
    case 2: case 3: case 5: case 6: case 26: case 27: case 28: return Lookup(kTextureArg, value);
    case 7: case 8: case 9: case 10: case 22: case 23: return FloatBits(value);
    case 11: return Format("0x%08x", value);
    case 24: return Lookup(kTransformFlags, value);
    default: return Undefined(type);
    }
}

// Lines end with CR LF, like every text file the program writes for people to read.
void PrintMatrix(FILE* file, const float* m)
{
    // Prints m as 16 floats in row order, one row per line; callers pass &_11 of a D3DMATRIX,
    // whose 16 floats are contiguous in that order.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col)
            std::fprintf(file, "%f ", static_cast<double>(m[row * 4 + col]));
        std::fputs("\r\n", file);
    }
}

void SaveRenderStates(const std::string& fileName)
{
    // Binary mode keeps the CR LF endings exactly as written. If the file cannot be opened,
    // nothing is written and no error is reported.
    FILE* file = QfFopen(fileName.c_str(), "wb");
    if (!file)
        return;
    IDirect3DDevice9* device = Device();
    for (const Named& entry : kRenderStates) {
        // Without a device, every value prints as 0, formatted for its state.
        DWORD value = 0;
        if (device)
            device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(entry.value), &value);
        std::fprintf(file, "%s = %s\r\n", GetRenderStateName(entry.value).c_str(),
                     GetRenderStateValueText(entry.value, value).c_str());
    }
    std::fclose(file);
}

void SaveTextureStageStates(const std::string& fileName)
{
    FILE* file = QfFopen(fileName.c_str(), "wb");
    if (!file)
        return;
    IDirect3DDevice9* device = Device();
    // A fixed 8 stages, each followed by one indented line per entry of kStageTypes.
    for (DWORD stage = 0; stage < 8; ++stage) {
        std::fprintf(file, "Stage: %u\r\n", stage);
        for (const Named& entry : kStageTypes) {
            DWORD value = 0;
            if (device)
                device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(entry.value), &value);
            std::fprintf(file, "\t%s = %s\r\n", GetTextureStageStateName(entry.value).c_str(),
                         GetTextureStageStateValueText(entry.value, value).c_str());
        }
    }
    std::fclose(file);
}

void SaveMatrices(const std::string& fileName)
{
    FILE* file = QfFopen(fileName.c_str(), "wb");
    if (!file)
        return;
    // Matrices come from the manager's recorded transforms, not from the device, so they show what
    // the manager last holds.
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    std::fputs("World:\r\n", file);
    PrintMatrix(file, &rs->GetTransform(D3DTS_WORLD)->_11);
    std::fputs("View:\r\n", file);
    PrintMatrix(file, &rs->GetTransform(D3DTS_VIEW)->_11);
    std::fputs("Projections:\r\n", file);
    PrintMatrix(file, &rs->GetTransform(D3DTS_PROJECTION)->_11);
    // Texture transforms 0 to 7, written as Texture00 to Texture07.
    for (int i = 0; i < 8; ++i) {
        std::fprintf(file, "Texture%02i:\r\n", i);
        PrintMatrix(file, &rs->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i))->_11);
    }
    std::fclose(file);
}

void SaveMaterial(const std::string& fileName)
{
    FILE* file = QfFopen(fileName.c_str(), "wb");
    if (!file)
        return;
    // Zeroed first, so with no device every colour and the power print as 0.
    D3DMATERIAL9 m = {};
    if (IDirect3DDevice9* device = Device())
        device->GetMaterial(&m);
    auto colour = [file](const char* name, const D3DCOLORVALUE& c) {
        std::fprintf(file, "%s: R:%f G:%f B:%f A:%f\r\n", name, static_cast<double>(c.r), static_cast<double>(c.g),
                     static_cast<double>(c.b), static_cast<double>(c.a));
    };
    colour("Ambient", m.Ambient);
    colour("Diffuse", m.Diffuse);
    colour("Emissive", m.Emissive);
    colour("Specular", m.Specular);
    std::fprintf(file, "Power: %f\r\n", static_cast<double>(m.Power));
    std::fclose(file);
}

// The folder is fixed here; a later change of the log file does not move it.
CDeviceStateDump::CDeviceStateDump(const char* folder)
    : m_Folder(LogFolder() + SafeFolderName(folder))
{
}

void CDeviceStateDump::Save()
{
    // The result is not checked; if the folder already exists, the files below are written into
    // it.
    CreateDirectoryA(m_Folder.c_str(), nullptr);
    // Each part opens its own file and skips itself if the open fails, so one failing part does
    // not stop the others.
    SaveRenderStates(m_Folder + "/RenderStates.txt");
    SaveTextureStageStates(m_Folder + "/TextureStageStates.txt");
    SaveMatrices(m_Folder + "/Matrices.txt");
    SaveTextures();
    SaveMaterial(m_Folder + "/Material.txt");

    // Unlike the parts above, a failed open here ends Save; because this is the last part, nothing
    // else is skipped.
    FILE* file = QfFopen((m_Folder + "/Shaders.txt").c_str(), "wb");
    if (!file)
        return;
    // These stay null when no shader is bound or when there is no device.
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    if (IDirect3DDevice9* device = Device()) {
        device->GetVertexShader(&vs);
        device->GetPixelShader(&ps);
    }
    // Only the shader objects' addresses are written, not their code.
    std::fprintf(file, "VertexShader: 0x%p\r\n", static_cast<void*>(vs));
    std::fprintf(file, "PixelShader: 0x%p\r\n", static_cast<void*>(ps));
    std::fclose(file);
    // The Direct3D getters add a reference to each returned shader; those references are released
    // here once the addresses are written.
    if (vs)
        vs->Release();
    if (ps)
        ps->Release();
}

void CDeviceStateDump::SaveTextures()
{
    // Nothing is saved without a device.
    IDirect3DDevice9* device = Device();
    if (!device)
        return;
    char name[64];
    // Walks the stages from 0 and stops at the first stage with no texture or a failed GetTexture,
    // so textures on later stages are not saved.
    for (DWORD stage = 0; stage < 8; ++stage) {
        IDirect3DBaseTexture9* texture = nullptr;
        if (FAILED(device->GetTexture(stage, &texture)) || !texture)
            break;
        // Only 2D and cube textures are written; any other type is skipped but still released
        // below.
        const DWORD levels = texture->GetLevelCount();
        if (texture->GetType() == D3DRTYPE_TEXTURE) {
            IDirect3DTexture9* flat = static_cast<IDirect3DTexture9*>(texture);
            for (DWORD level = 0; level < levels; ++level) {
                IDirect3DSurface9* surface = nullptr;
                if (FAILED(flat->GetSurfaceLevel(level, &surface)) || !surface)
                    continue;
                // Produces names like "/Texture_2_1.bmp" for stage 2, mip level 1; levels that
                // fail to give a surface are skipped.
                std::snprintf(name, sizeof(name), "/Texture_%u_%u.bmp", stage, level);
                D3DXSaveSurfaceToFileA((m_Folder + name).c_str(), D3DXIFF_BMP, surface, nullptr, nullptr);
                surface->Release();
            }
        } else if (texture->GetType() == D3DRTYPE_CUBETEXTURE) {
            IDirect3DCubeTexture9* cube = static_cast<IDirect3DCubeTexture9*>(texture);
            for (DWORD level = 0; level < levels; ++level)
                for (int face = 0; face < 6; ++face) {
                    IDirect3DSurface9* surface = nullptr;
                    if (FAILED(cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface)) ||
                        !surface)
                        continue;
                    // Produces names like "/Texture_0_PosY_3.bmp" for stage 0, face 2, level 3;
                    // the result of D3DXSaveSurfaceToFileA is not checked.
                    std::snprintf(name, sizeof(name), "/Texture_%u_%s_%u.bmp", stage, kFaceNames[face], level);
                    D3DXSaveSurfaceToFileA((m_Folder + name).c_str(), D3DXIFF_BMP, surface, nullptr, nullptr);
                    surface->Release();
                }
        }
        // GetTexture added a reference, which is released once all of the texture's surfaces are
        // written.
        texture->Release();
    }
}
