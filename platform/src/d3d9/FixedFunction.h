// GLSL for Direct3D 9's fixed-function vertex and pixel processing, generated
// from the part of the device state that shapes the program.
#pragma once

#include <cstdint>
#include <string>

namespace qf {
namespace d3d9 {

constexpr int kMaxStages = 8;
constexpr int kMaxLights = 8;

// Every field is a byte so the key compares and hashes as raw memory.
struct FFVertexKey {
    uint8_t positionT = 0;  // XYZRHW input
    uint8_t hasNormal = 0, hasColor0 = 0, hasColor1 = 0, hasPSize = 0;
    uint8_t lighting = 0, localViewer = 0, normalize = 0, specular = 0;
    uint8_t diffuseSrc = 0, ambientSrc = 0, specularSrc = 0, emissiveSrc = 0;  // 0 material, 1 colour0, 2 colour1
    uint8_t numLights = 0;
    uint8_t lightType[kMaxLights] = {};
    uint8_t fogMode = 0;     // vertex fog D3DFOG_*; 0 = factor from specular alpha
    uint8_t fog = 0;         // write qf_v_fog
    uint8_t rangeFog = 0;
    uint8_t pointScale = 0;
    uint8_t pointSize = 0;  // drawing points: write gl_PointSize
    uint8_t texSource[kMaxStages] = {};   // coordinate set read by stage i
    uint8_t texGen[kMaxStages] = {};      // D3DTSS_TCI_* >> 16
    uint8_t texComps[kMaxStages] = {};    // components of that set in the vertex (0 = absent)
    uint8_t texTransform[kMaxStages] = {};  // D3DTTFF count (0 = none)
    uint8_t numStages = 0;                // stages whose coordinates are output
    uint8_t foldFixup = 0;                // no clip planes: qf_ff_wvp already holds the position fix-up
};

struct FFPixelKey {
    struct Stage {
        uint8_t colorOp = 1, colorArg0 = 0, colorArg1 = 0, colorArg2 = 0;
        uint8_t alphaOp = 1, alphaArg0 = 0, alphaArg1 = 0, alphaArg2 = 0;
        uint8_t resultArg = 1;
        uint8_t texType = 0;    // 0 none, 1 2D, 2 cube, 3 volume
        uint8_t projected = 0;  // divide by component projected-1 (1..4)
        uint8_t coordSet = 0;   // varying to read when the vertex stage is a shader
    };
    Stage stage[kMaxStages];
    uint8_t numStages = 0;
    uint8_t specular = 0;
    uint8_t pointSprite = 0;
    uint8_t shaderVertex = 0;  // vertex stage is a shader: read qf_v_tex<coordSet>
};

std::string GenerateFFVertex(const FFVertexKey& key);
// Statements writing gl_PointSize from the size expression given, clamped by
// the point size limits (uniform vec4 qf_ff_point[2]: size, min, max; scale A, B, C).
std::string PointSizeText(const std::string& size);
std::string GenerateFFPixel(const FFPixelKey& key);

}  // namespace d3d9
}  // namespace qf
