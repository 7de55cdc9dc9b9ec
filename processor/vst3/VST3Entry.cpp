// The VST3 entry point: wraps JUCE's factory (renamed when its wrapper is compiled, see
// processor/CMakeLists.txt). Hosts get JUCE's classes, but the audio component comes inside one of ours
// that answers every interface JUCE's answers by passing the call on, except setState and process: a
// state the host hands over is read here, whole and bounded, and only what restorablePart lets through
// reaches JUCE's parser; a block runs in pieces at its parameter points and no longer than the host
// set up (VST3Pieces.h). No exception leaves any of these calls.

#include "VST3Pieces.h"
#include "VST3State.h"

#include "HostCalls.h"

// The SDK's interface headers are included with these compiler warnings turned off for them alone,
// then turned back on for the code below.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wunused-parameter", "-Wshadow", "-Wextra-semi")
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// JUCE's own entry point.
extern "C" Steinberg::IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace kestrune::vst3
{
namespace
{
using namespace Steinberg;

// What a call answers when it fails with an exception.
constexpr tresult kFailed = kInternalError;

// Two interface ids match when all their bytes match; used for every queryInterface and for the
// class id in createInstance.
bool sameId(const void* a, const void* b)
{
    return FUnknownPrivate::iidEqual(a, b);
}

// Gives up a reference when the smart pointer holding it goes.
struct ReleaseReference
{
    // Used as a unique_ptr deleter, so an object created or handed over with one reference gives
    // it up on every path out of a scope, early returns included.
    template <typename Object> void operator()(Object* object) const { object->release(); }
};

// COM's reference count: an object goes with its last reference.
class ReferenceCount
{
  public:
    // Each addRef raises the count; with the count starting at one, the object's creator already
    // holds the first reference.
    uint32 add() { return ++count; }
    template <typename Object> uint32 release(Object* object)
    {
        // Decrementing and reading the result in one atomic step means only the caller that
        // reaches zero deletes the object, even when two threads release at once.
        const auto left = --count;
        if (left == 0)
            delete object;
        return left;
    }

  private:
    // Starts at one, so a fresh object is owned by whoever called new; that first reference must
    // be released, not deleted.
    std::atomic<uint32> count{1};
};

// The whole state, read from the stream's start in bounded pieces, whatever size the stream claims;
// nothing when it cannot be read from its start or holds more than any state.
std::optional<std::string> readState(IBStream& stream)
{
    // A stream that cannot go back to its start gives nothing, so a state already half read by
    // someone else is never taken as whole.
    if (stream.seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk)
        return std::nullopt;
    std::string bytes;
    // Read in 16 KiB pieces, so a 40000-byte state takes reads of 16384, 16384 and 7232 bytes,
    // then a read of none ends the loop.
    char chunk[16384];
    for (;;)
    {
        int32 read = 0;
        const auto status = stream.read(chunk, static_cast<int32>(sizeof chunk), &read);
        // A read of no bytes ends the loop whatever its status; a stream that fails at once gives
        // an empty string, not nothing, and restorablePart decides on it.
        if (read <= 0)
            break;
        // Held to the chunk's size in case a host reports more bytes read than were asked for.
        const auto n = std::min(static_cast<size_t>(read), sizeof chunk);
        // Checked before appending, so the string never grows past kMaxStateBytes.
        if (bytes.size() + n > kMaxStateBytes)
            return std::nullopt;
        bytes.append(chunk, n);
        // A failing status after some bytes keeps those bytes and stops reading.
        if (status != kResultOk)
            break;
    }
    return bytes;
}

// The checked bytes as JUCE's wrapper reads a state: a stream that knows its size.
class CheckedStream final : public IBStream, public ISizeableStream
{
  public:
    // Copies the bytes it is given, so the stream does not depend on the lifetime of the buffer
    // they came from.
    explicit CheckedStream(std::string_view b) : bytes(b) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        // FUnknown is answered through IBStream because both bases derive from FUnknown and a
        // plain conversion would be ambiguous.
        if (sameId(iid, FUnknown::iid) || sameId(iid, IBStream::iid))
            *obj = static_cast<IBStream*>(this);
        else if (sameId(iid, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*>(this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        // Each successful query hands out a reference of its own, which the asker must release.
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return references.add(); }
    uint32 PLUGIN_API release() override { return references.release(this); }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (buffer == nullptr || numBytes < 0)
            return kInvalidArgument;
        // Position never exceeds size, because only seek moves it and seek keeps it within range,
        // so n is between zero and numBytes; at the end a read succeeds with no bytes.
        const auto n = std::min(static_cast<int64>(numBytes), size() - position);
        std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    // The stream is read-only: writing, like resizing, is refused.
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek(int64 offset, int32 mode, int64* result) override
    {
        // An unknown mode gives a base of -1 and is refused.
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : mode == kIBSeekEnd ? size() : -1;
        // The new position must fall within 0 to size: with 100 bytes and the position at 40, a
        // kIBSeekCur offset from -40 to 60 is accepted.
        if (base < 0 || offset < -base || offset > size() - base)
            return kInvalidArgument;
        position = base + offset;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* result) override
    {
        if (result == nullptr)
            return kInvalidArgument;
        *result = position;
        return kResultOk;
    }
    tresult PLUGIN_API getStreamSize(int64& result) override
    {
        result = size();
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize(int64) override { return kResultFalse; }

  private:
    friend class ReferenceCount;
    // The destructor is private so the object is destroyed only through release, by
    // ReferenceCount, its friend.
    ~CheckedStream() = default;
    int64 size() const { return static_cast<int64>(bytes.size()); }

    // Owned here, unchanged for the stream's life.
    const std::string bytes;
    int64 position = 0;
    ReferenceCount references;
};

// JUCE's audio component behind ours. Every call goes on to JUCE's, within a guard; setState first
// reads and checks the host's bytes.
class GuardedComponent final : public Vst::IComponent,
                               public Vst::IAudioProcessor,
                               public Vst::IUnitInfo,
                               public Vst::IConnectionPoint,
                               public Vst::IProcessContextRequirements
{
  public:
    // Takes over one reference to JUCE's component; nothing when it lacks an interface this one answers.
    static GuardedComponent* wrap(Vst::IComponent* component)
    {
        // The new wrapper holds one reference; if JUCE's component lacks an interface, that
        // reference is released here, which deletes the wrapper and, in its destructor, releases
        // JUCE's component and whatever interfaces were found.
        std::unique_ptr<GuardedComponent, ReleaseReference> wrapped(new GuardedComponent(component));
        return wrapped->complete() ? wrapped.release() : nullptr;
    }

    //-- FUnknown -------------------------------------------------------------------------------------
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        // The out pointer is cleared before the guarded call, so an exception leaves the caller
        // holding no pointer.
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        return guarded(kFailed, [&]() -> tresult {
            // FUnknown and IPluginBase are answered through IComponent, since several bases derive
            // from them.
            if (sameId(iid, FUnknown::iid) || sameId(iid, IPluginBase::iid) || sameId(iid, Vst::IComponent::iid))
                *obj = static_cast<Vst::IComponent*>(this);
            else if (sameId(iid, Vst::IAudioProcessor::iid))
                *obj = static_cast<Vst::IAudioProcessor*>(this);
            else if (sameId(iid, Vst::IUnitInfo::iid))
                *obj = static_cast<Vst::IUnitInfo*>(this);
            else if (sameId(iid, Vst::IConnectionPoint::iid))
                *obj = static_cast<Vst::IConnectionPoint*>(this);
            else if (sameId(iid, Vst::IProcessContextRequirements::iid))
                *obj = static_cast<Vst::IProcessContextRequirements*>(this);
            else // JUCE's private interfaces: its controller asks the component for its processor.
                return component->queryInterface(iid, obj);
            // The reference counted is this wrapper's; a query passed on to JUCE's component is
            // counted by JUCE's object instead.
            addRef();
            return kResultOk;
        });
    }
    uint32 PLUGIN_API addRef() override { return references.add(); }
    uint32 PLUGIN_API release() override { return references.release(this); }

    //-- IPluginBase ----------------------------------------------------------------------------------
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        // As with every call below, guarded gives the first argument back instead of letting an
        // exception reach the host.
        return guarded(kFailed, [&] { return component->initialize(context); });
    }
    tresult PLUGIN_API terminate() override
    {
        return guarded(kFailed, [&] { return component->terminate(); });
    }

    //-- IComponent -----------------------------------------------------------------------------------
    tresult PLUGIN_API getControllerClassId(TUID classId) override
    {
        return guarded(kFailed, [&] { return component->getControllerClassId(classId); });
    }
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override
    {
        return guarded(kFailed, [&] { return component->setIoMode(mode); });
    }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection dir) override
    {
        // A failing count answers zero buses.
        return guarded(int32{0}, [&] { return component->getBusCount(type, dir); });
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return guarded(kFailed, [&] { return component->getBusInfo(type, dir, index, bus); });
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo) override
    {
        return guarded(kFailed, [&] { return component->getRoutingInfo(inInfo, outInfo); });
    }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return guarded(kFailed, [&] { return component->activateBus(type, dir, index, state); });
    }
    tresult PLUGIN_API setActive(TBool state) override
    {
        return guarded(kFailed, [&] { return component->setActive(state); });
    }

    // A state JUCE's wrapper would misread is refused (kResultFalse) before it sees it, and nothing
    // changes; see restorablePart.
    tresult PLUGIN_API setState(IBStream* state) override
    {
        // Checked before any reading, so a missing stream is reported as a bad argument rather
        // than a refused state.
        if (state == nullptr)
            return kInvalidArgument;
        return guarded(kFailed, [&]() -> tresult {
            // Either step giving nothing means the host's stream is never passed on, and JUCE
            // keeps the state it had.
            const auto bytes = readState(*state);
            const auto part = bytes ? restorablePart(*bytes) : std::nullopt;
            if (!part)
                return kResultFalse;
            // The checked stream starts with one reference, held here and released on leaving; if
            // JUCE keeps a reference of its own, the stream lives on until JUCE releases it.
            const std::unique_ptr<CheckedStream, ReleaseReference> checked(new CheckedStream(*part));
            return component->setState(checked.get());
        });
    }
    tresult PLUGIN_API getState(IBStream* state) override
    {
        return guarded(kFailed, [&] { return component->getState(state); });
    }

    //-- IAudioProcessor ------------------------------------------------------------------------------
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns,
                                          Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return guarded(kFailed, [&] { return audio->setBusArrangements(inputs, numIns, outputs, numOuts); });
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return guarded(kFailed, [&] { return audio->getBusArrangement(dir, index, arr); });
    }
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override
    {
        return guarded(kFailed, [&] { return audio->canProcessSampleSize(symbolicSampleSize); });
    }
    uint32 PLUGIN_API getLatencySamples() override
    {
        // Latency and tail both answer zero if the call fails.
        return guarded(uint32{0}, [&] { return audio->getLatencySamples(); });
    }
    // A block length of none is refused: JUCE's wrapper would make buffers of no length and copy every
    // block into them.
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override
    {
        return guarded(kFailed, [&]() -> tresult {
            if (setup.maxSamplesPerBlock < 1)
                return kResultFalse;
            const auto result = audio->setupProcessing(setup);
            // The limit changes only when JUCE accepts the setup, so a refused setup keeps the
            // limit from the last accepted one.
            if (result == kResultTrue)
                pieces.setBlockLimit(setup.maxSamplesPerBlock);
            return result;
        });
    }
    tresult PLUGIN_API setProcessing(TBool state) override
    {
        return guarded(kFailed, [&] { return audio->setProcessing(state); });
    }
    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        // With a limit of 256 and a 600-sample block with no parameter points inside it, JUCE's
        // component sees pieces of 256, 256 and 88 samples.
        return guarded(kFailed, [&] { return runBlock(data); });
    }
    uint32 PLUGIN_API getTailSamples() override
    {
        return guarded(uint32{0}, [&] { return audio->getTailSamples(); });
    }

    //-- IUnitInfo ------------------------------------------------------------------------------------
    int32 PLUGIN_API getUnitCount() override
    {
        return guarded(int32{0}, [&] { return units->getUnitCount(); });
    }
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, Vst::UnitInfo& info) override
    {
        return guarded(kFailed, [&] { return units->getUnitInfo(unitIndex, info); });
    }
    int32 PLUGIN_API getProgramListCount() override
    {
        return guarded(int32{0}, [&] { return units->getProgramListCount(); });
    }
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, Vst::ProgramListInfo& info) override
    {
        return guarded(kFailed, [&] { return units->getProgramListInfo(listIndex, info); });
    }
    tresult PLUGIN_API getProgramName(Vst::ProgramListID listId, int32 programIndex, Vst::String128 name) override
    {
        return guarded(kFailed, [&] { return units->getProgramName(listId, programIndex, name); });
    }
    tresult PLUGIN_API getProgramInfo(Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                      Vst::String128 attributeValue) override
    {
        return guarded(kFailed, [&] { return units->getProgramInfo(listId, programIndex, attributeId, attributeValue); });
    }
    tresult PLUGIN_API hasProgramPitchNames(Vst::ProgramListID listId, int32 programIndex) override
    {
        return guarded(kFailed, [&] { return units->hasProgramPitchNames(listId, programIndex); });
    }
    tresult PLUGIN_API getProgramPitchName(Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                           Vst::String128 name) override
    {
        return guarded(kFailed, [&] { return units->getProgramPitchName(listId, programIndex, midiPitch, name); });
    }
    Vst::UnitID PLUGIN_API getSelectedUnit() override
    {
        // A failing call answers the root unit, which every plug-in has.
        return guarded(Vst::UnitID{Vst::kRootUnitId}, [&] { return units->getSelectedUnit(); });
    }
    tresult PLUGIN_API selectUnit(Vst::UnitID unitId) override
    {
        return guarded(kFailed, [&] { return units->selectUnit(unitId); });
    }
    tresult PLUGIN_API getUnitByBus(Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel,
                                    Vst::UnitID& unitId) override
    {
        return guarded(kFailed, [&] { return units->getUnitByBus(type, dir, busIndex, channel, unitId); });
    }
    // JUCE reads nothing here (it answers kNotImplemented); if it ever did, these bytes would need the
    // same guard as setState's.
    tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override
    {
        return guarded(kFailed, [&] { return units->setUnitProgramData(listOrUnitId, programIndex, data); });
    }

    //-- IConnectionPoint -----------------------------------------------------------------------------
    tresult PLUGIN_API connect(Vst::IConnectionPoint* other) override
    {
        return guarded(kFailed, [&] { return connection->connect(other); });
    }
    tresult PLUGIN_API disconnect(Vst::IConnectionPoint* other) override
    {
        return guarded(kFailed, [&] { return connection->disconnect(other); });
    }
    tresult PLUGIN_API notify(Vst::IMessage* message) override
    {
        return guarded(kFailed, [&] { return connection->notify(message); });
    }

    //-- IProcessContextRequirements ------------------------------------------------------------------
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        // A failing call answers zero, asking the host for no process context at all.
        return guarded(uint32{0}, [&] { return contextRequirements->getProcessContextRequirements(); });
    }

  private:
    friend class ReferenceCount;
    // Each find takes a reference when JUCE's component answers that interface; an interface it
    // lacks stays null, and complete then reports the wrapper unusable.
    explicit GuardedComponent(Vst::IComponent* juceComponent) : component(juceComponent)
    {
        find(audio);
        find(units);
        find(connection);
        find(contextRequirements);
    }

    ~GuardedComponent()
    {
        // Released in the reverse order of finding, JUCE's component last, since the other
        // interfaces were obtained from it.
        for (FUnknown* held : std::initializer_list<FUnknown*>{contextRequirements, connection, units, audio, component})
            if (held != nullptr)
                held->release();
    }

    template <typename Interface> void find(Interface*& found)
    {
        void* object = nullptr;
        // Only a query that succeeds sets the pointer, so a failed one leaves it null.
        if (component->queryInterface(Interface::iid, &object) == kResultOk)
            found = static_cast<Interface*>(object);
    }

    bool complete() const
    {
        // JUCE's component itself is never null, since wrap is handed a component that was
        // created.
        return audio != nullptr && units != nullptr && connection != nullptr && contextRequirements != nullptr;
    }

    // The host's block, in pieces at its parameter points and no longer than it set up.
    tresult runBlock(Vst::ProcessData& data)
    {
        return pieces.process(*audio, data);
    }

    // One reference to JUCE's component, given up only in the destructor.
    Vst::IComponent* const component;
    Vst::IAudioProcessor* audio = nullptr;
    Vst::IUnitInfo* units = nullptr;
    Vst::IConnectionPoint* connection = nullptr;
    Vst::IProcessContextRequirements* contextRequirements = nullptr;
    // Holds the block limit and the per-piece buffers; setupProcessing sets the limit and process
    // reads it.
    BlockPieces pieces;
    ReferenceCount references;
};

// JUCE's factory behind ours: the same classes, with the audio component wrapped.
class GuardedFactory final : public IPluginFactory3
{
  public:
    // Takes over one reference to JUCE's factory; nothing when it is not what JUCE's factory is.
    static GuardedFactory* wrap(IPluginFactory* juceFactory)
    {
        // The caller's reference to JUCE's factory is given up on every path; if the query
        // succeeds, the new factory keeps the IPluginFactory3 reference it returned instead.
        const std::unique_ptr<IPluginFactory, ReleaseReference> held(juceFactory);
        void* object = nullptr;
        // JUCE's factory answering without a pointer counts as not answering.
        if (juceFactory->queryInterface(IPluginFactory3::iid, &object) != kResultOk || object == nullptr)
            return nullptr;
        return new GuardedFactory(static_cast<IPluginFactory3*>(object));
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        if (sameId(iid, FUnknown::iid) || sameId(iid, IPluginFactory::iid) || sameId(iid, IPluginFactory2::iid) ||
            sameId(iid, IPluginFactory3::iid))
        {
            *obj = static_cast<IPluginFactory3*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Atomic, since hosts may take references on several threads; the lock is needed only where
    // the count can reach zero.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override;

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        return guarded(kFailed, [&] { return juce->getFactoryInfo(info); });
    }
    int32 PLUGIN_API countClasses() override
    {
        return guarded(int32{0}, [&] { return juce->countClasses(); });
    }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        // JUCE's factory is reached only with an index below its count, and is otherwise answered
        // with kInvalidArgument.
        return guarded(kFailed, [&] { return validClass(index) ? juce->getClassInfo(index, info) : kInvalidArgument; });
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        return guarded(kFailed, [&] { return validClass(index) ? juce->getClassInfo2(index, info) : kInvalidArgument; });
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        return guarded(kFailed, [&] { return validClass(index) ? juce->getClassInfoUnicode(index, info) : kInvalidArgument; });
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        return guarded(kFailed, [&] { return juce->setHostContext(context); });
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        // The out pointer is cleared first, so every failure below, exceptions included, leaves it
        // null.
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        if (cid == nullptr || iid == nullptr)
            return kInvalidArgument;
        return guarded(kFailed, [&]() -> tresult {
            // Every class other than the audio component, the controller among them, is created by
            // JUCE's factory as it is.
            if (!componentClass || !sameId(cid, componentClass->data()))
                return juce->createInstance(cid, iid, obj);
            void* created = nullptr;
            // The component is created as an IComponent whatever the host asked for, because that
            // is what wrap takes.
            if (juce->createInstance(cid, Vst::IComponent::iid, &created) != kResultOk || created == nullptr)
                return kNoInterface;
            const std::unique_ptr<GuardedComponent, ReleaseReference> component(
                GuardedComponent::wrap(static_cast<Vst::IComponent*>(created)));
            // The component was already released inside wrap, so nothing more is released here.
            if (component == nullptr)
                return kNoInterface;
            // The host gets its own reference through this query; the wrapper's first one is
            // released on leaving, so if the interface is not answered, the wrapper and JUCE's
            // component go with it.
            return component->queryInterface(iid, obj);
        });
    }

  private:
    explicit GuardedFactory(IPluginFactory3* juceFactory) : juce(juceFactory)
    {
        // The audio component is found by its category; if several match, the last one's id is
        // kept, and if none does, createInstance passes every class on to JUCE's factory.
        for (int32 i = 0; i < juce->countClasses(); ++i)
            if (PClassInfo info{}; juce->getClassInfo(i, &info) == kResultOk &&
                                   std::strncmp(info.category, kVstAudioEffectClass, sizeof info.category) == 0)
            {
                componentClass.emplace();
                // The class id is copied whole into the array, which is the size of a TUID.
                std::memcpy(componentClass->data(), info.cid, sizeof info.cid);
            }
    }
    // Gives up the IPluginFactory3 reference that wrap obtained.
    ~GuardedFactory() { juce->release(); }

    // JUCE's factory looks its classes up by index unchecked.
    bool validClass(int32 index) { return index >= 0 && index < juce->countClasses(); }

    // One reference to JUCE's factory, given up only in the destructor.
    IPluginFactory3* const juce;
    std::optional<std::array<char, sizeof(TUID)>> componentClass;
    std::atomic<uint32> references{1};
};

// Guards the shared factory pointer together with the last step of its count.
std::mutex factoryLock;
GuardedFactory* factory = nullptr; // the one every GetPluginFactory call returns while it lives

// The decrement and the clearing of the shared pointer happen under the same lock as
// GetPluginFactory's check, so it never addRefs a factory whose count has reached zero.
uint32 PLUGIN_API GuardedFactory::release()
{
    const std::lock_guard lock(factoryLock);
    const auto left = --references;
    if (left == 0)
    {
        // Cleared before deleting, so the next GetPluginFactory call wraps JUCE's factory again.
        factory = nullptr;
        delete this;
    }
    return left;
}
} // namespace
} // namespace kestrune::vst3

// Each pointer returned carries one reference for the host: a new factory's first reference, or
// the one added to the factory that already lives.
extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    using namespace kestrune::vst3;
    // An exception answers no factory, and so does a failing JUCE factory or a failing wrap, which
    // leaves the shared pointer null and lets a later call try again.
    return kestrune::guarded(static_cast<Steinberg::IPluginFactory*>(nullptr), []() -> Steinberg::IPluginFactory* {
        const std::lock_guard lock(factoryLock);
        if (factory != nullptr)
            factory->addRef();
        else if (auto* juce = juceGetPluginFactory())
            factory = GuardedFactory::wrap(juce);
        return factory;
    });
}
