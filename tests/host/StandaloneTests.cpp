// The standalone application as a user starts it on a machine without a sound
// device: a window with the editor on the X display, closed through the window
// manager's close request, ending cleanly.

#include "tests/host/Processes.h"

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/host/XWindows.h"


namespace
{
using tavik::testing::capture;
using tavik::testing::titleOf;
using tavik::testing::requestClose;
using tavik::testing::waitFor;
using tavik::testing::windowOfProcess;

TEST (Standalone, ShowsTheEditorWithoutASoundDeviceAndQuitsOnACloseRequest)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        GTEST_SKIP() << "no X display to show the application on";

    // A window manager would have made these atoms long before any application
    // started; the framework only looks them up, and Xvfb alone has none.
    XInternAtom (display, "WM_PROTOCOLS", False);
    XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);

    // An empty home (the application keeps its audio settings there) and an empty
    // ALSA configuration, which defines no device at all.
    juce::TemporaryFile home, out, err;
    ASSERT_TRUE (home.getFile().createDirectory());
    const auto alsaConfig = home.getFile().getChildFile ("asound.conf");
    ASSERT_TRUE (alsaConfig.replaceWithText (""));

    const auto pid = tavik::testing::startProcess ({ TAVIK_STANDALONE },
                                                   { { "HOME", home.getFile().getFullPathName().toStdString() },
                                                     { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() } },
                                                   out.getFile(), err.getFile());
    ASSERT_GT (pid, 0);

    Window window = 0;
    const bool shown = waitFor ([&] { return (window = windowOfProcess (display, pid)) != 0; }, 30);

    if (! shown)
    {
        kill (pid, SIGKILL);
        tavik::testing::waitForProcess (pid, 5000);
        XCloseDisplay (display);
        FAIL() << "no window within 30 s\n" << out.getFile().loadFileAsString() << err.getFile().loadFileAsString();
    }

    EXPECT_EQ (titleOf (display, window), "Tavik");

    // The editor's background is a dark gradient with the amber logo: many distinct
    // colours, where an empty window holds a handful. The picture is taken once the
    // editor has painted, or the last one after the wait, which the expectations judge.
    const auto distinctColours = [] (const juce::Image& image)
    {
        juce::SortedSet<juce::uint32> colours;

        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
                colours.add (image.getPixelAt (x, y).getARGB());

        return colours.size();
    };

    juce::Image screenshot;
    waitFor ([&]
    {
        screenshot = capture (display, window);
        return screenshot.isValid() && distinctColours (screenshot) > 200;
    }, 30);
    ASSERT_TRUE (screenshot.isValid());
    const juce::File artefacts (TAVIK_ARTEFACTS);
    artefacts.createDirectory();
    const auto shot = artefacts.getChildFile ("standalone.png");
    shot.deleteFile();
    {
        juce::FileOutputStream stream (shot);
        ASSERT_TRUE (stream.openedOk() && juce::PNGImageFormat().writeImageToStream (screenshot, stream));
    }

    // The editor is 400 x 400 below the application's title bar.
    EXPECT_GE (screenshot.getWidth(), 400);
    EXPECT_GE (screenshot.getHeight(), 400);

    EXPECT_GT (distinctColours (screenshot), 200) << "the window looks empty: see " << shot.getFullPathName();

    requestClose (display, window);
    const auto exitCode = tavik::testing::waitForProcess (pid, 15000);
    XCloseDisplay (display);

    const auto output = out.getFile().loadFileAsString() + err.getFile().loadFileAsString();
    EXPECT_EQ (exitCode, 0) << output;
    EXPECT_FALSE (output.containsIgnoreCase ("leak")) << output;
    home.getFile().deleteRecursively();
}
} // namespace
