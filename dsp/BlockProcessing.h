#pragma once

#include "dsp/Tavik.h"

namespace tavik
{
enum class Isa : int; // the engines, listed in dsp/Engine.h

/** Channel modes, numbered as the "source" parameter. */
enum ChannelMode : int
{
    monoLeft = 0,  // "mono(L)": the left channel shaped, the right one silent
    stereo = 1,    // "Stereo L+R": each channel shaped on its own
    linked = 2     // "Linked": both channels scaled by one factor from their joint level
};

/** Shapes one block in place on the fastest engine of this CPU. right may be
    null when the block has a single channel: the missing channel then counts as
    silent input and gets no output. An unknown channel mode leaves the block as
    it is. */
void processBlock (Tavik& saturator, float* left, float* right, int numSamples,
                   int channelMode, int curve, float gain);

/** processBlock on a chosen engine, which must be supported; Isa::scalar is the
    reference. */
void processBlock (Isa isa, Tavik& saturator, float* left, float* right, int numSamples,
                   int channelMode, int curve, float gain);

} // namespace tavik
