vs_1_1
; Grass blades swayed by four travelling sine waves. v0: position relative
; to the ground object; v7: (u, v, the blade's scale).
dcl_position v0
dcl_texcoord v7
; phase of each wave from the position and the time, fractional part only
mul r0, c14, v0.x
mad r0, c15, v0.y, r0
mad r0, c16, c1.x, r0
frc r1.xy, r0
mov r2.xy, r0.zw
frc r2.xy, r2
mov r1.zw, r2.xyxy
; angle in -pi..pi (with the phase correction), then its sine by series
mad r0, r1, c10.x, -c0.y
mul r0, r0, c17.w
mul r1, r0, r0
mul r2, r1, r0
mad r3, r2, c8.x, r0
mul r2, r2, r1
mad r3, r2, c8.y, r3
mul r2, r2, r1
mad r3, r2, c8.z, r3
mul r2, r2, r1
mad r3, r2, c8.w, r3
; displacement, none at the root (v = 1), scaled with the blade
dp4 r4.x, r3, c11
dp4 r4.y, r3, c12
dp4 r4.z, r3, c13
add r5.x, c0.z, -v7.y
mul r5.x, r5.x, r5.x
mul r5.x, r5.x, v7.z
mov r6, v0
mov r6.w, c0.z
mad r6.xyz, r4.xyz, r5.x, v0.xyz
m4x4 oPos, r6, c4
; lighting of the same waves, tinted by the ambient colour
dp4 r7.x, r3, c18
mad r8.x, -c19.x, r7.x, c19.y
mad r8.y, -c19.z, r7.x, c19.y
mul r9.xyz, r8.xyx, c38.xyz
; distance from the eye of the unwaved position
mov r0, v0
mov r0.w, c0.z
m4x4 r1, r0, c23
dp3 r1.w, r1, r1
rsq r1.w, r1.w
rcp r1.w, r1.w
; fade out over the last 1000 units before the greatest draw distance
add r2.x, r1.w, -c37.x
mul r2.x, r2.x, c37.y
max r2.x, r2.x, c0.x
min r2.x, r2.x, c0.z
add r9.w, c0.z, -r2.x
mov oD0, r9
; light-map coordinates over the ground's rectangle
add r4.xy, r6.xy, -c21.xy
mul r4.xy, r4.xy, c20.xy
add r4.x, c0.z, -r4.x
mov r4.zw, c0.x
; squared exponential fog
mul r2.x, r1.w, c22.w
mul r2.x, r2.x, r2.x
exp r2.x, r2.x
rcp oFog, r2.x
mov oT0, v7
mov oT1, r4
