#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

/** Audio in and out of tavik-render, streamed block by block so that files of any
    length render in constant memory. Failures throw RenderError (tools/render/Options.h). */
namespace tavik::render
{

/** The audio to render, read in blocks as two channels. */
class InputAudio
{
public:
    virtual ~InputAudio() = default;

    virtual double sampleRate() const = 0;

    /** The number of frames that can be read. */
    virtual juce::int64 length() const = 0;

    /** Fills the first n frames of both channels of block with the frames from start on;
        a mono source feeds both. */
    virtual void read (juce::AudioBuffer<float>& block, juce::int64 start, int n) = 0;
};

/** A WAV file, refused unless its samples can be decoded: PCM of 8, 16, 24 or 32 bits or
    32-bit floats, one or two channels, a sample rate and at least one frame. A data
    chunk whose size is 0, unknown, or larger than the file is read to the end of the
    data actually present. */
std::unique_ptr<InputAudio> openWav (const juce::File& file);

/** The same from a stream; name is how messages call it. */
std::unique_ptr<InputAudio> openWav (std::unique_ptr<juce::InputStream> stream, const juce::String& name);

/** Audio held in memory (the built-in test signal). */
std::unique_ptr<InputAudio> wrapAudio (juce::AudioBuffer<float> audio, double sampleRate);

/** A stereo 32-bit float WAV written into a hidden temporary file beside the target, moved
    into place by commit(). Without a commit, and when the process is ended by SIGINT,
    SIGTERM or SIGHUP, the temporary file is removed. */
class WavOutput
{
public:
    WavOutput (const juce::File& target, double sampleRate);
    ~WavOutput();

    void write (const juce::AudioBuffer<float>& block, int n);
    void commit();

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;
};

/** Writes data to target through a hidden temporary file, as WavOutput does. */
void writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data);

} // namespace tavik::render
