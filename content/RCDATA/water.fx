// The water renderer's default program: the same layers as JapaneseWater.fx
// with the older shading: bump normals centred on one half, the cube looked
// up as (x, z, y), the planar reflection shifted by the difference of the
// rippled and the flat mirror, an unclamped cube blend (v.z * 2, kept as the
// program always had it), and the Fresnel term from the rippled normal. It
// does not know USE_REFLECTION_DEPTH_TEXTURE.

float4x4 WorldViewProjection : MatrixWorldViewProjection;
float4x4 World : MatrixWorld;

float4 Eye : EyePosition;
float4 Displ1 : BumpTexCoordDispl1;
float4 Displ2 : BumpTexCoordDispl2;
float4 Displ3 : BumpTexCoordDispl3;
float Tile : BumpTexCoordTile;
float ReflectIntensity : ReflectIntensityPixel;
float Fresnel : FresnelPow;
float FogDensitySquared : FogDensity2;
float4 ReflectShade : ReflectShadeColor;
float4 Scale : ProjectionScale;
float4 Shift : ProjectionShift;
float4 Fog : FogColor;
float4 RefractShade : RefractShadeColor;

texture DiffuseTexture : TextureDiffuse;
sampler2D DiffuseSampler = sampler_state { Texture = <DiffuseTexture>; };

texture BumpTexture : TextureBump;
sampler2D BumpSampler = sampler_state {
    Texture = <BumpTexture>; AddressU = Wrap; AddressV = Wrap;
    MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
};

texture EnvironmentTexture : TextureEnvironment;
samplerCUBE EnvironmentSampler = sampler_state {
    Texture = <EnvironmentTexture>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
};

texture ReflectionTexture : TextureReflection;
sampler2D ReflectionSampler = sampler_state {
    Texture = <ReflectionTexture>; AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear;
};

#ifdef USE_REFRACTION_TEXTURE
float RefractIntensity : RefractIntensityPixel;
float RefractAttenuation : RefractAttenuation;
float4 RefractFog : RefractFogColor;

// The flipped screen coordinates of the refraction and depth lookups run
// from -1 to 0: the wrapping samplers fold them into the texture.
texture DepthTexture : TextureDepth;
sampler2D DepthSampler = sampler_state {
    Texture = <DepthTexture>; AddressU = Wrap; AddressV = Wrap; MinFilter = Point; MagFilter = Point;
};
texture RefractionTexture : TextureRefraction;
sampler2D RefractionSampler = sampler_state {
    Texture = <RefractionTexture>; AddressU = Wrap; AddressV = Wrap; MinFilter = Linear; MagFilter = Linear;
};
#endif

#ifdef USE_SPECULAR_PLANAR_TEXTURE
texture SpecularTexture : TextureSpecular;
sampler2D SpecularSampler = sampler_state { Texture = <SpecularTexture>; };
#endif

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 LightPos : LightPosition;
float4 LightCol : LightColor;
float SpecPower : SpecularPower;
float SpecLevel : SpecularLevel;
#endif

struct VertexOutput {
    float4 position : POSITION;
    float4 screen : TEXCOORD0;
    float2 uv : TEXCOORD1;
    float3 world : TEXCOORD2;
    float2 bump1 : TEXCOORD3;
    float2 bump2 : TEXCOORD4;
    float2 bump3 : TEXCOORD5;
};

VertexOutput vs(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0)
{
    VertexOutput o;
    o.position = mul(float4(position, 1), WorldViewProjection);
    o.screen = o.position;
    o.uv = uv;
    o.world = mul(float4(position, 1), World).xyz;
    o.bump1 = (uv * Tile + Displ1.xy) * 2;
    o.bump2 = (uv * Tile + Displ2.xy) * 4;
    o.bump3 = (uv * Tile + Displ3.xy) * 8;
    return o;
}

float4 ps20(VertexOutput i) : COLOR
{
    float3 b1 = tex2D(BumpSampler, i.bump1).rgb;
    float3 b2 = tex2D(BumpSampler, i.bump2).rgb;
    float3 b3 = tex2D(BumpSampler, i.bump3).rgb;
    float3 n = normalize((b1 + b2 + b3) * 2 - 3);
    float3 r = normalize(n * float3(ReflectIntensity, ReflectIntensity, 1));
    float3 e = i.world - Eye.xyz;
    float l2 = dot(e, e);
    e = e / sqrt(l2);
    float3 v = reflect(e, r);
    float4 environment = texCUBE(EnvironmentSampler, float3(v.x, v.z, v.y));

    float2 s = (i.screen.xy / i.screen.w + Shift.xy) * Scale.xy + 0.5;
    float2 f = float2(s.x, -s.y);
    float3 w = reflect(e, float3(0, 0, 1));
    float2 p = s + v.xy - w.xy;
    float4 planar = tex2D(ReflectionSampler, p);
    float4 reflection = lerp(planar, environment, v.z * 2) * ReflectShade;

#ifdef USE_REFRACTION_TEXTURE
    float d = tex2D(DepthSampler, f).r;
    float2 q = f + (refract(e, n, 0.01) - refract(e, float3(0, 0, 1), 0.01)).xy * RefractIntensity * d;
    float d2 = tex2D(DepthSampler, q).r;
    float factor = exp(-RefractAttenuation * max(d, d2));
    float4 refraction = lerp(RefractFog, tex2D(RefractionSampler, q), factor) * RefractShade;
#else
    float4 refraction = RefractShade;
#endif

    float fresnel = saturate(pow(1 - dot(r, -e), Fresnel)) * 0.85741376962 + 0.14258623038;
    float4 water = lerp(refraction, reflection, fresnel);
    float g = 1 / exp(l2 * FogDensitySquared);
    float4 result = lerp(Fog, water, g);
#ifdef USE_SPECULAR_PLANAR_TEXTURE
    result += tex2D(SpecularSampler, p);
#endif
    return result;
}

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 specular(VertexOutput i) : COLOR
{
    float3 b1 = tex2D(BumpSampler, i.bump1).rgb;
    float3 b2 = tex2D(BumpSampler, i.bump2).rgb;
    float3 b3 = tex2D(BumpSampler, i.bump3).rgb;
    float3 n = normalize((b1 + b2 + b3) * 2 - 3);
    float3 e = normalize(Eye.xyz - i.world);
    float3 l = normalize(i.world - LightPos.xyz);
    float t = saturate(dot(reflect(l, n), e));
    return pow(abs(t), SpecPower) * SpecLevel * LightCol;
}
#endif

technique main
{
    pass p0
    {
        VertexShader = compile vs_1_1 vs();
        PixelShader = compile ps_2_0 ps20();
        AlphaBlendEnable = False;
        AlphaTestEnable = False;
    }
#ifdef USE_SPECULAR_LIGHTSOURCE
    pass p1
    {
        VertexShader = compile vs_1_1 vs();
        PixelShader = compile ps_2_0 specular();
        AlphaBlendEnable = True;
        AlphaTestEnable = False;
        SrcBlend = One;
        DestBlend = One;
    }
#endif
}
