// The standalone application on a JACK server of the test's own, set up as a user
// leaves it after choosing JACK in its audio settings: a client of the test plays a
// known stereo signal into it and records what comes back, which must be the signal
// through the default curve, sample for sample.

#include "tests/host/Processes.h"

#include "dsp/BlockProcessing.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "tests/host/XWindows.h"


namespace
{
using tavik::testing::requestClose;
using tavik::testing::waitFor;
using tavik::testing::windowOfProcess;

constexpr int sampleRate = 48000;
constexpr int periodSize = 256;
// Far more than the application needs to start processing, so that a second of its
// output is always there to compare.
constexpr int framesToPlay = 10 * sampleRate;
constexpr int framesToCompare = sampleRate;
constexpr int longestDelay = 16 * periodSize;
static_assert (framesToPlay % periodSize == 0);

/** True if the program is in one of the folders of PATH. */
bool installed (const std::string& program)
{
    const char* path = std::getenv ("PATH");
    std::istringstream folders (path != nullptr ? path : "");

    for (std::string folder; std::getline (folders, folder, ':');)
        if (! folder.empty() && access ((folder + "/" + program).c_str(), X_OK) == 0)
            return true;

    return false;
}

/** A started process, sent its stop signal and waited for if it still runs when the
    test leaves. */
struct Process
{
    pid_t pid = -1;
    int signalToStop = SIGKILL;

    ~Process()
    {
        if (pid > 0)
        {
            kill (pid, signalToStop);
            tavik::testing::waitForProcess (pid, 5000);
        }
    }

    bool hasEnded()
    {
        int status = 0;

        if (pid > 0 && waitpid (pid, &status, WNOHANG) == pid)
            pid = -1;

        return pid <= 0;
    }
};

/** A 0.5-amplitude sine per channel, 997 Hz on the left and 1499 Hz on the right. Both
    are prime to the rate, so neither channel repeats within a second and no wrong
    alignment of the recording can match it. */
std::array<std::vector<float>, 2> testSignal()
{
    std::array<std::vector<float>, 2> signal;
    const double frequencies[] = { 997.0, 1499.0 };

    for (size_t channel = 0; channel < 2; ++channel)
        for (int frame = 0; frame < framesToPlay; ++frame)
            signal[channel].push_back ((float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequencies[channel] * frame / sampleRate)));

    return signal;
}

/** The test's JACK client: once told to play, it sends the test signal from its two
    outputs and records its two inputs from the same period on. */
class Client
{
public:
    explicit Client (jack_client_t* clientToUse) : client (clientToUse)
    {
        for (auto& channel : heard)
            channel.resize (framesToPlay);
    }

    ~Client() { jack_client_close (client); }

    bool activate()
    {
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto number = std::to_string (channel + 1);
            outputs[channel] = jack_port_register (client, ("out_" + number).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            inputs[channel] = jack_port_register (client, ("in_" + number).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

            if (outputs[channel] == nullptr || inputs[channel] == nullptr)
                return false;
        }

        jack_set_process_callback (client, [] (jack_nframes_t frames, void* self) { return static_cast<Client*> (self)->process ((int) frames); }, this);
        jack_on_shutdown (client, [] (void* self) { static_cast<Client*> (self)->shutDown = true; }, this);
        return jack_activate (client) == 0;
    }

    bool isConnected (const std::string& port, const std::string& otherPort) const
    {
        const auto* handle = jack_port_by_name (client, port.c_str());
        return handle != nullptr && jack_port_connected_to (handle, otherPort.c_str()) != 0;
    }

    int connect (const std::string& source, const std::string& destination) { return jack_connect (client, source.c_str(), destination.c_str()); }
    int disconnect (const std::string& source, const std::string& destination) { return jack_disconnect (client, source.c_str(), destination.c_str()); }

    std::string outputName (int channel) const { return jack_port_name (outputs[channel]); }
    std::string inputName (int channel) const { return jack_port_name (inputs[channel]); }

    /** Frames recorded so far; heard and firstHeard hold still below it. */
    int recordedFrames() const { return recorded.load (std::memory_order_acquire); }

    const std::array<std::vector<float>, 2> signal = testSignal();
    std::array<std::vector<float>, 2> heard;
    std::atomic<bool> playing { false };
    std::atomic<bool> shutDown { false };
    // The first recorded frame with a sample other than zero, -1 until there is one.
    std::atomic<int> firstHeard { -1 };
    std::atomic<long> cycles { 0 };

private:
    int process (int frames)
    {
        float* out[2];
        const float* in[2];

        for (int channel = 0; channel < 2; ++channel)
        {
            out[channel] = static_cast<float*> (jack_port_get_buffer (outputs[channel], (jack_nframes_t) frames));
            in[channel] = static_cast<const float*> (jack_port_get_buffer (inputs[channel], (jack_nframes_t) frames));
        }

        const bool on = playing.load (std::memory_order_acquire);
        const int start = recorded.load (std::memory_order_relaxed);

        for (int i = 0; i < frames; ++i)
        {
            const int frame = start + i;
            const bool within = on && frame < framesToPlay;

            for (size_t channel = 0; channel < 2; ++channel)
            {
                out[channel][i] = within ? signal[channel][(size_t) frame] : 0.0f;

                if (within)
                    heard[channel][(size_t) frame] = in[channel][i];
            }

            if (within && firstHeard.load (std::memory_order_relaxed) < 0 && (in[0][i] != 0.0f || in[1][i] != 0.0f))
                firstHeard.store (frame, std::memory_order_relaxed);
        }

        if (on)
            recorded.store (std::min (start + frames, framesToPlay), std::memory_order_release);

        cycles.fetch_add (1, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client;
    jack_port_t* outputs[2] {};
    jack_port_t* inputs[2] {};
    std::atomic<int> recorded { 0 };
};

// In the suite of the application's other test, which the sanitizer builds leave out
// (the application's system libraries leak what LeakSanitizer cannot name).
TEST (Standalone, OnJackShapesAClientsSignalWithItsDefaultCurve)
{
    if (! installed ("jackd"))
        GTEST_SKIP() << "jackd is not installed (Debian package jackd2): no JACK server to run the application on";

    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
        GTEST_SKIP() << "no X display to show the application on";

    // A window manager would have made these atoms long before any application
    // started; the framework only looks them up, and Xvfb alone has none.
    XInternAtom (display.get(), "WM_PROTOCOLS", False);
    XInternAtom (display.get(), "WM_DELETE_WINDOW", False);
    XSync (display.get(), False);

    juce::TemporaryFile home, serverOut, serverErr, out, err;
    ASSERT_TRUE (home.getFile().createDirectory());
    const auto serverName = "tavik-test-" + std::to_string (getpid());

    // Stopped as a user stops it, after every client has left. In synchronous mode each
    // period waits for every client to finish the one before (up to the time-out): on a
    // busy machine a client that is held up otherwise has its output read half-written.
    Process server { -1, SIGTERM };
    server.pid = tavik::testing::startProcess ({ "jackd", "--no-realtime", "--sync", "--timeout", "10000", "-n", serverName,
                                                 "-d", "dummy", "-r", juce::String (sampleRate), "-p", juce::String (periodSize) },
                                               {}, serverOut.getFile(), serverErr.getFile());
    ASSERT_GT (server.pid, 0);

    const auto serverOutput = [&] { return serverOut.getFile().loadFileAsString() + serverErr.getFile().loadFileAsString(); };

    // Until the server listens, every attempt fails with a message of libjack's.
    jack_client_t* handle = nullptr;
    jack_set_error_function ([] (const char*) {});
    waitFor ([&]
    {
        jack_status_t status {};
        handle = jack_client_open ("tavik-test", (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());
        return handle != nullptr || server.hasEnded();
    }, 30);
    jack_set_error_function (nullptr);
    ASSERT_NE (handle, nullptr) << "the JACK server accepted no client within 30 s\n" << serverOutput();

    Client client (handle);
    ASSERT_TRUE (client.activate());

    // What the settings dialog keeps after JACK is chosen on a server with the dummy
    // driver ("system"), and the input unmuted.
    juce::XmlElement deviceSetup ("DEVICESETUP");
    deviceSetup.setAttribute ("deviceType", "JACK");
    deviceSetup.setAttribute ("audioOutputDeviceName", "system");
    deviceSetup.setAttribute ("audioInputDeviceName", "system");
    deviceSetup.setAttribute ("audioDeviceRate", (double) sampleRate);

    {
        juce::PropertiesFile settings (home.getFile().getChildFile (".config/Tavik.settings"), {});
        settings.setValue ("audioSetup", &deviceSetup);
        settings.setValue ("shouldMuteInput", false);
        ASSERT_TRUE (settings.getFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (settings.save());
    }

    // An empty ALSA configuration keeps the application off any sound device here.
    const auto alsaConfig = home.getFile().getChildFile ("asound.conf");
    ASSERT_TRUE (alsaConfig.replaceWithText (""));

    Process app;
    app.pid = tavik::testing::startProcess ({ TAVIK_STANDALONE },
                                            { { "HOME", home.getFile().getFullPathName().toStdString() },
                                              { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() },
                                              { "JACK_DEFAULT_SERVER", serverName } },
                                            out.getFile(), err.getFile());
    ASSERT_GT (app.pid, 0);

    const auto appOutput = [&] { return out.getFile().loadFileAsString() + err.getFile().loadFileAsString(); };

    Window window = 0;
    ASSERT_TRUE (waitFor ([&] { return (window = windowOfProcess (display.get(), app.pid)) != 0; }, 30))
        << "no window within 30 s\n" << appOutput();

    const std::string tavikIn[] = { "Tavik:in_1", "Tavik:in_2" };
    const std::string tavikOut[] = { "Tavik:out_1", "Tavik:out_2" };
    const std::string capture[] = { "system:capture_1", "system:capture_2" };
    const std::string playback[] = { "system:playback_1", "system:playback_2" };

    // Connected to the device of its settings: it has opened JACK as they say.
    ASSERT_TRUE (waitFor ([&]
    {
        for (int channel = 0; channel < 2; ++channel)
            if (! client.isConnected (tavikIn[channel], capture[channel]) || ! client.isConnected (tavikOut[channel], playback[channel]))
                return false;

        return true;
    }, 30)) << "the application did not connect to \"system\" on the JACK server within 30 s\n" << appOutput();

    // The test's signal becomes Tavik's only input, added before the driver's capture
    // ports leave so that the application's active channels never change.
    for (int channel = 0; channel < 2; ++channel)
    {
        ASSERT_EQ (client.connect (client.outputName (channel), tavikIn[channel]), 0);
        ASSERT_EQ (client.connect (tavikOut[channel], client.inputName (channel)), 0);
        ASSERT_EQ (client.disconnect (capture[channel], tavikIn[channel]), 0);
    }

    // The server takes new connections into its graph at the start of a period: let a
    // few pass before playing.
    const auto connectedAt = client.cycles.load();
    ASSERT_TRUE (waitFor ([&] { return client.cycles.load() >= connectedAt + 3; }, 10));
    client.playing = true;

    ASSERT_TRUE (waitFor ([&]
    {
        const auto recorded = client.recordedFrames();
        const auto first = client.firstHeard.load (std::memory_order_relaxed);
        return first >= 0 && recorded >= first + framesToCompare;
    }, 30)) << "no second of sound came back from the application within 30 s\n" << appOutput();

    // What the application does to each period at its default settings, with denormals
    // flushed as in its processBlock.
    auto expected = client.signal;
    {
        juce::ScopedNoDenormals noDenormals;
        Tavik saturator {};

        for (int start = 0; start < framesToPlay; start += periodSize)
            tavik::processBlock (saturator, expected[0].data() + start, expected[1].data() + start, periodSize,
                                 tavik::stereo, Tavik::arctan, 1.0f);
    }

    // The delay that brings the recording closest to the expected output, by the sum of
    // the differences: the curve is memoryless, so at the right delay there are none.
    const int first = client.firstHeard.load (std::memory_order_relaxed);
    const int end = first + framesToCompare;
    const auto differenceAt = [&] (int delay, double limit)
    {
        double sum = 0.0;

        for (int frame = first; frame < end && sum < limit; ++frame)
            for (size_t channel = 0; channel < 2; ++channel)
                sum += frame < delay ? std::numeric_limits<double>::infinity()
                                     : std::abs ((double) client.heard[channel][(size_t) frame] - expected[channel][(size_t) (frame - delay)]);

        return sum;
    };

    int delay = 0;
    auto smallest = std::numeric_limits<double>::infinity();

    for (int candidate = 0; candidate <= longestDelay && smallest > 0.0; ++candidate)
        if (const auto difference = differenceAt (candidate, smallest); difference < smallest)
        {
            smallest = difference;
            delay = candidate;
        }

    int differing = 0;
    std::ostringstream firstDifference;

    for (int frame = std::max (first, delay); frame < end; ++frame)
        for (size_t channel = 0; channel < 2; ++channel)
            if (const auto sent = (size_t) (frame - delay); client.heard[channel][(size_t) frame] != expected[channel][sent])
            {
                if (differing == 0)
                    firstDifference << std::setprecision (9) << "the first at frame " << frame << " on channel " << channel + 1
                                    << ": heard " << client.heard[channel][(size_t) frame] << ", expected " << expected[channel][sent]
                                    << " from the input " << client.signal[channel][sent];

                ++differing;
            }

    EXPECT_EQ (differing, 0) << "of " << 2 * framesToCompare << " samples at the closest delay, " << delay
                             << " frames; " << firstDifference.str();
    // JACK moves audio between clients a period at a time; anything else is the application's.
    EXPECT_EQ (delay % periodSize, 0) << "the application delays the signal by " << delay % periodSize << " frames";

    requestClose (display.get(), window);
    const auto exitCode = tavik::testing::waitForProcess (app.pid, 15000);
    app.pid = -1;

    EXPECT_EQ (exitCode, 0) << appOutput();

    for (const auto& line : juce::StringArray::fromLines (err.getFile().loadFileAsString()))
        EXPECT_FALSE (line.containsIgnoreCase ("jack")) << line;

    // The server outlives the application's leaving and still runs the test's client.
    EXPECT_FALSE (client.shutDown.load());
    const auto cycles = client.cycles.load();
    EXPECT_TRUE (waitFor ([&] { return client.cycles.load() > cycles + 2; }, 10))
        << "the server stopped running its clients after the application quit\n" << serverOutput();

    home.getFile().deleteRecursively();
}
} // namespace
