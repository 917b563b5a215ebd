/*
 * Routes one block to the engines by channel mode. monoLeft and stereo shape each channel in place
 * through engine::process, and linked hands both channels to engine::processLinked. The overload
 * without an Isa runs on fastestIsa().
 */
#include "dsp/BlockProcessing.h"

#include "dsp/Engine.h"

#include <algorithm>

namespace tavik
{
void processBlock (Tavik& saturator, float* left, float* right, int numSamples, int channelMode, int curve, float gain)
{
    processBlock (fastestIsa(), saturator, left, right, numSamples, channelMode, curve, gain);
}

void processBlock (Isa isa, Tavik& saturator, float* left, float* right, int numSamples, int channelMode, int curve,
                   float gain)
{
    // An empty block or a null left channel returns before the channel mode is read, so nothing is
    // written.
    if (numSamples <= 0 || left == nullptr)
        return;

    const auto shapeChannel = [&] (float* channel)
    { engine::process (isa, saturator, channel, channel, gain, curve, numSamples); };

    switch (channelMode)
    {
        case monoLeft:
            shapeChannel (left);
            // The right channel is cleared rather than shaped, so its output is silent whatever it
            // held.
            if (right != nullptr)
                std::fill (right, right + numSamples, 0.0f);
            break;

        case stereo:
            shapeChannel (left);
            if (right != nullptr)
                shapeChannel (right);
            break;

        case linked:
            engine::processLinked (isa, saturator, left, right, numSamples, curve, gain);
            break;

        default:
            break;
    }
}
} // namespace tavik
