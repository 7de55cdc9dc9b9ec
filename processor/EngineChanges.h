#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

// Parameter values as the host and the editor see them, and their road to the engine. Any thread sets
// a value: it is readable at once and queued, without a lock or an allocation; the thread that owns
// the engine (the audio thread, before each block) applies what was queued, folded into the fewest
// changes that leave the engine as applying each in the order they were made would. So a mode switch
// never runs on a thread the audio thread has to wait for, and a burst of them costs a block one.
//
// Several threads may set values at once (host automation on the audio thread, the editor on the
// message thread). Each change takes its place in the queue first, and a value shown for a parameter
// is always that of its latest place, so what the engine ends with and what is shown agree.
class EngineChanges
{
  public:
    static constexpr int kParameters = 20;
    static constexpr int kType = kParameters - 1; // the mode selector: a change re-initialises the engine
    static constexpr int kReset = -1;             // a queued change that clears the engine's signal state
    // Given to apply for a folded run of mode changes: select the mode at this type value even when the
    // engine already holds it (one of the folded changes moved it away and back).
    static constexpr int kSwitch = -2;
    static constexpr uint64_t kCapacity = 1024;

    EngineChanges();

    // The value last set for parameter k (0..kParameters-1); -1 before any.
    float value(int k) const
    {
        return valueOf(shown[static_cast<size_t>(k)].load(std::memory_order_acquire));
    }

    // Queues parameter index (or kReset) at value and shows the value; false, with nothing done, when
    // the queue is full (no block has taken changes for a long while).
    bool push(int index, float value);

    // Applies every queued change that is ready with apply(index, value), as the folded changes that
    // leave the engine where applying each in turn would (see Folded): however many came in since the
    // last time, at most one mode switch and one reset, and each parameter at most three times. Only
    // one thread applies or folds at a time: false, with nothing done, while another is.
    template <typename Apply> bool tryApply(Apply&& apply)
    {
        if (applying.test_and_set(std::memory_order_acquire))
            return false;
        takeIntoFold();
        folded.applyTo(apply);
        applying.clear(std::memory_order_release);
        return true;
    }

    // For a thread that finds the queue full: takes every ready change out into the fold, without
    // touching the engine (a block that starts meanwhile goes on with what it has and takes them with
    // the next one). False, with nothing done, while another thread is applying or folding.
    bool tryFold();

  private:
    // Changes taken out of the queue but not yet applied, folded as [before] [switch] [between] [reset]
    // [after], each bracket optional and each parameter at most once per bracket. The fold is exact:
    // between two clears of the signal state (a reset, a mode switch) every derived value is a function
    // of the parameter values alone, so only the last value of each parameter counts there; a reset or a
    // switch followed by another switch leaves nothing the later one does not redo (every mode's set-up
    // writes all it reads), and a reset followed by another reset likewise.
    struct Folded
    {
        struct Values
        {
            std::array<float, kParameters> value{};
            std::array<bool, kParameters> set{};
            void put(int k, float v)
            {
                value[static_cast<size_t>(k)] = v;
                set[static_cast<size_t>(k)] = true;
            }
            void putAll(Values& from) // from's values win; from ends empty
            {
                for (size_t k = 0; k < value.size(); ++k)
                    if (from.set[k])
                    {
                        value[k] = from.value[k];
                        set[k] = true;
                        from.set[k] = false;
                    }
            }
            template <typename Apply> void applyTo(Apply& apply)
            {
                for (size_t k = 0; k < value.size(); ++k)
                    if (set[k])
                    {
                        set[k] = false;
                        apply(static_cast<int>(k), value[k]);
                    }
            }
        };

        bool any = false;
        Values before, between, after;
        bool hasSwitch = false, hasReset = false;
        float type = 0.0f;
        bool switches = false; // whether applying the folded type changes in turn would switch at all
        float lastType = 0.0f; // the type value the engine holds when the folded changes begin, then
                               // the latest folded one

        void add(int index, float v, float typeBeforeFolding);
        template <typename Apply> void applyTo(Apply& apply)
        {
            if (!any)
                return;
            before.applyTo(apply);
            if (hasSwitch)
                apply(switches ? kSwitch : kType, type);
            between.applyTo(apply);
            if (hasReset)
                apply(kReset, 0.0f);
            after.applyTo(apply);
            any = hasSwitch = hasReset = switches = false;
        }
    };

    // Takes the ready changes out of the queue in order into the fold (only the thread that holds
    // applying).
    void takeIntoFold();

    struct Cell
    {
        std::atomic<uint64_t> sequence{0};
        int index = 0;
        float value = 0.0f;
    };

    // A shown value packs the low 32 bits of its queue place (its ticket) above the float's bits.
    static float valueOf(uint64_t packed)
    {
        const auto bits = static_cast<uint32_t>(packed);
        float v;
        std::memcpy(&v, &bits, sizeof(v));
        return v;
    }
    static uint64_t pack(uint64_t place, float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        return (place << 32) | bits;
    }
    // Tickets compare by their 32-bit difference; a parameter nobody touches for 2^31 changes would
    // look newer than the next one, so the applying thread moves old tickets forward.
    void keepTicketsNear();

    std::array<Cell, kCapacity> cells;
    alignas(64) std::atomic<uint64_t> tail{0};
    alignas(64) std::atomic_flag applying = ATOMIC_FLAG_INIT;
    uint64_t head = 0;                        // next place to apply; only the applying thread
    std::array<float, kParameters> applied{}; // the value of the latest change taken out, per parameter
    Folded folded;                            // only the thread that holds applying
    std::array<std::atomic<uint64_t>, kParameters> shown;
};
