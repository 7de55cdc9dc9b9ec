#pragma once

// A host's block run in pieces. JUCE's wrapper applies only the last point of each parameter's queue,
// at the block's start; this runs the wrapper once per piece between the points' sample offsets and
// hands each piece the points that land at its start, so that every point applies at its sample, as
// when the host splits the block there. And the wrapper copies a block into buffers of the length the
// host set up, trusting the host to keep to it: no piece is longer.

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wnon-virtual-dtor", "-Wunused-parameter", "-Wshadow", "-Wextra-semi")
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <array>
#include <atomic>

namespace kestrune::vst3
{
// Owned by one audio component; its storage is made with it, so that process() allocates nothing.
class BlockPieces
{
  public:
    // The most a block may hold for it to run in pieces: points over all queues, buses a side, channels
    // a side. A block beyond them goes to the wrapper whole.
    static constexpr int kMaxPoints = 4096;
    static constexpr int kMaxBuses = 8;
    static constexpr int kMaxChannels = 64;

    BlockPieces();
    BlockPieces(const BlockPieces&) = delete;
    BlockPieces& operator=(const BlockPieces&) = delete;

    // The longest block the host set up, as the wrapper took it (its own default until then).
    void setBlockLimit(Steinberg::int32 samples) { blockLimit.store(samples, std::memory_order_relaxed); }

    // data through audio: whole when no point lies past the block's first sample and the block keeps to
    // its limit, else in pieces (with the host's points as they are, at the start, when there are more
    // than this holds). The first failing piece's answer, or the last one's.
    Steinberg::tresult process(Steinberg::Vst::IAudioProcessor& audio, Steinberg::Vst::ProcessData& data);

  private:
    struct Point
    {
        Steinberg::int32 offset, queue, index; // in the block, held to it; the host's queue and place
        Steinberg::Vst::ParamID id;
        Steinberg::Vst::ParamValue value;
    };

    // One point, at its piece's first sample.
    class PointQueue final : public Steinberg::Vst::IParamValueQueue
    {
      public:
        const Point* point = nullptr;

        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return point->id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                               Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Steinberg::Vst::ParamValue,
                                               Steinberg::int32&) override
        {
            return Steinberg::kResultFalse;
        }
    };

    // A piece's input parameter changes: one queue per parameter point at its start.
    class PieceChanges final : public Steinberg::Vst::IParameterChanges
    {
      public:
        PointQueue* first = nullptr;
        Steinberg::int32 count = 0;

        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        Steinberg::int32 PLUGIN_API getParameterCount() override { return count; }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override
        {
            return index >= 0 && index < count ? first + index : nullptr;
        }
        Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID&,
                                                                      Steinberg::int32& index) override
        {
            index = 0;
            return nullptr;
        }
    };

    // A side's buses with their channels moved on to a piece's start.
    struct MovedBuses
    {
        std::array<Steinberg::Vst::AudioBusBuffers, kMaxBuses> buses;
        std::array<Steinberg::Vst::Sample32*, kMaxChannels> channels32;
        std::array<Steinberg::Vst::Sample64*, kMaxChannels> channels64;
    };

    bool gatherPoints(const Steinberg::Vst::ProcessData& data);
    static bool canMove(const Steinberg::Vst::AudioBusBuffers* buses, Steinberg::int32 count);
    static Steinberg::Vst::AudioBusBuffers* move(MovedBuses& into, Steinberg::Vst::AudioBusBuffers* buses,
                                                 Steinberg::int32 count, Steinberg::int32 start,
                                                 bool doubles);

    std::array<Point, kMaxPoints> points;
    std::array<PointQueue, kMaxPoints> queues; // queue k shows point k
    int pointCount = 0;
    PieceChanges changes;
    MovedBuses inputs, outputs;
    Steinberg::Vst::ProcessContext context;
    std::atomic<Steinberg::int32> blockLimit{1024}; // JUCE's wrapper's until the host sets one up
};
} // namespace kestrune::vst3
