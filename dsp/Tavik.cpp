/*
 * Forwards each Tavik::process call to the fastest engine this CPU runs.
 */
#include "dsp/Tavik.h"

#include "dsp/Engine.h"

void Tavik::process (float* destination, const float* source, float gain, int curve, int count)
{
    tavik::engine::process (tavik::fastestIsa(), *this, destination, source, gain, curve, count);
}
