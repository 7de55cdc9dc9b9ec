/*
 * Checks the engine's rotation and modulation pieces against exact expected numbers. A Rotator
 * turns an amount into an angle of amount times pi/2 and rotates paired sample blocks by it. A
 * Modulator steps a phase at a rate scaled by the block rate, either bouncing at ±1 or folded over
 * 0 to 4. Once its countdown runs out, it draws from its own linear congruential generator or from
 * a passed RandSequence, and a draw can reverse its direction. RandSequence must reproduce glibc's
 * rand() after srand(), and each ReverbEngine seeds its own from the clock.
 */
#include "Modulator.h"
#include "ReverbEngine.h"
#include "Rotator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

using namespace kestrune;

TEST(Rotator, AmountsGiveTheirAngles)
{
    Rotator r;
    r.setAmount(0.0f);
    EXPECT_EQ(r.sine, 0.0f);
    EXPECT_EQ(r.cosine, 1.0f);
    // At amount 0 the negated sine is a negative zero, so only its sign bit tells it apart from
    // the sine.
    EXPECT_TRUE(std::signbit(r.negatedSine));
    r.setAmount(0.5f);
    EXPECT_FLOAT_EQ(r.sine, 0.7071068f);
    EXPECT_FLOAT_EQ(r.cosine, 0.7071068f);
    r.setAmount(1.0f);
    EXPECT_EQ(r.sine, 1.0f);
    EXPECT_NEAR(r.cosine, -4.371139e-8f, 1e-12f); // not exactly 0
}

TEST(Rotator, KeepsEnergyAndTurnsTheRightWay)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float amount : {0.0f, 0.1f, 0.5f, -0.3f, 0.999f, 1.0f})
    {
        float a[64], b[64], a0[64], b0[64];
        for (int j = 0; j < 64; ++j)
        {
            a[j] = a0[j] = u(rng);
            b[j] = b0[j] = u(rng);
        }
        Rotator r;
        r.setAmount(amount);
        r.rotate(a, b, 64);
        double before = 0.0, after = 0.0;
        for (int j = 0; j < 64; ++j)
        {
            before += double(a0[j]) * a0[j] + double(b0[j]) * b0[j];
            after += double(a[j]) * a[j] + double(b[j]) * b[j];
            // Amount 0.5 gives theta pi/4, so a = 0.7071 * (a0 - b0) and b = 0.7071 * (a0 + b0);
            // negative amounts turn the other way.
            const double theta = amount * M_PI / 2.0;
            EXPECT_NEAR(a[j], std::cos(theta) * a0[j] - std::sin(theta) * b0[j], 1e-6);
            EXPECT_NEAR(b[j], std::sin(theta) * a0[j] + std::cos(theta) * b0[j], 1e-6);
        }
        // The tolerance scales with the total energy, since float rounding over 64 pairs grows
        // with it.
        EXPECT_NEAR(after, before, 1e-5 * before) << amount;
    }
}

TEST(Modulator, RatesAndPeriodsAtBlockRate750)
{
    Modulator m0, m31;
    // stepSize is twice the rate over the block rate: 0.5 * 2 / 750 = 0.0013333.
    m0.setRate(0.5f, 750.0f);
    // The period is the block rate over the given value, truncated: 750 / 2.335 = 321.2 gives 321.
    m0.setRandomPeriod(0.5f * 4.67f, 750.0f);
    EXPECT_NEAR(m0.stepSize, 0.0013333f, 1e-7f);
    EXPECT_EQ(m0.period, 321);
    // 0.5 + 0.0311 * 31 = 1.4641, and 1.4641 * 2 / 750 = 0.0039043.
    m31.setRate(0.5f + 0.0311f * 31.0f, 750.0f);
    EXPECT_NEAR(m31.stepSize, 0.0039043f, 1e-7f);
    // A new period does not move the countdown to the first draw.
    EXPECT_EQ(m0.countdown, 20869);
    // The direction survives a rate change.
    m0.step = -m0.step;
    m0.setRate(1.0f, 750.0f);
    EXPECT_LT(m0.step, 0.0f);
}

TEST(Modulator, BouncesAtOneAndFirstDrawComesAfter20869Steps)
{
    Modulator m;
    float peak = 0.0f;
    int turnedAt = -1;
    for (int i = 0; i < 1200; ++i)
    {
        // The step reaches 1 after about 1000 advances and turns there, so the peak passes 1 by at
        // most one step plus rounding.
        m.advance(Modulator::Shape::Bouncing);
        peak = std::max(peak, m.phase);
        if (turnedAt < 0 && m.step < 0.0f)
            turnedAt = i + 1;
    }
    EXPECT_NEAR(turnedAt, 1000, 1);
    EXPECT_LT(peak, 1.0f + 0.001f + 1e-4f);

    // No draw before the countdown runs out; afterwards one every period steps.
    Modulator g;
    g.setRandomPeriod(75.0f, 750.0f); // every 10 blocks
    const uint32_t seeded = g.generator;
    for (int i = 0; i < 20869; ++i)
        g.advance(Modulator::Shape::Folded);
    EXPECT_EQ(g.generator, seeded);
    EXPECT_EQ(g.countdown, 0);
    g.advance(Modulator::Shape::Folded);
    // A draw advances the generator once by x * 214013 + 2531011 modulo 2^32 and restarts the
    // countdown from the period, less this advance: 10 becomes 9.
    EXPECT_EQ(g.generator, seeded * 214013u + 2531011u);
    EXPECT_EQ(g.countdown, 9);
}

TEST(Modulator, GeneratorDrawsRepeatAndReverseAboutOneInFour)
{
    Modulator a, b;
    EXPECT_EQ(a.generator, 1235u * 214013u + 2531011u);
    // With countdown 0 and period 1 every advance draws, so two modulators built alike must match
    // output for output.
    a.countdown = b.countdown = 0;
    a.period = b.period = 1;
    int reversals = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const float before = a.step;
        EXPECT_EQ(a.advance(Modulator::Shape::Folded),
                  b.advance(Modulator::Shape::Folded));
        reversals += (before > 0.0f) != (a.step > 0.0f);
    }
    EXPECT_NEAR(reversals / 4000.0, 0.25, 0.04);
}

TEST(Modulator, FoldedOutputIsATriangleAndWrapsAtFour)
{
    Modulator m;
    for (int i = 0; i < 5000; ++i)
    {
        const float out = m.advance(Modulator::Shape::Folded);
        ASSERT_GE(out, -1.0f);
        ASSERT_LE(out, 1.0f);
        ASSERT_GT(m.phase, 0.0f);
        ASSERT_LE(m.phase, 4.0f);
    }
    // Landing exactly on 4 moves to 0 and, because 0 <= 0, back to 4: output 1.
    Modulator edge;
    edge.phase = 3.5f;
    edge.step = 0.5f;
    EXPECT_EQ(edge.advance(Modulator::Shape::Folded), 1.0f);
    EXPECT_EQ(edge.phase, 4.0f);
}

// The engine's sequence stands in for the C library's rand(): after the same seed it gives the same
// numbers as rand() after srand(), across the whole range of seeds (srand takes them as signed).
TEST(RandSequence, GivesWhatRandGivesAfterSrand)
{
#if defined(__GLIBC__)
    // The seeds include 0 and straddle 0x7FFFFFFF and 0x80000000, where a 32-bit signed value
    // changes sign.
    for (uint32_t seed : {0u, 1u, 2u, 12345u, 1700000000u, 0x7FFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    {
        RandSequence sequence(seed);
        std::srand(seed);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(sequence.next(), std::rand()) << "seed " << seed << ", draw " << i;
    }
    RandSequence reseeded(5u);
    reseeded.next();
    // Reseeding drops the earlier draw, so the next number is the first after seed 1.
    reseeded.reseed(1u);
    EXPECT_EQ(reseeded.next(), 1804289383); // rand()'s first number after srand(1)
#else
    GTEST_SKIP() << "rand() is glibc's only on glibc";
#endif
}

TEST(Modulator, RandDrawsTakeTheSequenceAndReverseAboutOneInTwo)
{
    RandSequence sequence(99u), copy(99u);
    Modulator m;
    m.countdown = 0;
    m.period = 1;
    const uint32_t ownGenerator = m.generator;
    int reversals = 0;
    for (int i = 0; i < 4000; ++i)
    {
        const float before = m.step;
        m.advance(Modulator::Shape::Bouncing, sequence);
        // A draw reverses the direction when the scaled draw minus 0.5 is positive, which happens
        // about half the time.
        const bool reverse = static_cast<float>(copy.next()) * 4.656613e-10f - 0.5f > 0.0f;
        // At ±1 the bounce itself flips the step, so those advances cannot show whether the draw
        // reversed.
        const bool turned = m.phase >= 1.0f || m.phase <= -1.0f;
        if (!turned)
        {
            ASSERT_EQ((before > 0.0f) != (m.step > 0.0f), reverse) << i;
        }
        reversals += (before > 0.0f) != (m.step > 0.0f);
    }
    EXPECT_NEAR(reversals / 4000.0, 0.5, 0.04);
    EXPECT_EQ(m.generator, ownGenerator);
}

// Every engine seeds its sequence from the time it is built, as each construction once re-seeded rand().
TEST(RandSequence, EachEngineSeedsItsOwnFromTheClock)
{
    // The clock is read on both sides of construction because a second may tick over in between,
    // and either value may be the seed.
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    const auto engine = std::make_unique<ReverbEngine>();
    const auto after = static_cast<uint32_t>(std::time(nullptr));
    const int32_t first = engine->randSequence.next();
    EXPECT_TRUE(first == RandSequence(before).next() || first == RandSequence(after).next());

    // Another engine's draws leave this one's sequence where it was.
    const auto other = std::make_unique<ReverbEngine>();
    // The copy holds this engine's sequence state and predicts its next draw only if the other
    // engine's draws left it alone.
    RandSequence expected = engine->randSequence;
    for (int i = 0; i < 100; ++i)
        other->randSequence.next();
    EXPECT_EQ(engine->randSequence.next(), expected.next());
}
