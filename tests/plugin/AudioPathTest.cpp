// Sixteen processors on eight audio threads while other threads automate them, switch their modes,
// restore states, load presets and flood them with changes: on the audio threads, what the processor
// does (processBlock, and the host's automation made there before a block, as the VST3 and LV2 wrappers
// do) must take no lock, which another thread or instance could be holding, and must not call the C
// library's process-wide generator. Counted, not timed.

#include "PluginTestUtils.h"
#include "SharedStateCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace kestrune::plugintest;

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")

// The counter sees what the old ways would have done on an audio thread.
TEST(AudioPath, CounterSeesLocksAndRand)
{
    const ScopedSharedStateCounter counter;
    std::mutex m;
    m.lock();
    m.unlock();
    juce::CriticalSection section;
    section.enter();
    section.exit();
    (void)juce::MessageManager::existsAndIsCurrentThread();
    EXPECT_EQ(counter.locks(), 3u);
    std::srand(1u);
    (void)std::rand();
    EXPECT_EQ(counter.randCalls(), 2u);
}

TEST(AudioPath, ManyProcessorsOnManyThreadsTakeNoLockAndDrawNoRand)
{
    constexpr int kProcessors = 16, kAudioThreads = 8, kBlock = 64, kRounds = 1500;
    std::vector<TestProcessor> processors(kProcessors);
    for (auto& p : processors)
    {
        prepare(*p, 48000.0, kBlock);
        // The full-rate modes' first direction draws come after 20869 blocks; bring them forward.
        for (auto& m : p->engine.lateModulators)
            m.countdown = 1;
        p->engine.randSequence.reseed(42u);
    }
    juce::MemoryBlock state;
    juce::String preset;
    {
        TestProcessor source;
        source->setParameter(kestrune::kType, 2.0f / 12.0f); // "Medium Room": its draws take rand()
        source->setParameter(kestrune::kDecay, 0.02f);
        source->getStateInformation(state);
        source->setParameter(kestrune::kType, 9.0f / 12.0f);
        source->getStateAsText(preset);
    }

    std::atomic<bool> running{true};
    std::atomic<int> threadsDone{0};
    std::array<std::size_t, kAudioThreads> locks{}, rands{};
    std::array<int, kAudioThreads> blocks{};
    std::vector<std::thread> audio;
    for (int t = 0; t < kAudioThreads; ++t)
        audio.emplace_back(
            [&, t]
            {
                juce::AudioBuffer<float> buffer(2, kBlock);
                juce::MidiBuffer midi;
                std::minstd_rand random(static_cast<unsigned>(t + 1));
                std::uniform_real_distribution<float> unit(0.0f, 1.0f);
                for (int round = 0; round < kRounds; ++round)
                    for (int i = 0; i < kProcessors / kAudioThreads; ++i)
                    {
                        KestruneRoom& p = *processors[static_cast<size_t>(t * 2 + i)];
                        for (int c = 0; c < 2; ++c)
                            for (int j = 0; j < kBlock; ++j)
                                buffer.setSample(c, j, unit(random) - 0.5f);
                        // The wrapper's part: the callback lock around the block, taken before counting.
                        const juce::ScopedLock lock(p.getCallbackLock());
                        const ScopedSharedStateCounter counter;
                        if (round % 3 == 0) // host automation on the audio thread, before the block
                            p.setParameter(kestrune::kEarlyModRate, unit(random));
                        p.processBlock(buffer, midi);
                        locks[(size_t)t] += counter.locks();
                        rands[(size_t)t] += counter.randCalls();
                        ++blocks[(size_t)t];
                    }
                ++threadsDone;
            });

    // The other threads: automation, mode switches (among the full-rate modes, which draw), state
    // restores, preset loads, and floods that fill the hand-over.
    std::vector<std::thread> others;
    others.emplace_back(
        [&]
        {
            std::minstd_rand random(101);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            while (running)
                for (auto& p : processors)
                    p->setParameter(static_cast<int>(random() % 18), unit(random) * 0.2f);
        });
    others.emplace_back(
        [&]
        {
            for (int s = 0; running; ++s)
            {
                for (auto& p : processors)
                    p->setParameter(kestrune::kType, static_cast<float>(s % 4 + 1) / 12.0f);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    others.emplace_back(
        [&]
        {
            for (size_t s = 0; running; ++s)
            {
                auto& p = processors[s % processors.size()];
                p->setStateInformation(state.getData(), (int)state.getSize());
                processors[(s + 7) % processors.size()]->setStateFromText(preset);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    others.emplace_back(
        [&]
        {
            for (size_t s = 0; running; ++s)
            {
                auto& p = processors[(s * 5) % processors.size()];
                for (int i = 0; i < 1500; ++i)
                    p->setParameter(kestrune::kPredelay, static_cast<float>(i % 9) / 90.0f);
                p->reset();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });

    for (auto& thread : audio)
        thread.join();
    running = false;
    for (auto& thread : others)
        thread.join();

    for (int t = 0; t < kAudioThreads; ++t)
    {
        EXPECT_EQ(blocks[(size_t)t], kRounds * kProcessors / kAudioThreads);
        EXPECT_EQ(locks[(size_t)t], 0u) << "audio thread " << t;
        EXPECT_EQ(rands[(size_t)t], 0u) << "audio thread " << t;
    }
    // The direction draws did come, from each engine's own sequence.
    for (auto& p : processors)
        EXPECT_NE(p->engine.randSequence.next(), kestrune::RandSequence(42u).next());
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE
