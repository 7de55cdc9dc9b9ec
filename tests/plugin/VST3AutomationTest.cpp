// Parameter points a VST3 host puts inside a block apply at their samples: the built bundle, its
// component's process() called as a host calls it, sounds bit for bit as when the same host splits the
// block at those samples and hands each piece its points at its start. And process() allocates nothing.

#include "HostSessionSuite.h"
#include "MallocCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

using namespace kestrune::plugintest;
using kestrune::testhost::ComponentBlock;
using kestrune::testhost::HostedPlugin;
using kestrune::testhost::ParameterPoint;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 2048;
constexpr int kBypass = kestrune::kNumParameters; // the wrapper's, after the processor's twenty
// The most points the plug-in holds for one block (BlockPieces::kMaxPoints).
constexpr int BlockPiecesLimit = 4096;

struct Case
{
    const char* name;
    std::vector<ParameterPoint> points;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const Case kCases[] = {
    {"SeveralPointsInOneQueue",
     {{kestrune::kDecay, 0, 0.05}, {kestrune::kDecay, 700, 0.3}, {kestrune::kDecay, 1500, 0.01}}},
    {"SeveralParametersAtOneSampleAndApart",
     {{kestrune::kMix, 512, 0.3},
      {kestrune::kDecay, 512, 0.5},
      {kestrune::kPredelay, 1024, 0.0},
      {kestrune::kHighCut, 1024, 0.2}}},
    {"AModeSwitchMidBlock", {{kestrune::kMix, 0, 0.7}, {kestrune::kType, 1000, 5.0 / 12.0}}},
    {"OnTheLastSample", {{kestrune::kMix, kBlock - 1, 0.1}}},
    {"PastEitherEnd",
     {{kestrune::kDecay, -40, 0.2},
      {kestrune::kMix, kBlock + 5000, 0.4},
      {kestrune::kType, INT_MIN, 3.0 / 12.0},
      {kestrune::kPredelay, INT_MAX, 0.5}}},
    {"TwoPointsAtOneSample", {{kestrune::kMix, 300, 0.2}, {kestrune::kMix, 300, 0.8}}},
    {"OutOfOrderInTheQueue", {{kestrune::kDecay, 1200, 0.4}, {kestrune::kDecay, 200, 0.1}}},
    {"BypassSwitchedMidBlock", {{kBypass, 600, 1.0}, {kBypass, 1400, 0.0}}},
    // As Ardour plays a lane: its value at the block's start, its points, its value at the end.
    {"ValuesRepeatedAtTheEnd",
     {{kestrune::kMix, 0, 0.4},
      {kestrune::kMix, kBlock, 0.4},
      {kestrune::kDecay, 0, 0.2},
      {kestrune::kDecay, 900, 0.35},
      {kestrune::kDecay, kBlock, 0.35}}},
};

// Noise, the same for every run.
std::vector<float> noise(int length, uint32_t seed)
{
    std::vector<float> signal(static_cast<size_t>(length));
    for (auto& x : signal)
    {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-33f;
    }
    return signal;
}

// One thread for every block a test runs, as a host's audio thread: what a thread allocates the first
// time it meets the plug-in (its thread-local storage) is behind it when the blocks that count run.
class AudioThread
{
  public:
    AudioThread() : worker([this] { serve(); }) {}
    ~AudioThread()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
    }

    // Runs a block of input through the component there; the calls to malloc the run made.
    size_t run(ComponentBlock& block, const Channels& input, size_t from, Channels& output)
    {
        auto& channels = block.channels();
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy_n(input[c].begin() + (long)from, channels[c].size(), channels[c].begin());
        std::unique_lock lock(mutex);
        job = &block;
        wake.notify_all();
        wake.wait(lock, [this] { return job == nullptr; });
        EXPECT_EQ(result, 0);
        for (size_t c = 0; c < channels.size(); ++c)
            output[c].insert(output[c].end(), channels[c].begin(), channels[c].end());
        return allocations;
    }

  private:
    void serve()
    {
        std::unique_lock lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return stopping || job != nullptr; });
            if (stopping)
                return;
            {
                const ScopedMallocCounter counter;
                result = job->run();
                allocations = counter.count();
            }
            job = nullptr;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    ComponentBlock* job = nullptr;
    int result = 0;
    size_t allocations = 0;
    bool stopping = false;
    std::thread worker;
};

// The first sample at which two renders differ in any bit; -1 when they are the same.
long firstDifference(const Channels& a, const Channels& b)
{
    if (a.size() != b.size())
        return 0;
    long first = -1;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0 && (first < 0 || (long)i < first))
                first = (long)i;
    return first;
}

// A block of noise, the block with the points, another block of noise.
Channels input()
{
    return {noise(3 * kBlock, 1), noise(3 * kBlock, 2)};
}

template <typename Base> class VST3Suite : public HostSessionSuite<Base>
{
  protected:
    std::unique_ptr<HostedPlugin> load()
    {
        std::string error;
        auto plugin =
            this->session->load("VST3", juce::File(KESTRUNE_VST3_BUNDLE).getFullPathName().toStdString(),
                                kRate, kBlock, 2, error);
        EXPECT_NE(plugin, nullptr) << error;
        return plugin;
    }
};

class VST3Automation : public VST3Suite<testing::TestWithParam<Case>>
{
};
class VST3AutomationBeyond : public VST3Suite<testing::Test>
{
};
} // namespace

// The first block of every render, with a change that puts the plug-in's thread-local storage on the
// audio thread.
const std::vector<ParameterPoint> kFirstBlock{{kestrune::kDiffusion, 0, 0.9}};

TEST_P(VST3Automation, PointsApplyAtTheirSamplesAsWhenTheHostSplitsTheBlockThere)
{
    const auto in = input();
    auto inPieces = load(), splitByHost = load(), withoutPoints = load();
    ASSERT_TRUE(inPieces && splitByHost && withoutPoints);
    ASSERT_EQ(inPieces->parameters()[(size_t)kBypass].name, "Bypass");
    AudioThread audio;

    // The piece starts: the points' samples, held to the block, each with its parameters' values (of a
    // queue's points at one sample, the last).
    std::map<int, std::map<int, double>> pointsAt;
    for (const auto& point : GetParam().points)
        pointsAt[std::clamp(point.offset, 0, kBlock - 1)][point.parameter] = point.value;
    pointsAt.try_emplace(0);

    // The points in the block, in one call.
    Channels heard(2), expected(2), unchanged(2);
    auto whole = inPieces->componentBlock(kBlock);
    ASSERT_NE(whole, nullptr);
    ASSERT_TRUE(whole->setPoints(kFirstBlock));
    audio.run(*whole, in, 0, heard);
    ASSERT_TRUE(whole->setPoints(GetParam().points));
    const auto allocations = audio.run(*whole, in, kBlock, heard);
    ASSERT_TRUE(whole->setPoints({}));
    // JUCE's wrapper allocates in each call of its own (juce_VST3Common.h copies a channel mapping);
    // running it once a piece adds nothing else.
    const auto perCall = audio.run(*whole, in, 2 * kBlock, heard);
    EXPECT_LE(allocations, pointsAt.size() * perCall) << "calls to malloc in process() beyond JUCE's own";
    EXPECT_LE(perCall, 1u);

    // The host splits the block at the points' samples and hands each piece its points at its start.
    auto plain = splitByHost->componentBlock(kBlock);
    ASSERT_TRUE(plain->setPoints(kFirstBlock));
    audio.run(*plain, in, 0, expected);
    for (auto piece = pointsAt.begin(); piece != pointsAt.end(); ++piece)
    {
        const int start = piece->first;
        const int stop = std::next(piece) != pointsAt.end() ? std::next(piece)->first : kBlock;
        auto block = splitByHost->componentBlock(stop - start);
        std::vector<ParameterPoint> atStart;
        for (auto [parameter, value] : piece->second)
            atStart.push_back({parameter, 0, value});
        ASSERT_TRUE(block->setPoints(atStart));
        audio.run(*block, in, (size_t)(kBlock + start), expected);
    }
    ASSERT_TRUE(plain->setPoints({}));
    audio.run(*plain, in, 2 * kBlock, expected);
    EXPECT_EQ(firstDifference(heard, expected), -1) << "the first sample that differs";

    // And the points change the sound.
    auto none = withoutPoints->componentBlock(kBlock);
    ASSERT_TRUE(none->setPoints(kFirstBlock));
    audio.run(*none, in, 0, unchanged);
    ASSERT_TRUE(none->setPoints({}));
    for (int b = 1; b < 3; ++b)
        audio.run(*none, in, (size_t)(b * kBlock), unchanged);
    EXPECT_NE(firstDifference(heard, unchanged), -1);
}

INSTANTIATE_TEST_SUITE_P(Points, VST3Automation, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// More points than the plug-in holds for one block: the block runs whole, with each parameter's last
// point at its start, as JUCE's wrapper applies them.
TEST_F(VST3AutomationBeyond, MorePointsThanItHoldsRunTheBlockWhole)
{
    const auto in = input();
    auto plugin = load(), reference = load();
    ASSERT_TRUE(plugin && reference);
    AudioThread audio;
    std::vector<ParameterPoint> points;
    for (int i = 0; i <= BlockPiecesLimit; ++i)
        points.push_back({kestrune::kDecay, (i * 7) % kBlock, 0.01 + 0.3 * i / BlockPiecesLimit});
    Channels heard(2), expected(2);
    auto block = plugin->componentBlock(kBlock), referenceBlock = reference->componentBlock(kBlock);
    ASSERT_TRUE(block->setPoints(points));
    ASSERT_TRUE(referenceBlock->setPoints({{kestrune::kDecay, 0, points.back().value}}));
    for (int b = 0; b < 2; ++b)
    {
        audio.run(*block, in, (size_t)(b * kBlock), heard);
        audio.run(*referenceBlock, in, (size_t)(b * kBlock), expected);
    }
    EXPECT_EQ(firstDifference(heard, expected), -1);
}

// A host that runs a block longer than it set up: the block runs in pieces no longer (JUCE's wrapper
// would copy it into buffers of the length set up), sounding as when the host splits it there itself,
// its points at their samples.
TEST_F(VST3AutomationBeyond, ABlockLongerThanSetUpRunsInPiecesNoLonger)
{
    constexpr int kLong = 3 * kBlock + 100;
    const Channels in{noise(kLong, 3), noise(kLong, 4)};
    auto plugin = load(), reference = load();
    ASSERT_TRUE(plugin && reference);
    AudioThread audio;
    Channels heard(2), expected(2);
    auto block = plugin->componentBlock(kLong);
    ASSERT_TRUE(block->setPoints({{kestrune::kMix, 2500, 0.3}, {kestrune::kType, kLong - 1, 7.0 / 12.0}}));
    audio.run(*block, in, 0, heard);

    const std::vector<std::pair<int, std::vector<ParameterPoint>>> pieces{
        {0, {}},          {kBlock, {}},     {2500, {{kestrune::kMix, 0, 0.3}}},
        {2 * kBlock, {}}, {3 * kBlock, {}}, {kLong - 1, {{kestrune::kType, 0, 7.0 / 12.0}}}};
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        const int start = pieces[i].first, stop = i + 1 < pieces.size() ? pieces[i + 1].first : kLong;
        auto piece = reference->componentBlock(stop - start);
        ASSERT_TRUE(piece->setPoints(pieces[i].second));
        audio.run(*piece, in, (size_t)start, expected);
    }
    EXPECT_GT(energy(heard[0]), 1e-3);
    EXPECT_EQ(firstDifference(heard, expected), -1);
}
