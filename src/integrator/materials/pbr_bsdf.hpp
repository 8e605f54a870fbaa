// STUB until the bsdf branch lands.
#pragma once
#include "corvane/math.hpp"
namespace corvane {
struct PbrLobes { Vec3 base_color; float metallic = 0.0f; float roughness = 1.0f; };
struct BsdfValue { Vec3 f_cos; float pdf = 0.0f; };
struct BsdfSample { Vec3 wi; Vec3 weight; float pdf = 0.0f; bool delta = false; };
BsdfValue pbr_eval(const PbrLobes& m, Vec3 n, Vec3 wo, Vec3 wi);
BsdfSample pbr_sample(const PbrLobes& m, Vec3 n, Vec3 wo, float u_lobe, float u1, float u2);
}
