/*
 * Loads one input into the processor and judges what happened against the rules in StateRules.
 * Whether the input must be taken is decided from its bytes alone. An ignored input must leave
 * both the parameter values and the saved bytes exactly as they were, so both are captured before
 * the load. A taken input must yield values on their grid, a well-formed saved state whose outline
 * matches the input, and the same values again when that saved state is loaded back. The first
 * failure is returned as text.
 */
#include "tests/fuzz/StateCheck.h"

#include "tests/fuzz/StateRules.h"

#include <cstring>
#include <sstream>
#include <vector>

namespace
{
struct Values
{
    float source, satType, gain;

    bool operator== (const Values& other) const
    {
        // Compares the three floats by their bytes, so 0.0 and -0.0 count as different while a NaN
        // equals a NaN with the same bits.
        return std::memcmp (this, &other, sizeof (Values)) == 0;
    }
};

Values valuesOf (TutorialProcessor& processor)
{
    return { processor.sourceParam->load(), processor.satTypeParam->load(), processor.gainParam->load() };
}

std::string describe (const Values& v)
{
    std::ostringstream text;
    text.precision (9);
    text << "source " << v.source << ", satType " << v.satType << ", gain " << v.gain;
    return text.str();
}

std::vector<uint8_t> save (TutorialProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* begin = static_cast<const uint8_t*> (block.getData());
    return { begin, begin + block.getSize() };
}
} // namespace

std::string tavik::fuzz::checkStateInput (TutorialProcessor& processor, const uint8_t* data, size_t size)
{
    // Both snapshots have to be taken before the load, because an ignored input is judged only by
    // comparing against them.
    const auto valuesBefore = valuesOf (processor);
    const auto savedBefore = save (processor);

    processor.setStateInformation (data, static_cast<int> (size));

    const auto values = valuesOf (processor);
    const auto saved = save (processor);

    // The verdict comes from the input's bytes, not from what the processor did with them.
    if (! isAdmissibleState (data, size))
    {
        if (! (values == valuesBefore))
            return "ignored input changed the parameters from " + describe (valuesBefore) + " to " + describe (values);
        if (saved != savedBefore)
            return "ignored input changed the saved state";
        return {};
    }

    // The checks run in order: values first, then the saved state's form, then its content. Later
    // checks can rely on the earlier ones having passed.
    if (const auto problem = gridProblem (values.source, values.satType, values.gain); ! problem.empty())
        return problem;

    if (const auto problem = savedStateProblem (saved); ! problem.empty())
        return problem;

    if (const auto problem = takenStateProblem (data, size, saved); ! problem.empty())
        return problem;

    // Round trip: the processor loads its own saved bytes, and these must reproduce the values the
    // input produced.
    processor.setStateInformation (saved.data(), static_cast<int> (saved.size()));

    if (! (valuesOf (processor) == values))
        return "reloading the saved state changed the parameters from " + describe (values) + " to " + describe (valuesOf (processor));

    return {};
}
