// The Debian package as scripts/package makes it with dpkg-buildpackage, unpacked into
// a root of its own and used from there.

#include "tests/host/Processes.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

namespace
{
// One build of the package serves the whole suite. SetUpTestSuite runs the script and unpacks its
// .deb once. Each test's SetUp then skips or fails on those shared results, so a broken build
// shows in every test instead of being rebuilt per test.
class Package : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        made = tavik::testing::runProcess ({ "bash", TAVIK_SOURCE_DIR "/scripts/package" }, {}, 1500000);
        // The last line the script prints is taken as the path of the .deb it made, so the script
        // must print that path last. When the script fails, deb holds whatever that line was, and
        // only SetUp's checks tell.
        deb = juce::File (juce::StringArray::fromLines (made.out.trim()).strings.getLast());

        // A TemporaryFile only supplies a unique path here. A directory is made at that path, and
        // TearDownTestSuite deletes the whole tree explicitly before the TemporaryFile object is
        // reset.
        unpacked = std::make_unique<juce::TemporaryFile>();
        root = unpacked->getFile();

        // Unpacking is attempted only after a successful build and a created directory; `dpkg-deb
        // -x` extracts the file tree alone, without running maintainer scripts.
        if (made.exitCode == 0 && root.createDirectory())
            unpackResult = tavik::testing::runProcess ({ "dpkg-deb", "-x", deb.getFullPathName(), root.getFullPathName() });
    }

    static void TearDownTestSuite()
    {
        root.deleteRecursively();
        unpacked.reset();
    }

    void SetUp() override
    {
        // When bash itself could not be started, the process helper's error output contains
        // "cannot start". That case skips the tests instead of reporting a packaging fault.
        if (made.exitCode != 0 && made.err.contains ("cannot start"))
            GTEST_SKIP() << "bash is needed to run scripts/package";

        // Both checks are fatal, because every test below reads deb and root and would otherwise
        // report misleading failures.
        ASSERT_EQ (made.exitCode, 0) << made.out << made.err;
        ASSERT_EQ (unpackResult.exitCode, 0) << unpackResult.err;
    }

    // Static inline members let the static suite hooks and each test object share the same
    // results.
    static inline tavik::testing::ProcessResult made, unpackResult;
    static inline juce::File deb, root;
    static inline std::unique_ptr<juce::TemporaryFile> unpacked;
};

// The expected name ties the test to the version and architecture that scripts/package builds for;
// either change needs this string changed too.
TEST_F (Package, IsNamedForVersionAndArchitectureAndPassesLintian)
{
    EXPECT_EQ (deb.getFileName(), "tavik_0.9.0_amd64.deb");
    EXPECT_TRUE (deb.existsAsFile());
    // The script fails when lintian reports an error; its report is in the output.
    EXPECT_TRUE (made.out.contains ("lintian:")) << made.out;
    EXPECT_FALSE (made.out.contains ("\nE: ")) << made.out;
}

// `dpkg-deb --field` prints only the Depends value. A name must be followed by a space (before a
// version constraint) or a comma, so "libc6" is not matched inside a longer name such as
// "libc6-dev".
TEST_F (Package, DependsOnTheLibrariesItsBinariesLink)
{
    const auto field = tavik::testing::runProcess ({ "dpkg-deb", "--field", deb.getFullPathName(), "Depends" });
    ASSERT_EQ (field.exitCode, 0) << field.err;
    const auto depends = field.out.trim();

    // Libraries the binaries link directly: the C and C++ runtimes, X11 for the
    // windows, FreeType for text, ALSA for the application's audio.
    for (auto* package : { "libc6", "libstdc++6", "libgcc-s1", "libx11-6", "libfreetype6", "libasound2" })
        EXPECT_TRUE (depends.contains (juce::String (package) + " ") || depends.contains (juce::String (package) + ","))
            << package << " missing from: " << depends;
}

TEST_F (Package, InstallsExactlyTheListedFiles)
{
    // Kept in the order that the case-sensitive sort below produces, since the whole arrays are
    // compared. Any extra, missing or misordered entry fails.
    const juce::StringArray expected {
        "usr/bin/tavik",
        "usr/bin/tavik-render",
        "usr/lib/lv2/Tavik.lv2/dsp.ttl",
        "usr/lib/lv2/Tavik.lv2/libTavik.so",
        "usr/lib/lv2/Tavik.lv2/manifest.ttl",
        "usr/lib/lv2/Tavik.lv2/presets.ttl",
        "usr/lib/lv2/Tavik.lv2/ui.ttl",
        "usr/lib/vst3/Tavik.vst3/Contents/x86_64-linux/Tavik.so",
        "usr/share/applications/tavik.desktop",
        "usr/share/doc/tavik/changelog.gz",
        "usr/share/doc/tavik/copyright",
        "usr/share/icons/hicolor/256x256/apps/tavik.png",
        "usr/share/man/man1/tavik-render.1.gz",
        "usr/share/man/man1/tavik.1.gz",
        "usr/share/vst3/presets/KELVOR/Tavik/Firm drive.vstpreset",
        "usr/share/vst3/presets/KELVOR/Tavik/Fold-back.vstpreset",
        "usr/share/vst3/presets/KELVOR/Tavik/Gentle tape warmth.vstpreset",
        "usr/share/vst3/presets/KELVOR/Tavik/Hard clip.vstpreset",
        "usr/share/vst3/presets/KELVOR/Tavik/Linked bus glue.vstpreset",
    };

    juce::StringArray files;

    // findFiles with recursion lists regular files only, so directories, empty or not, never
    // appear in the list.
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true))
        files.add (file.getRelativePathFrom (root));

    files.sort (false);
    EXPECT_EQ (files, expected) << files.joinIntoString ("\n");

    // `access` with X_OK checks that the execute permission survived packaging and extraction.
    for (auto* program : { "usr/bin/tavik", "usr/bin/tavik-render" })
        EXPECT_EQ (access (root.getChildFile (program).getFullPathName().toRawUTF8(), X_OK), 0) << program;
}

TEST_F (Package, ItsRendererFindsItsOwnBundleAndRendersLikeTheBuiltOne)
{
    const auto renderer = root.getChildFile ("usr/bin/tavik-render").getFullPathName();
    const auto work = root.getChildFile ("work");
    ASSERT_TRUE (work.createDirectory());

    // 3000 stereo frames. The left channel peaks at 1.2, above full scale, so the curve is driven
    // hard; the right peaks at 0.7 at twice the left's frequency (0.02 against 0.01 radians per
    // sample).
    juce::AudioBuffer<float> input (2, 3000);

    for (int i = 0; i < input.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            input.setSample (channel, i, (channel == 0 ? 1.2f : 0.7f) * std::sin (0.01f * (float) i * (float) (channel + 1)));

    const auto in = work.getChildFile ("in.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (in);
        // The writer takes ownership of the stream only once it is created. The unique_ptr
        // therefore releases the stream only after that, and otherwise deletes it itself. The
        // writer closes the file when it goes out of scope, before either renderer reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples()));
    }

    // An empty home: neither ~/.vst3 nor anything else of this machine's user counts.
    const tavik::testing::Environment environment { { "HOME", work.getFullPathName().toStdString() } };
    const juce::StringArray settings { "--curve", "FRES", "--mode", "Linked", "--gain", "12.6", in.getFullPathName() };

    auto packaged = juce::StringArray (renderer);
    packaged.addArray (settings);
    packaged.addArray ({ "-o", work.getChildFile ("packaged.wav").getFullPathName() });
    const auto fromPackage = tavik::testing::runProcess (packaged, environment);
    ASSERT_EQ (fromPackage.exitCode, 0) << fromPackage.err;

    // The built renderer is pointed at the build's bundle explicitly, while the packaged one is
    // left to find its own; the outputs are then compared byte for byte.
    auto built = juce::StringArray (TAVIK_RENDER);
    built.addArray (settings);
    built.addArray ({ "--plugin", TAVIK_BUNDLE, "-o", work.getChildFile ("built.wav").getFullPathName() });
    const auto fromBuild = tavik::testing::runProcess (built, environment);
    ASSERT_EQ (fromBuild.exitCode, 0) << fromBuild.err;

    juce::MemoryBlock a, b;
    ASSERT_TRUE (work.getChildFile ("packaged.wav").loadFileAsData (a));
    ASSERT_TRUE (work.getChildFile ("built.wav").loadFileAsData (b));
    // 3000 frames of 2 channels at 4 bytes come to 24000 bytes, so a file no larger than that
    // cannot hold the whole render.
    EXPECT_GT (a.getSize(), 3000u * 8u);
    EXPECT_TRUE (a == b) << "the packaged renderer and bundle sound different from the built ones";

    // Without the root's bundle's module the packaged renderer must fail naming that
    // bundle: it looked there first, not at the build tree or the system.
    const auto module = root.getChildFile ("usr/lib/vst3/Tavik.vst3/Contents/x86_64-linux/Tavik.so");
    // The module is put back before any expectation is checked, so the later tests in the suite
    // still see a complete tree when this check fails.
    ASSERT_TRUE (module.moveFileTo (module.withFileExtension ("moved")));
    const auto broken = tavik::testing::runProcess (packaged, environment);
    ASSERT_TRUE (module.withFileExtension ("moved").moveFileTo (module));
    EXPECT_NE (broken.exitCode, 0);
    EXPECT_TRUE (broken.err.contains (root.getChildFile ("usr/lib/vst3/Tavik.vst3").getFullPathName())) << broken.err;
}

TEST_F (Package, DesktopEntryStartsTheApplicationWithItsIcon)
{
    const auto entry = root.getChildFile ("usr/share/applications/tavik.desktop").loadFileAsString();
    // Each key is matched with the newlines around it, so it must be a whole line:
    // "Exec=tavik-render" or a trailing argument would not pass.
    EXPECT_TRUE (entry.contains ("\nExec=tavik\n")) << entry;
    EXPECT_TRUE (entry.contains ("\nIcon=tavik\n")) << entry;
    EXPECT_TRUE (entry.contains ("\nType=Application\n")) << entry;

    const auto icon = juce::ImageFileFormat::loadFrom (root.getChildFile ("usr/share/icons/hicolor/256x256/apps/tavik.png"));
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), 256);
    EXPECT_EQ (icon.getHeight(), 256);
}
} // namespace
