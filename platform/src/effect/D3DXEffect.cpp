// ID3DXEffect over an fx::Program: parameters kept on the CPU side and
// uploaded, with the pass's states, through the public device calls, so
// any IDirect3DDevice9 of the layer runs effects.
#include <windows.h>

#include <d3dx9effect.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "effect/FxProgram.h"
#include "shader/ShaderBlob.h"

namespace {

using qf::fx::Param;
using qf::fx::StateValue;

// Vertex-stage sampler registers map to device sampler units counted from this base. Pixel-stage
// registers use the register number itself (see UploadStageParameters and SaveStates).
constexpr DWORD kVertexSamplerBase = D3DVERTEXTEXTURESAMPLER0;

// Reference counted from 1. Every handle it hands out is the raw address of one of its own
// parameters, elements, techniques, passes or annotations. So a handle stays good only while those
// vectors keep their storage, and a handle that points into none of them is read as a name.
class D3DXEffect : public ID3DXEffect {
public:
    // The device gets a reference here, and the destructor releases it.
    D3DXEffect(IDirect3DDevice9* device, qf::fx::Program&& program) : device_(device), prog_(std::move(program))
    {
        device_->AddRef();
        // One texture slot per parameter, indexed like prog_.params. Each slot is null until
        // SetTexture puts a texture there.
        textures_.assign(prog_.params.size(), nullptr);
        // Element handles of every array parameter, made once so that the
        // handles stay valid for the effect's life.
        size_t count = 0;
        for (const Param& p : prog_.params)
            count += p.elements;
        // Reserving the full count means elements_ never reallocates, so element handles, which
        // are addresses of its entries, keep pointing at the right entry. Example: parameters with
        // 3 and 0 elements give entries {0,0}, {0,1} and {0,2}.
        elements_.reserve(count);
        for (size_t i = 0; i < prog_.params.size(); ++i)
            for (unsigned e = 0; e < prog_.params[i].elements; ++e)
                elements_.push_back({i, e});
        // SetString writes these copies, so the program's own text stays unchanged. Annotations
        // are read from prog_ directly (see GetString).
        strings_.resize(prog_.params.size());
        for (size_t i = 0; i < prog_.params.size(); ++i)
            strings_[i] = prog_.params[i].text;
    }

    // Makes one device shader per program stage, in stage order. Both vectors get an entry for
    // every stage, null for the other kind, so a stage index picks from either one. On the first
    // failure it appends a message and returns early. The shaders already made are released by the
    // destructor.
    HRESULT CreateShaders(std::string& messages)
    {
        for (const qf::fx::Stage& s : prog_.stages) {
            qf::shader::TranslatedStage stage;
            stage.pixel = s.pixel;
            stage.version = s.compiled->version;
            stage.glsl = s.compiled->glsl;
            stage.iface = s.compiled->iface;
            std::string bytes = qf::shader::PackTranslatedStage(stage);
            // The packed stage must be whole 32-bit tokens and at least 8 bytes long. Example: a
            // 10-byte result fails the multiple-of-4 test.
            if (bytes.size() < 8 || bytes.size() % 4 != 0) {
                messages += "(1,1): error X3000: the compiled stage could not be packed\n";
                return E_FAIL;
            }
            // The bytes are copied into a DWORD vector, which gives the device properly aligned
            // token storage.
            std::vector<DWORD> tokens(bytes.size() / 4);
            std::memcpy(tokens.data(), bytes.data(), bytes.size());
            HRESULT hr;
            if (s.pixel) {
                IDirect3DPixelShader9* ps = nullptr;
                hr = device_->CreatePixelShader(tokens.data(), &ps);
                // Both vectors are pushed before hr is checked, so they always have one entry per
                // stage processed so far, even when creation fails.
                pixelShaders_.push_back(ps);
                vertexShaders_.push_back(nullptr);
            } else {
                IDirect3DVertexShader9* vs = nullptr;
                hr = device_->CreateVertexShader(tokens.data(), &vs);
                vertexShaders_.push_back(vs);
                pixelShaders_.push_back(nullptr);
            }
            if (FAILED(hr)) {
                messages += "(1,1): error X3000: the device refused a compiled shader\n";
                return hr;
            }
        }
        return D3D_OK;
    }

    // ---- IUnknown ----
    HRESULT WINAPI QueryInterface(REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG WINAPI AddRef() override { return ++refs_; }
    ULONG WINAPI Release() override
    {
        // The result comes from the atomic decrement itself, so the return never reads the member
        // after delete this.
        ULONG r = --refs_;
        if (r == 0)
            delete this;
        return r;
    }

    // ---- descriptions ----
    HRESULT GetDesc(D3DXEFFECT_DESC* d) override
    {
        if (!d)
            return D3DERR_INVALIDCALL;
        d->Creator = "Quillfern effect reader";
        d->Parameters = static_cast<UINT>(prog_.params.size());
        d->Techniques = static_cast<UINT>(prog_.techniques.size());
        // No standalone functions are reported, and struct members are never reported either (see
        // GetParameterDesc).
        d->Functions = 0;
        return D3D_OK;
    }
    HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* d) override
    {
        // The handle may name a parameter, one array element, or an annotation. FindValues covers
        // the first two, and annotations are looked up only when it finds nothing.
        Values v = FindValues(h);
        const Param* p = v.p;
        if (!p) {
            // Annotations describe themselves like parameters.
            const std::vector<Param>* owner = nullptr;
            p = FindParamOrAnnotation(h, owner);
            v.size = p ? p->value.size() : 0;
        }
        if (!p || !d)
            return D3DERR_INVALIDCALL;
        d->Name = p->name.c_str();
        d->Semantic = p->semantic.empty() ? nullptr : p->semantic.c_str();
        d->Class = p->cls;
        d->Type = p->type;
        d->Rows = p->rows;
        d->Columns = p->cols;
        // An element reports no elements and no annotations of its own, like a single value of the
        // same shape.
        d->Elements = v.element ? 0 : p->elements;
        d->Annotations = v.element ? 0 : static_cast<UINT>(p->annotations.size());
        d->StructMembers = 0;
        d->Flags = 0;
        // Objects are sized in pointers: a texture array of 3 gives 3 * sizeof(void*). Numeric
        // values are sized at 4 bytes per slot: a float4x4 has 16 slots and 64 bytes, and one
        // element of a float3 array has 3 slots and 12 bytes.
        size_t objects = v.element ? 1 : std::max(1u, p->elements);
        d->Bytes = p->cls == D3DXPC_OBJECT ? static_cast<UINT>(objects * sizeof(void*))
                                           : static_cast<UINT>(v.size * 4);
        return D3D_OK;
    }
    HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* d) override
    {
        const qf::fx::Technique* t = FindTechnique(h);
        if (!t || !d)
            return D3DERR_INVALIDCALL;
        d->Name = t->name.c_str();
        d->Passes = static_cast<UINT>(t->passes.size());
        d->Annotations = static_cast<UINT>(t->annotations.size());
        return D3D_OK;
    }
    HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* d) override
    {
        // Passes are found only by address, by scanning every technique's passes; a pass name is
        // not accepted here.
        for (const qf::fx::Technique& t : prog_.techniques)
            for (const qf::fx::Pass& p : t.passes)
                if (h == Handle(&p) && d) {
                    d->Name = p.name.c_str();
                    d->Annotations = static_cast<UINT>(p.annotations.size());
                    d->pVertexShaderFunction = nullptr;
                    d->pPixelShaderFunction = nullptr;
                    return D3D_OK;
                }
        return D3DERR_INVALIDCALL;
    }

    // ---- handles ----
    D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override
    {
        // Only top-level parameters are indexed. A nonnull parent returns null, matching the
        // StructMembers count of 0.
        if (parent || index >= prog_.params.size())
            return nullptr;
        return Handle(&prog_.params[index]);
    }
    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override
    {
        if (parent || !name)
            return nullptr;
        for (const Param& p : prog_.params)
            if (p.name == name)
                return Handle(&p);
        return nullptr;
    }
    D3DXHANDLE GetParameterBySemantic(D3DXHANDLE parent, LPCSTR semantic) override
    {
        if (parent || !semantic)
            return nullptr;
        // Semantics match without regard to case, as in Direct3D.
        for (const Param& p : prog_.params)
            if (!p.semantic.empty() && strcasecmp(p.semantic.c_str(), semantic) == 0)
                return Handle(&p);
        return nullptr;
    }
    D3DXHANDLE GetParameterElement(D3DXHANDLE h, UINT index) override
    {
        const Param* p = FindParam(h);
        if (!p || index >= p->elements)
            return nullptr;
        // The parameter's index comes from its offset in prog_.params. The handle returned is the
        // address of the matching entry in elements_, which stays fixed for the effect's life.
        size_t param = static_cast<size_t>(p - prog_.params.data());
        for (const Element& e : elements_)
            if (e.param == param && e.index == index)
                return Handle(&e);
        return nullptr;
    }
    D3DXHANDLE GetTechnique(UINT index) override
    {
        return index < prog_.techniques.size() ? Handle(&prog_.techniques[index]) : nullptr;
    }
    D3DXHANDLE GetTechniqueByName(LPCSTR name) override
    {
        for (const qf::fx::Technique& t : prog_.techniques)
            if (name && t.name == name)
                return Handle(&t);
        return nullptr;
    }
    D3DXHANDLE GetPass(D3DXHANDLE tech, UINT index) override
    {
        const qf::fx::Technique* t = FindTechnique(tech);
        return t && index < t->passes.size() ? Handle(&t->passes[index]) : nullptr;
    }
    D3DXHANDLE GetPassByName(D3DXHANDLE tech, LPCSTR name) override
    {
        const qf::fx::Technique* t = FindTechnique(tech);
        for (size_t i = 0; t && name && i < t->passes.size(); ++i)
            if (t->passes[i].name == name)
                return Handle(&t->passes[i]);
        return nullptr;
    }
    // Annotations resolves technique and pass handles first, then a parameter handle or parameter
    // name.
    D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) override
    {
        const std::vector<Param>* a = Annotations(object);
        return a && index < a->size() ? Handle(&(*a)[index]) : nullptr;
    }
    D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, LPCSTR name) override
    {
        const std::vector<Param>* a = Annotations(object);
        for (size_t i = 0; a && name && i < a->size(); ++i)
            if ((*a)[i].name == name)
                return Handle(&(*a)[i]);
        return nullptr;
    }

    // ---- values ----
    HRESULT SetValue(D3DXHANDLE h, LPCVOID data, UINT bytes) override
    {
        Values v = FindValues(h);
        Param* p = v.p;
        if (!p || !data)
            return D3DERR_INVALIDCALL;
        // A texture's value is the texture pointer itself, so data must hold at least a pointer.
        // Single elements of a texture array are refused. SetTexture then takes its own reference.
        if (p->IsTexture()) {
            if (bytes < sizeof(void*) || v.element)
                return D3DERR_INVALIDCALL;
            IDirect3DBaseTexture9* tex = nullptr;
            std::memcpy(&tex, data, sizeof(tex));
            return SetTexture(h, tex);
        }
        if (!v.data)
            return D3DERR_INVALIDCALL;
        // Only whole 4-byte values are copied, up to the smaller of what was supplied and the
        // slots the handle covers. Example: 10 bytes into a float4 copies 2 values and leaves z
        // and w unchanged.
        size_t n = std::min<size_t>(bytes / 4, v.size);
        const unsigned char* src = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            // Float values are copied bit for bit. Other types go through SlotFromInt, the
            // parameter's own encoding of an integer in its float slot.
            if (p->type == D3DXPT_FLOAT) {
                std::memcpy(&v.data[i], src + i * 4, 4);
            } else {
                int32_t n32;
                std::memcpy(&n32, src + i * 4, 4);
                v.data[i] = p->SlotFromInt(n32);
            }
        }
        return D3D_OK;
    }
    HRESULT GetValue(D3DXHANDLE h, LPVOID data, UINT bytes) override
    {
        // Unlike SetValue, this also reads annotations, and it decodes non-float slots back to
        // integers with IntOf.
        Values v = FindReadableValues(h);
        if (!v.data || !data)
            return D3DERR_INVALIDCALL;
        size_t n = std::min<size_t>(bytes / 4, v.size);
        unsigned char* dst = static_cast<unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            if (v.p->type == D3DXPT_FLOAT) {
                std::memcpy(dst + i * 4, &v.data[i], 4);
            } else {
                int32_t n32 = v.p->IntOf(v.data[i]);
                std::memcpy(dst + i * 4, &n32, 4);
            }
        }
        return D3D_OK;
    }
    // A bool is stored as the integer 1 or 0 in the first slot.
    HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetInts(h, b ? 1 : 0); }
    HRESULT GetBool(D3DXHANDLE h, BOOL* b) override
    {
        float f = 0;
        const Param* p = nullptr;
        HRESULT hr = GetFirst(h, f, p);
        // Integer types are tested on the decoded integer, float types on the raw slot. A null
        // output pointer gives D3DERR_INVALIDCALL even when the lookup succeeded.
        if (SUCCEEDED(hr) && b) *b = p->IsInteger() ? p->IntOf(f) != 0 : f != 0.0f;
        return b ? hr : D3DERR_INVALIDCALL;
    }
    HRESULT SetInt(D3DXHANDLE h, INT n) override { return SetInts(h, n); }
    HRESULT GetInt(D3DXHANDLE h, INT* n) override
    {
        float f = 0;
        const Param* p = nullptr;
        HRESULT hr = GetFirst(h, f, p);
        if (SUCCEEDED(hr) && n) *n = p->IntOf(f);
        return n ? hr : D3DERR_INVALIDCALL;
    }
    // Only the first slot is set: SetFloat on a float4 changes x alone.
    HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override { return SetFloats(h, f); }
    HRESULT GetFloat(D3DXHANDLE h, FLOAT* f) override {
        float slot = 0;
        const Param* p = nullptr;
        HRESULT hr = GetFirst(h, slot, p);
        if (SUCCEEDED(hr) && f) *f = p->FloatOf(slot);
        return f ? hr : D3DERR_INVALIDCALL;
    }
    HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* f, UINT count) override
    {
        Values v = FindValues(h);
        if (!v.data || !f)
            return D3DERR_INVALIDCALL;
        // Extra input past the handle's slot count is ignored. Each value is stored through
        // SlotFromFloat, so integer parameters get their own encoding.
        for (size_t i = 0; i < count && i < v.size; ++i) v.data[i] = v.p->SlotFromFloat(f[i]);
        return D3D_OK;
    }
    HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* f, UINT count) override
    {
        // Integer values (an int3 annotation, say) convert to floats.
        Values v = FindReadableValues(h);
        if (!v.data || !f)
            return D3DERR_INVALIDCALL;
        for (size_t i = 0; i < count && i < v.size; ++i) f[i] = v.p->FloatOf(v.data[i]);
        return D3D_OK;
    }
    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override
    {
        if (!v)
            return D3DERR_INVALIDCALL;
        // All four components are offered. A float2 parameter takes x and y only, because
        // SetFloatArray stops at the slot count.
        const float f[4] = {v->x, v->y, v->z, v->w};
        return SetFloatArray(h, f, 4);
    }
    HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override
    {
        float f[4] = {};
        if (!v)
            return D3DERR_INVALIDCALL;
        // When the read fails, f stays all zero, so v gets zeros along with the error code.
        HRESULT hr = GetFloatArray(h, f, 4);
        v->x = f[0];
        v->y = f[1];
        v->z = f[2];
        v->w = f[3];
        return hr;
    }
    HRESULT SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* v, UINT count) override
    {
        Values dst = FindValues(h);
        if (!dst.data || !v)
            return D3DERR_INVALIDCALL;
        // Each vector fills cols slots, at most 4, one row after another. Filling stops before a
        // vector would run past the end. Example: cols 3 and six slots with count 3: vector 0
        // fills slots 0-2, vector 1 fills slots 3-5, and vector 2 would need up to slot 8, so it
        // is skipped.
        size_t w = dst.p->cols;
        for (size_t e = 0; e < count && (e + 1) * w <= dst.size; ++e) {
            const float f[4] = {v[e].x, v[e].y, v[e].z, v[e].w};
            for (size_t c = 0; c < w && c < 4; ++c) dst.data[e * w + c] = dst.p->SlotFromFloat(f[c]);
        }
        return D3D_OK;
    }
    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrices(h, m, 1, false); }
    // Uses FindValues, so annotations cannot be read as matrices. Rows and columns beyond the
    // declared shape come from the identity. Example: a float3x3 returns its 3 x 3 values with
    // m[3][3] = 1 and the rest of row and column 3 at 0.
    HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override
    {
        Values v = FindValues(h);
        if (!v.data || !m || v.size < static_cast<size_t>(v.p->rows) * v.p->cols)
            return D3DERR_INVALIDCALL;
        const Param* p = v.p;
        for (unsigned i = 0; i < 4; ++i)
            for (unsigned j = 0; j < 4; ++j)
                m->m[i][j] = (i < p->rows && j < p->cols) ? p->FloatOf(v.data[i * p->cols + j])
                                                          : (i == j ? 1.0f : 0.0f);
        return D3D_OK;
    }
    HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override
    {
        return SetMatrices(h, m, count, false);
    }
    HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrices(h, m, 1, true); }
    HRESULT SetString(D3DXHANDLE h, LPCSTR s) override
    {
        Param* p = FindParam(h);
        if (!p || !s || p->type != D3DXPT_STRING)
            return D3DERR_INVALIDCALL;
        // The settable copy is indexed like the parameter. Annotations are refused, because
        // FindParam never returns them.
        strings_[p - prog_.params.data()] = s;
        return D3D_OK;
    }
    HRESULT GetString(D3DXHANDLE h, LPCSTR* s) override
    {
        const std::vector<Param>* owner = nullptr;
        Param* p = FindParamOrAnnotation(h, owner);
        if (!p || !s || p->type != D3DXPT_STRING)
            return D3DERR_INVALIDCALL;
        *s = owner == &prog_.params ? strings_[p - prog_.params.data()].c_str() : p->text.c_str();
        return D3D_OK;
    }
    HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* tex) override
    {
        Param* p = FindParam(h);
        if (!p || !p->IsTexture())
            return D3DERR_INVALIDCALL;
        // The new texture is AddRef'd before the old one is released. Setting the same texture
        // again therefore never drops its last reference in between.
        IDirect3DBaseTexture9*& slot = textures_[p - prog_.params.data()];
        if (tex)
            tex->AddRef();
        if (slot)
            slot->Release();
        slot = tex;
        return D3D_OK;
    }
    HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** tex) override
    {
        Param* p = FindParam(h);
        if (!p || !p->IsTexture() || !tex)
            return D3DERR_INVALIDCALL;
        *tex = textures_[p - prog_.params.data()];
        if (*tex)
            (*tex)->AddRef();
        return D3D_OK;
    }

    // ---- ID3DXEffect ----
    HRESULT GetPool(LPD3DXEFFECTPOOL* pool) override
    {
        if (!pool)
            return D3DERR_INVALIDCALL;
        *pool = nullptr;
        return D3D_OK;
    }
    HRESULT SetTechnique(D3DXHANDLE h) override
    {
        const qf::fx::Technique* t = FindTechnique(h);
        if (!t)
            return D3DERR_INVALIDCALL;
        // The technique is stored as an index. It stays 0 until SetTechnique is called, so the
        // first technique is current by default.
        technique_ = static_cast<size_t>(t - prog_.techniques.data());
        return D3D_OK;
    }
    D3DXHANDLE GetCurrentTechnique() override { return Handle(&prog_.techniques[technique_]); }
    // Validation only checks that the handle resolves to a technique; no device capabilities are
    // tested.
    HRESULT ValidateTechnique(D3DXHANDLE h) override { return FindTechnique(h) ? D3D_OK : D3DERR_INVALIDCALL; }
    HRESULT FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override
    {
        if (!next)
            return D3DERR_INVALIDCALL;
        // A null handle starts the search at the first technique; otherwise it starts just after
        // the given one. Every technique counts as valid. Example: with 2 techniques and the
        // second one given, start is 2, so next is null and S_FALSE is returned.
        size_t start = 0;
        if (h) {
            const qf::fx::Technique* t = FindTechnique(h);
            if (!t)
                return D3DERR_INVALIDCALL;
            start = static_cast<size_t>(t - prog_.techniques.data()) + 1;
        }
        *next = start < prog_.techniques.size() ? Handle(&prog_.techniques[start]) : nullptr;
        return *next ? D3D_OK : S_FALSE;
    }
    BOOL IsParameterUsed(D3DXHANDLE h, D3DXHANDLE tech) override
    {
        Param* p = FindParam(h);
        const qf::fx::Technique* t = FindTechnique(tech);
        if (!p || !t)
            return FALSE;
        // A parameter counts as used in two cases. The first is when a pass state reads it
        // directly. The second is when any stage a shader state might select declares a constant
        // with the parameter's name. StagesOf is empty for non-shader states, so only shader
        // states reach the constant check.
        int index = static_cast<int>(p - prog_.params.data());
        for (const qf::fx::Pass& pass : t->passes) {
            for (const StateValue& s : pass.states) {
                if (s.param == index)
                    return TRUE;
                for (int stage : StagesOf(s))
                    for (const qf::hlsl::ConstantInfo& c : prog_.stages[stage].compiled->constants)
                        if (c.name == p->name)
                            return TRUE;
            }
        }
        return FALSE;
    }
    HRESULT Begin(UINT* passes, DWORD flags) override
    {
        // Begin may not be nested; End must come first.
        if (begun_)
            return D3DERR_INVALIDCALL;
        begun_ = true;
        // D3DXFX_DONOTSAVESTATE turns off all saving. The other two flags only narrow saving that
        // is otherwise on.
        saveStates_ = (flags & D3DXFX_DONOTSAVESTATE) == 0;
        saveShaders_ = saveStates_ && (flags & D3DXFX_DONOTSAVESHADERSTATE) == 0;
        saveSamplers_ = saveStates_ && (flags & D3DXFX_DONOTSAVESAMPLERSTATE) == 0;
        if (passes)
            *passes = static_cast<UINT>(prog_.techniques[technique_].passes.size());
        // Saving happens before any pass touches the device, so the values End restores are the
        // ones from before Begin.
        if (saveStates_)
            SaveStates();
        return D3D_OK;
    }
    HRESULT BeginPass(UINT pass) override
    {
        // Only one pass may be open at a time: EndPass must come before the next BeginPass.
        if (!begun_ || inPass_ || pass >= prog_.techniques[technique_].passes.size())
            return D3DERR_INVALIDCALL;
        inPass_ = true;
        pass_ = pass;
        // Both stage indices are cleared, so only shaders set by this pass's own states get
        // constants uploaded. A pass with no shader states uploads nothing.
        vsStage_ = psStage_ = -1;
        for (const StateValue& s : prog_.techniques[technique_].passes[pass].states)
            ApplyState(s);
        // Runs after the states, because it uploads to the stages those states just chose. The
        // sampler bindings it makes for those stages come after the pass's own sampler states.
        UploadStageParameters();
        return D3D_OK;
    }
    HRESULT CommitChanges() override
    {
        if (!inPass_)
            return D3DERR_INVALIDCALL;
        // Parameter-driven states and the shader constants follow the values set since BeginPass.
        for (const StateValue& s : prog_.techniques[technique_].passes[pass_].states)
            if (s.param >= 0)
                ApplyState(s);
        UploadStageParameters();
        return D3D_OK;
    }
    HRESULT EndPass() override
    {
        if (!inPass_)
            return D3DERR_INVALIDCALL;
        // No device state is restored here; restoring happens only in End.
        inPass_ = false;
        return D3D_OK;
    }
    HRESULT End() override
    {
        if (!begun_)
            return D3DERR_INVALIDCALL;
        // End also closes an open pass, so End without EndPass is accepted.
        inPass_ = false;
        begun_ = false;
        RestoreStates();
        return D3D_OK;
    }
    HRESULT GetDevice(IDirect3DDevice9** device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = device_;
        device_->AddRef();
        return D3D_OK;
    }
    // Shaders and parameters survive a device reset; nothing is held in
    // the default pool.
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

private:
    // Deletion goes only through Release. RestoreStates puts back whatever a Begin without a
    // matching End saved, and does nothing when no states are saved.
    ~D3DXEffect()
    {
        RestoreStates();
        for (IDirect3DBaseTexture9* t : textures_)
            if (t)
                t->Release();
        for (IDirect3DVertexShader9* s : vertexShaders_)
            if (s)
                s->Release();
        for (IDirect3DPixelShader9* s : pixelShaders_)
            if (s)
                s->Release();
        device_->Release();
    }

    // D3DXHANDLE is a char pointer, so one handle can be either an address into this effect or a
    // name string. The lookups test addresses first and read a handle as text only when it points
    // into none of the effect's vectors.
    static D3DXHANDLE Handle(const void* p) { return reinterpret_cast<D3DXHANDLE>(p); }

    template <typename T>
    static const T* InVector(const std::vector<T>& v, D3DXHANDLE h)
    {
        const T* p = reinterpret_cast<const T*>(h);
        // The handle must point inside the vector's storage; an empty vector never matches.
        if (!v.empty() && p >= v.data() && p < v.data() + v.size())
            return p;
        return nullptr;
    }

    // One element of an array parameter, as GetParameterElement hands it out.
    struct Element {
        // Index into prog_.params.
        size_t param;
        // Element number within that parameter.
        unsigned index;
    };

    // The floats a handle names: a whole parameter or one element of an array.
    // data is null for objects (textures, samplers, strings).
    struct Values {
        Param* p = nullptr;
        float* data = nullptr;
        size_t size = 0;
        bool element = false;
    };
    Values FindValues(D3DXHANDLE h)
    {
        Values v;
        if (const Element* e = InVector(elements_, h)) {
            Param& p = prog_.params[e->param];
            // Example: element 2 of a float4x4 array gives per 16 and first 32, so data points at
            // slot 32 with size 16. If those slots lie past the value's end, p and element are
            // still set but data stays null, and the setters refuse the handle.
            size_t per = static_cast<size_t>(p.rows) * p.cols;
            size_t first = static_cast<size_t>(e->index) * per;
            v.p = &p;
            v.element = true;
            if (p.cls != D3DXPC_OBJECT && first + per <= p.value.size()) {
                v.data = p.value.data() + first;
                v.size = per;
            }
            return v;
        }
        v.p = FindParam(h);
        // Objects and empty values leave data null but p set. SetValue relies on this to route
        // textures to SetTexture.
        if (v.p && v.p->cls != D3DXPC_OBJECT && !v.p->value.empty()) {
            v.data = v.p->value.data();
            v.size = v.p->value.size();
        }
        return v;
    }

    // As FindValues, and annotations too: they can be read, not set.
    Values FindReadableValues(D3DXHANDLE h)
    {
        Values v = FindValues(h);
        // Any parameter or element match returns here, even an object with null data. Only
        // otherwise are annotations searched.
        if (v.p)
            return v;
        const std::vector<Param>* list = nullptr;
        if (Param* a = FindParamOrAnnotation(h, list)) {
            v.p = a;
            if (a->cls != D3DXPC_OBJECT && !a->value.empty()) {
                v.data = a->value.data();
                v.size = a->value.size();
            }
        }
        return v;
    }

    // A handle from this effect, or a parameter name.
    Param* FindParam(D3DXHANDLE h)
    {
        // Lookup happens in three steps. An address inside prog_.params returns that parameter.
        // Any other handle of this effect, including an element handle, returns null, so its bytes
        // are never read as a name. Only a handle that matches nothing is compared as a
        // NUL-terminated parameter name.
        if (!h)
            return nullptr;
        if (const Param* p = InVector(prog_.params, h))
            return const_cast<Param*>(p);
        if (IsOwnHandle(h))
            return nullptr;
        for (Param& p : prog_.params)
            if (p.name == h)
                return &p;
        return nullptr;
    }

    Param* FindParamOrAnnotation(D3DXHANDLE h, const std::vector<Param>*& owner)
    {
        // owner defaults to the parameter list, so callers can compare owner with &prog_.params to
        // tell parameters from annotations.
        owner = &prog_.params;
        if (Param* p = FindParam(h))
            return p;
        for (const std::vector<Param>* list : AllAnnotationLists())
            if (const Param* a = InVector(*list, h)) {
                owner = list;
                return const_cast<Param*>(a);
            }
        return nullptr;
    }

    std::vector<const std::vector<Param>*> AllAnnotationLists() const
    {
        // A new list is built on every call. Its order is the parameters' annotation lists, then
        // each technique's list followed by the lists of its passes.
        std::vector<const std::vector<Param>*> lists;
        for (const Param& p : prog_.params)
            lists.push_back(&p.annotations);
        for (const qf::fx::Technique& t : prog_.techniques) {
            lists.push_back(&t.annotations);
            for (const qf::fx::Pass& p : t.passes)
                lists.push_back(&p.annotations);
        }
        return lists;
    }

    // True when h points at one of this effect's objects (so it is not a name).
    bool IsOwnHandle(D3DXHANDLE h) const
    {
        if (InVector(prog_.techniques, h) || InVector(elements_, h))
            return true;
        for (const qf::fx::Technique& t : prog_.techniques)
            if (InVector(t.passes, h))
                return true;
        for (const std::vector<Param>* list : AllAnnotationLists())
            if (InVector(*list, h))
                return true;
        return false;
    }

    const qf::fx::Technique* FindTechnique(D3DXHANDLE h) const
    {
        if (!h)
            return nullptr;
        if (const qf::fx::Technique* t = InVector(prog_.techniques, h))
            return t;
        // IsOwnHandle does not cover parameters, so parameter addresses are excluded separately
        // before the handle is read as a technique name.
        if (IsOwnHandle(h) || InVector(prog_.params, h))
            return nullptr;
        for (const qf::fx::Technique& t : prog_.techniques)
            if (t.name == h)
                return &t;
        return nullptr;
    }

    const std::vector<Param>* Annotations(D3DXHANDLE h)
    {
        if (const qf::fx::Technique* t = InVector(prog_.techniques, h))
            return &t->annotations;
        for (const qf::fx::Technique& t : prog_.techniques)
            if (const qf::fx::Pass* p = InVector(t.passes, h))
                return &p->annotations;
        // FindParam also accepts names, so a name handle here is matched against parameter names
        // only, never technique names. Element handles resolve to nothing.
        if (Param* p = FindParam(h))
            return &p->annotations;
        return nullptr;
    }

    HRESULT SetFloats(D3DXHANDLE h, float f)
    {
        Values v = FindValues(h);
        if (!v.data || v.size == 0)
            return D3DERR_INVALIDCALL;
        // Only the first slot is written, through the parameter's float encoding.
        v.data[0] = v.p->SlotFromFloat(f);
        return D3D_OK;
    }

    HRESULT SetInts(D3DXHANDLE h, int32_t n) {
        Values v = FindValues(h);
        if (!v.data || v.size == 0) return D3DERR_INVALIDCALL;
        v.data[0] = v.p->SlotFromInt(n);
        return D3D_OK;
    }

    // The first value slot of a parameter, element or annotation, and its owner.
    HRESULT GetFirst(D3DXHANDLE h, float& f, const Param*& owner) {
        // Annotations are readable here too. The raw slot is returned with its owner, so each
        // caller decodes it with the owner's IntOf or FloatOf.
        Values v = FindReadableValues(h);
        if (!v.data || v.size == 0)
            return D3DERR_INVALIDCALL;
        f = v.data[0];
        owner = v.p;
        return D3D_OK;
    }

    HRESULT SetMatrices(D3DXHANDLE h, const D3DXMATRIX* m, UINT count, bool transpose)
    {
        Values v = FindValues(h);
        if (!v.data || !m)
            return D3DERR_INVALIDCALL;
        const Param* p = v.p;
        // Matrices of up to 4 x 4: larger declared shapes take what D3DXMATRIX holds.
        unsigned rows = std::min(p->rows, 4u), cols = std::min(p->cols, 4u);
        // Consecutive matrices are spaced by the declared shape, not by 16. Example: a float3x4
        // array has per 12, so matrix 1 starts at slot 12. Each gets 3 rows of 4 values from its
        // D3DXMATRIX, read across when transpose is set. A matrix that would run past the end is
        // skipped without an error.
        size_t per = static_cast<size_t>(p->rows) * p->cols;
        for (size_t e = 0; e < count && (e + 1) * per <= v.size; ++e)
            for (unsigned i = 0; i < rows; ++i)
                for (unsigned j = 0; j < cols; ++j)
                    v.data[e * per + i * p->cols + j] =
                        p->SlotFromFloat(transpose ? m[e].m[j][i] : m[e].m[i][j]);
        return D3D_OK;
    }

    DWORD StateValueOf(const StateValue& s) const
    {
        if (s.param < 0)
            return s.value;
        const Param& p = prog_.params[s.param];
        // Integer parameters feeding integer states pass their integer. A float state gets the
        // float's raw bits. Any other pairing truncates the float to an integer: 2.7 becomes 2. An
        // empty value counts as 0.
        if (p.IsInteger() && !s.isFloat) return static_cast<DWORD>(p.value.empty() ? 0 : p.IntOf(p.value[0]));
        float f = p.value.empty() ? 0.0f : p.FloatOf(p.value[0]);
        if (s.isFloat) {
            DWORD bits;
            std::memcpy(&bits, &f, 4);
            return bits;
        }
        return static_cast<DWORD>(static_cast<int32_t>(f));
    }

    void ApplySampler(DWORD unit, int param)
    {
        // A negative index means no parameter matched, and the unit is left unchanged.
        if (param < 0)
            return;
        const Param& p = prog_.params[param];
        for (const StateValue& s : p.samplerStates)
            device_->SetSamplerState(unit, static_cast<D3DSAMPLERSTATETYPE>(s.state), StateValueOf(s));
        // The sampler's texture comes from the texture slot of the parameter it names. The slot
        // may be null.
        if (p.samplerTexture >= 0)
            device_->SetTexture(unit, textures_[p.samplerTexture]);
    }

    void ApplyState(const StateValue& s)
    {
        switch (s.kind) {
        case StateValue::kRender:
            device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), StateValueOf(s));
            break;
        case StateValue::kSampler:
            device_->SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.state), StateValueOf(s));
            break;
        case StateValue::kStage:
            device_->SetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.state), StateValueOf(s));
            break;
        case StateValue::kTexture:
            // A texture state with no parameter binds null to the stage.
            device_->SetTexture(s.index, s.param >= 0 ? textures_[s.param] : nullptr);
            break;
        case StateValue::kSamplerObject:
            ApplySampler(s.index, s.param);
            break;
        case StateValue::kTransform: {
            // The matrix comes from the parameter's slots. Rows, columns or slots past the value's
            // end come from the identity.
            const Param& p = prog_.params[s.param];
            D3DMATRIX m;
            for (unsigned i = 0; i < 4; ++i)
                for (unsigned j = 0; j < 4; ++j) {
                    const size_t at = static_cast<size_t>(i) * p.cols + j;
                    m.m[i][j] = i < p.rows && j < p.cols && at < p.value.size() ? p.FloatOf(p.value[at])
                                                                                : (i == j ? 1.0f : 0.0f);
                }
            device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(s.state), &m);
            break;
        }
        case StateValue::kVertexShader:
            // The chosen stage is remembered so UploadStageParameters knows which constants to
            // send. -1 binds no shader.
            vsStage_ = StageOf(s);
            device_->SetVertexShader(vsStage_ >= 0 ? vertexShaders_[vsStage_] : nullptr);
            break;
        case StateValue::kPixelShader:
            psStage_ = StageOf(s);
            device_->SetPixelShader(psStage_ >= 0 ? pixelShaders_[psStage_] : nullptr);
            break;
        case StateValue::kLightEnable:
            // Any nonzero value enables the light.
            device_->LightEnable(s.index, StateValueOf(s) != 0);
            break;
        }
    }

    // The stage a shader state sets now: for a choice from an array of
    // shaders, the element its parameter names, clamped to the array.
    int StageOf(const StateValue& s) const
    {
        // Example: shaders {4, 7, 9} with an index parameter of 5 clamps to the last entry, stage
        // 9, and -1 clamps to stage 4. Without a parameter, s.index makes the choice.
        if (s.shaders.empty())
            return s.shader;
        long n = s.index;
        if (s.param >= 0) {
            const Param& p = prog_.params[s.param];
            n = p.value.empty() ? 0 : static_cast<long>(p.IntOf(p.value[0]));
        }
        const long last = static_cast<long>(s.shaders.size()) - 1;
        return s.shaders[static_cast<size_t>(n < 0 ? 0 : n > last ? last : n)];
    }

    // Every stage a shader state may set.
    static std::vector<int> StagesOf(const StateValue& s)
    {
        if (!s.shaders.empty())
            return s.shaders;
        // Returns every stage a state could choose from, not just the current one. IsParameterUsed
        // and SaveStates use it to cover any selection the index parameter might make later.
        if (s.shader >= 0 && (s.kind == StateValue::kVertexShader || s.kind == StateValue::kPixelShader))
            return {s.shader};
        return {};
    }

    // Linear search by name; the first match wins, and -1 means no parameter has that name.
    int ParamIndex(const std::string& name) const
    {
        for (size_t i = 0; i < prog_.params.size(); ++i)
            if (prog_.params[i].name == name)
                return static_cast<int>(i);
        return -1;
    }

    // Registers of one constant from its parameter, laid out as the compiler
    // placed them (columns or rows of matrices, one register per element).
    static void PackConstant(const qf::hlsl::ConstantInfo& c, const Param& p, std::vector<float>& regs)
    {
        // The registers are zeroed first, so values the parameter lacks upload as 0. Writes past
        // regCount are dropped.
        regs.assign(static_cast<size_t>(c.regCount) * 4, 0.0f);
        unsigned elements = std::max(1u, c.elements);
        // Example: a column-major float4x4 uses 4 registers per element, and value (i, j) lands in
        // register j, component i, so each register holds a column. Row-major puts it in register
        // i, component j. A vector (1 row) takes one register per element, with component j.
        unsigned per = c.rows == 1 ? 1 : (c.rowMajor ? c.rows : c.cols);
        for (unsigned e = 0; e < elements; ++e) {
            for (unsigned i = 0; i < c.rows && i < p.rows; ++i) {
                for (unsigned j = 0; j < c.cols && j < p.cols; ++j) {
                    size_t src = (static_cast<size_t>(e) * p.rows + i) * p.cols + j;
                    if (src >= p.value.size())
                        continue;
                    size_t reg = static_cast<size_t>(e) * per + (c.rows == 1 ? 0 : (c.rowMajor ? i : j));
                    size_t comp = c.rows == 1 ? j : (c.rowMajor ? j : i);
                    if (reg < c.regCount) regs[reg * 4 + comp] = p.FloatOf(p.value[src]);
                }
            }
        }
    }

    // For the stages the current pass selected, each constant named like a parameter is uploaded.
    // Sampler constants bind the parameter's sampler states and texture at the matching unit.
    // Other constants are packed and written at c.reg for c.regCount registers. Constants with no
    // matching parameter are skipped, so the device keeps whatever it held.
    void UploadStageParameters()
    {
        std::vector<float> regs;
        for (int stageIndex : {vsStage_, psStage_}) {
            if (stageIndex < 0)
                continue;
            const qf::fx::Stage& stage = prog_.stages[stageIndex];
            for (const qf::hlsl::ConstantInfo& c : stage.compiled->constants) {
                int param = ParamIndex(c.name);
                if (param < 0)
                    continue;
                if (c.set == qf::hlsl::RegisterSet::kSampler) {
                    ApplySampler(stage.pixel ? c.reg : kVertexSamplerBase + c.reg, param);
                    continue;
                }
                PackConstant(c, prog_.params[param], regs);
                if (stage.pixel)
                    device_->SetPixelShaderConstantF(c.reg, regs.data(), c.regCount);
                else
                    device_->SetVertexShaderConstantF(c.reg, regs.data(), c.regCount);
            }
        }
    }

    struct Saved {
        StateValue::Kind kind;
        DWORD index;
        DWORD state;
        DWORD value;
        bool operator<(const Saved& o) const
        {
            // Ordering ignores value, so the set holds one entry per state. The entry kept is the
            // first one read, taken before any pass has changed the device.
            return std::tie(kind, index, state) < std::tie(o.kind, o.index, o.state);
        }
    };

    void SaveSamplerUnit(DWORD unit, int param, std::set<Saved>& saved)
    {
        // Nothing is saved when sampler saving is off or no parameter matched.
        if (param < 0 || !saveSamplers_)
            return;
        for (const StateValue& s : prog_.params[param].samplerStates) {
            Saved k{StateValue::kSampler, unit, s.state, 0};
            if (saved.count(k) == 0 &&
                SUCCEEDED(device_->GetSamplerState(unit, static_cast<D3DSAMPLERSTATETYPE>(s.state), &k.value)))
                saved.insert(k);
        }
        if (prog_.params[param].samplerTexture >= 0)
            SaveTexture(unit, saved);
    }

    void SaveTexture(DWORD unit, std::set<Saved>& saved)
    {
        Saved k{StateValue::kTexture, unit, 0, 0};
        // Each unit's texture is saved once. The set gets only a marker key, while the pointer,
        // with the reference the getter added, goes to savedTextures_.
        if (saved.count(k))
            return;
        IDirect3DBaseTexture9* tex = nullptr;
        if (FAILED(device_->GetTexture(unit, &tex)))
            return;
        savedTextures_.push_back({unit, tex});  // keeps the reference GetTexture gave
        saved.insert(k);
    }

    void SaveStates()
    {
        std::set<Saved> saved;
        // Every pass of the current technique is walked, so a state set only by a later pass is
        // still restored by End.
        for (const qf::fx::Pass& pass : prog_.techniques[technique_].passes) {
            for (const StateValue& s : pass.states) {
                Saved k{s.kind, s.index, s.state, 0};
                switch (s.kind) {
                case StateValue::kRender:
                    // Render states are saved with index 0, so the same render state in several
                    // passes collapses to one entry.
                    k.index = 0;
                    if (!saved.count(k) &&
                        SUCCEEDED(device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), &k.value)))
                        saved.insert(k);
                    break;
                case StateValue::kSampler:
                    if (saveSamplers_ && !saved.count(k) &&
                        SUCCEEDED(device_->GetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.state),
                                                           &k.value)))
                        saved.insert(k);
                    break;
                case StateValue::kStage:
                    if (!saved.count(k) &&
                        SUCCEEDED(device_->GetTextureStageState(
                            s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.state), &k.value)))
                        saved.insert(k);
                    break;
                case StateValue::kTexture:
                    SaveTexture(s.index, saved);
                    break;
                case StateValue::kTransform: {
                    bool have = false;
                    // Transforms are kept in their own list, at most one per transform type.
                    for (const auto& t : savedTransforms_) have = have || t.first == s.state;
                    D3DMATRIX m;
                    if (!have &&
                        SUCCEEDED(device_->GetTransform(static_cast<D3DTRANSFORMSTATETYPE>(s.state), &m)))
                        savedTransforms_.push_back({s.state, m});
                    break;
                }
                case StateValue::kSamplerObject:
                    SaveSamplerUnit(s.index, s.param, saved);
                    break;
                case StateValue::kLightEnable: {
                    BOOL on = FALSE;
                    if (!saved.count(k) && SUCCEEDED(device_->GetLightEnable(s.index, &on))) {
                        k.value = on ? 1 : 0;
                        saved.insert(k);
                    }
                    break;
                }
                case StateValue::kVertexShader:
                case StateValue::kPixelShader:
                    // For shader states, the samplers of every stage the state may select are
                    // saved. The shader itself is saved once per kind; its getter adds a reference
                    // that RestoreStates releases.
                    for (int stage : saveShaders_ ? StagesOf(s) : std::vector<int>()) {
                        for (const qf::hlsl::ConstantInfo& c : prog_.stages[stage].compiled->constants)
                            if (c.set == qf::hlsl::RegisterSet::kSampler)
                                SaveSamplerUnit(prog_.stages[stage].pixel ? c.reg : kVertexSamplerBase + c.reg,
                                                ParamIndex(c.name), saved);
                    }
                    if (saveShaders_ && s.kind == StateValue::kVertexShader && !vsSaved_) {
                        vsSaved_ = SUCCEEDED(device_->GetVertexShader(&savedVs_));
                    } else if (saveShaders_ && s.kind == StateValue::kPixelShader && !psSaved_) {
                        psSaved_ = SUCCEEDED(device_->GetPixelShader(&savedPs_));
                    }
                    break;
                }
            }
        }
        // Texture markers are dropped here, because textures are restored from savedTextures_
        // instead.
        for (const Saved& s : saved)
            if (s.kind != StateValue::kTexture)
                savedStates_.push_back(s);
    }

    void RestoreStates()
    {
        // Saved values are set back first, then transforms, textures and shaders. The references
        // taken while saving are released, and everything is cleared, so a second call, such as
        // the destructor's after End, sets nothing.
        for (const Saved& s : savedStates_) {
            if (s.kind == StateValue::kRender)
                device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(s.state), s.value);
            else if (s.kind == StateValue::kSampler)
                device_->SetSamplerState(s.index, static_cast<D3DSAMPLERSTATETYPE>(s.state), s.value);
            else if (s.kind == StateValue::kStage)
                device_->SetTextureStageState(s.index, static_cast<D3DTEXTURESTAGESTATETYPE>(s.state), s.value);
            else if (s.kind == StateValue::kLightEnable)
                device_->LightEnable(s.index, s.value != 0);
        }
        savedStates_.clear();
        for (const auto& t : savedTransforms_)
            device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(t.first), &t.second);
        savedTransforms_.clear();
        for (auto& t : savedTextures_) {
            device_->SetTexture(t.first, t.second);
            if (t.second)
                t.second->Release();
        }
        savedTextures_.clear();
        if (vsSaved_) {
            device_->SetVertexShader(savedVs_);
            if (savedVs_)
                savedVs_->Release();
        }
        if (psSaved_) {
            device_->SetPixelShader(savedPs_);
            if (savedPs_)
                savedPs_->Release();
        }
        vsSaved_ = psSaved_ = false;
        savedVs_ = nullptr;
        savedPs_ = nullptr;
    }

    std::atomic<ULONG> refs_{1};
    IDirect3DDevice9* device_;
    qf::fx::Program prog_;
    std::vector<IDirect3DBaseTexture9*> textures_;
    std::vector<Element> elements_;
    std::vector<std::string> strings_;
    std::vector<IDirect3DVertexShader9*> vertexShaders_;
    std::vector<IDirect3DPixelShader9*> pixelShaders_;
    // Index of the current technique in prog_.techniques.
    size_t technique_ = 0;
    bool begun_ = false;
    bool inPass_ = false;
    // Pass opened by BeginPass, used by CommitChanges.
    UINT pass_ = 0;
    // Stage indices chosen by the open pass, indexing prog_.stages and both shader vectors; -1
    // means none.
    int vsStage_ = -1;
    int psStage_ = -1;
    bool saveStates_ = false;
    bool saveShaders_ = false;
    bool saveSamplers_ = false;
    std::vector<Saved> savedStates_;
    std::vector<std::pair<DWORD, IDirect3DBaseTexture9*>> savedTextures_;
    std::vector<std::pair<DWORD, D3DMATRIX>> savedTransforms_;
    bool vsSaved_ = false;
    bool psSaved_ = false;
    IDirect3DVertexShader9* savedVs_ = nullptr;
    IDirect3DPixelShader9* savedPs_ = nullptr;
};

HRESULT TextBuffer(const std::string& text, LPD3DXBUFFER* out)
{
    // A null out pointer is not an error. Empty text leaves *out null. The buffer includes the
    // terminating NUL.
    if (!out)
        return D3D_OK;
    *out = nullptr;
    if (text.empty())
        return D3D_OK;
    HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(text.size() + 1), out);
    if (SUCCEEDED(hr) && *out)
        std::memcpy((*out)->GetBufferPointer(), text.c_str(), text.size() + 1);
    return hr;
}

}  // namespace

HRESULT WINAPI D3DXCreateEffect(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE /*refused: no #include*/, DWORD Flags,
                                LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors)
{
    if (ppEffect)
        *ppEffect = nullptr;
    if (ppCompilationErrors)
        *ppCompilationErrors = nullptr;
    // A shared pool is refused, and any include handler is ignored.
    if (!pDevice || !pSrcData || !ppEffect || pPool)
        return D3DERR_INVALIDCALL;
    const char* src = static_cast<const char*>(pSrcData);
    // The source ends at SrcDataLen or at the first NUL, whichever comes first.
    std::string text(src, ::strnlen(src, SrcDataLen));
    std::vector<qf::hlsl::Macro> macros;
    // Defines are read until an entry with a null Name, with at most 4096 taken. A null Definition
    // becomes an empty string.
    for (size_t i = 0; pDefines && i < 4096 && pDefines[i].Name; ++i)
        macros.push_back({pDefines[i].Name, pDefines[i].Definition ? pDefines[i].Definition : ""});
    qf::fx::Program program;
    std::string messages;
    if (!qf::fx::BuildProgram(text, macros, (Flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0, program, messages)) {
        // Without compiler text, a generic error line is returned instead.
        TextBuffer(messages.empty() ? std::string("(1,1): error X3000: effect compilation failed\n") : messages,
                   ppCompilationErrors);
        return E_FAIL;
    }
    D3DXEffect* effect = new D3DXEffect(pDevice, std::move(program));
    HRESULT hr = effect->CreateShaders(messages);
    if (FAILED(hr)) {
        TextBuffer(messages, ppCompilationErrors);
        // Release runs the destructor, which frees the shaders already made and the device
        // reference.
        effect->Release();
        return hr;
    }
    *ppEffect = effect;
    return D3D_OK;
}
