// The LV2 entry point: wraps JUCE's descriptor. Around JUCE's instance it reads the parameters' control
// ports before each block, keeps JUCE's patch messages (for properties it no longer describes) off the
// output sequence, checks a state before JUCE reads it and follows state restores, drops all history on
// activate() (LV2 asks for that; a host re-activates an instance to start it again from silence) and on
// a block-size change through the options interface (Ardour's way of flushing a plug-in before a
// bounce), and writes the description. No exception crosses any of these functions.

#include "LV2Plugin.h"

#include "HostCalls.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// JUCE's own entry point, renamed when its wrapper is compiled (see processor/CMakeLists.txt).
extern "C" const LV2_Descriptor* juceLV2Descriptor(uint32_t index);

namespace kestrune::lv2
{
namespace
{
// What JUCE's manifest helper asks for by this URI: a function that writes the description.
constexpr const char* kRecallUri = "https://lv2-extensions.juce.com/turtle_recall";
struct RecallFeature
{
    int (*doRecall)(const char* libraryPath);
};

const LV2_Descriptor& juceDescriptor()
{
    return *juceLV2Descriptor(0);
}

Instance& instanceOf(LV2_Handle handle)
{
    return *static_cast<Instance*>(handle);
}

const LV2_URID_Map* findMap(const LV2_Feature* const* features)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, LV2_URID__map) == 0)
            return static_cast<const LV2_URID_Map*>((*f)->data);
    return nullptr;
}

// Ours around JUCE's, for the processor JUCE's made.
std::unique_ptr<Instance> makeInstance(const LV2_URID_Map& map, KestruneRoom* processor)
{
    auto instance = std::make_unique<Instance>();
    instance->processor = processor;
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    // What a host's ports start at: the defaults of the description.
    for (int k = 0; k < kNumParameters; ++k)
        instance->portSeen[(size_t)k] = bitsOf(instance->processor->getParameterDefaultValue(k));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    const auto urid = [&map](const char* uri) { return map.map(map.handle, uri); };
    instance->atomSequence = urid(LV2_ATOM__Sequence);
    instance->atomObject = urid(LV2_ATOM__Object);
    instance->atomBlank = urid(LV2_ATOM__Blank);
    instance->atomString = urid(LV2_ATOM__String);
    instance->stateKey = urid(JucePlugin_LV2URI ":StateString");
    instance->patchSet = urid(LV2_PATCH__Set);
    instance->nominalBlockLength = urid(LV2_BUF_SIZE__nominalBlockLength);
    return instance;
}

// JUCE's instance until ours owns it.
struct JuceInstance
{
    LV2_Handle handle;
    ~JuceInstance()
    {
        if (handle != nullptr)
            juceDescriptor().cleanup(handle);
    }
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundle,
                       const LV2_Feature* const* features)
{
    return guarded(LV2_Handle{}, [&]() -> LV2_Handle {
        // JUCE's wrapper reads the feature list, and the map in it, without looking whether they are there.
        const auto* map = findMap(features);
        if (map == nullptr)
            return nullptr;
        KestruneRoom::lastConstructedOnThisThread = nullptr;
        JuceInstance juce{juceDescriptor().instantiate(&juceDescriptor(), rate, bundle, features)};
        if (juce.handle == nullptr || KestruneRoom::lastConstructedOnThisThread == nullptr)
            return nullptr;
        auto instance = makeInstance(*map, KestruneRoom::lastConstructedOnThisThread);
        instance->juce = std::exchange(juce.handle, nullptr);
        return instance.release();
    });
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    guarded([&] {
        auto& instance = instanceOf(handle);
        if (port >= controlPort(0) && port < controlPort(kNumParameters))
            instance.ports[port - controlPort(0)] = static_cast<const float*>(data);
        else if (port < kFirstControl)
        {
            if (port == kEventsOut)
                instance.eventsOut = static_cast<LV2_Atom_Sequence*>(data);
            juceDescriptor().connect_port(instance.juce, port, data);
        }
    });
}

void activate(LV2_Handle handle)
{
    guarded([&] {
        auto& instance = instanceOf(handle);
        juceDescriptor().activate(instance.juce);
        instance.processor->reset();
    });
}

void deactivate(LV2_Handle handle)
{
    guarded([&] { juceDescriptor().deactivate(instanceOf(handle).juce); });
}

void cleanup(LV2_Handle handle)
{
    guarded([&] {
        std::unique_ptr<Instance> instance(&instanceOf(handle));
        juceDescriptor().cleanup(instance->juce);
    });
}

// "type" as its list has it: the entry of the mode a value selects. Ardour 7.3 automates an
// enumeration like any control, gliding from one entry to the next, and every value on the way would set
// the mode up afresh (clearing the reverb) where the list means one step.
float asModeEntry(float value)
{
    if (!std::isfinite(value))
        return value;
    const auto& table = kParameterTable[kType];
    EngineParameter type;
    type.minimum = table.minimum;
    type.maximum = table.maximum;
    type.curve = table.curve;
    type.normalised = std::clamp(value, 0.0f, 1.0f);
    type.valueFromNormalised();
    return modeEntry(modeFromTypeValue(type.value));
}

// Every port the host changed since the last block reaches the processor before this one. A port the
// host leaves alone says nothing: the processor may hold a restored state the port never held.
void readPorts(Instance& instance)
{
    for (int k = 0; k < kNumParameters; ++k)
    {
        const auto* port = instance.ports[(size_t)k];
        if (port == nullptr)
            continue;
        const float value = *port;
        const auto bits = bitsOf(value);
        if (bits == instance.portSeen[(size_t)k].load(std::memory_order_relaxed))
            continue;
        instance.portSeen[(size_t)k].store(bits, std::memory_order_relaxed);
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
        if (!instance.written[(size_t)k].isEcho(bits))
            instance.processor->setParameter(k, k == kType ? asModeEntry(value) : value);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
    }
}

// JUCE's wrapper reports every parameter change as a patch:Set of a property the description no
// longer has; no host reads them, and JUCE's own LV2 host queues each one on its audio thread.
void dropPatchMessages(const Instance& instance)
{
    auto* sequence = instance.eventsOut;
    if (sequence == nullptr || sequence->atom.type != instance.atomSequence)
        return;
    auto* const body = reinterpret_cast<uint8_t*>(&sequence->body);
    auto* const end = body + sequence->atom.size;
    auto* kept = body + sizeof(LV2_Atom_Sequence_Body);
    for (auto* at = kept; at + sizeof(LV2_Atom_Event) <= end;)
    {
        const auto* event = reinterpret_cast<const LV2_Atom_Event*>(at);
        const size_t padded = (event->body.size + 7u) & ~size_t{7}; // events lie on 64-bit boundaries
        const auto size = std::min<size_t>(sizeof(LV2_Atom_Event) + padded, static_cast<size_t>(end - at));
        const bool isObject =
            event->body.type == instance.atomObject || event->body.type == instance.atomBlank;
        const bool isPatchSet =
            isObject && event->body.size >= sizeof(LV2_Atom_Object_Body) &&
            reinterpret_cast<const LV2_Atom_Object_Body*>(event + 1)->otype == instance.patchSet;
        if (!isPatchSet)
        {
            if (kept != at)
                std::memmove(kept, at, size);
            kept += size;
        }
        at += size;
    }
    sequence->atom.size = static_cast<uint32_t>(kept - body);
}

void run(LV2_Handle handle, uint32_t samples)
{
    guarded([&] {
        auto& instance = instanceOf(handle);
        readPorts(instance);
        juceDescriptor().run(instance.juce, samples);
        dropPatchMessages(instance);
    });
}

const LV2_State_Interface& juceState()
{
    return *static_cast<const LV2_State_Interface*>(juceDescriptor().extension_data(LV2_STATE__interface));
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                           uint32_t flags, const LV2_Feature* const* features)
{
    if (store == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    return guarded(LV2_STATE_ERR_UNKNOWN,
                   [&] { return juceState().save(instanceOf(handle).juce, store, state, flags, features); });
}

// The state string up to its zero byte, when it is one.
std::optional<std::string> checkedStateString(const void* value, size_t size)
{
    if (value == nullptr)
        return std::nullopt;
    const auto* characters = static_cast<const char*>(value);
    std::string text(characters, ::strnlen(characters, size));
    if (!isStateString(text))
        return std::nullopt;
    return text;
}

// What JUCE's restore reads through instead of the host's retrieve function: the checked state string,
// and no other key (JUCE's "program" key selects a program, and this processor has none).
struct CheckedState
{
    LV2_URID key, type;
    std::string text;

    static const void* retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& state = *static_cast<const CheckedState*>(handle);
        if (key != state.key)
            return nullptr;
        *size = state.text.size() + 1;
        *type = state.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return state.text.c_str();
    }
};

// A state that JUCE's wrapper would misread (it trusts the size in the string: a negative one asks for
// 2^64 - 1 bytes) is refused before it sees it, and nothing changes.
LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                              uint32_t flags, const LV2_Feature* const* features)
{
    return guarded(LV2_STATE_ERR_UNKNOWN, [&] {
        auto& instance = instanceOf(handle);
        if (retrieve == nullptr)
            return LV2_STATE_ERR_UNKNOWN;
        size_t size = 0;
        uint32_t type = 0, valueFlags = 0;
        const void* value = retrieve(state, instance.stateKey, &size, &type, &valueFlags);
        if (value == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;
        if (type != instance.atomString)
            return LV2_STATE_ERR_BAD_TYPE;
        auto text = checkedStateString(value, size);
        if (!text)
            return LV2_STATE_ERR_UNKNOWN;

        CheckedState checked{instance.stateKey, instance.atomString, std::move(*text)};
        const auto status = juceState().restore(instance.juce, CheckedState::retrieve, &checked, flags, features);
        if (status == LV2_STATE_SUCCESS)
            instance.restored = true;
        return status;
    });
}

uint32_t getOptions(LV2_Handle, LV2_Options_Option* options)
{
    uint32_t status = LV2_OPTIONS_SUCCESS;
    for (auto* option = options; option != nullptr && option->key != 0; ++option)
        status |= LV2_OPTIONS_ERR_BAD_KEY;
    return status;
}

// A new block size: Ardour sets one before every bounce, which then starts from silence.
uint32_t setOptions(LV2_Handle handle, const LV2_Options_Option* options)
{
    return guarded(uint32_t{LV2_OPTIONS_ERR_UNKNOWN}, [&] {
        auto& instance = instanceOf(handle);
        uint32_t status = LV2_OPTIONS_SUCCESS;
        bool blockSizeChanged = false;
        for (auto* option = options; option != nullptr && option->key != 0; ++option)
        {
            if (option->key == instance.nominalBlockLength)
                blockSizeChanged = true;
            else
                status |= LV2_OPTIONS_ERR_BAD_KEY;
        }
        if (blockSizeChanged)
            instance.processor->reset();
        return status;
    });
}

int recall(const char* libraryPath)
{
    return guarded(1, [&] {
        const auto* juceRecall = static_cast<const RecallFeature*>(juceDescriptor().extension_data(kRecallUri));
        if (libraryPath == nullptr || juceRecall == nullptr || juceRecall->doRecall(libraryPath) != 0)
            return 1;
        const juce::String path = juce::CharPointer_UTF8(libraryPath);
        const auto library = juce::File::isAbsolutePath(path)
                                 ? juce::File(path)
                                 : juce::File::getCurrentWorkingDirectory().getChildFile(path);
        return writeDescription(library.getSiblingFile("dsp.ttl")) ? 0 : 1;
    });
}

const void* extensionData(const char* uri)
{
    static const LV2_State_Interface state{saveState, restoreState};
    static const LV2_Options_Interface options{getOptions, setOptions};
    static const RecallFeature recallFeature{recall};
    if (uri == nullptr)
        return nullptr;
    if (std::strcmp(uri, LV2_STATE__interface) == 0)
        return &state;
    if (std::strcmp(uri, LV2_OPTIONS__interface) == 0)
        return &options;
    if (std::strcmp(uri, kRecallUri) == 0)
        return &recallFeature;
    return nullptr;
}
} // namespace
} // namespace kestrune::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    using namespace kestrune::lv2;
    return kestrune::guarded(static_cast<const LV2_Descriptor*>(nullptr), [&]() -> const LV2_Descriptor* {
        if (index != 0 || juceLV2Descriptor(0) == nullptr)
            return nullptr;
        static const LV2_Descriptor descriptor{juceDescriptor().URI, instantiate, connectPort,  activate, run,
                                               deactivate,           cleanup,     extensionData};
        return &descriptor;
    });
}
