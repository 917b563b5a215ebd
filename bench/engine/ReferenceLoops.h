#pragma once

// Reference rows of the engine benchmark, outside the engine: the same curves as
// plain loops vectorised by the compiler with glibc's vector maths library (libmvec),
// and a clamped rational tanh, the cost of a smooth curve at single precision. Each
// set is compiled for one instruction set (ReferenceLoops.cpp).

namespace tavik::bench
{
using Loop = void (*) (float* destination, const float* source, int count, float gain);

struct ReferenceLoops
{
    Loop arctan, tanhyp, gauss, circ; // libmvec
    Loop rationalTanh;                // the floor
};

const ReferenceLoops& avx2Loops() noexcept;
const ReferenceLoops& avx512Loops() noexcept;
} // namespace tavik::bench
