// The cube's vertex program as the compiler would lower it: the transform, the colour and
// texture coordinates passed on, the eye and light brought into object space through the
// world-view inverse, and the reflected eye vector. c0-c3 are the world-view-projection
// rows, c4-c7 the world-view-inverse rows, c8 the eye, c9 the light. The device's and the
// executor's benchmarks run this one program.
#pragma once

namespace d3d9_fixtures {

inline constexpr char kCubeVertexProgram[] = R"(vs_3_0
def c10, 1, 0, 0, 0
dcl_position v0
dcl_normal v1
dcl_color0 v2
dcl_texcoord0 v3
dcl_position o0
dcl_color0 o1
dcl_texcoord0 o2.xy
dcl_texcoord1 o3.xyz
dcl_texcoord2 o4.xyz
dcl_texcoord3 o5.xyz
dcl_texcoord4 o6.xyz
mov r0.xyz, v0
mov r0.w, c10.x
m4x4 o0, r0, c0
mov o1, v2
mov o2.xy, v3
mov o3.xyz, v1
mov r1.xyz, c8
mov r1.w, c10.x
dp4 r2.x, r1, c4
dp4 r2.y, r1, c5
dp4 r2.z, r1, c6
add r3.xyz, r2, -v0
mov o4.xyz, r3
mul r4, c9.xyz, c10.yyyy
dp3 r5.x, c9, c4
dp3 r5.y, c9, c5
dp3 r5.z, c9, c6
nrm r6.xyz, r5
mov o5.xyz, r6
dp3 r7.x, -r3, v1
add r7.x, r7.x, r7.x
mad r7.xyz, v1, -r7.x, -r3
m3x3 o6.xyz, r7, c4
)";

}  // namespace d3d9_fixtures
