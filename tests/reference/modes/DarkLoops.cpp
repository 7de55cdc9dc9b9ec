// "Dark Room", "Nostromo" and "Narcissus": half-rate loops of four segments (a modulated allpass section,
// two fixed allpass sections, a plain delay) with a high shelf and a bass shelf, coupled once per block.
#include "ModeHelpers.h"

#include <algorithm>

namespace kestrune::reference
{

namespace
{

// Loop i owns late lines i, 8 + i, 16 + i and 24 + i.
int loopsOf(const Engine& e)
{
    // Mode 8 runs four loops and every other mode runs eight. The line layout stays the same, so
    // with four loops the lines with j % 8 from 4 to 7 go unused.
    return e.mode == 8 ? 4 : 8;
}

bool lineInUse(const Engine& e, int j)
{
    return j % 8 < loopsOf(e);
}

float normFactor(const Engine& e)
{
    // The four-loop mode doubles the factor of the eight-loop modes.
    return e.mode == 8 ? 4.0f : 2.0f;
}

float loopLength(const Engine& e, int i)
{
    // Sums the loop's four segments; the bass and high ratios are formed over this whole length.
    return e.lateLength[i] + e.lateLength[8 + i] + e.lateLength[16 + i] + e.lateLength[24 + i];
}

void decayMid(Engine& e)
{
    // Only lines in use get a gain, so the gains of unused lines are left untouched.
    const float rate = e.internalRate;
    for (int j = 0; j < 32; ++j)
        if (lineInUse(e, j))
            e.midGain[j] = rt60Gain(e.lateLength[j], e.decay, rate);
    // Example: with q = 0.25 and factor 2, midNorm = 2 * sqrt(0.25) = 1. The square root is taken
    // in double and then narrowed.
    const float q = e.sizeTotal / (e.decay * rate);
    e.midNorm = static_cast<float>(static_cast<double>(normFactor(e)) * std::sqrt(static_cast<double>(q)));
}

void decayBass(Engine& e)
{
    // The bass gain is capped at 50, while the high ratio below is left unbounded.
    for (int i = 0; i < loopsOf(e); ++i)
        e.bassGain[i] = std::min(50.0f, loopRatio(loopLength(e, i), e.bassDecay, e.decay, e.internalRate));
}

void decayHigh(Engine& e)
{
    for (int i = 0; i < loopsOf(e); ++i)
        e.highRatio[i] = loopRatio(loopLength(e, i), e.highDecay, e.decay, e.internalRate);
}

// Least length of line j: the modulated section no shorter than its block, the fixed sections long enough to
// read a block back, the plain delay no shorter than 0.
float leastLength(int j)
{
    if (j < 8)
        return 32.0f;
    return j < 24 ? 64.0f : 0.0f;
}

void setLengths(Engine& e, float scaleValue, float sizeConstant)
{
    // The total comes from the mode constant times the scale, not from the held lengths, so
    // holding a length does not change the normalisation.
    e.sizeTotal = sizeConstant * scaleValue;
    for (int j = 0; j < 32; ++j)
        if (lineInUse(e, j))
        {
            // One block (32) is taken off each table length before it is held at its least length.
            e.lateLength[j] = heldLength(kGeometricLengths[j] * scaleValue - 32.0f, leastLength(j));
            // The integer floor stored here is what the fixed and plain delays use for their
            // reads.
            e.lateFloor[j] = static_cast<std::int64_t>(std::floor(e.lateLength[j]));
        }
    // This must come after the lengths and the total, because the decay rules read both.
    refreshDecayAndEarly(e);
}

void setLateSizeDarkRoom(Engine& e, float size)
{
    // Example: with an internal rate of 24000 and size 1, the scale is 24000 * (0.9 + 0.1) / 48000
    // = 0.5, giving a total of 120960.
    setLengths(e, lateScale(e.internalRate, size, 0.9, 0.1), 241920.0f);
}

void setLateSizeNostromo(Engine& e, float size)
{
    setLengths(e, lateScale(e.internalRate, size, 1.8, 0.2), 241920.0f);
}

void setLateSizeNarcissus(Engine& e, float size)
{
    // the constant is the sum of table entries 0-15, not of the lines in use
    setLengths(e, lateScale(e.internalRate, size, 0.9, 0.1), 69301.766f);
}

// Modulator 3i drives loop i.
void stepModulators(Engine& e, bool unipolar)
{
    for (int i = 0; i < loopsOf(e); ++i)
    {
        // Only every third modulator is stepped, and loop i takes its offset from modulator 3i.
        Modulator& m = e.lateModulators[3 * i];
        stepModulator(e, m, true);
        const float t = m.folded();
        // Example with t = -0.5 and depth 4: the unipolar offset is 2 * 0.5 * 4 = 4, and the
        // bipolar offset is -4.
        e.lateOffset[i] = unipolar ? 2.0f * (t + 1.0f) * e.lateDepth : 2.0f * t * e.lateDepth;
    }
}

void stepDarkRoomModulators(Engine& e)
{
    stepModulators(e, true);
}

void stepBipolarModulators(Engine& e)
{
    stepModulators(e, false);
}

void fixedAllpass(Engine& e, int line, float* x, float g)
{
    const int n = 32;
    DelayLine& l = e.lateLine(line);
    const std::int64_t delay = fixedSectionDelay(e.lateFloor[line]);
    float y[32];
    float v[32];
    // The delayed block is read and damped by the line's gain before this block is written, so the
    // read never sees the current input.
    for (int j = 0; j < n; ++j)
        y[j] = l.at(delay, j) * e.midGain[line];
    for (int j = 0; j < n; ++j)
        y[j] = y[j] - g * x[j];
    for (int j = 0; j < n; ++j)
        v[j] = x[j] + g * y[j];
    // The line stores x + g*y while the section passes on y = delayed - g*x.
    l.writeBlock(v, n);
    for (int j = 0; j < n; ++j)
        x[j] = y[j];
}

// Segments 1 to 4 with both shelves; leaves the loop outputs in the line buffers.
void runLoops(Engine& e, float g)
{
    const int n = 32;
    const int loops = loopsOf(e);
    // Injection must come before the first section, because every segment works in place on the
    // line buffers.
    injectFourWay(e, loops, n);
    // the modulated section never shorter than its block
    for (int i = 0; i < loops; ++i)
        allpassSection(e.lateLine(i), e.lineBuffer[i], n, maxOf(e.lateLength[i] + e.lateOffset[i], 32.0f), g,
                       e.midGain[i], 1.0f / 32.0f, Interpolation::Quantised);
    for (int i = 0; i < loops; ++i)
        fixedAllpass(e, 8 + i, e.lineBuffer[i], g);
    for (int i = 0; i < loops; ++i)
        fixedAllpass(e, 16 + i, e.lineBuffer[i], g);
    // The high shelf comes after the three allpass segments and before the plain delay.
    for (int i = 0; i < loops; ++i)
        highSplit(e, i, e.lineBuffer[i], n, e.highRatio[i]);
    for (int j = 0; j < n; ++j)
    {
        // The late output is tapped from loops 0 and 1 after the high shelf, before the plain
        // delay and bass shelf. It overwrites the output each block rather than adding to it.
        e.late[0][j] = e.lineBuffer[0][j];
        e.late[1][j] = e.lineBuffer[1][j];
    }
    for (int i = 0; i < loops; ++i)
    {
        DelayLine& line = e.lateLine(24 + i);
        // Each plain delay is written before it is read, unlike the fixed sections, which is why
        // its least length can be 0.
        line.writeBlock(e.lineBuffer[i], n);
        const std::int64_t delay = plainDelay(e.lateFloor[24 + i]);
        for (int j = 0; j < n; ++j)
            e.lineBuffer[i][j] = e.midGain[24 + i] * line.at(delay, j);
    }
    for (int i = 0; i < loops; ++i)
    {
        float lo[32];
        e.bassCrossover[i].run(e.lineBuffer[i], lo, n, e.bassCoefficient);
        // Example with bassGain 1.5, x 0.5 and lo 0.2: the result is 0.3 + 0.3 = 0.6. Only the low
        // band is scaled.
        for (int j = 0; j < n; ++j)
            e.lineBuffer[i][j] = e.bassGain[i] * lo[j] + (e.lineBuffer[i][j] - lo[j]);
    }
}

void darkRoomNetwork(Engine& e)
{
    // Dark Room uses its own allpass coefficient, while the other two modes share kAllpassG.
    runLoops(e, Engine::kDarkG);
    for (int i = 0; i < 8; ++i)
        scale(e.lineBuffer[i], e.outputGain, 32);
    // With 8 lines the butterflies run two stages, at strides 4 and 2.
    butterflies(e, 8, 32);
    rotatePairs(e, 4, 32);
}

void nostromoNetwork(Engine& e)
{
    runLoops(e, Engine::kAllpassG);
    // each loop feeds loop i + 2 (mod 8): two rings of four
    for (int ring = 0; ring < 2; ++ring)
    {
        float last[32];
        std::copy(e.lineBuffer[6 + ring], e.lineBuffer[6 + ring] + 32, last);
        // The copies run downward so that no source is overwritten before it is copied, and the
        // top buffer is saved first so it can wrap to the ring's start.
        for (int i = 6 + ring; i >= 2; i -= 2)
            std::copy(e.lineBuffer[i - 2], e.lineBuffer[i - 2] + 32, e.lineBuffer[i]);
        std::copy(last, last + 32, e.lineBuffer[ring]);
    }
    rotatePairs(e, 4, 32);
}

void narcissusNetwork(Engine& e)
{
    runLoops(e, Engine::kAllpassG);
    for (int j = 0; j < 32; ++j)
    {
        // Narcissus has only four loops, so it swaps them crosswise and rotates two pairs.
        std::swap(e.lineBuffer[0][j], e.lineBuffer[2][j]);
        std::swap(e.lineBuffer[1][j], e.lineBuffer[3][j]);
    }
    rotatePairs(e, 2, 32);
}

} // namespace

// The fourth value repeats the size constant that setLateSizeDarkRoom passes to setLengths.
const ModeSpec kDarkRoom = {"Dark Room",
                            true,
                            3183.0f,
                            241920.0f,
                            32,
                            0.5f,
                            1.0f,
                            Normalisation::Single,
                            HighCut::Smoothed,
                            32,
                            setLateSizeDarkRoom,
                            decayMid,
                            decayBass,
                            decayHigh,
                            nullptr,
                            stepDarkRoomModulators,
                            darkRoomNetwork};

const ModeSpec kNostromo = {"Nostromo",
                            true,
                            3183.0f,
                            241920.0f,
                            32,
                            -1.0f,
                            2.0f,
                            Normalisation::Single,
                            HighCut::Direct,
                            32,
                            setLateSizeNostromo,
                            decayMid,
                            decayBass,
                            decayHigh,
                            nullptr,
                            stepBipolarModulators,
                            nostromoNetwork};

// Its constant matches setLateSizeNarcissus, and 16 equals the four loops times four lines.
const ModeSpec kNarcissus = {"Narcissus",
                             true,
                             3183.0f,
                             69301.766f,
                             16,
                             -1.0f,
                             2.0f,
                             Normalisation::Single,
                             HighCut::Direct,
                             28,
                             setLateSizeNarcissus,
                             decayMid,
                             decayBass,
                             decayHigh,
                             nullptr,
                             stepBipolarModulators,
                             narcissusNetwork};

} // namespace kestrune::reference
