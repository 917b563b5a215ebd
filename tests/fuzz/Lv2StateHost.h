#pragma once

#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/** A minimal LV2 host in plain C++, for the built Tavik.lv2: it loads the bundle's
    library itself, with no LV2 or framework hosting library in between, so that
    what reaches the plug-in's state interface is exactly what the caller gives. */
namespace tavik::lv2
{
/** The URI under which the Tavik bundle declares its plug-in. */
inline constexpr const char* pluginUri = TAVIK_LV2_URI;

/** The state keys that the framework's wrapper reads and writes. */
inline const std::string programKey = std::string (pluginUri) + ":Program";
inline const std::string stateKey = std::string (pluginUri) + ":StateString";

/** One state property as a host keeps it. */
struct Property
{
    std::string key;
    std::vector<uint8_t> value;
    std::string type;

    bool operator== (const Property& other) const
    {
        return key == other.key && value == other.value && type == other.type;
    }
};

/** The plug-in's three parameters, in their own units. */
struct Parameters
{
    float source = 0.0f;
    float satType = 0.0f;
    float gain = 0.0f;

    bool operator== (const Parameters& other) const
    {
        return source == other.source && satType == other.satType && gain == other.gain;
    }
};

/** Bytes as the wrapper's store writes them in the state text: the byte count in
    decimal, a dot, then the bytes in the framework's base64 (its own alphabet, six
    bits a character, least significant bits first), with no terminating zero. */
std::string encodeStateText (const std::vector<uint8_t>& bytes);

/** The bytes that a state text holds when it has exactly the form encodeStateText
    writes: one or more decimal digits, a dot, and as many characters of the
    alphabet as the count needs. Nothing for any other text. */
std::optional<std::vector<uint8_t>> decodeStateText (std::string_view text);

/** The parameter values that a saved state of the plug-in's own format holds (magic
    0x21324356, little-endian text length, one-line XML whose root's direct children
    carry "id" and "value" attributes; of several children with a parameter's ID,
    the plug-in reads the last). Nothing when the state is not of that form or lacks a
    parameter's value. */
std::optional<Parameters> parametersInState (const std::vector<uint8_t>& state);

/** What the host offers the plug-in about the lengths of its blocks. */
struct BlockLengths
{
    uint32_t longest = 512;          // frames the audio buffers hold
    bool bounded = true;             // bufs:boundedBlockLength: no block is longer than the option says
    uint32_t optionMaximum = 512;    // bufs:maxBlockLength in the options; 0 leaves it out
};

/** One live instance of the plug-in at 48 kHz, ports connected and activated.
    Calls into the plug-in come from the calling thread, one at a time. */
class Lv2StateHost
{
public:
    static constexpr double sampleRate = 48000.0;

    /** Loads the bundle folder's library, as its manifest names it, and instantiates
        the plug-in with the given URI. Throws std::runtime_error when the bundle or
        the plug-in cannot be loaded. The library stays loaded for the rest of the
        process: the framework inside it keeps threads and statics of its own. */
    explicit Lv2StateHost (const std::string& bundlePath, const std::string& uri = pluginUri, BlockLengths blocks = {});
    ~Lv2StateHost();

    Lv2StateHost (const Lv2StateHost&) = delete;
    Lv2StateHost& operator= (const Lv2StateHost&) = delete;

    size_t audioInputs() const { return inputs.size(); }
    size_t audioOutputs() const { return outputs.size(); }

    /** The samples that the next run reads from an audio input, blocks.longest of them. */
    float* input (size_t channel) { return inputs[channel].data(); }

    /** The samples that the last run wrote to an audio output. */
    const float* output (size_t channel) const { return outputs[channel].data(); }

    /** Runs one block of at most blocks.longest frames, with no events on the control
        input, and takes in the parameter values that the plug-in reports on its
        control output. */
    void run (uint32_t frames);

    /** The value that the next run reads from the input control port with the given
        symbol (set to the port's default at first). Throws std::out_of_range when
        there is no such port. */
    float& control (const std::string& symbol) { return controls.at (controlIndices.at (symbol)); }

    /** Hands the properties to the plug-in's state restore. Its retrieve function
        gives each key's first property, value and type exactly as given (an empty
        value as a non-null pointer with size 0), with the flags POD and portable;
        keys that none of them has are not there. Returns the restore's status;
        whatever the restore throws passes through. */
    LV2_State_Status restore (const std::vector<Property>& properties);

    /** The properties that the plug-in's state store hands over, in its order. */
    std::vector<Property> store();

    /** The parameter values as the plug-in last reported them on its control output
        (patch:Set messages), starting from those its state held when it was created. */
    const Parameters& reportedParameters() const { return reported; }

    LV2_URID map (const std::string& uri);
    std::string unmap (LV2_URID urid) const;

private:
    struct Port;

    void connectPorts (const std::vector<Port>& ports);
    void readControlOutput();

    mutable std::mutex uridLock;
    std::unordered_map<std::string, LV2_URID> urids;
    std::deque<std::string> uris; // stays where it is: unmap hands out its strings' addresses

    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
    int32_t blockLengths[2] {};
    int32_t sequenceSize = 0;
    float optionSampleRate = 0.0f;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> featureList;

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* stateInterface = nullptr;

    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float> controls;
    std::unordered_map<std::string, size_t> controlIndices;
    BlockLengths blocks;
    std::vector<uint64_t> controlIn, controlOut;

    Parameters reported;

    struct Urids
    {
        LV2_URID sequence, chunk, object, floatType, urid, set, property, value;
        LV2_URID parameters[3];
    } mapped {};
};
} // namespace tavik::lv2
