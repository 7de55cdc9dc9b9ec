#pragma once

#include "RandSequence.h"

#include <cmath>
#include <cstdint>

namespace kestrune
{

// Slow triangle stepped once per block whose direction is reversed at random moments. A draw takes
// either the next number of the engine's rand() sequence (about one reversal in two draws, different
// every run) or the next of the modulator's own generator (about one in four, the same every run).
struct Modulator
{
    enum class Shape
    {
        Bouncing, // output = phase, turning at +-1
        Folded    // phase wraps in 0..4, output |phase - 2| - 1
    };

    float phase = 0.0f;
    float stepSize = 0.001f;
    float step = 0.001f;
    int32_t period = 20869;    // blocks between draws
    int32_t countdown = 20869; // the first draw comes only after this many steps
    uint32_t generator = 1235u * 214013u + 2531011u; // seeded with 1235 and advanced once

    void setRate(float rate, float blockRate)
    {
        stepSize = 2.0f * rate / blockRate;
        step = step >= 0.0f ? stepSize : -stepSize;
    }

    void setRandomPeriod(float drawRate, float blockRate)
    {
        period = static_cast<int32_t>(std::floor(blockRate / drawRate));
    }

    // One block step drawing from the modulator's own generator; returns the output of the shape.
    float advance(Shape shape) { return advanceDrawingFrom(nullptr, shape); }
    // One block step drawing from the engine's rand() sequence.
    float advance(Shape shape, RandSequence& sequence) { return advanceDrawingFrom(&sequence, shape); }

    float output(Shape shape) const { return shape == Shape::Bouncing ? phase : std::fabs(phase - 2.0f) - 1.0f; }

private:
    float advanceDrawingFrom(RandSequence* sequence, Shape shape)
    {
        if (countdown < 1)
        {
            // 4.656613e-10 is 2^-31: a rand() draw reverses about one time in two, a generator draw
            // (taken as signed) about one in four.
            const float r = sequence != nullptr ? static_cast<float>(sequence->next())
                                                : static_cast<float>(static_cast<int32_t>(advanceGenerator()));
            if (r * 4.656613e-10f - 0.5f > 0.0f)
                step = -step;
            countdown = period;
        }
        phase += step;
        if (shape == Shape::Bouncing)
        {
            if (phase >= 1.0f)
                step = -stepSize;
            if (phase <= -1.0f)
                step = stepSize;
        }
        else
        {
            if (phase >= 4.0f)
                phase -= 4.0f;
            if (phase <= 0.0f)
                phase += 4.0f;
        }
        countdown -= 1;
        return output(shape);
    }

    uint32_t advanceGenerator() { return generator = generator * 214013u + 2531011u; }
};

} // namespace kestrune
