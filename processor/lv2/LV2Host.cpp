// What JUCE's LV2 wrapper asks of its host and command-line hosts (lv2apply, lv2file, lv2proc) do not
// give: JUCE's wrapper refuses to start without a URID map and a bounded block length given through
// the options. The LV2 layer supplies each of them that the host lacks.
//
// The layer also runs the processor itself. JUCE's wrapper runs it on a buffer of its own that it
// resizes, allocating and freeing on the audio thread, whenever a block is longer than the one before
// (Ardour's blocks, split at automation points, vary all the time), and writes messages for properties
// the description no longer has. This runs it as JUCE's wrapper does, on a buffer made while
// instantiating, in parts no longer than that buffer: the processor sounds the same however a block is
// split.

#include "LV2Plugin.h"

#include <lv2/buf-size/buf-size.h>

#include <algorithm>
#include <cstring>

namespace kestrune::lv2
{
namespace
{
constexpr uint32_t kDefaultBlockLimit = 8192; // Ardour's bounce block, the longest a known host runs
constexpr int64_t kLargestBlockLimit = 65536;

const LV2_Feature* findFeature(const LV2_Feature* const* features, const char* uri)
{
    for (auto f = features; f != nullptr && *f != nullptr; ++f)
        if ((*f)->URI != nullptr && std::strcmp((*f)->URI, uri) == 0)
            return *f;
    return nullptr;
}

// A host's maximum block length, when it gives one as a whole number within reach; 0 otherwise.
int64_t blockLengthOf(const LV2_Options_Option& option, LV2_URID intType, LV2_URID longType)
{
    int64_t length = 0;
    if (option.value == nullptr)
        return 0;
    if (option.type == intType && option.size == sizeof(int32_t))
    {
        int32_t value;
        std::memcpy(&value, option.value, sizeof(value));
        length = value;
    }
    else if (option.type == longType && option.size == sizeof(int64_t))
        std::memcpy(&length, option.value, sizeof(length));
    return length >= 1 ? std::min(length, kLargestBlockLimit) : 0;
}

} // namespace

LV2_URID OwnUridMap::map(LV2_URID_Map_Handle handle, const char* uri)
{
    if (uri == nullptr)
        return 0;
    auto& self = *static_cast<OwnUridMap*>(handle);
    const std::lock_guard guard(self.lock);
    const auto found = std::find(self.uris.begin(), self.uris.end(), uri);
    if (found != self.uris.end())
        return static_cast<LV2_URID>(found - self.uris.begin()) + 1;
    self.uris.emplace_back(uri);
    return static_cast<LV2_URID>(self.uris.size());
}

void supplyFeatures(const LV2_Feature* const* hostFeatures, HostFeatures& features)
{
    // A map without its function is none. Then what the host gives in its own URIDs (its options, its
    // unmap) means nothing here.
    const auto* hostMap = findFeature(hostFeatures, LV2_URID__map);
    const auto* givenMap = hostMap != nullptr ? static_cast<const LV2_URID_Map*>(hostMap->data) : nullptr;
    const bool hostUrids = givenMap != nullptr && givenMap->map != nullptr;
    if (hostUrids)
        features.map = givenMap;
    else
    {
        features.ownMap = std::make_unique<OwnUridMap>();
        features.map = &features.ownMap->feature;
    }
    const auto urid = [map = features.map](const char* uri) { return map->map(map->handle, uri); };
    const auto maxBlockLength = urid(LV2_BUF_SIZE__maxBlockLength);
    const auto intType = urid(LV2_ATOM__Int), longType = urid(LV2_ATOM__Long);

    // The host's options pass on; its block length only as a bound the layer can hold.
    int64_t limit = 0;
    if (const auto* hostOptions = findFeature(hostFeatures, LV2_OPTIONS__options);
        hostUrids && hostOptions != nullptr && hostOptions->data != nullptr)
        for (auto* option = static_cast<const LV2_Options_Option*>(hostOptions->data); option->key != 0; ++option)
        {
            if (option->key == maxBlockLength)
                limit = blockLengthOf(*option, intType, longType);
            else
                features.options.push_back(*option);
        }
    features.blockLimit = limit > 0 ? static_cast<uint32_t>(limit) : kDefaultBlockLimit;
    features.blockLimitValue = static_cast<int32_t>(features.blockLimit);
    features.options.push_back(
        {LV2_OPTIONS_INSTANCE, 0, maxBlockLength, sizeof(int32_t), intType, &features.blockLimitValue});
    features.options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    features.mapFeature = {LV2_URID__map, const_cast<LV2_URID_Map*>(features.map)};
    features.optionsFeature = {LV2_OPTIONS__options, features.options.data()};
    features.boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    for (auto f = hostFeatures; f != nullptr && *f != nullptr; ++f)
    {
        const char* uri = (*f)->URI != nullptr ? (*f)->URI : "";
        if (std::strcmp(uri, LV2_URID__map) != 0 && std::strcmp(uri, LV2_OPTIONS__options) != 0 &&
            std::strcmp(uri, LV2_BUF_SIZE__boundedBlockLength) != 0 &&
            (hostUrids || std::strcmp(uri, LV2_URID__unmap) != 0))
            features.forJuce.push_back(*f);
    }
    for (const auto* ours : {&features.mapFeature, &features.optionsFeature, &features.boundedFeature})
        features.forJuce.push_back(ours);
    features.forJuce.push_back(nullptr);
}

void connectWrapperPort(Instance& instance, uint32_t port, void* data)
{
    if (port <= kAudioOut2)
        instance.audio[port] = static_cast<float*>(data);
    else if (port == kEventsOut)
        instance.eventsOut = static_cast<LV2_Atom_Sequence*>(data);
    else if (port == kLatency)
        instance.latency = static_cast<float*>(data);
    else if (port == kFreeWheeling)
        instance.freeWheeling = static_cast<const float*>(data);
    else if (port == kEnabled)
        instance.enabled = static_cast<const float*>(data);
}

void runProcessor(Instance& instance, uint32_t samples)
{
    auto& processor = *instance.processor;
    const bool enabled = instance.enabled == nullptr || *instance.enabled > 0.5f;
    processor.setNonRealtime(instance.freeWheeling != nullptr && *instance.freeWheeling > 0.5f);
    for (uint32_t done = 0; done < samples;)
    {
        const uint32_t part = std::min(instance.features.blockLimit, samples - done);
        juce::AudioBuffer<float> buffer(instance.block.getArrayOfWritePointers(), 2, static_cast<int>(part));
        for (int c = 0; c < 2; ++c)
        {
            if (const float* in = instance.audio[kAudioIn1 + (uint32_t)c])
                std::copy_n(in + done, part, buffer.getWritePointer(c));
            else
                buffer.clear(c, 0, static_cast<int>(part));
        }
        {
            const juce::ScopedLock lock(processor.getCallbackLock());
            if (processor.isSuspended())
                buffer.clear();
            else if (enabled)
                processor.processBlock(buffer, instance.midi);
            else
                processor.processBlockBypassed(buffer, instance.midi);
        }
        for (int c = 0; c < 2; ++c)
            if (float* out = instance.audio[kAudioOut1 + (uint32_t)c])
                std::copy_n(buffer.getReadPointer(c), part, out + done);
        done += part;
    }
    if (instance.latency != nullptr)
        *instance.latency = static_cast<float>(processor.getLatencySamples());
    // An output sequence holds a valid, here empty, sequence after every block.
    if (auto* sequence = instance.eventsOut;
        sequence != nullptr && sequence->atom.size >= sizeof(LV2_Atom_Sequence_Body))
    {
        sequence->atom.type = instance.atomSequence;
        sequence->atom.size = sizeof(LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }
}

} // namespace kestrune::lv2
