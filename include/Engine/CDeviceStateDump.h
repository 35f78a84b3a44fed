// A debugging aid: writes the device state of one moment (render and
// texture-stage states, matrices, material, shaders and the bound textures as
// BMP images) into a folder under the log folder.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

class CDeviceStateDump {
public:
    // folder: the dump's name, taken inside the log folder. Separators and
    // dots that would lead out of it are replaced.
    explicit CDeviceStateDump(const char* folder);

    void Save();
    void SaveTextures();
    const std::string& GetFolder() const { return m_Folder; }

private:
    std::string m_Folder;
};

std::string GetRenderStateName(DWORD state);
std::string GetRenderStateValueText(DWORD state, DWORD value);
std::string GetTextureStageStateName(DWORD type);
std::string GetTextureStageStateValueText(DWORD type, DWORD value);
void PrintMatrix(FILE* file, const float* m);
void SaveRenderStates(const std::string& fileName);
void SaveTextureStageStates(const std::string& fileName);
void SaveMatrices(const std::string& fileName);
void SaveMaterial(const std::string& fileName);
