// libFuzzer target: arbitrary bytes as a WAV file given to tavik-render. A file is
// refused with a one-line message, or read to its end without reading past the bytes
// it holds, in blocks, whatever its header claims.

#include "tools/render/AudioFiles.h"
#include "tools/render/Options.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::unique_ptr<tavik::render::InputAudio> input;

    try
    {
        input = tavik::render::openWav (std::make_unique<juce::MemoryInputStream> (data, size, false), "input.wav");
    }
    catch (const tavik::render::RenderError& error)
    {
        if (juce::String (error.what()).containsAnyOf ("\r\n"))
        {
            std::fprintf (stderr, "refusal is not one line: %s\n", error.what());
            std::abort();
        }

        return 0;
    }

    // One byte per frame is the least a decodable file spends on a frame.
    if (input->length() <= 0 || input->length() > static_cast<juce::int64> (size))
    {
        std::fprintf (stderr, "%lld frames claimed from %zu bytes\n", static_cast<long long> (input->length()), size);
        std::abort();
    }

    juce::AudioBuffer<float> block (2, 512);

    for (juce::int64 start = 0; start < input->length(); start += 512)
        input->read (block, start, static_cast<int> (juce::jmin<juce::int64> (512, input->length() - start)));

    return 0;
}
