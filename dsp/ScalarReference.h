#pragma once

class Tavik;

/** The scalar engine, one C library call per sample: the reference that the vector
    engines are measured against, and the engine of CPUs that have none of their
    instruction sets. It works with the saturator's constants, and FRES leaves its last
    Fresnel integrals in the saturator's scratch members. */
namespace tavik::reference
{
/** Tavik::process: count samples of source shaped into destination, in ascending order,
    so destination may equal source; an unknown curve writes nothing. */
void process (Tavik& saturator, float* destination, const float* source, float gain, int curve, int count);

/** The linked channel mode in place: for each sample pair the joint level
    v = √((R² + L²)/√2) goes through the curve (with the incomplete-gamma erf for GAUSS
    and the Fresnel sine integral for FRES) and both samples are scaled by √2·curve(v)/v;
    a silent pair stays silent. right may be null: the missing channel then counts as
    silent input and gets no output. */
void processLinked (Tavik& saturator, float* left, float* right, int numSamples, int curve, float gain);
} // namespace tavik::reference
