-- The pixel side of the bump effects: one pixel shader per specular power,
-- chosen at draw time by the material's Variable:SpecularPow (3 to 10).

function BumpPSSource(power)
    return [[
float4 main(float2 uv : TEXCOORD0, float2 bumpUv : TEXCOORD1, float3 light : TEXCOORD2,
            float3 halfway : TEXCOORD3) : COLOR
{
    float3 normal = normalize(tex2D(Bump, bumpUv).xyz * 2.0 - 1.0);
    float diffuse = saturate(dot(normal, normalize(light)));
    float specular = pow(saturate(dot(normal, normalize(halfway))), ]] .. power .. [[.0);
    float4 base = tex2D(Diffuse, uv) * MaterialDiffuse;
    return float4(base.rgb * (AmbientColor.rgb + diffuse) + MaterialSpecular.rgb * specular, base.a);
}
]]
end

function BumpPSElement(power)
    local default = ""
    if power == 3 then
        default = ' Default="3"'
    end
    return '<PixelShader Name="SpecularPow' .. power .. '">'
        .. '<Match Value="Variable:SpecularPow" Equal="' .. power .. '"' .. default .. '/>'
        .. '<Code Type="HLSL" Profile="ps_2_0"><![CDATA[' .. BumpPSSource(power) .. ']]></Code>'
        .. '</PixelShader>'
end
