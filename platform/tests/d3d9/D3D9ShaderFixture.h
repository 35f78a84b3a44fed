// The headless device with helpers for drawing assembled shaders.
#pragma once

#include <d3dx9shader.h>

#include <string>
#include <vector>

#include "D3D9Fixture.h"

namespace {

class D3D9ShaderTest : public D3D9Test {
protected:
    // Each shader, declaration and texture made through these helpers is released before the base
    // class's TearDown runs.
    void TearDown() override {
        for (IUnknown* u : owned) u->Release();
        owned.clear();
        D3D9Test::TearDown();
    }

    // Returns the assembled tokens. On failure it records a non-fatal failure that shows the
    // source and the assembler's messages, and returns an empty vector.
    std::vector<DWORD> Assemble(const std::string& text) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr,
                                              0, &code, &errors);
        std::string message;
        if (errors) {
            message.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
            errors->Release();
        }
        EXPECT_EQ(hr, D3D_OK) << text << "\n" << message;
        if (!code) return {};
        const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
        // GetBufferSize counts bytes, so it is divided by 4 to get the number of DWORD tokens.
        std::vector<DWORD> tokens(p, p + code->GetBufferSize() / 4);
        code->Release();
        return tokens;
    }
    IDirect3DVertexShader9* Vs(const std::string& text) {
        std::vector<DWORD> t = Assemble(text);
        IDirect3DVertexShader9* s = nullptr;
        // When assembly failed, null is passed, so this check fails as well rather than reading
        // data() of an empty vector.
        EXPECT_EQ(dev->CreateVertexShader(t.empty() ? nullptr : t.data(), &s), D3D_OK) << text;
        if (s) owned.push_back(s);
        return s;
    }
    IDirect3DPixelShader9* Ps(const std::string& text) {
        std::vector<DWORD> t = Assemble(text);
        IDirect3DPixelShader9* s = nullptr;
        EXPECT_EQ(dev->CreatePixelShader(t.empty() ? nullptr : t.data(), &s), D3D_OK) << text;
        if (s) owned.push_back(s);
        return s;
    }
    // Callers list only their own elements, and the D3DDECL_END terminator is appended here.
    IDirect3DVertexDeclaration9* Decl(const std::vector<D3DVERTEXELEMENT9>& elements) {
        std::vector<D3DVERTEXELEMENT9> e = elements;
        e.push_back(D3DDECL_END());
        IDirect3DVertexDeclaration9* d = nullptr;
        EXPECT_EQ(dev->CreateVertexDeclaration(e.data(), &d), D3D_OK);
        if (d) owned.push_back(d);
        return d;
    }

    // Full-target quad in clip space: position (x, y, 0.5, 1), texture
    // coordinates 0..1 from the top-left corner, one colour.
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
        float u, v;
    };
    // (-1, 1) is the top-left corner in clip space, so u and v are (0, 0) there. The strip goes
    // top-left, top-right, bottom-left, bottom-right.
    void DrawClipQuad(D3DCOLOR color = 0xFFFFFFFF) {
        const ClipVertex v[4] = {{-1, 1, 0.5f, 1, color, 0, 0},
                                 {1, 1, 0.5f, 1, color, 1, 0},
                                 {-1, -1, 0.5f, 1, color, 0, 1},
                                 {1, -1, 0.5f, 1, color, 1, 1}};
        ASSERT_EQ(dev->SetVertexDeclaration(ClipDecl()), D3D_OK);
        // The target is cleared to transparent black first, so any pixel the quad does not reach
        // reads as 0.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(0, 0, 0, 0), 1.0f, 0);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ClipVertex)), D3D_OK);
    }
    IDirect3DVertexDeclaration9* ClipDecl() {
        // Made once per fixture. Offsets 0, 16 and 20 follow ClipVertex: four floats take 16
        // bytes, then the 4-byte colour comes, then the texture coordinates.
        if (!clipDecl)
            clipDecl = Decl({{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                             {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                             {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0}});
        return clipDecl;
    }
    // Sets one four-float constant register.
    void SetVsF(UINT reg, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        ASSERT_EQ(dev->SetVertexShaderConstantF(reg, v, 1), D3D_OK);
    }
    void SetPsF(UINT reg, float x, float y, float z, float w) {
        const float v[4] = {x, y, z, w};
        ASSERT_EQ(dev->SetPixelShaderConstantF(reg, v, 1), D3D_OK);
    }

    // 2x2 texture: top-left red, top-right green, bottom-left blue, bottom-right white (alpha 128).
    IDirect3DTexture9* Quadrants() {
        IDirect3DTexture9* t = MakeTexture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80FFFFFF});
        owned.push_back(t);
        return t;
    }

    std::vector<IUnknown*> owned;
    IDirect3DVertexDeclaration9* clipDecl = nullptr;
};

}  // namespace
