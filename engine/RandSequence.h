#pragma once

#include <cstdint>

namespace kestrune
{

// The numbers the C library's rand() gives on glibc after srand(seed), from a state the engine owns:
// rand() keeps its state behind a process-wide lock, which an audio thread would have to wait for
// while any other thread of the host draws. Each engine seeds its own sequence.
//
// glibc's generator: 31 words from the seed by the multiplier 16807 modulo 2^31 - 1, then each new
// word is the sum (modulo 2^32) of the words 31 and 3 places back; the first 310 sums are discarded
// and every output is a sum without its lowest bit (0 .. 2^31 - 1).
class RandSequence
{
public:
    explicit RandSequence(uint32_t seed = 1u) { reseed(seed); }

    // What srand(seed) does to rand().
    void reseed(uint32_t seed)
    {
        // srand(0) seeds as srand(1). The words come from the seed taken as a signed 32-bit value,
        // by Schrage's steps (exact in 64-bit arithmetic, with the library's rounding toward zero).
        int32_t word = static_cast<int32_t>(seed == 0u ? 1u : seed);
        words[0] = static_cast<uint32_t>(word);
        for (int i = 1; i < kDegree; ++i)
        {
            const int64_t w = word;
            int64_t next = 16807 * (w % 127773) - 2836 * (w / 127773);
            if (next < 0)
                next += 2147483647;
            word = static_cast<int32_t>(next);
            words[i] = static_cast<uint32_t>(word);
        }
        oldest = kSeparation;
        for (int i = 0; i < 10 * kDegree; ++i)
            step();
    }

    // What the next rand() returns.
    int32_t next() { return static_cast<int32_t>(step() >> 1); }

private:
    static constexpr int kDegree = 31;
    static constexpr int kSeparation = 3;

    // words[oldest] is the word 31 places back, the one 3 places back lies 28 further round; the new
    // word takes the oldest one's place.
    uint32_t step()
    {
        const int recent = oldest + kDegree - kSeparation < kDegree ? oldest + kDegree - kSeparation
                                                                    : oldest - kSeparation;
        const uint32_t sum = words[oldest] + words[recent];
        words[oldest] = sum;
        oldest = oldest + 1 < kDegree ? oldest + 1 : 0;
        return sum;
    }

    uint32_t words[kDegree] = {};
    int oldest = kSeparation;
};

} // namespace kestrune
