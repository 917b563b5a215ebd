// The module's entry points and factory as a VST3 host meets them: the shared
// object is opened directly and read through the SDK's own interface definitions.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
using Bytes = std::array<unsigned char, 16>;

// The class ids the factory must list and the interface id the component must answer. Each is kept
// as 16 raw bytes so it can be compared and printed by value.
constexpr Bytes componentCid { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 0x4D, 0x61, 0x6E, 0x75, 0x54, 0x6C, 0x6B, 0x62 };
constexpr Bytes controllerCid { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0x4D, 0x61, 0x6E, 0x75, 0x54, 0x6C, 0x6B, 0x62 };
constexpr Bytes processorAccessIid { 0x01, 0x01, 0xAB, 0xAB, 0xAB, 0xCD, 0xEF, 0x01, 0x4D, 0x61, 0x6E, 0x75, 0x54, 0x6C, 0x6B, 0x62 };

// Copies the 16 bytes of a TUID into an array, so ids read back from class info compare with
// EXPECT_EQ against the expected arrays by content rather than by pointer.
Bytes bytesOf (const TUID id)
{
    Bytes bytes;
    std::memcpy (bytes.data(), id, bytes.size());
    return bytes;
}

// Views the stored bytes as the char pointer that createInstance takes. The array must outlive the
// call.
const char* asTuid (const Bytes& bytes)
{
    return reinterpret_cast<const char*> (bytes.data());
}

// Builds a UTF-16 string from the SDK's null-terminated char16 text, so Unicode fields compare
// directly against u"" literals. The text must end with a terminator inside its buffer.
std::u16string utf16 (const char16* text)
{
    return std::u16string (reinterpret_cast<const char16_t*> (text));
}

struct ExpectedClass
{
    Bytes cid;
    const char* category;
};

// Indexed by the factory's class index: the tests expect the component at index 0 and the
// controller at index 1.
constexpr std::array<ExpectedClass, 2> expectedClasses { { { componentCid, "Audio Module Class" },
                                                           { controllerCid, "Component Controller Class" } } };

// Opens the module once for the whole suite and shares one factory across all its tests. Each test
// releases only what it creates or queries itself.
class Factory : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves every symbol when the module opens, so a module with missing symbols
        // fails here rather than in a later call. RTLD_LOCAL keeps its symbols out of the global
        // namespace.
        module = dlopen (TAVIK_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << dlerror();

        using EntryFunction = bool (*) (void*);
        auto entry = reinterpret_cast<EntryFunction> (dlsym (module, "ModuleEntry"));
        ASSERT_NE (entry, nullptr) << "a Linux VST3 module must export ModuleEntry";
        // ModuleEntry must run, with the handle, before the factory is fetched. A failed assertion
        // returns from this setup early and leaves factory null, which SetUp then reports.
        ASSERT_TRUE (entry (module));

        using GetFactoryFunction = IPluginFactory* (PLUGIN_API*) ();
        auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (module, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);

        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        // The factory is released before ModuleExit and dlclose, because its code lives inside the
        // module.
        if (factory != nullptr)
            factory->release();

        factory = nullptr;

        if (module != nullptr)
        {
            using ExitFunction = bool (*)();
            auto moduleExit = reinterpret_cast<ExitFunction> (dlsym (module, "ModuleExit"));
            EXPECT_NE (moduleExit, nullptr) << "a Linux VST3 module must export ModuleExit";

            if (moduleExit != nullptr)
                EXPECT_TRUE (moduleExit());

            // Closed after ModuleExit has had its chance to run, whether or not ModuleExit was
            // found.
            dlclose (module);
        }

        module = nullptr;
    }

    void SetUp() override
    {
        // Turns a failed suite setup into a failure of each test instead of a null dereference.
        ASSERT_NE (factory, nullptr);
    }

    template <typename Interface>
    static Interface* query()
    {
        Interface* result = nullptr;

        // On success queryInterface hands back a reference the caller must release. On any other
        // result the pointer is reported as null, whatever queryInterface left in it.
        if (factory->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) != kResultOk)
            return nullptr;

        return result;
    }

    static inline void* module = nullptr;
    static inline IPluginFactory* factory = nullptr;
};

// The vendor and flags as a host reads them from PFactoryInfo. The url must be non-empty and the
// email empty.
TEST_F (Factory, ReportsTheVendorWithUnicodeStrings)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "KELVOR");
    EXPECT_STRNE (info.url, "");
    EXPECT_STREQ (info.email, "");
    // Both checks must hold: the raw flags equal 16 and also equal kUnicode, so no other flag bit
    // may be set.
    EXPECT_EQ (info.flags, 16);
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
}

TEST_F (Factory, ListsTheComponentThenTheController)
{
    // Exactly two classes; the loop below probes only those two indexes.
    ASSERT_EQ (factory->countClasses(), 2);

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);

        // Each class must report the id and category found at its own index in expectedClasses.
        EXPECT_EQ (bytesOf (info.cid), expectedClasses[(size_t) index].cid);
        EXPECT_STREQ (info.category, expectedClasses[(size_t) index].category);
        EXPECT_STREQ (info.name, "Tavik");
        // 0x7FFFFFFF, the largest int32, is required as the cardinality of each class.
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
    }
}

TEST_F (Factory, DescribesBothClassesAlikeButForIdAndCategory)
{
    auto* factory2 = query<IPluginFactory2>();
    // IPluginFactory2 is required, unlike IPluginFactory3 below, whose test is skipped when the
    // interface is absent.
    ASSERT_NE (factory2, nullptr) << "the factory must offer IPluginFactory2";

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);

        EXPECT_EQ (bytesOf (info.cid), expectedClasses[(size_t) index].cid);
        EXPECT_STREQ (info.category, expectedClasses[(size_t) index].category);
        EXPECT_STREQ (info.name, "Tavik");
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_STREQ (info.vendor, "KELVOR");
        EXPECT_STREQ (info.version, "0.9.0");
        EXPECT_STREQ (info.sdkVersion, "VST 3.6.13");
    }

    // Drops the reference that query added.
    factory2->release();
}

TEST_F (Factory, GivesTheSameDescriptionsInUnicode)
{
    auto* factory3 = query<IPluginFactory3>();

    if (factory3 == nullptr)
        GTEST_SKIP() << "the factory does not offer IPluginFactory3";

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        PClassInfoW info;
        // The same checks as above, but the name, vendor and version fields are UTF-16, while the
        // category and subcategories stay 8-bit.
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &info), kResultOk);

        EXPECT_EQ (bytesOf (info.cid), expectedClasses[(size_t) index].cid);
        EXPECT_STREQ (info.category, expectedClasses[(size_t) index].category);
        EXPECT_EQ (utf16 (info.name), u"Tavik");
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_EQ (utf16 (info.vendor), u"KELVOR");
        EXPECT_EQ (utf16 (info.version), u"0.9.0");
        EXPECT_EQ (utf16 (info.sdkVersion), u"VST 3.6.13");
    }

    factory3->release();
}

TEST_F (Factory, CreatesAComponentThatAnswersTheProcessorAccessQuery)
{
    FUnknown* component = nullptr;
    // Asks for plain FUnknown, so this step checks creation alone. The returned reference is
    // released at the end of the test.
    ASSERT_EQ (factory->createInstance (asTuid (componentCid), FUnknown::iid, reinterpret_cast<void**> (&component)), kResultOk);
    ASSERT_NE (component, nullptr);

    FUnknown* access = nullptr;
    TUID accessIid;
    // queryInterface takes a TUID, so the stored bytes are copied into one first.
    std::memcpy (accessIid, processorAccessIid.data(), sizeof (accessIid));
    EXPECT_EQ (component->queryInterface (accessIid, reinterpret_cast<void**> (&access)), kResultOk);
    EXPECT_NE (access, nullptr);

    // Released only when the query produced an object, because the EXPECTs above let the test
    // continue after a failure.
    if (access != nullptr)
        access->release();

    component->release();
}

TEST_F (Factory, CreatesTheController)
{
    FUnknown* controller = nullptr;
    ASSERT_EQ (factory->createInstance (asTuid (controllerCid), FUnknown::iid, reinterpret_cast<void**> (&controller)), kResultOk);
    ASSERT_NE (controller, nullptr);
    controller->release();
}

/** The one program as a host lists it through IUnitInfo, which the component and
    the controller (once connected to the component) both offer. */
void expectOneProgramNamedDefault (Vst::IUnitInfo& units)
{
    // A failed ASSERT ends only this helper. The caller then goes on and releases units.
    ASSERT_EQ (units.getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units.getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name {};
    ASSERT_EQ (units.getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (utf16 (name), u"Default");

    Vst::UnitInfo root {};
    // The root unit, at index 0, must name the same list id, so a host can reach the program from
    // the unit.
    ASSERT_EQ (units.getUnitInfo (0, root), kResultOk);
    EXPECT_EQ (root.programListId, list.id);
}

TEST_F (Factory, ListsOneProgramNamedDefault)
{
    Vst::IComponent* component = nullptr;
    ASSERT_EQ (factory->createInstance (asTuid (componentCid), Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
    // Initialized with no host context.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (factory->createInstance (asTuid (controllerCid), Vst::IEditController::iid, reinterpret_cast<void**> (&controller)), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    ASSERT_EQ (component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint)), kResultOk);
    ASSERT_EQ (controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint)), kResultOk);
    // Each side is given the other's connection point, connecting the pair in both directions.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    for (FUnknown* object : { static_cast<FUnknown*> (component), static_cast<FUnknown*> (controller) })
    {
        SCOPED_TRACE (object == component ? "component" : "controller");
        Vst::IUnitInfo* units = nullptr;
        // IUnitInfo is queried from each object separately and released after the checks.
        ASSERT_EQ (object->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), kResultOk);
        expectOneProgramNamedDefault (*units);
        units->release();
    }

    // Teardown runs in reverse: the points are disconnected before they are released, and each
    // object is terminated before its last release.
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    componentPoint->release();
    controllerPoint->release();
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
}

/** A host's state stream that knows its size and hands over at most `piece` bytes a
    read, as some hosts' streams do. */
class StreamInPieces final : public IBStream, public ISizeableStream
{
public:
    // Takes its contents by value. pieceSize caps how many bytes any single read returns.
    StreamInPieces (std::vector<char> contents, int32 pieceSize) : bytes (std::move (contents)), piece (pieceSize) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        // FUnknown is answered through the IBStream base, because the class has two FUnknown bases
        // and the cast must pick one.
        QUERY_INTERFACE (iid, object, FUnknown::iid, IBStream)
        QUERY_INTERFACE (iid, object, IBStream::iid, IBStream)
        QUERY_INTERFACE (iid, object, ISizeableStream::iid, ISizeableStream)
        *object = nullptr;
        return kNoInterface;
    }

    // The count only tracks references. Nothing here deletes the stream, so it lives in its
    // creator's scope and must outlive every use the component makes of it.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Hands over the least of the request, the piece size and what remains, never below zero.
        // With 10 bytes and pieces of 7, three requests of 8 get 7, then 3, then 0.
        const auto count = std::max (0, std::min ({ numBytes, piece, static_cast<int32> (bytes.size()) - position }));
        std::memcpy (buffer, bytes.data() + position, static_cast<size_t> (count));
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = count;
        // Returns kResultOk even at the end; a reader sees the end only as a count of zero.
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Inserts at the position rather than overwriting, so successive writes into the empty
        // output stream append in order.
        bytes.insert (bytes.begin() + position, static_cast<const char*> (buffer), static_cast<const char*> (buffer) + numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // The base is the start for kIBSeekSet, the current position for kIBSeekCur, and the end
        // for any other mode.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<int64> (bytes.size());
        // The target is clamped into 0..size, so a seek past either end stops at that end. For
        // example, seeking 5 past the end of 10 bytes lands at 10.
        position = static_cast<int32> (std::clamp<int64> (base + pos, 0, static_cast<int64> (bytes.size())));
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = static_cast<int64> (bytes.size());
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        // Resizes the contents but leaves the position where it was.
        bytes.resize (static_cast<size_t> (size));
        return kResultOk;
    }

    // Public so the caller can take what getState wrote.
    std::vector<char> bytes;

private:
    int32 position = 0;
    int32 piece;
    std::atomic<uint32> references { 1 };
};

/** What a fresh component saves after loading `state` (when there is one) from a
    stream that answers in pieces of the given size. */
std::vector<char> savedAfterLoading (IPluginFactory& factory, const std::vector<char>& state, int32 pieceSize)
{
    Vst::IComponent* component = nullptr;
    // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns
    // void. A failed creation returns an empty vector.
    EXPECT_EQ (factory.createInstance (asTuid (componentCid), Vst::IComponent::iid, reinterpret_cast<void**> (&component)), kResultOk);
    if (component == nullptr)
        return {};
    EXPECT_EQ (component->initialize (nullptr), kResultOk);

    // An empty state skips setState, so the result is what a fresh component saves by default.
    if (! state.empty())
    {
        StreamInPieces input (state, pieceSize);
        EXPECT_EQ (component->setState (&input), kResultTrue);
    }

    // The piece size limits reads only; here getState only writes.
    StreamInPieces output ({}, 1 << 20);
    EXPECT_EQ (component->getState (&output), kResultOk);

    component->terminate();
    component->release();
    return output.bytes;
}

TEST_F (Factory, LoadsAStateFromAStreamThatAnswersInPieces)
{
    std::ifstream file (TAVIK_FIXTURES "/linked-tanhyp-gain12.6.bin", std::ios::binary);
    const std::vector<char> fixture ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // More than 16 bytes shows the file was found and read, since a missing file yields an empty
    // vector.
    ASSERT_GT (fixture.size(), 16u);

    // Loaded in one read, which gives the reference saving that every piecewise load must match.
    const auto whole = savedAfterLoading (*factory, fixture, 1 << 20);
    const auto fresh = savedAfterLoading (*factory, {}, 1 << 20);
    ASSERT_NE (whole, fresh) << "the fixture must load to something other than the defaults";

    // Piece sizes of 1, 7 and 64 split the state's reads at many offsets. Each split must restore
    // the same values as the whole read.
    for (const int32 piece : { 1, 7, 64 })
    {
        SCOPED_TRACE ("pieces of " + std::to_string (piece) + " bytes");
        EXPECT_EQ (savedAfterLoading (*factory, fixture, piece), whole);
    }
}

TEST_F (Factory, RefusesAnUnknownClass)
{
    // Matches both known ids in bytes 0 to 3 and 8 to 15 and differs only in bytes 4 to 7, so the
    // factory must compare whole ids.
    constexpr Bytes unknownCid { 0xAB, 0xCD, 0xEF, 0x01, 0, 0, 0, 0, 0x4D, 0x61, 0x6E, 0x75, 0x54, 0x6C, 0x6B, 0x62 };
    FUnknown* object = nullptr;
    EXPECT_NE (factory->createInstance (asTuid (unknownCid), FUnknown::iid, reinterpret_cast<void**> (&object)), kResultOk);
    // The factory must leave the out pointer null when it refuses.
    EXPECT_EQ (object, nullptr);
}
} // namespace
