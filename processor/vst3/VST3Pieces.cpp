#include "VST3Pieces.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace kestrune::vst3
{
namespace
{
using namespace Steinberg;

// The context of a block that starts this many samples later: its positions moved on, as a host gives
// them for a block of its own. (The bar and cycle positions stay; the processor reads no position.)
void moveOn(Vst::ProcessContext& context, int32 samples)
{
    using Context = Vst::ProcessContext;
    // Wrapping, not overflowing, whatever the host's numbers.
    const auto plus = [](int64 a, int64 b)
    { return static_cast<int64>(static_cast<uint64>(a) + static_cast<uint64>(b)); };
    context.projectTimeSamples = plus(context.projectTimeSamples, samples);
    if ((context.state & Context::kContTimeValid) != 0)
        context.continousTimeSamples = plus(context.continousTimeSamples, samples);
    if (!(context.sampleRate >= 1.0))
        return;
    const double seconds = samples / context.sampleRate; // under 2^31 s
    if ((context.state & Context::kSystemTimeValid) != 0)
        context.systemTime = plus(context.systemTime, static_cast<int64>(seconds * 1e9));
    if ((context.state & Context::kProjectTimeMusicValid) != 0 && (context.state & Context::kTempoValid) != 0)
        context.projectTimeMusic += seconds * context.tempo / 60.0;
}

bool sameId(const TUID a, const TUID b)
{
    return FUnknownPrivate::iidEqual(a, b);
}
} // namespace

tresult PLUGIN_API BlockPieces::PointQueue::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = sameId(iid, FUnknown::iid) || sameId(iid, Vst::IParamValueQueue::iid) ? this : nullptr;
    return *obj != nullptr ? kResultOk : kNoInterface;
}

tresult PLUGIN_API BlockPieces::PointQueue::getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index != 0)
        return kResultFalse;
    sampleOffset = 0;
    value = point->value;
    return kResultTrue;
}

tresult PLUGIN_API BlockPieces::PieceChanges::queryInterface(const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = sameId(iid, FUnknown::iid) || sameId(iid, Vst::IParameterChanges::iid) ? this : nullptr;
    return *obj != nullptr ? kResultOk : kNoInterface;
}

BlockPieces::BlockPieces() : points{}, inputs{}, outputs{}, context{}
{
    for (size_t k = 0; k < queues.size(); ++k)
        queues[k].point = &points[k];
}

// Every point of the host's queues, its offset held to the block, the points that change nothing left
// out, in time order; true when one lies past the block's first sample and all fit.
bool BlockPieces::gatherPoints(const Vst::ProcessData& data)
{
    pointCount = 0;
    auto* const hostChanges = data.inputParameterChanges;
    if (hostChanges == nullptr || data.numSamples < 2)
        return false;
    const int32 last = data.numSamples - 1;
    const int32 queueCount = hostChanges->getParameterCount();
    for (int32 q = 0; q < queueCount; ++q)
    {
        auto* const queue = hostChanges->getParameterData(q);
        if (queue == nullptr)
            continue;
        const auto id = queue->getParameterId();
        const int32 count = queue->getPointCount();
        for (int32 i = 0; i < count; ++i)
        {
            int32 offset = 0;
            Vst::ParamValue value = 0.0;
            if (queue->getPoint(i, offset, value) != kResultTrue)
                continue;
            if (pointCount == kMaxPoints)
                return false;
            points[(size_t)pointCount++] = {std::clamp(offset, int32{0}, last), q, i, id, value};
        }
    }

    // Per parameter in time order: of the points at one sample the last, as the wrapper takes a queue's
    // last; and a point that repeats the value before it changes nothing. (A host may end each block
    // with the value it holds, as Ardour does: that would split every block.)
    const auto begin = points.begin(), end = points.begin() + pointCount;
    std::sort(
        begin, end,
        [](const Point& a, const Point& b)
        { return std::tie(a.id, a.offset, a.queue, a.index) < std::tie(b.id, b.offset, b.queue, b.index); });
    int kept = 0;
    for (int i = 0; i < pointCount; ++i)
    {
        const auto& p = points[(size_t)i];
        const bool sameSampleFollows = i + 1 < pointCount && points[(size_t)i + 1].id == p.id &&
                                       points[(size_t)i + 1].offset == p.offset;
        const bool repeats =
            kept > 0 && points[(size_t)kept - 1].id == p.id &&
            static_cast<float>(points[(size_t)kept - 1].value) == static_cast<float>(p.value);
        if (!sameSampleFollows && !repeats)
            points[(size_t)kept++] = p;
    }
    pointCount = kept;
    std::sort(begin, begin + kept,
              [](const Point& a, const Point& b)
              { return std::tie(a.offset, a.queue, a.index) < std::tie(b.offset, b.queue, b.index); });
    return kept > 0 && points[(size_t)kept - 1].offset > 0;
}

bool BlockPieces::canMove(const Vst::AudioBusBuffers* buses, int32 count)
{
    if (count < 0 || count > kMaxBuses || (count > 0 && buses == nullptr))
        return false;
    int channels = 0;
    for (int32 b = 0; b < count; ++b)
    {
        if (buses[b].numChannels < 0 || buses[b].numChannels > kMaxChannels - channels)
            return false;
        channels += buses[b].numChannels;
    }
    return true;
}

Vst::AudioBusBuffers* BlockPieces::move(MovedBuses& into, Vst::AudioBusBuffers* buses, int32 count,
                                        int32 start, bool doubles)
{
    if (buses == nullptr)
        return nullptr;
    size_t next = 0;
    for (int32 b = 0; b < count; ++b)
    {
        auto& bus = into.buses[(size_t)b];
        bus = buses[b];
        const auto channels = static_cast<size_t>(bus.numChannels);
        if (doubles && bus.channelBuffers64 != nullptr)
        {
            for (size_t c = 0; c < channels; ++c)
                into.channels64[next + c] =
                    buses[b].channelBuffers64[c] != nullptr ? buses[b].channelBuffers64[c] + start : nullptr;
            bus.channelBuffers64 = into.channels64.data() + next;
        }
        else if (!doubles && bus.channelBuffers32 != nullptr)
        {
            for (size_t c = 0; c < channels; ++c)
                into.channels32[next + c] =
                    buses[b].channelBuffers32[c] != nullptr ? buses[b].channelBuffers32[c] + start : nullptr;
            bus.channelBuffers32 = into.channels32.data() + next;
        }
        next += channels;
    }
    return into.buses.data();
}

tresult BlockPieces::process(Vst::IAudioProcessor& audio, Vst::ProcessData& data)
{
    if (data.numSamples < 0)
        return kInvalidArgument;
    const int32 limit = blockLimit.load(std::memory_order_relaxed);
    const bool doubles = data.symbolicSampleSize == Vst::kSample64;
    const bool movable = (doubles || data.symbolicSampleSize == Vst::kSample32) &&
                         canMove(data.inputs, data.numInputs) && canMove(data.outputs, data.numOutputs);
    const bool atTheirSamples = movable && gatherPoints(data);
    if (!atTheirSamples && data.numSamples <= limit)
        return audio.process(data);
    if (!movable || limit < 1)
        return kResultFalse; // longer than the wrapper's buffers, and not to be cut

    // Each piece from one point's sample to the next's, at most the limit long. Parameter changes the
    // wrapper reports go out with the last piece, once for the block as before; events, which the
    // wrapper ignores without MIDI buses, with the first.
    tresult result = kResultOk;
    int next = 0;
    for (int32 start = 0; start < data.numSamples;)
    {
        const int first = next;
        while (atTheirSamples && next < pointCount && points[(size_t)next].offset == start)
            ++next;
        const int32 nextPoint =
            atTheirSamples && next < pointCount ? points[(size_t)next].offset : data.numSamples;
        const int32 stop = std::min(nextPoint, start + std::min(limit, data.numSamples - start));

        Vst::ProcessData piece = data;
        piece.numSamples = stop - start;
        piece.inputs = move(inputs, data.inputs, data.numInputs, start, doubles);
        piece.outputs = move(outputs, data.outputs, data.numOutputs, start, doubles);
        changes.first = queues.data() + first;
        changes.count = next - first;
        if (atTheirSamples)
            piece.inputParameterChanges = changes.count > 0 ? &changes : nullptr;
        else
            piece.inputParameterChanges = start == 0 ? data.inputParameterChanges : nullptr;
        piece.outputParameterChanges = stop == data.numSamples ? data.outputParameterChanges : nullptr;
        piece.inputEvents = start == 0 ? data.inputEvents : nullptr;
        piece.outputEvents = start == 0 ? data.outputEvents : nullptr;
        if (data.processContext != nullptr)
        {
            context = *data.processContext;
            moveOn(context, start);
            piece.processContext = &context;
        }
        result = audio.process(piece);
        if (result != kResultOk)
            return result;
        start = stop;
    }
    return result;
}
} // namespace kestrune::vst3
