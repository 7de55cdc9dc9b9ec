// The LV2 entry point: wraps JUCE's descriptor. JUCE's instance makes and prepares the processor, and
// keeps its state and its window; around it this reads the parameters' control ports before each
// block, runs the processor, checks a state before JUCE reads it and keeps the ports' values with the
// state, drops all history on activate() (LV2 asks for that; a host re-activates an instance to start
// it again from silence) and on a block-size change through the options interface (Ardour's way of
// flushing a plug-in before a bounce), and writes the description. What JUCE's wrapper needs of a host
// is supplied and the block run in LV2Host.cpp; the ports are read in LV2Ports.cpp. No exception
// crosses any of these functions.

#include "LV2Plugin.h"

#include "HostCalls.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>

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

Instance& instanceOf(LV2_Handle handle)
{
    return *static_cast<Instance*>(handle);
}

// After JUCE's instance stands: what the ports start at (the description's defaults), the URIDs the
// layer reads and writes, and the block the processor runs on.
void prepareInstance(Instance& instance)
{
    for (auto units : {Units::normalised, Units::real})
        for (int k = 0; k < kNumParameters; ++k)
            instance.portsOf(units).seen[(size_t)k] = bitsOf(portDefault(units, k));
    const auto* map = instance.features.map;
    const auto urid = [map](const char* uri) { return map->map(map->handle, uri); };
    instance.atomSequence = urid(LV2_ATOM__Sequence);
    instance.atomString = urid(LV2_ATOM__String);
    instance.nominalBlockLength = urid(LV2_BUF_SIZE__nominalBlockLength);
    instance.stateKey = urid(JucePlugin_LV2URI ":StateString");
    instance.portsSavedKey = urid(JucePlugin_LV2URI ":PortValues");
    instance.block.setSize(2, static_cast<int>(instance.features.blockLimit));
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
        // Declared first, so that JUCE's instance, which keeps the map, goes before it.
        auto instance = std::make_unique<Instance>();
        supplyFeatures(features, instance->features);
        KestruneRoom::lastConstructedOnThisThread = nullptr;
        JuceInstance juce{
            juceDescriptor().instantiate(&juceDescriptor(), rate, bundle, instance->features.forJuce.data())};
        if (juce.handle == nullptr || KestruneRoom::lastConstructedOnThisThread == nullptr)
            return nullptr;
        instance->processor = KestruneRoom::lastConstructedOnThisThread;
        prepareInstance(*instance);
        instance->juce = std::exchange(juce.handle, nullptr);
        return instance.release();
    });
}

void connectPort(LV2_Handle handle, uint32_t port, void* data)
{
    guarded([&] {
        auto& instance = instanceOf(handle);
        if (port >= kFirstNormalisedControl && port < kNumPorts)
        {
            const auto units = port >= kFirstControl ? Units::real : Units::normalised;
            instance.portsOf(units).data[port - controlPort(0, units)] = static_cast<const float*>(data);
        }
        else if (port < kFirstNormalisedControl)
            connectWrapperPort(instance, port, data);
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

void run(LV2_Handle handle, uint32_t samples)
{
    guarded([&] {
        auto& instance = instanceOf(handle);
        readPorts(instance);
        runProcessor(instance, samples);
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
    return guarded(LV2_STATE_ERR_UNKNOWN, [&] {
        auto& instance = instanceOf(handle);
        const auto status = juceState().save(instance.juce, store, state, flags, features);
        if (status == LV2_STATE_SUCCESS)
            savePortValues(instance, store, state);
        return status;
    });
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
            restorePortValues(instance, retrieve, state);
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

const LV2_Descriptor& juceDescriptor()
{
    return *juceLV2Descriptor(0);
}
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
