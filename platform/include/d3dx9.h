// D3DX 9: one include for the whole helper library the engine uses.
#pragma once

#include <d3d9.h>
#include <d3dx9core.h>
#include <d3dx9math.h>
#include <d3dx9tex.h>

#if __has_include(<d3dx9shader.h>)
#include <d3dx9shader.h>
#endif
#if __has_include(<d3dx9effect.h>)
#include <d3dx9effect.h>
#endif
#if __has_include(<d3dx9mesh.h>)
#include <d3dx9mesh.h>
#endif
