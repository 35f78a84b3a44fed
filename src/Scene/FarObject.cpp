/*
 * Draws the wrapped object's meshes with alpha blending on, depth testing off and, if asked, clip
 * planes off. A projection matrix with _33 zeroed is used for this, and the earlier projection and
 * states are restored afterwards.
 */
#include "Engine/FarObject.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"

void FarObject::Render() {
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    states->PushStates();
    states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    states->SetRenderState(D3DRS_ZENABLE, FALSE);
    if (disableClipPlanes) states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    D3DMATRIX saved = *states->GetTransform(D3DTS_PROJECTION);
    D3DMATRIX far = saved;
    // With _33 zeroed, view depth no longer feeds clip-space z, which becomes the _43 constant. As
    // a result the far plane does not cut the object off.
    far._33 = 0;
    far._43 = 0.999998987f;
    states->SetTransform(D3DTS_PROJECTION, &far);
    if (wrappedObject)
        for (size_t i = 0; i < wrappedObject->GetNumMeshes(); ++i)
            wrappedObject->RenderMesh(states->GetDevice(), static_cast<unsigned>(i));
    states->SetTransform(D3DTS_PROJECTION, &saved);
    states->PopStates();
}
