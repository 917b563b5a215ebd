// libFuzzer target: arbitrary state properties restored into a live Tavik.lv2 (built
// with the sanitizers) through its LV2 state interface, as a host restores a session
// or a preset, from a plain LV2 host. Audio runs through the instance around every
// restore, and the instance carries over from input to input.
//
// The input, byte by byte:
//   0       which values the restore holds:
//             bits 0-1  the program value: none, atom:Int, atom:Long or atom:String
//             bits 2-3  the state value: none, atom:String, atom:Chunk or atom:Path
//             bit 4     the state value's bytes are a saved state of the plug-in's, which
//                       the target writes as the store does ("N.", base64, a zero byte);
//                       otherwise they are the value itself
//             bit 5     an atom:Float under the gain parameter's URI, which is no state key
//             bits 6-7  unused
//   then    if there is a program value: its size (the byte modulo 9), then its bytes
//   then    if there is a gain value: its 4 bytes
//   rest    the state value's bytes
// Values cut short by the end of the input are as short as it leaves them.

#include "tests/fuzz/Lv2StateHost.h"
#include "tests/fuzz/StateRules.h"

#include <lv2/atom/atom.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
using tavik::lv2::Parameters;
using tavik::lv2::Property;

constexpr uint32_t blockFrames = 256;
const std::string gainKey = std::string (tavik::lv2::pluginUri) + ":gain";

struct Hosted
{
    tavik::lv2::Lv2StateHost host { TAVIK_LV2_BUNDLE };
    std::minstd_rand random { 1 };
};

Hosted& hosted()
{
    // Never destroyed: libFuzzer leaves through exit(), and the framework inside the
    // bundle would shut down after statics of its own are gone.
    static auto* h = new Hosted();
    return *h;
}

[[noreturn]] void failed (const std::string& what)
{
    std::fprintf (stderr, "LV2 state check failed: %s\n", what.c_str());
    std::abort();
}

std::string describe (const Parameters& p)
{
    std::ostringstream text;
    text.precision (9);
    text << "source " << p.source << ", satType " << p.satType << ", gain " << p.gain;
    return text.str();
}

//==============================================================================
std::vector<Property> propertiesOf (const uint8_t* data, size_t size)
{
    std::vector<Property> properties;

    if (size == 0)
        return properties;

    const auto layout = data[0];
    size_t at = 1;

    const auto take = [&] (size_t count) {
        const auto available = std::min (count, size - at);
        std::vector<uint8_t> bytes (data + at, data + at + available);
        at += available;
        return bytes;
    };

    if (const auto program = layout & 3; program != 0)
    {
        const auto programSize = at < size ? data[at++] % 9u : 0u;
        const char* types[] = { LV2_ATOM__Int, LV2_ATOM__Long, LV2_ATOM__String };
        properties.push_back ({ tavik::lv2::programKey, take (programSize), types[program - 1] });
    }

    if ((layout & 0x20) != 0)
        properties.push_back ({ gainKey, take (sizeof (float)), LV2_ATOM__Float });

    if (const auto state = layout >> 2 & 3; state != 0)
    {
        auto value = take (size - at);

        if ((layout & 0x10) != 0)
        {
            const auto text = tavik::lv2::encodeStateText (value);
            value.assign (text.begin(), text.end());
            value.push_back (0);
        }

        const char* types[] = { LV2_ATOM__String, LV2_ATOM__Chunk, LV2_ATOM__Path };
        properties.push_back ({ tavik::lv2::stateKey, std::move (value), types[state - 1] });
    }

    return properties;
}

const Property* find (const std::vector<Property>& properties, const std::string& key)
{
    for (const auto& property : properties)
        if (property.key == key)
            return &property;
    return nullptr;
}

// An atom:String's text: its bytes up to the first zero byte, or all of them.
std::string_view textOf (const Property& property)
{
    const std::string_view bytes (reinterpret_cast<const char*> (property.value.data()), property.value.size());
    return bytes.substr (0, bytes.find ('\0'));
}

enum class Expected
{
    /** The plug-in's loader gets a state that it admits. */
    taken,
    /** Nothing may change: the plug-in's one program, or a state its loader must ignore. */
    unchanged,
    /** Nothing may change, and the restore may not report success: no state at all,
        or a state value that is not the text that the store writes. */
    refused
};

const char* nameOf (Expected expected)
{
    return expected == Expected::taken ? "taken" : expected == Expected::unchanged ? "unchanged" : "refused";
}

// A program value of the type and size that a program preset has, naming one of the
// plug-in's programs, makes the restore a program restore, whatever the state value.
// Tavik has one program, 0; any other index selects nothing, and the state value is
// read as if there were no program value.
Expected expectedOf (const std::vector<Property>& properties)
{
    if (const auto* program = find (properties, tavik::lv2::programKey);
        program != nullptr && program->type == LV2_ATOM__Int && program->value.size() == sizeof (int32_t))
    {
        int32_t index = 0;
        std::memcpy (&index, program->value.data(), sizeof (index));
        if (index == 0)
            return Expected::unchanged;
    }

    const auto* state = find (properties, tavik::lv2::stateKey);

    if (state == nullptr || state->type != LV2_ATOM__String)
        return Expected::refused;

    const auto bytes = tavik::lv2::decodeStateText (textOf (*state));

    if (! bytes.has_value())
        return Expected::refused;

    return tavik::fuzz::isAdmissibleState (bytes->data(), bytes->size()) ? Expected::taken : Expected::unchanged;
}

//==============================================================================
/** What the plug-in's store gives: its properties, and the parameter values in them. */
struct Snapshot
{
    std::vector<Property> properties;
    Parameters parameters;
};

// The store must write one state value, an atom:String with a zero byte at its end
// and none before, that holds the text the restore takes, of a state that the
// plug-in's loader would load.
Snapshot snapshotOf (tavik::lv2::Lv2StateHost& host)
{
    Snapshot snapshot { host.store(), {} };
    const Property* state = nullptr;

    for (const auto& property : snapshot.properties)
    {
        if (property.key != tavik::lv2::stateKey)
            continue;
        if (state != nullptr)
            failed ("the store wrote the state twice");
        state = &property;
    }

    if (state == nullptr)
        failed ("the store wrote no state");
    if (state->type != LV2_ATOM__String)
        failed ("the store wrote the state as " + state->type);
    if (state->value.empty() || textOf (*state).size() != state->value.size() - 1)
        failed ("the stored state is not text with one zero byte at its end");

    const auto bytes = tavik::lv2::decodeStateText (textOf (*state));

    if (! bytes.has_value())
        failed ("the stored state is not a byte count, a dot and base64: " + std::string (textOf (*state)));

    if (const auto problem = tavik::fuzz::savedStateProblem (*bytes); ! problem.empty())
        failed ("stored state: " + problem);

    const auto parameters = tavik::lv2::parametersInState (*bytes);

    if (! parameters.has_value())
        failed ("the stored state does not give the three parameters' values");

    snapshot.parameters = *parameters;
    return snapshot;
}

// Off the grid or the range, allowing for the float rounding of a multiple of the step.
bool onGrid (float value, float step, float last)
{
    const auto steps = std::round (value / step);
    const auto tolerance = 4.0f * std::numeric_limits<float>::epsilon() * std::max (1.0f, std::abs (value));
    return std::isfinite (value) && steps >= 0.0f && steps * step <= last + tolerance && std::abs (value - steps * step) <= tolerance;
}

bool agree (const Parameters& a, const Parameters& b)
{
    const auto near = [] (float x, float y) { return std::abs (x - y) <= 4.0f * std::numeric_limits<float>::epsilon() * std::max (1.0f, std::abs (x)); };
    return near (a.source, b.source) && near (a.satType, b.satType) && near (a.gain, b.gain);
}

// Two blocks of noise within ±1; the output must stay finite, and what the plug-in
// reports of its parameters on its control output must agree with its state.
void runAudio (Hosted& h, const char* when)
{
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int block = 0; block < 2; ++block)
    {
        for (size_t channel = 0; channel < h.host.audioInputs(); ++channel)
            for (uint32_t i = 0; i < blockFrames; ++i)
                h.host.input (channel)[i] = noise (h.random);

        h.host.run (blockFrames);

        for (size_t channel = 0; channel < h.host.audioOutputs(); ++channel)
            for (uint32_t i = 0; i < blockFrames; ++i)
                if (! std::isfinite (h.host.output (channel)[i]))
                    failed (std::string ("non-finite output ") + when);
    }
}

void checkReported (Hosted& h, const Snapshot& snapshot, const char* when)
{
    if (! agree (h.host.reportedParameters(), snapshot.parameters))
        failed (std::string ("the plug-in reported ") + describe (h.host.reportedParameters()) + " " + when
                + ", its state holds " + describe (snapshot.parameters));
}

LV2_State_Status restoreOrFail (Hosted& h, const std::vector<Property>& properties)
{
    try
    {
        return h.host.restore (properties);
    }
    catch (const std::exception& e)
    {
        failed (std::string ("the restore threw ") + e.what());
    }
    catch (...)
    {
        failed ("the restore threw");
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    hosted();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = hosted();
    const auto properties = propertiesOf (data, size);
    const auto expected = expectedOf (properties);

    runAudio (h, "before the restore");
    const auto before = snapshotOf (h.host);
    checkReported (h, before, "before the restore");

    const auto status = restoreOrFail (h, properties);
    runAudio (h, "after the restore");
    const auto after = snapshotOf (h.host);
    checkReported (h, after, "after the restore");

    if (expected != Expected::taken)
    {
        if (! (after.parameters == before.parameters))
            failed (std::string ("a restore to be ") + nameOf (expected) + " changed the parameters from "
                    + describe (before.parameters) + " to " + describe (after.parameters));
        if (! (after.properties == before.properties))
            failed (std::string ("a restore to be ") + nameOf (expected) + " changed the stored state");
        if (expected == Expected::refused && status == LV2_STATE_SUCCESS)
            failed ("a restore to be refused reported success");
        return 0;
    }

    const auto& p = after.parameters;

    if (! onGrid (p.source, 1.0f, 2.0f) || ! onGrid (p.satType, 1.0f, 5.0f) || ! onGrid (p.gain, 0.2f, 30.0f))
        failed ("restored parameters off their grid or range: " + describe (p));

    if (const auto again = restoreOrFail (h, after.properties); again != LV2_STATE_SUCCESS)
        failed ("restoring the stored state reported status " + std::to_string (again));

    runAudio (h, "after restoring the stored state");
    const auto reloaded = snapshotOf (h.host);
    checkReported (h, reloaded, "after restoring the stored state");

    if (! (reloaded.parameters == p))
        failed ("restoring the stored state changed the parameters from " + describe (p) + " to " + describe (reloaded.parameters));

    return 0;
}
