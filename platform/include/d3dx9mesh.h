// D3DX 9 mesh helpers: vertex sizes of flexible vertex formats and the
// vertex-cache reordering of indexed triangle lists.
#pragma once

#include <d3d9.h>
#include <windows.h>

// Bytes one vertex of the flexible vertex format takes; 0 for a format
// whose position bits are not a known layout.
UINT D3DXGetFVFVertexSize(DWORD FVF);

// Orders the faces of a triangle list for the post-transform vertex cache.
// pFaceRemap receives NumFaces entries: entry i is the original face that
// becomes face i.
HRESULT D3DXOptimizeFaces(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                          DWORD* pFaceRemap);

// Orders the vertices by their first use in the (already face-ordered) list,
// unused vertices last. pVertexRemap receives NumVertices entries: entry i is
// the original vertex that becomes vertex i.
HRESULT D3DXOptimizeVertices(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                             DWORD* pVertexRemap);
