-- The vertex side of the bump effects: the bump map's texture coordinates
-- come from the set the material names in Variable.BumpTexCoordIndex (0 or 1).

function BumpTexCoordSet()
    if Variable.BumpTexCoordIndex == 1 then
        return 1
    end
    return 0
end

-- A second coordinate set rides in the tangent stream.
function BumpVSExtraRegisters()
    if BumpTexCoordSet() == 1 then
        return '<Register Number="5" Type="Float2" Semantics="TexCoord"/>'
    end
    return ""
end

function BumpVSSource()
    local bumpInput = ""
    local bumpUv = "input.uv"
    if BumpTexCoordSet() == 1 then
        bumpInput = "    float2 bumpUv : TEXCOORD1;\n"
        bumpUv = "input.bumpUv"
    end
    return [[
struct VertexInput {
    float4 position : POSITION;
    float3 normal : NORMAL;
    float2 uv : TEXCOORD0;
    float3 tangent : TANGENT;
    float3 binormal : BINORMAL;
]] .. bumpInput .. [[
};

struct VertexOutput {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
    float2 bumpUv : TEXCOORD1;
    float3 light : TEXCOORD2;
    float3 halfway : TEXCOORD3;
};

VertexOutput main(VertexInput input)
{
    VertexOutput output;
    output.position = mul(input.position, WorldViewProjectionMatrix);
    float3 world = mul(input.position, WorldMatrix).xyz;
    float3x3 toWorld = float3x3(input.tangent, input.binormal, input.normal);
    float3 t = normalize(mul(toWorld[0], (float3x3)WorldMatrix));
    float3 b = normalize(mul(toWorld[1], (float3x3)WorldMatrix));
    float3 n = normalize(mul(toWorld[2], (float3x3)WorldMatrix));
    float3 l = -LightDirection.xyz;
    float3 v = normalize(EyePosition.xyz - world);
    float3 h = normalize(l + v);
    output.light = float3(dot(l, t), dot(l, b), dot(l, n));
    output.halfway = float3(dot(h, t), dot(h, b), dot(h, n));
    output.uv = input.uv;
    output.bumpUv = ]] .. bumpUv .. [[;
    return output;
}
]]
end
