#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** What a saved state must be to be loaded, and what loading it must leave, as the fuzz
    targets and the tests that replay their corpus check it. The rules read the state
    themselves, by what the loader documents that it takes, so that a loader refusing
    a state that it should take fails them as surely as one taking a state it should
    refuse. */
namespace tavik::fuzz
{
/** The parts of a state that loading it keeps: the root's tag, and the root's child
    elements in their order, each by its tag and its "id" (none when it has no "id"). */
struct StateOutline
{
    struct Child
    {
        std::string tag;
        std::optional<std::u32string> id;

        bool operator== (const Child& other) const { return tag == other.tag && id == other.id; }
        bool operator!= (const Child& other) const { return ! (*this == other); }
    };

    std::string rootTag;
    std::vector<Child> children;
};

/** The outline of the input when the saved-state format admits it, else nothing: a
    magic, a positive length, and text (cut at the length, the data's end or a zero
    byte) that is XML of the plain kind that the loader takes (strict UTF-8 of XML
    characters; an optional declaration at the start; one root element at most eight
    deep, ASCII names, each attribute once, quoted values; the five predefined entities
    and character references; comments; white space; no document type, CDATA or
    processing instruction), with the root tag "Tavik" in any letter case. Anything
    else must be ignored. */
std::optional<StateOutline> readAdmissibleState (const uint8_t* data, size_t size);

/** True when readAdmissibleState gives an outline: the input must be loaded. */
bool isAdmissibleState (const uint8_t* data, size_t size);

/** Empty when the three parameter values lie on their grids and in range, else what is wrong. */
std::string gridProblem (float source, float satType, float gain);

/** Empty when saved is a state as the plug-in writes it (magic, length, text, a zero
    byte) that would be loaded, else what is wrong. */
std::string savedStateProblem (const std::vector<uint8_t>& saved);

/** Empty when saved, written after loading the admissible input, holds what the input
    held: its root tag and its children in their order, then a PARAM child for each
    parameter that none of them names, in the order of the IDs. Else what is wrong. */
std::string takenStateProblem (const uint8_t* data, size_t size, const std::vector<uint8_t>& saved);
} // namespace tavik::fuzz
