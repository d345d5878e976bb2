// The cube's pixel program as the compiler would lower it: two texture reads, three
// normalises, a highlight and a Fresnel-style mix. The executor's tests and the device's
// and executor's benchmarks all run this one program.
#pragma once

namespace d3d9_fixtures {

inline constexpr char kCubePixelProgram[] = R"(ps_3_0
def c0, 0.25, 0.75, 48, 0.6
def c1, 0.08, 0.92, 1, 0
dcl_color0 v0
dcl_texcoord0 v1.xy
dcl_texcoord1 v2.xyz
dcl_texcoord2 v3.xyz
dcl_texcoord3 v4.xyz
dcl_texcoord4 v5.xyz
dcl_2d s0
dcl_cube s1
nrm r0.xyz, v2
nrm r1.xyz, v3
nrm r2.xyz, v4
texld r3, v1, s0
mul r3.xyz, r3, v0
texld r4, v5, s1
dp3_sat r5.x, r0, r2
mad r5.x, r5.x, c0.y, c0.x
mul r3.xyz, r3, r5.x
dp3 r5.y, r2, r0
add r5.y, r5.y, r5.y
mad r6.xyz, r0, r5.y, -r2
dp3_sat r5.z, r6, r1
pow r5.z, r5.z, c0.z
dp3_sat r5.w, r0, r1
add r5.w, c1.z, -r5.w
mul r6.w, r5.w, r5.w
mul r6.w, r6.w, r6.w
mul r6.w, r6.w, r5.w
mad r6.w, r6.w, c1.y, c1.x
lrp r7.xyz, r6.w, r4, r3
mad oC0.xyz, r5.z, c0.w, r7
mov oC0.w, c1.z
)";

}  // namespace d3d9_fixtures
