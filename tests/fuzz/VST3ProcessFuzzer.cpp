// Fuzzes the VST3 component's process() as a host calls it: the input describes one block (its length,
// buses and channels, sample size, whether a context comes with it) and the parameter points in it, and
// it goes through the plug-in's entry point (processor/vst3), which runs it in pieces, to JUCE's wrapper
// and the processor behind it. The component is set up for blocks of 512. Input: a byte of flags (bit 0
// a negative length, bit 1 64-bit samples, bit 2 a context, bits 4-5 input buses, bits 6-7 output
// buses), two bytes of length (little-endian, up to 2047), a byte of channels per bus, then points of
// 13 bytes: the parameter (its index among the twenty, the bypass, or another id), the offset (32 bits)
// and the value (a double). Run: vst3_process_fuzzer -runs=N tests/fuzz/corpus/vst3-process (copy the
// corpus first if new inputs should not be written into the source tree).
#include "VST3Fuzzing.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wunused-parameter", "-Wshadow", "-Wextra-semi")
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Steinberg;

namespace
{
constexpr int32 kSetUpBlock = 512;
constexpr int kLongest = 2047;
constexpr int kChannels = 70; // past what a piece holds

Vst::IComponent* component = nullptr;
Vst::IAudioProcessor* processor = nullptr;
std::array<Vst::ParamID, 21> ids{}; // the twenty as JUCE's wrapper numbers them, then its bypass

void check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "vst3_process_fuzzer: %s\n", what);
        std::abort();
    }
}

template <typename Interface> class Owned : public Interface
{
  public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

class Queue final : public Owned<Vst::IParamValueQueue>
{
  public:
    Vst::ParamID id = 0;
    std::vector<std::pair<int32, double>> points;

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        offset = points[static_cast<size_t>(index)].first;
        value = points[static_cast<size_t>(index)].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint(int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back(offset, value);
        return kResultTrue;
    }
};

class Changes final : public Owned<Vst::IParameterChanges>
{
  public:
    std::vector<Queue> queues;

    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)] : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID& id, int32& index) override
    {
        for (size_t q = 0; q < queues.size(); ++q)
            if (queues[q].id == id)
            {
                index = static_cast<int32>(q);
                return &queues[q];
            }
        index = getParameterCount();
        queues.emplace_back().id = id;
        return &queues.back();
    }
};

template <typename T> T read(const std::uint8_t*& at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const auto folder = preferencesFolderOfOurOwn();

    component = startedComponent("vst3_process_fuzzer");
    void* object = nullptr;
    check(component->queryInterface(Vst::IAudioProcessor::iid, &object) == kResultOk, "no audio processor");
    processor = static_cast<Vst::IAudioProcessor*>(object);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kSetUpBlock, 48000.0};
    check(processor->setupProcessing(setup) == kResultTrue, "setupProcessing failed");
    check(component->setActive(true) == kResultOk && processor->setProcessing(true) == kResultTrue,
          "not active");
    for (int k = 0; k < 20; ++k)
        ids[(size_t)k] =
            static_cast<Vst::ParamID>(("p" + juce::String(k).paddedLeft('0', 2)).hashCode() & 0x7fffffff);
    ids[20] = 20;
    std::atexit(
        []
        {
            processor->setProcessing(false);
            component->setActive(false);
            processor->release();
            component->terminate();
            component->release();
            folder.deleteRecursively();
        });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const auto* at = data;
    const auto* const end = data + size;
    const auto flags = read<std::uint8_t>(at);
    const int length = read<std::uint16_t>(at) % (kLongest + 1);
    const int channels = read<std::uint8_t>(at) % (kChannels + 1);

    static std::vector<float> floats(static_cast<size_t>(kChannels * kLongest));
    static std::vector<double> doubles(static_cast<size_t>(kChannels * kLongest));
    std::array<float*, kChannels> channels32{};
    std::array<double*, kChannels> channels64{};
    for (size_t c = 0; c < kChannels; ++c)
    {
        channels32[c] = floats.data() + c * kLongest;
        channels64[c] = doubles.data() + c * kLongest;
        for (int i = 0; i < kLongest; ++i)
            channels32[c][i] = static_cast<float>(channels64[c][i] = ((i * 7 + (int)c) % 13) / 13.0 - 0.5);
    }
    std::array<Vst::AudioBusBuffers, 6> buses{};
    for (auto& bus : buses)
    {
        bus.numChannels = channels;
        if ((flags & 2) != 0)
            bus.channelBuffers64 = channels64.data();
        else
            bus.channelBuffers32 = channels32.data();
    }

    Changes changes, reported;
    while (end - at >= 13)
    {
        const auto which = read<std::uint8_t>(at);
        const auto offset = read<int32>(at);
        const auto value = read<double>(at);
        const Vst::ParamID id = which < ids.size() ? ids[which] : which * 0x01010101u;
        int32 index = 0;
        changes.addParameterData(id, index)->addPoint(offset, value, index);
    }
    reported.queues.reserve(32);

    Vst::ProcessContext context{};
    context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kSystemTimeValid |
                    Vst::ProcessContext::kProjectTimeMusicValid | Vst::ProcessContext::kTempoValid;
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.projectTimeSamples = INT64_MAX - 100; // moved on past its end by the pieces

    Vst::ProcessData process;
    process.processMode = Vst::kRealtime;
    process.symbolicSampleSize = (flags & 2) != 0 ? Vst::kSample64 : Vst::kSample32;
    process.numSamples = (flags & 1) != 0 ? -length : length;
    process.numInputs = (flags >> 4) & 3;
    process.numOutputs = (flags >> 6) & 3;
    process.inputs = process.numInputs > 0 ? buses.data() : nullptr;
    process.outputs = process.numOutputs > 0 ? buses.data() + 3 : nullptr;
    process.inputParameterChanges = &changes;
    process.outputParameterChanges = &reported;
    process.processContext = (flags & 4) != 0 ? &context : nullptr;
    processor->process(process);
    return 0;
}
