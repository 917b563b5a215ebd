#include "plugin/TutorialProcessor.h"

#include "dsp/BlockProcessing.h"
#include "plugin/Editor.h"
#include "plugin/Parameters.h"

#include <cmath>
#include <cstdio>

namespace
{
// The ends and defaults of the three ranges, shared by the layout and by the reading of
// the raw values in the audio callback.
constexpr float lastSource = 2.0f;
constexpr float lastSatType = 5.0f;
constexpr float defaultSource = 1.0f;
constexpr float defaultSatType = 1.0f;
constexpr float defaultGain = 1.0f;

// The parameters keep their values in range, but a host can still leave any float in
// one: setValue (NaN) through a VST3 setParamNormalized or an LV2 patch:Set stores NaN.
// A value that is not finite selects the default, a finite one outside the range the
// nearest end; one within the range is taken as it is.
float withinRange (const std::atomic<float>* raw, float last, float defaultValue)
{
    const float value = raw->load (std::memory_order_relaxed);
    return std::isfinite (value) ? juce::jlimit (0.0f, last, value) : defaultValue;
}

// Mode and curve are read by truncation toward zero.
int truncated (const std::atomic<float>* raw, float last, float defaultValue)
{
    return static_cast<int> (withinRange (raw, last, defaultValue));
}


// An LV2 host lists a stepped port's values by the labels that the plug-in's description
// gives them, and the wrapper writes the parameters' texts there: in that format the
// mode and the curve read as their names. Other formats keep the plain numbers.
juce::AudioProcessorValueTreeStateParameterAttributes namedSteps (const juce::StringArray& names)
{
    return juce::AudioProcessorValueTreeStateParameterAttributes()
        .withStringFromValueFunction ([&names] (float value, int) { return names[static_cast<int> (value)]; })
        .withValueFromStringFunction ([&names] (const juce::String& text)
        {
            const auto index = names.indexOf (text.trim(), true);
            return index >= 0 ? static_cast<float> (index) : text.getFloatValue();
        });
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout TutorialProcessor::createParameterLayout (WrapperType wrapper)
{
    using namespace tavik::params;
    using Parameter = juce::AudioProcessorValueTreeState::Parameter;
    using Range = juce::NormalisableRange<float>;

    const auto lv2 = wrapper == wrapperType_LV2;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Parameter> (juce::ParameterID { sourceId, 1 }, sourceName, Range (0.0f, lastSource, 1.0f, 1.0f), defaultSource,
                                             lv2 ? namedSteps (channelModeNames()) : juce::AudioProcessorValueTreeStateParameterAttributes()));
    layout.add (std::make_unique<Parameter> (juce::ParameterID { satTypeId, 1 }, satTypeName, Range (0.0f, lastSatType, 1.0f, 1.0f), defaultSatType,
                                             lv2 ? namedSteps (curveNames()) : juce::AudioProcessorValueTreeStateParameterAttributes()));
    layout.add (std::make_unique<Parameter> (juce::ParameterID { gainId, 1 }, gainName, Range (0.0f, gainMaximum, gainInterval, gainSkew), defaultGain));
    return layout;
}

TutorialProcessor::TutorialProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier (tavik::params::stateType), createParameterLayout (wrapperType))
{
    sourceParam = parameters.getRawParameterValue (tavik::params::sourceId);
    satTypeParam = parameters.getRawParameterValue (tavik::params::satTypeId);
    gainParam = parameters.getRawParameterValue (tavik::params::gainId);
}

TutorialProcessor::~TutorialProcessor()
{
    // No analyser thread may outlive the buffers it reads.
    inputAnalyser.stopThread (1000);
    outputAnalyser.stopThread (1000);
}

const juce::String TutorialProcessor::getName() const
{
    return "RORUD Ozizazev";
}

void TutorialProcessor::prepareToPlay (double sampleRate, int)
{
    currentGain = withinRange (gainParam, tavik::params::gainMaximum, defaultGain);
    currentSource = truncated (sourceParam, lastSource, defaultSource);
    currentSatType = truncated (satTypeParam, lastSatType, defaultSatType);

    std::fprintf (stderr, "%d\n", currentSource);
    std::fflush (stderr);

    // One second of audio in each FIFO.
    const auto fifoSize = static_cast<int> (sampleRate);
    inputAnalyser.setupAnalyser (fifoSize, static_cast<float> (sampleRate));
    outputAnalyser.setupAnalyser (fifoSize, static_cast<float> (sampleRate));
}

void TutorialProcessor::releaseResources()
{
    inputAnalyser.stopThread (1000);
    outputAnalyser.stopThread (1000);
}

bool TutorialProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // The channel modes need a left and a right channel on both sides.
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void TutorialProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = buffer.getNumChannels();
    // A host may hand over fewer channels than the buses promise: never read past them.
    const int totalInputs = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int totalOutputs = juce::jmin (getTotalNumOutputChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();

    if (totalInputs > 0 && getActiveEditor() != nullptr)
        inputAnalyser.addAudioData (buffer, 0, totalInputs);

    for (int channel = totalInputs; channel < totalOutputs; ++channel)
        buffer.clear (channel, 0, numSamples);

    sourceParam = parameters.getRawParameterValue (tavik::params::sourceId);
    satTypeParam = parameters.getRawParameterValue (tavik::params::satTypeId);
    gainParam = parameters.getRawParameterValue (tavik::params::gainId);

    currentGain = withinRange (gainParam, tavik::params::gainMaximum, defaultGain);
    currentSource = truncated (sourceParam, lastSource, defaultSource);
    currentSatType = truncated (satTypeParam, lastSatType, defaultSatType);

    // A missing right channel is treated as silence.
    if (numChannels > 0)
        tavik::processBlock (saturator, buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr,
                             numSamples, currentSource, currentSatType, currentGain);

    if (totalOutputs > 0 && getActiveEditor() != nullptr)
        outputAnalyser.addAudioData (buffer, 0, totalOutputs);
}

double TutorialProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool TutorialProcessor::acceptsMidi() const
{
    return false;
}

bool TutorialProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* TutorialProcessor::createEditor()
{
    return new GenericEditor (*this, parameters);
}

bool TutorialProcessor::hasEditor() const
{
    return true;
}

int TutorialProcessor::getNumPrograms()
{
    return 1;
}

int TutorialProcessor::getCurrentProgram()
{
    return 0;
}

void TutorialProcessor::setCurrentProgram (int)
{
}

const juce::String TutorialProcessor::getProgramName (int)
{
    // Hosts and validators list the one program by name; an empty one shows as a blank entry.
    return "Default";
}

void TutorialProcessor::changeProgramName (int, const juce::String&)
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TutorialProcessor();
}
