vs_1_1
; Leaves swayed by four travelling sine waves. v0: position; v7: leaf
; coordinates (u, v), v = 1 where the leaf is anchored; v8: light-map
; coordinates.
dcl_position v0
dcl_texcoord0 v7
dcl_texcoord1 v8
; phase of each wave from the scaled position and the time, fraction only
mul r0.xy, v0.xy, c25.x
mul r1, c14, r0.x
mad r1, c15, r0.y, r1
mad r1, c16, c1.x, r1
frc r2.xy, r1
mov r3.xy, r1.zw
frc r3.xy, r3
mov r2.zw, r3.xyxy
; angle in -pi..pi (with the phase correction), then its sine by series
mad r1, r2, c10.x, -c0.y
mul r1, r1, c17.w
mul r2, r1, r1
mul r3, r2, r1
mad r4, r3, c8.x, r1
mul r3, r3, r2
mad r4, r3, c8.y, r4
mul r3, r3, r2
mad r4, r3, c8.z, r4
mul r3, r3, r2
mad r4, r3, c8.w, r4
; displacement, none at the anchor (v = 1), full at the tip (v = 0)
dp4 r5.x, r4, c11
dp4 r5.y, r4, c12
dp4 r5.z, r4, c13
add r6.x, c0.z, -v7.y
mul r6.x, r6.x, r6.x
mov r7, v0
mov r7.w, c0.z
mad r7.xyz, r5.xyz, r6.x, v0.xyz
m4x4 oPos, r7, c4
; one colour for every vertex
mov oD0, c26
; distance from the eye of the unmoved position: the sway never changes
; the fog
mov r0, v0
mov r0.w, c0.z
m4x4 r1, r0, c21
dp3 r1.w, r1, r1
rsq r1.w, r1.w
rcp r1.w, r1.w
; squared exponential fog, with the power of two of the exp instruction
mul r2.x, r1.w, c20.w
mul r2.x, r2.x, r2.x
exp r2.x, r2.x
rcp oFog, r2.x
mov oT0, v7
mov oT1, v8
