#include "tools/render/AudioFiles.h"

#include "tools/render/Options.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace tavik::render
{
namespace
{
[[noreturn]] void fail (const juce::String& message)
{
    throw RenderError (message.toStdString());
}

constexpr double lowestSampleRate = 1000.0;
constexpr double highestSampleRate = 768000.0;

//==============================================================================
// Temporary files that a signal must not leave behind. The handler may only call
// async-signal-safe functions, so the paths wait in fixed buffers, published by a
// flag that is set after the path is complete and cleared before it changes. The
// process-wide signal may be handled on any thread (the hosted plug-in's threads wait
// in the background), so the flags are lock-free atomics: a handler that reads one set
// with acquire sees the whole path that was written before it was set with release.
constexpr int pendingSlots = 4;
std::array<std::array<char, PATH_MAX>, pendingSlots> pendingPaths {};
std::array<std::atomic<int>, pendingSlots> pendingInUse {};
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads these flags");
std::mutex pendingLock;

void removePendingAndDie (int signalNumber)
{
    for (int i = 0; i < pendingSlots; ++i)
        if (pendingInUse[static_cast<size_t> (i)].load (std::memory_order_acquire) != 0)
            ::unlink (pendingPaths[static_cast<size_t> (i)].data());

    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void installSignalHandlers()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset (&action.sa_mask);

        // A signal that the caller chose to ignore (nohup, a background job) stays ignored.
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        {
            struct sigaction previous {};

            if (sigaction (signalNumber, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                sigaction (signalNumber, &action, nullptr);
        }
    });
}

/** Keeps a path in the signal handler's list for as long as it lives. */
class PendingRemoval
{
public:
    explicit PendingRemoval (const juce::File& file)
    {
        installSignalHandlers();
        const auto path = file.getFullPathName().toStdString();

        if (path.size() >= PATH_MAX)
            fail ("output path " + file.getFullPathName() + " is too long");

        const std::lock_guard<std::mutex> lock (pendingLock);

        for (int i = 0; i < pendingSlots; ++i)
        {
            const auto index = static_cast<size_t> (i);

            if (pendingInUse[index].load (std::memory_order_relaxed) == 0)
            {
                std::memcpy (pendingPaths[index].data(), path.c_str(), path.size() + 1);
                pendingInUse[index].store (1, std::memory_order_release);
                slot = i;
                return;
            }
        }

        fail ("too many output files open at once");
    }

    ~PendingRemoval()
    {
        const std::lock_guard<std::mutex> lock (pendingLock);
        pendingInUse[static_cast<size_t> (slot)].store (0, std::memory_order_release);
    }

    PendingRemoval (const PendingRemoval&) = delete;
    PendingRemoval& operator= (const PendingRemoval&) = delete;

private:
    int slot = 0;
};

//==============================================================================
int chunkName (const char* name)
{
    return static_cast<int> (juce::ByteOrder::littleEndianInt (name));
}

/** What the chunks of a WAV file say before the framework's reader sees them. */
struct ChunkWalk
{
    juce::int64 dataStart = -1;             // where the reader starts reading samples
    unsigned int mostChannels = 0;          // the largest channel count of any format chunk
    std::vector<juce::int64> metadataTypes; // where the type of each metadata chunk is
};

// Walks the chunks as the framework's reader does: an RF64 file's ds64 chunk only where
// that reader takes it (first), then every chunk up to the end that the RIFF header
// gives, the last "data" chunk winning. That reader says neither where its samples
// start (the end of the data present is measured from there) nor, before it has
// built a channel layout of that many channels, how many a format chunk declares.
// Where a data chunk's size is lost (0), the reader walks on through the samples as
// chunks, and so does this walk: every type it meets there is one the reader meets.
ChunkWalk walkChunks (juce::InputStream& stream)
{
    stream.setPosition (0);
    const bool rf64 = stream.readInt() == chunkName ("RF64");
    const auto riffSize = static_cast<juce::uint32> (stream.readInt());
    const auto total = stream.getTotalLength();
    const juce::int64 end = rf64 ? total : static_cast<juce::int64> (riffSize) + 8;
    juce::int64 rf64DataLength = 0;
    ChunkWalk walk;

    stream.setPosition (12);

    if (rf64 && stream.readInt() == chunkName ("ds64"))
    {
        const auto length = static_cast<juce::uint32> (stream.readInt());
        const auto chunkEnd = stream.getPosition() + length + (length & 1);

        // The reader refuses a shorter one before it reads any other chunk.
        if (length < 28)
        {
            stream.setPosition (0);
            return walk;
        }

        stream.skipNextBytes (8);
        rf64DataLength = stream.readInt64();
        stream.setPosition (chunkEnd);
    }

    while (stream.getPosition() < end && ! stream.isExhausted())
    {
        const auto type = stream.readInt();
        const auto length = static_cast<juce::uint32> (stream.readInt());
        const auto contentStart = stream.getPosition();
        juce::int64 chunkEnd = contentStart + length + (length & 1);

        if (type != chunkName ("fmt ") && type != chunkName ("data"))
            walk.metadataTypes.push_back (contentStart - 8);

        if (type == chunkName ("fmt "))
        {
            stream.skipNextBytes (2);
            walk.mostChannels = juce::jmax (walk.mostChannels, static_cast<unsigned int> (static_cast<juce::uint16> (stream.readShort())));
        }
        else if (type == chunkName ("data"))
        {
            walk.dataStart = contentStart;

            if (rf64 && rf64DataLength > 0)
                chunkEnd = rf64DataLength < total ? contentStart + rf64DataLength + (rf64DataLength & 1) : total;
        }

        if (! stream.setPosition (chunkEnd))
            break;
    }

    stream.setPosition (0);
    return walk;
}

// What the framework's WAV reader is shown of a file. A recording cut short leaves 0 or
// 0xFFFFFFFF as the size of its RIFF chunk, and the reader, which walks the chunks only
// that far, would find none: such a size reads here as the file's own. While the reader
// is built, metadata chunks read as "JUNK", which it skips (the samples are read
// unchanged later): nothing here uses metadata, and the reader trusts it. It allocates
// the size that a cue, smpl, inst or bext chunk claims and walks the entries that size
// could hold, however few bytes follow (4 GB and minutes for a 200-byte file), and
// parses an iXML chunk with an XML reader that reads past the end of its text on
// malformed entity references.
class RiffSizeRepair final : public juce::InputStream
{
public:
    explicit RiffSizeRepair (std::unique_ptr<juce::InputStream> sourceToUse)
        : source (std::move (sourceToUse))
    {
        headSize = source->read (head.data(), static_cast<int> (head.size()));
        const auto riffSize = juce::ByteOrder::littleEndianInt (head.data() + 4);

        if (headSize == 8 && std::memcmp (head.data(), "RIFF", 4) == 0 && (riffSize == 0 || riffSize == 0xffffffff))
        {
            const auto actual = static_cast<juce::uint32> (juce::jmin<juce::int64> (source->getTotalLength() - 8, 0xfffffffe));
            for (int i = 0; i < 4; ++i)
                head[static_cast<size_t> (4 + i)] = static_cast<char> ((actual >> (8 * i)) & 0xff);
        }

        source->setPosition (0);
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    void hideChunkTypes (std::vector<juce::int64> positions) { hidden = std::move (positions); }

    int read (void* destination, int bytes) override
    {
        const auto position = source->getPosition();
        const int count = source->read (destination, bytes);
        auto* const out = static_cast<char*> (destination);

        for (juce::int64 i = position; i < headSize && i < position + count; ++i)
            out[i - position] = head[static_cast<size_t> (i)];

        for (const auto type : hidden)
            for (juce::int64 i = juce::jmax (type, position); i < juce::jmin (type + 4, position + count); ++i)
                out[i - position] = "JUNK"[i - type];

        return count;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::array<char, 8> head {};
    int headSize = 0;
    std::vector<juce::int64> hidden;
};

class WavInput final : public InputAudio
{
public:
    WavInput (std::unique_ptr<juce::InputStream> original, const juce::String& name)
    {
        auto source = std::make_unique<RiffSizeRepair> (std::move (original));
        auto* stream = source.get();
        const auto walk = walkChunks (*stream);

        // The framework's reader gives channels past its named ones values outside
        // their type, from the 65th channel on; no more than two are rendered anyway.
        if (walk.mostChannels > 2)
            fail ("input file " + name + " has " + juce::String (walk.mostChannels) + " channels; only mono and stereo are rendered");

        source->hideChunkTypes (walk.metadataTypes);

        juce::WavAudioFormat wav;
        reader.reset (wav.createReaderFor (source.release(), true));

        if (reader == nullptr)
            fail ("input file " + name + " is not a readable WAV file");

        stream->hideChunkTypes ({});

        const auto bits = static_cast<int> (reader->bitsPerSample);

        if (reader->numChannels < 1 || reader->numChannels > 2)
            fail ("input file " + name + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo are rendered");

        if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || (reader->usesFloatingPointData && bits != 32))
            fail ("input file " + name + " holds " + juce::String (bits) + "-bit " + (reader->usesFloatingPointData ? "floating-point " : "")
                  + "samples; only 8, 16, 24 and 32-bit integer and 32-bit floating-point samples are decoded");

        if (! (reader->sampleRate >= lowestSampleRate && reader->sampleRate <= highestSampleRate))
            fail ("input file " + name + " has a sample rate of " + juce::String (static_cast<juce::int64> (reader->sampleRate))
                  + " Hz; only rates from 1000 to 768000 Hz are rendered");

        // A recording cut short leaves 0, 0xFFFFFFFF or a size beyond the file in its
        // header: what is there is read, and nothing more.
        const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * bits / 8;
        const auto present = walk.dataStart >= 0 ? juce::jmax (juce::int64 { 0 }, (stream->getTotalLength() - walk.dataStart) / bytesPerFrame) : 0;

        if (reader->lengthInSamples <= 0 || reader->lengthInSamples > present)
            reader->lengthInSamples = present;

        if (reader->lengthInSamples <= 0)
            fail ("input file " + name + " holds no audio");
    }

    double sampleRate() const override { return reader->sampleRate; }
    juce::int64 length() const override { return reader->lengthInSamples; }

    void read (juce::AudioBuffer<float>& block, juce::int64 start, int n) override
    {
        const bool stereo = reader->numChannels > 1;
        reader->read (&block, 0, n, start, true, stereo);

        if (! stereo)
            block.copyFrom (1, 0, block, 0, 0, n);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
};

class BufferInput final : public InputAudio
{
public:
    BufferInput (juce::AudioBuffer<float> audioToUse, double sampleRateToUse)
        : audio (std::move (audioToUse)), rate (sampleRateToUse) {}

    double sampleRate() const override { return rate; }
    juce::int64 length() const override { return audio.getNumSamples(); }

    void read (juce::AudioBuffer<float>& block, juce::int64 start, int n) override
    {
        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, audio, juce::jmin (channel, audio.getNumChannels() - 1), static_cast<int> (start), n);
    }

private:
    juce::AudioBuffer<float> audio;
    double rate;
};
} // namespace

std::unique_ptr<InputAudio> openWav (const juce::File& file)
{
    const auto name = file.getFullPathName();

    if (file.isDirectory())
        fail ("input " + name + " is a directory");

    if (! file.existsAsFile())
        fail ("input file " + name + " does not exist");

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
        fail ("cannot read input file " + name);

    return openWav (std::move (stream), name);
}

std::unique_ptr<InputAudio> openWav (std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    return std::make_unique<WavInput> (std::move (stream), name);
}

std::unique_ptr<InputAudio> wrapAudio (juce::AudioBuffer<float> audio, double sampleRate)
{
    return std::make_unique<BufferInput> (std::move (audio), sampleRate);
}

//==============================================================================
struct WavOutput::Pimpl
{
    Pimpl (const juce::File& targetToUse)
        : target (targetToUse), temporary (target, juce::TemporaryFile::useHiddenFile), removal (temporary.getFile()) {}

    ~Pimpl()
    {
        writer.reset();
        temporary.deleteTemporaryFile();
    }

    juce::File target;
    juce::TemporaryFile temporary;
    PendingRemoval removal;
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

WavOutput::WavOutput (const juce::File& target, double sampleRate)
    : pimpl (std::make_unique<Pimpl> (target))
{
    auto stream = std::make_unique<juce::FileOutputStream> (pimpl->temporary.getFile());

    if (stream->openedOk())
    {
        juce::WavAudioFormat wav;
        pimpl->writer.reset (wav.createWriterFor (stream.get(), sampleRate, 2, 32, {}, 0));
    }

    if (pimpl->writer == nullptr)
        fail ("cannot write " + target.getFullPathName());

    stream.release();
}

WavOutput::~WavOutput() = default;

void WavOutput::write (const juce::AudioBuffer<float>& block, int n)
{
    if (! pimpl->writer->writeFromAudioSampleBuffer (block, 0, n))
        fail ("cannot write " + pimpl->target.getFullPathName());
}

void WavOutput::commit()
{
    const bool flushed = pimpl->writer->flush();
    pimpl->writer.reset();

    if (! flushed || ! pimpl->temporary.overwriteTargetFileWithTemporary())
        fail ("cannot write " + pimpl->target.getFullPathName());
}

void writeFileAtomically (const juce::File& target, const juce::MemoryBlock& data)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    const PendingRemoval removal (temporary.getFile());

    if (! temporary.getFile().replaceWithData (data.getData(), data.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
    {
        temporary.deleteTemporaryFile();
        fail ("cannot write " + target.getFullPathName());
    }
}

} // namespace tavik::render
