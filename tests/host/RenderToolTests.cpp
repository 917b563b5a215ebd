// tavik-render run as a user runs it, each test in a directory of its own.

#include "plugin/FactoryPresets.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The order of these names must match the numbering of a factory preset's satType, which indexes
// this array. Each name is also the file name of a curve's render, for example "GAUSS.wav".
const char* const curveNames[] = { "NOSAT", "ARCTAN", "TANHYP", "GAUSS", "FRES", "CIRC" };
// The order must match the numbering of a factory preset's source, which indexes this array. The
// text is the mode as it appears in a render's heading line and as it is passed back to --mode.
const char* const modeNames[] = { "mono(L)", "Stereo L+R", "Linked" };

// What one run of the tool left behind: its decoded exit status, and its standard output and error
// split into lines with the blank ones removed.
struct ToolRun
{
    int exitCode = -1;
    juce::StringArray out;
    juce::StringArray err;
};

// Wraps the text in single quotes so the shell passes it on unchanged as one argument. Each
// embedded quote becomes the sequence that closes the quote, adds an escaped quote and reopens it.
// For example, it's becomes 'it'\''s'. An empty string becomes '', so it still arrives as an empty
// argument, as the --curve "" case needs.
std::string shellQuoted (const std::string& text)
{
    std::string quoted = "'";

    for (char c : text)
        quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);

    return quoted + "'";
}

// The format and samples found by readWav. All fields stay at zero or empty when the file cannot
// be read.
struct Wav
{
    int channels = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio;
};

// The reader is given ownership of the stream it is created with. On failure an empty Wav comes
// back, so callers see 0 channels and 0 samples rather than an error.
Wav readWav (const juce::File& file)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (file), true));

    if (reader == nullptr)
        return {};

    Wav wav;
    wav.channels = (int) reader->numChannels;
    wav.bitsPerSample = (int) reader->bitsPerSample;
    wav.floatingPoint = reader->usesFloatingPointData;
    wav.sampleRate = reader->sampleRate;
    wav.audio.setSize (wav.channels, (int) reader->lengthInSamples);
    // Reads every frame from the start of the file into the start of the buffer, across all of the
    // buffer's channels.
    reader->read (&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

// Returns false when no writer can be made for the file, or when the write itself fails.
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    juce::WavAudioFormat format;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));

    if (writer == nullptr)
        return false;

    // The writer takes ownership of the stream only once it has been created. Releasing the stream
    // before that would leak it when createWriterFor returns null.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** A WAV file's bytes, built field by field so that any of them can lie. */
struct WavSpec
{
    // This is the WAV format code. The cases use 1 for integer PCM, 3 for floating point and 6 for
    // A-law.
    uint16_t format = 1;
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
    // The default is half a second at the default 44100 Hz.
    uint32_t frames = 22050;
    // This is written as the data chunk's size in place of the real one, so the header can
    // disagree with the bytes that follow.
    int64_t dataSizeField = -1;   // the true size when negative
    // The cut is applied after all size fields are written. For example, 30 ends the file inside
    // the format chunk, while every header field still describes the full file.
    int64_t keepBytes = -1;       // the file cut to this many bytes when not negative
    int64_t riffSizeField = -1;   // the true size when negative
};

// Writes the lowest size bytes of value, low byte first. Higher bits are dropped, so 0x12345 with
// size 2 gives the bytes 0x45, 0x23.
void appendLittleEndian (std::string& bytes, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char> ((value >> (8 * i)) & 0xff);
}

// Sample bytes that decode to a ramp, so that reading zeros instead shows.
std::string wavBytes (const WavSpec& spec)
{
    // This is the number of bytes per frame. Stereo 16-bit gives 2 * 16 / 8 = 4. Integer division
    // makes mono 12-bit give 1.
    const uint32_t blockAlign = static_cast<uint32_t> (spec.channels) * spec.bitsPerSample / 8;
    // The product is taken in 64 bits so that a large frame count times the block size cannot
    // wrap.
    const auto dataSize = static_cast<uint64_t> (spec.frames) * blockAlign;

    std::string bytes = "RIFF";
    // The 36 counts the bytes after this field up to the samples: "WAVE", the format chunk's
    // 8-byte header and 16 bytes of body, and the data chunk's 8-byte header.
    appendLittleEndian (bytes, spec.riffSizeField < 0 ? 36 + dataSize : static_cast<uint64_t> (spec.riffSizeField), 4);
    bytes += "WAVEfmt ";
    // This is a 16-byte format chunk, with no extension after the bit depth.
    appendLittleEndian (bytes, 16, 4);
    appendLittleEndian (bytes, spec.format, 2);
    appendLittleEndian (bytes, spec.channels, 2);
    appendLittleEndian (bytes, spec.sampleRate, 4);
    // This is the byte rate, which is the sample rate times the bytes per frame.
    appendLittleEndian (bytes, static_cast<uint64_t> (spec.sampleRate) * blockAlign, 4);
    appendLittleEndian (bytes, blockAlign, 2);
    appendLittleEndian (bytes, spec.bitsPerSample, 2);
    bytes += "data";
    appendLittleEndian (bytes, spec.dataSizeField < 0 ? dataSize : static_cast<uint64_t> (spec.dataSizeField), 4);

    // Even bytes are zero. Each odd byte holds a value below 64 that rises by one every 16 bytes.
    // For 16-bit samples the odd byte is the high byte, so bytes 16 and 17 decode to 256. The
    // first 16 bytes decode to silence.
    for (uint64_t i = 0; i < dataSize; ++i)
        bytes += static_cast<char> (i % 2 == 1 ? (i / 16) % 64 : 0);

    // The cut comes after the size fields, so the header still claims the full data.
    if (spec.keepBytes >= 0)
        bytes.resize (static_cast<size_t> (spec.keepBytes));

    return bytes;
}

// This is the 12-byte RIFF header, plus the format chunk's 8 + 16 bytes, plus the data chunk's
// 8-byte header, as wavBytes lays them out.
constexpr int64_t wavHeaderSize = 44;

/** The two level lines that follow the heading of a curve's render. */
juce::StringArray summaryOf (const juce::StringArray& out, const juce::String& curve)
{
    // Only the first line that begins with the curve name and a comma counts. It must be followed
    // by two more lines. Otherwise the result is empty, which the callers reject by asserting a
    // size of 2.
    for (int i = 0; i + 2 < out.size(); ++i)
        if (out[i].startsWith (curve + ","))
            return { out[i + 1], out[i + 2] };

    return {};
}

/** The value after the n-th "peak " or "RMS " of a level line. */
float levelAfter (const juce::String& line, const juce::String& word, int occurrence)
{
    // Starting at -1 makes the first search begin at position 0. Each further pass searches just
    // past the previous hit, so occurrence 1 finds the second "peak ". The number is read from
    // after the word and its space up to the next space. Text that is not a number parses as 0.
    int index = -1;

    for (int i = 0; i <= occurrence; ++i)
        index = line.indexOf (index + 1, word + " ");

    return line.substring (index + word.length() + 1).upToFirstOccurrenceOf (" ", false, false).getFloatValue();
}

class RenderTool : public ::testing::Test
{
protected:
    // Each test gets a fresh, empty directory, so a listing of it shows only what the test and the
    // tool put there.
    void SetUp() override
    {
        directory = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavik-render-test", "");
        ASSERT_TRUE (directory.createDirectory());
    }

    void TearDown() override
    {
        directory.deleteRecursively();
    }

    // The shell changes into the test directory, so relative arguments and default output names
    // resolve there. The exec replaces the shell with the tool, so the status seen is the tool's
    // own. The output and error files sit beside the directory rather than in it, so
    // filesInDirectory never counts them.
    ToolRun render (const std::vector<std::string>& arguments)
    {
        const auto out = directory.getSiblingFile (directory.getFileName() + ".out");
        const auto err = directory.getSiblingFile (directory.getFileName() + ".err");

        std::string command = "cd " + shellQuoted (directory.getFullPathName().toStdString())
                            + " && exec " + shellQuoted (TAVIK_RENDER);

        for (const auto& argument : arguments)
            command += " " + shellQuoted (argument);

        command += " >" + shellQuoted (out.getFullPathName().toStdString())
                 + " 2>" + shellQuoted (err.getFullPathName().toStdString());

        // std::system returns a wait status. A run ended by a signal, or a shell that could not
        // run, decodes to -1.
        const int status = std::system (command.c_str());

        ToolRun result;
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.out.addLines (out.loadFileAsString());
        result.err.addLines (err.loadFileAsString());
        // Blank lines are removed so that the checks for exactly one error line ignore trailing
        // newlines.
        result.out.removeEmptyStrings();
        result.err.removeEmptyStrings();
        // Deleting these files means the next run starts without leftover text.
        out.deleteFile();
        err.deleteFile();
        return result;
    }

    // The first pass skips hidden entries. The second lists names that start with a dot, which is
    // how a hidden temporary output of the tool shows up. Each entry is therefore counted once.
    juce::StringArray filesInDirectory() const
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (directory, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            names.add (entry.getFile().getFileName());

        for (const auto& entry : juce::RangedDirectoryIterator (directory, false, ".*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // The listing is sorted case-sensitively so that it can be compared with expected lists,
        // whatever order the directory iterator uses.
        names.sort (false);
        return names;
    }

    juce::File directory;
};

// With no arguments, the tool writes one file per curve, named after the curve, into the current
// directory.
TEST_F (RenderTool, WithoutArgumentsRendersTheTestSignalThroughEveryCurve)
{
    const auto result = render ({});
    ASSERT_EQ (result.exitCode, 0) << result.err.joinIntoString ("\n");

    juce::StringArray expectedFiles;

    for (auto* curve : curveNames)
        expectedFiles.add (juce::String (curve) + ".wav");

    expectedFiles.sort (false);
    // The listing must match exactly, so any stray or temporary file fails the test.
    EXPECT_EQ (filesInDirectory(), expectedFiles);

    for (auto* curve : curveNames)
    {
        SCOPED_TRACE (curve);
        const auto wav = readWav (directory.getChildFile (juce::String (curve) + ".wav"));
        EXPECT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.bitsPerSample, 32);
        EXPECT_TRUE (wav.floatingPoint);
        EXPECT_EQ (wav.sampleRate, 48000.0);
        // The built-in signal is 4 s at 48 kHz, and the curves add no tail.
        EXPECT_EQ (wav.audio.getNumSamples(), 4 * 48000);

        // Each curve's heading is followed by an L line and an R line, and the first peak on each
        // lies within 0.5 dB of -6.
        const auto summary = summaryOf (result.out, curve);
        ASSERT_EQ (summary.size(), 2) << result.out.joinIntoString ("\n");
        EXPECT_TRUE (summary[0].trim().startsWith ("L")) << summary[0];
        EXPECT_TRUE (summary[1].trim().startsWith ("R")) << summary[1];

        for (const auto& line : summary)
            EXPECT_NEAR (levelAfter (line, "peak", 0), -6.0f, 0.5f) << line;
    }

    // For NOSAT, the two peak readings and the two RMS readings on each line must be equal,
    // because the curve passes the samples through unchanged.
    for (const auto& line : summaryOf (result.out, "NOSAT"))
    {
        EXPECT_EQ (levelAfter (line, "peak", 0), levelAfter (line, "peak", 1)) << line;
        EXPECT_EQ (levelAfter (line, "RMS", 0), levelAfter (line, "RMS", 1)) << line;
    }

    // Comparing the text from "in:" onwards shows that the two channels of the built-in signal are
    // not identical.
    const auto left = summaryOf (result.out, "NOSAT")[0];
    const auto right = summaryOf (result.out, "NOSAT")[1];
    EXPECT_NE (left.fromFirstOccurrenceOf ("in:", false, false), right.fromFirstOccurrenceOf ("in:", false, false))
        << "the test signal's channels should differ";
}

TEST_F (RenderTool, HyperbolicTangentKeepsAHighGainWithinFullScale)
{
    // Only the chosen curve is rendered, so the directory holds just TANHYP.wav, and the first
    // output line is its heading.
    const auto result = render ({ "--curve", "TANHYP", "--gain", "4" });
    ASSERT_EQ (result.exitCode, 0) << result.err.joinIntoString ("\n");
    EXPECT_EQ (filesInDirectory(), juce::StringArray ("TANHYP.wav"));

    ASSERT_FALSE (result.out.isEmpty());
    EXPECT_TRUE (result.out[0].startsWith ("TANHYP, Stereo L+R, gain 4.0")) << result.out[0];

    const auto wav = readWav (directory.getChildFile ("TANHYP.wav"));
    ASSERT_EQ (wav.channels, 2);

    // The test signal peaks at -6 dBFS, and its slow low sweep samples that peak to
    // within 1e-5: the loudest output sample is tanh (4 * 10^(-6/20)), 0.9643 (-0.32 dBFS),
    // where a curve without the bend would pass 2.0.
    const auto expected = std::tanh (4.0 * std::pow (10.0, -6.0 / 20.0));

    // getMagnitude is the largest absolute sample of the channel, so this checks the loudest
    // output sample of the whole render.
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_NEAR (wav.audio.getMagnitude (channel, 0, wav.audio.getNumSamples()), expected, 1.0e-4) << "channel " << channel;

    // The second peak on each line is the output's peak in dB, which must match the expected peak
    // to within 0.01 dB.
    for (const auto& line : summaryOf (result.out, "TANHYP"))
        EXPECT_NEAR (levelAfter (line, "peak", 1), 20.0 * std::log10 (expected), 0.01) << line;
}

TEST_F (RenderTool, MonoInputFeedsBothChannelsAtItsOwnRate)
{
    // A 0.4-amplitude sine of 1000 samples, written at 22050 Hz, checks that the output keeps the
    // input's rate and length.
    juce::AudioBuffer<float> mono (1, 1000);

    for (int i = 0; i < mono.getNumSamples(); ++i)
        mono.setSample (0, i, 0.4f * std::sin (0.05f * (float) i));

    ASSERT_TRUE (writeWav (directory.getChildFile ("mono.wav"), mono, 22050.0, 32));

    struct Case
    {
        const char* curve;
        bool unshaped;
    };

    // NOSAT must reproduce the mono samples exactly in both channels. GAUSS only needs both output
    // channels to be identical.
    for (const auto& c : { Case { "NOSAT", true }, Case { "GAUSS", false } })
    {
        SCOPED_TRACE (c.curve);
        const auto result = render ({ "--curve", c.curve, "mono.wav", "-o", "out.wav" });
        ASSERT_EQ (result.exitCode, 0) << result.err.joinIntoString ("\n");

        const auto wav = readWav (directory.getChildFile ("out.wav"));
        ASSERT_EQ (wav.channels, 2);
        EXPECT_EQ (wav.sampleRate, 22050.0);
        EXPECT_TRUE (wav.floatingPoint);
        ASSERT_EQ (wav.audio.getNumSamples(), mono.getNumSamples());

        for (int i = 0; i < mono.getNumSamples(); ++i)
        {
            // An assertion inside the loop stops at the first mismatching sample rather than
            // reporting all 1000.
            ASSERT_EQ (wav.audio.getSample (0, i), wav.audio.getSample (1, i)) << "sample " << i;

            if (c.unshaped)
            {
                ASSERT_EQ (wav.audio.getSample (0, i), mono.getSample (0, i)) << "sample " << i;
            }
        }
    }
}

TEST_F (RenderTool, SavedStateRendersTheSameAsTheSettingsThatMadeIt)
{
    // The curve and mode are given in lower case, yet the loaded heading shows "FRES, Linked", so
    // names are accepted in any letter case. The state file written here is then the only input to
    // the second run.
    const auto saving = render ({ "--curve", "fres", "--mode", "linked", "--gain", "2.4", "--save-state", "my.state", "-o", "a.wav" });
    ASSERT_EQ (saving.exitCode, 0) << saving.err.joinIntoString ("\n");

    const auto loading = render ({ "--state", "my.state", "-o", "b.wav" });
    ASSERT_EQ (loading.exitCode, 0) << loading.err.joinIntoString ("\n");
    ASSERT_FALSE (loading.out.isEmpty());
    EXPECT_TRUE (loading.out[0].startsWith ("FRES, Linked, gain 2.4")) << loading.out[0];

    const auto a = readWav (directory.getChildFile ("a.wav"));
    const auto b = readWav (directory.getChildFile ("b.wav"));
    ASSERT_EQ (a.audio.getNumSamples(), b.audio.getNumSamples());

    // The check is exact equality, sample by sample, on both channels.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < a.audio.getNumSamples(); ++i)
            ASSERT_EQ (a.audio.getSample (channel, i), b.audio.getSample (channel, i)) << "channel " << channel << " sample " << i;
}

TEST_F (RenderTool, FactoryPresetsRenderAsTheirSettingsDo)
{
    // --presets writes <name>.wav for every factory preset. For each one it prints a line made of
    // the name, curve, mode, gain and the full output path.
    const auto all = render ({ "--presets" });
    ASSERT_EQ (all.exitCode, 0) << all.err.joinIntoString ("\n");

    juce::StringArray expectedFiles;

    for (const auto& preset : tavik::presets::factoryPresets)
        expectedFiles.add (juce::String (preset.name) + ".wav");

    expectedFiles.sort (false);
    EXPECT_EQ (filesInDirectory(), expectedFiles);

    for (const auto& preset : tavik::presets::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        // These array lookups turn a preset's numbers into the names used both on the command line
        // and in the printed line.
        const auto curve = curveNames[preset.satType];
        const auto mode = modeNames[preset.source];
        // The gain is shown with one decimal, so 2 prints as "2.0". The same text is passed back
        // as --gain, so the two renders agree only if each preset's gain needs no more than one
        // decimal.
        const auto gain = juce::String (preset.gain, 1);
        EXPECT_TRUE (all.out.contains (juce::String (preset.name) + ": " + curve + ", " + mode + ", gain " + gain + " -> "
                                       + directory.getChildFile (juce::String (preset.name) + ".wav").getFullPathName()))
            << all.out.joinIntoString ("\n");

        // Each preset is rendered again from its spelled-out settings. settings.wav is overwritten
        // on each pass, after the directory listing has already been checked.
        const auto settings = render ({ "--curve", curve, "--mode", mode, "--gain", gain.toStdString(), "-o", "settings.wav" });
        ASSERT_EQ (settings.exitCode, 0) << settings.err.joinIntoString ("\n");

        const auto a = readWav (directory.getChildFile (juce::String (preset.name) + ".wav"));
        const auto b = readWav (directory.getChildFile ("settings.wav"));
        ASSERT_EQ (a.audio.getNumSamples(), b.audio.getNumSamples());

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < a.audio.getNumSamples(); ++i)
                ASSERT_EQ (a.audio.getSample (channel, i), b.audio.getSample (channel, i)) << "channel " << channel << " sample " << i;
    }

    // One preset, named in any letter case, with its gain overridden.
    const auto one = render ({ "--preset", "HARD CLIP", "--gain", "2", "-o", "one.wav" });
    // "HARD CLIP" is accepted for the preset shown as "Hard clip", and the --gain given replaces
    // the preset's own gain, printed as 2.0.
    ASSERT_EQ (one.exitCode, 0) << one.err.joinIntoString ("\n");
    ASSERT_FALSE (one.out.isEmpty());
    EXPECT_TRUE (one.out[0].startsWith ("Hard clip: GAUSS, Stereo L+R, gain 2.0 -> ")) << one.out[0];
}

// The distortion printed is 1 - (Σ in·out)² / (Σ in² · Σ out²) per channel in dB: what
// is left of the output once its best fit a·in is taken away, relative to the output.
TEST_F (RenderTool, DistortionIsWhatAScaledCopyOfTheInputLeavesOut)
{
    // The left channel is a single 0.6-amplitude sine. The right channel mixes a slow and a faster
    // sine, so the two channels give different distortion figures.
    juce::AudioBuffer<float> input (2, 20000);

    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        input.setSample (0, i, 0.6f * std::sin (0.021f * (float) i));
        input.setSample (1, i, 0.3f * std::sin (0.0037f * (float) i) + 0.2f * std::sin (0.05f * (float) i));
    }

    ASSERT_TRUE (writeWav (directory.getChildFile ("in.wav"), input, 48000.0, 32));

    struct Case
    {
        const char* curve;
        const char* gain;
    };

    // Each curve is driven hard enough that its output is no longer a scaled copy of its input.
    for (const auto& c : { Case { "TANHYP", "4" }, Case { "CIRC", "5" } })
    {
        SCOPED_TRACE (c.curve);
        const auto result = render ({ "--curve", c.curve, "--gain", c.gain, "in.wav", "-o", "out.wav" });
        ASSERT_EQ (result.exitCode, 0) << result.err.joinIntoString ("\n");
        const auto output = readWav (directory.getChildFile ("out.wav"));
        ASSERT_EQ (output.audio.getNumSamples(), input.getNumSamples());

        const auto lines = summaryOf (result.out, c.curve);
        ASSERT_EQ (lines.size(), 2) << result.out.joinIntoString ("\n");

        for (int channel = 0; channel < 2; ++channel)
        {
            // The three sums are kept in double precision, because each adds 20000 products.
            double inIn = 0.0, outOut = 0.0, inOut = 0.0;

            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const double x = input.getSample (channel, i), y = output.audio.getSample (channel, i);
                inIn += x * x;
                outOut += y * y;
                inOut += x * y;
            }

            // Here r² = inOut² / (inIn * outOut) is the squared correlation. If the output is
            // exactly 2 times the input, inOut² = 4(Σx²)² equals inIn * outOut, so r² is 1 and the
            // log tends to minus infinity. That is why the NOSAT run is checked by its text
            // instead.
            const auto expected = 10.0 * std::log10 (1.0 - inOut * inOut / (inIn * outOut));

            // Printed with two decimals.
            EXPECT_NEAR (levelAfter (lines[channel], "distortion", 0), expected, 0.006) << lines[channel];
        }
    }

    // A pass-through output has no measurable distortion, and the tool reports this as text rather
    // than as a number.
    const auto unshaped = render ({ "--curve", "NOSAT", "in.wav", "-o", "out.wav" });
    ASSERT_EQ (unshaped.exitCode, 0) << unshaped.err.joinIntoString ("\n");

    for (const auto& line : summaryOf (unshaped.out, "NOSAT"))
        EXPECT_TRUE (line.endsWith ("distortion below -120 dB")) << line;
}

TEST_F (RenderTool, HelpDescribesTheOptions)
{
    // Help must exit with 0, write nothing to standard error, name every option listed below, and
    // create no file.
    const auto result = render ({ "--help" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.err.isEmpty());

    const auto text = result.out.joinIntoString ("\n");
    EXPECT_TRUE (text.startsWith ("Usage: tavik-render"));

    for (auto* option : { "--curve", "--mode", "--gain", "--preset", "--presets", "--state", "--save-state", "--plugin", "--out-dir", "-o" })
        EXPECT_TRUE (text.contains (option)) << option;

    EXPECT_TRUE (filesInDirectory().isEmpty());
}

TEST_F (RenderTool, RefusesBadArgumentsWithOneLineAndNoOutput)
{
    juce::AudioBuffer<float> stereo (2, 100);
    stereo.clear();
    // These four fixtures cover the refusal cases: a valid silent 16-bit stereo file, a text file
    // with a .wav name, a text file with a .state name, and a directory with a .wav name.
    ASSERT_TRUE (writeWav (directory.getChildFile ("good.wav"), stereo, 44100.0, 16));
    ASSERT_TRUE (directory.getChildFile ("text.wav").replaceWithText ("not a RIFF file\n"));
    ASSERT_TRUE (directory.getChildFile ("text.state").replaceWithText ("not a state\n"));
    ASSERT_TRUE (directory.getChildFile ("folder.wav").createDirectory());

    // The directory as it stands with only the fixtures. Every refused run must leave it exactly
    // like this.
    const auto before = filesInDirectory();

    // The cases cover unknown names, malformed or rejected gains, unreadable or missing inputs,
    // two inputs, unreadable state files and plug-ins, an unknown option, and options the tool
    // refuses to combine. Examples are -o or --save-state without a curve, a preset with a state,
    // and --presets with per-render settings.
    const std::vector<std::vector<std::string>> cases = {
        { "--curve", "LOUD" },
        { "--curve", "" },
        { "--mode", "Surround" },
        { "--curve", "NOSAT", "--mode", "stereo" },
        { "--gain", "30.2" },
        { "--gain", "-0.2" },
        { "--gain", "loud" },
        { "--gain", "4x" },
        { "--gain", "nan" },
        { "--gain" },
        { "missing.wav" },
        { "text.wav" },
        { "folder.wav" },
        { "--curve", "NOSAT", "good.wav", "other.wav" },
        { "--state", "text.state" },
        { "--state", "missing.state" },
        { "--plugin", "Nowhere.vst3" },
        { "--plugin", "good.wav" },
        { "--loud" },
        { "-o", "single.wav" },
        { "--save-state", "all.state" },
        { "--curve", "NOSAT", "-o", "no/such/dir/out.wav" },
        { "--curve", "NOSAT", "good.wav", "-o", "folder.wav" },
        { "--preset", "Loud" },
        { "--preset" },
        { "--preset", "Fold-back", "--state", "text.state" },
        { "--presets", "--curve", "NOSAT" },
        { "--presets", "--gain", "2" },
        { "--presets", "-o", "single.wav" },
        { "--plot", "pictures", "--presets" },
    };

    for (const auto& arguments : cases)
    {
        // The shown text is built with the same quoting as the real command, so a failing case's
        // trace shows an empty argument as ''.
        std::string shown;

        for (const auto& argument : arguments)
            shown += " " + shellQuoted (argument);

        SCOPED_TRACE ("tavik-render" + shown);
        const auto result = render (arguments);

        // A refusal must exit non-zero, write exactly one error line with the tool's prefix, write
        // nothing to standard output, and leave the directory unchanged.
        EXPECT_NE (result.exitCode, 0);
        ASSERT_EQ (result.err.size(), 1) << result.err.joinIntoString ("\n");
        EXPECT_TRUE (result.err[0].startsWith ("tavik-render: ")) << result.err[0];
        EXPECT_TRUE (result.out.isEmpty()) << result.out.joinIntoString ("\n");
        EXPECT_EQ (filesInDirectory(), before);
    }
}

TEST_F (RenderTool, MalformedWavFilesAreRefusedOrReadToTheEndOfTheirData)
{
    // Frames rendered, or 0 for a file refused with one line, a non-zero exit and no output.
    struct Case { const char* what; WavSpec spec; int64_t frames; const char* message; };
    // This is half a second at 44100 Hz, the default frame count of a WavSpec.
    const uint32_t half = 22050;
    // Fields follow WavSpec's order: format, channels, rate, bits, frames, data size, bytes kept,
    // RIFF size. For "data cut inside the last frame", 44 + 4000 + 3 bytes hold 1000 whole 4-byte
    // frames plus 3 bytes, so 1000 frames are expected. A data size of 400 bytes likewise yields
    // 100 frames.
    const Case cases[] = {
        { "sound file", {}, half, "" },
        { "header cut inside the format chunk", { 1, 2, 44100, 16, half, -1, 30 }, 0, "not a readable WAV file" },
        { "header cut before the data", { 1, 2, 44100, 16, half, -1, wavHeaderSize - 2 }, 0, "no audio" },
        { "data size 0xFFFFFFF0, half a second present", { 1, 2, 44100, 16, half, 0xFFFFFFF0 }, half, "" },
        { "data size 0xFFFFFFFF (interrupted recording)", { 1, 2, 44100, 16, half, 0xFFFFFFFF }, half, "" },
        { "data size 0 (interrupted recording)", { 1, 2, 44100, 16, half, 0 }, half, "" },
        { "RIFF and data sizes 0 (recording cut short)", { 1, 2, 44100, 16, half, 0, -1, 0 }, half, "" },
        { "RIFF and data sizes 0xFFFFFFFF (recording cut short)", { 1, 2, 44100, 16, half, 0xFFFFFFFF, -1, 0xFFFFFFFF }, half, "" },
        { "data size twice the data present", { 1, 2, 44100, 16, half, 4 * 2 * half }, half, "" },
        { "data cut inside the last frame", { 1, 2, 44100, 16, half, -1, wavHeaderSize + 4 * 1000 + 3 }, 1000, "" },
        { "data size smaller than the data present", { 1, 2, 44100, 16, half, 4 * 100 }, 100, "" },
        { "mono, 8 bits", { 1, 1, 22050, 8, half }, half, "" },
        { "24 bits", { 1, 2, 96000, 24, half }, half, "" },
        { "32-bit floats", { 3, 2, 48000, 32, half }, half, "" },
        { "0 channels", { 1, 0, 44100, 16, half }, 0, "not a readable WAV file" },
        { "1000 channels", { 1, 1000, 44100, 16, 10 }, 0, "1000 channels" },
        { "3 channels", { 1, 3, 44100, 16, half }, 0, "3 channels" },
        { "sample rate 0", { 1, 2, 0, 16, half }, 0, "not a readable WAV file" },
        { "sample rate 10 Hz", { 1, 2, 10, 16, half }, 0, "sample rate of 10 Hz" },
        { "7 bits per sample", { 1, 2, 44100, 7, half }, 0, "7-bit" },
        { "12 bits per sample, mono", { 1, 1, 44100, 12, half }, 0, "12-bit" },
        { "20 bits per sample", { 1, 2, 44100, 20, half }, 0, "20-bit" },
        { "0 bits per sample", { 1, 2, 44100, 0, half }, 0, "not a readable WAV file" },
        { "16-bit floats", { 3, 2, 44100, 16, half }, 0, "16-bit floating-point" },
        { "64-bit floats", { 3, 2, 44100, 64, 100 }, 0, "not a readable WAV file" },
        { "A-law", { 6, 2, 44100, 8, half }, 0, "not a readable WAV file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto input = directory.getChildFile ("in.wav");
        const auto bytes = wavBytes (c.spec);
        ASSERT_TRUE (input.replaceWithData (bytes.data(), bytes.size()));

        // NOSAT is used so that the output samples can be compared directly with the input's.
        const auto result = render ({ "--curve", "NOSAT", "in.wav", "-o", "out.wav" });

        // A refused file must give one error line that starts with the input-file prefix and
        // contains the case's message, and only in.wav must remain.
        if (c.frames == 0)
        {
            EXPECT_NE (result.exitCode, 0);
            ASSERT_EQ (result.err.size(), 1) << result.err.joinIntoString ("\n");
            EXPECT_TRUE (result.err[0].startsWith ("tavik-render: input file ")) << result.err[0];
            EXPECT_TRUE (result.err[0].contains (c.message)) << result.err[0];
            EXPECT_TRUE (result.out.isEmpty()) << result.out.joinIntoString ("\n");
            EXPECT_EQ (filesInDirectory(), juce::StringArray ("in.wav"));
            continue;
        }

        ASSERT_EQ (result.exitCode, 0) << result.err.joinIntoString ("\n");
        EXPECT_EQ (filesInDirectory(), juce::StringArray ("in.wav", "out.wav"));
        const auto output = readWav (directory.getChildFile ("out.wav"));
        // The output must keep the sample rate the header declares.
        EXPECT_EQ (output.sampleRate, static_cast<double> (c.spec.sampleRate));
        ASSERT_EQ (output.audio.getNumSamples(), c.frames);

        // NOSAT passes the samples through: the last frame read is the file's own.
        const auto referenceBytes = wavBytes ({ c.spec.format, c.spec.channels, c.spec.sampleRate, c.spec.bitsPerSample, static_cast<uint32_t> (c.frames) });
        const auto reference = directory.getChildFile ("reference.wav");
        ASSERT_TRUE (reference.replaceWithData (referenceBytes.data(), referenceBytes.size()));
        const auto expected = readWav (reference);
        reference.deleteFile();
        ASSERT_EQ (expected.audio.getNumSamples(), c.frames);
        // Non-silence in the reference rules out the comparison passing on zeros read in both
        // places.
        EXPECT_NE (expected.audio.getMagnitude (0, 0, static_cast<int> (c.frames)), 0.0f);

        // jmin maps output channel 1 to channel 0 for a mono input, which the tool copies into
        // both channels.
        for (int channel = 0; channel < 2; ++channel)
            for (const auto i : { int64_t { 0 }, c.frames / 2, c.frames - 1 })
                EXPECT_EQ (output.audio.getSample (channel, static_cast<int> (i)),
                           expected.audio.getSample (juce::jmin (channel, expected.channels - 1), static_cast<int> (i)))
                    << "channel " << channel << ", frame " << i;

        // Removing out.wav means the next case starts with only in.wav in the directory.
        directory.getChildFile ("out.wav").deleteFile();
    }
}
// A thread of the process other than its main one that does not block the signal, or 0.
pid_t threadTakingSignal (pid_t process, int signalNumber)
{
    // /proc lists one directory per thread of the process, each named by its thread ID. The main
    // thread's ID equals the process ID, so it is skipped.
    const auto tasks = juce::File ("/proc/" + juce::String (process) + "/task").findChildFiles (juce::File::findDirectories, false);

    for (const auto& task : tasks)
    {
        const auto thread = static_cast<pid_t> (task.getFileName().getIntValue());
        if (thread == process)
            continue;

        // SigBlk is a hex mask of the thread's blocked signals, with signal n at bit n - 1.
        // SIGTERM, which is 15, is bit 14, so a mask value of 0x4000 means SIGTERM is blocked.
        for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
            if (line.startsWith ("SigBlk:")
                && (line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64() & (juce::int64 { 1 } << (signalNumber - 1))) == 0)
                return thread;
    }

    // The result is 0 when the process has no other thread, or when every other thread blocks the
    // signal.
    return 0;
}

TEST_F (RenderTool, InterruptedRenderLeavesNoTemporaryFile)
{
    // Ten minutes at 96 kHz, held as a hole in a sparse file rather than on the disk.
    WavSpec spec;
    // Only the 44-byte header is written. truncate then extends the file to its full length, and
    // the gap reads back as zeros.
    spec.sampleRate = 96000;
    spec.frames = 600 * 96000;
    spec.keepBytes = wavHeaderSize;
    const auto header = wavBytes (spec);
    const auto input = directory.getChildFile ("in.wav");
    ASSERT_TRUE (input.replaceWithData (header.data(), header.size()));
    ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), wavHeaderSize + int64_t { 4 } * spec.frames), 0);

    // The kernel hands a signal sent to the process to any of its threads that does not
    // block it, and the renderer hosts a plug-in with threads of its own: the handler
    // must do its work on whichever thread it lands.
    struct Case { int signalNumber; bool toAnotherThread; const char* what; };
    const Case cases[] = {
        { SIGINT, false, "SIGINT" },
        { SIGTERM, false, "SIGTERM" },
        { SIGTERM, true, "SIGTERM handled on another thread than the main one" },
    };

    for (const auto& [signalNumber, toAnotherThread, what] : cases)
    {
        SCOPED_TRACE (what);

        // What the child says goes beside the test's folder, and into the message of a
        // failed expectation: a sanitizer's report ends a child with a status of its own.
        const juce::TemporaryFile log (".log");
        const std::string logPath = log.getFile().getFullPathName().toStdString();
        // The test forks and execs the tool itself rather than calling render, because it has to
        // signal the tool while the tool is still running.
        const pid_t child = ::fork();
        ASSERT_NE (child, -1);

        if (child == 0)
        {
            // Standard output and error go to the log. SIGINT and SIGTERM are reset to their
            // default dispositions, because an ignored disposition inherited from the test process
            // would survive exec and the signals sent below would then do nothing.
            const int output = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2 (output, 1);
            ::dup2 (output, 2);
            ::signal (SIGINT, SIG_DFL);
            ::signal (SIGTERM, SIG_DFL);

            // The change of directory makes in.wav and out.wav resolve inside the test directory.
            // If chdir or exec fails, _exit ends the child without running the test process's exit
            // handlers.
            if (::chdir (directory.getFullPathName().toRawUTF8()) == 0)
                ::execl (TAVIK_RENDER, "tavik-render", "--curve", "NOSAT", "in.wav", "-o", "out.wav", static_cast<char*> (nullptr));

            ::_exit (127);
        }

        // Signalled once its output is being written, beside the target, under a hidden name.
        bool writing = false;
        int status = 0;

        // The loop polls every 2 ms, up to 30000 times, for a hidden file to appear. If the child
        // has already been reaped, FAIL ends the test and shows the log.
        for (int i = 0; i < 30000 && ! writing; ++i)
        {
            writing = ! directory.findChildFiles (juce::File::findFiles, false, ".*").isEmpty();

            if (! writing)
            {
                if (::waitpid (child, &status, WNOHANG) == child)
                    FAIL() << "tavik-render ended before its output appeared:\n" << log.getFile().loadFileAsString();

                ::usleep (2000);
            }
        }

        ASSERT_TRUE (writing) << log.getFile().loadFileAsString();
        if (toAnotherThread)
        {
            // When no other thread takes the signal, the child is killed and reaped before the
            // test is skipped, so no process is left running.
            const pid_t thread = threadTakingSignal (child, signalNumber);
            if (thread == 0)
            {
                ::kill (child, SIGKILL);
                ::waitpid (child, &status, 0);
                GTEST_SKIP() << "tavik-render runs no thread besides its main one that takes the signal";
            }
            // tgkill delivers the signal to that one thread. kill lets the kernel choose a thread.
            ASSERT_EQ (::syscall (SYS_tgkill, child, thread, signalNumber), 0);
        }
        else
        {
            ASSERT_EQ (::kill (child, signalNumber), 0);
        }
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        const auto said = log.getFile().loadFileAsString();
        // The child must end by that very signal, not by a normal exit. With no file but in.wav
        // remaining, neither the hidden temporary file nor out.wav is left behind.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "status " << status << "\n" << said;
        EXPECT_EQ (filesInDirectory(), juce::StringArray ("in.wav")) << said;
    }
}
TEST_F (RenderTool, InputsThatOnceFailedTheWavFuzzTargetRenderOrAreRefused)
{
    // TAVIK_WAV_REGRESSIONS names a directory of .wav inputs. The assertion that follows keeps the
    // test from passing with nothing to check.
    const auto inputs = juce::File (TAVIK_WAV_REGRESSIONS).findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_FALSE (inputs.isEmpty());

    for (const auto& file : inputs)
    {
        SCOPED_TRACE (file.getFileName());
        ASSERT_TRUE (file.copyFileTo (directory.getChildFile ("in.wav")));
        const auto result = render ({ "--curve", "NOSAT", "in.wav", "-o", "out.wav" });

        // Each input either renders to a non-empty out.wav beside in.wav, or is refused with one
        // input-file error line and no output file.
        if (result.exitCode == 0)
        {
            EXPECT_EQ (filesInDirectory(), juce::StringArray ("in.wav", "out.wav"));
            EXPECT_GT (readWav (directory.getChildFile ("out.wav")).audio.getNumSamples(), 0);
        }
        else
        {
            ASSERT_EQ (result.err.size(), 1) << result.err.joinIntoString ("\n");
            EXPECT_TRUE (result.err[0].startsWith ("tavik-render: input file ")) << result.err[0];
            EXPECT_EQ (filesInDirectory(), juce::StringArray ("in.wav"));
        }

        // Removing out.wav means the next input starts with only in.wav in the directory.
        directory.getChildFile ("out.wav").deleteFile();
    }
}

} // namespace
