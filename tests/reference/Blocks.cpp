/*
 * Implements the reference reverb's building blocks as scalar loops. Coefficient helpers and
 * designers compute values that the filter structs hold and then apply in place, block by block.
 * Each stateful struct keeps its state between run calls, so blocks must arrive in order, and
 * reset() returns it to silence. DelayLine is the shared store: a caller writes a block, reads
 * taps relative to the same write index, then calls advance() once the block is done. Its per-slot
 * fields carry ramped-read state from one block to the next. Modulator gives a once-per-block
 * value whose direction changes are decided by LibcRand or by its own generator.
 */
#include "Blocks.h"

#include "Bounds.h"

#include <algorithm>
#include <cmath>

namespace kestrune::reference
{

// c = 1 - exp(-2 pi f / fs). For example, 1000 Hz at 48 kHz gives an argument of about -0.1309 and
// c of about 0.1227. Only the exp runs in double.
float coefficientFromFrequency(float frequencyHz, float sampleRate)
{
    const float argument = (-6.2831855f * frequencyHz) / sampleRate;
    return static_cast<float>(1.0 - std::exp(static_cast<double>(argument)));
}

// c = 1 - exp(-1000 / (timeMs * fs)). For example, 50 ms at 48 kHz gives about 4.17e-4. Passing a
// block rate as sampleRate makes it a per-block coefficient, as setSmoothing does.
float coefficientFromTime(float timeMs, float sampleRate)
{
    const float argument = -1000.0f / (timeMs * sampleRate);
    return static_cast<float>(1.0 - std::exp(static_cast<double>(argument)));
}

// The input is scaled into work first, then the recursion state = state * (1 - c) + c * x runs
// over it, so each product is rounded as its own step. n may be at most 128, the size of work.
void CrossoverLowpass::run(const float* x, float* lp, int n, float c)
{
    float work[128];
    for (int j = 0; j < n; ++j)
        work[j] = c * x[j];
    const float keep = 1.0f - c;
    for (int j = 0; j < n; ++j)
    {
        state = state * keep + work[j];
        lp[j] = state;
    }
}

// Transposed direct form II. The output uses the state left by the previous sample, and the state
// then becomes c2 * x - c0 * y, so a call continues where the last block ended.
void FirstOrderSection::run(float* x, int n)
{
    for (int j = 0; j < n; ++j)
    {
        const float in = x[j];
        const float y = c1 * in + state;
        state = c2 * in - c0 * y;
        x[j] = y;
    }
}

// 6.28318 is a double here, not 2 pi.
float bilinearK(float frequencyHz, float sampleRate)
{
    // K = 2 fs / (f * 6.28318), with the reciprocal taken in double and rounded once to float. For
    // example, 25 Hz at 48 kHz gives K of about 611.
    const float w = static_cast<float>(1.0 / (static_cast<double>(frequencyHz) * 6.28318));
    return (sampleRate + sampleRate) * w;
}

// This puts gainDC at z = 1 and gainHF at z = -1: (b0 + b1) / (1 + a1) = gainDC, and (b0 - b1) /
// (1 - a1) = gainHF.
void designFirstOrderShelf(float out[3], float frequencyHz, float gainDC, float gainHF, float sampleRate)
{
    const float k = bilinearK(frequencyHz, sampleRate);
    out[0] = (gainDC + gainHF * k) / (1.0f + k);
    out[1] = (gainDC - gainHF * k) / (1.0f + k);
    out[2] = (1.0f - k) / (1.0f + k);
}

// Read as (b0, b1, a1) = (a, 1, a), this is the first-order allpass (a + z^-1) / (1 + a z^-1). For
// example, 25 Hz at 48 kHz gives a of about -0.9967.
void designFirstOrderTone(float out[3], float frequencyHz, float sampleRate)
{
    const float k = bilinearK(frequencyHz, sampleRate);
    const float a = (1.0f - k) / (k + 1.0f);
    out[0] = a;
    out[1] = 1.0f;
    out[2] = a;
}

// Cookbook low-pass normalised by a0 = 1 + alpha. The sine and cosine are taken in double from a
// float omega.
void designBiquadLowpass(float out[5], float frequencyHz, float q, float sampleRate)
{
    const float omega = frequencyHz * 6.28318f / sampleRate;
    const double sn = std::sin(static_cast<double>(omega));
    const double cs = std::cos(static_cast<double>(omega));
    const float alpha = static_cast<float>(sn / (2.0 * static_cast<double>(q)));
    const float a0 = 1.0f + alpha;
    out[0] = static_cast<float>(-2.0 * cs) / a0;
    out[1] = static_cast<float>(1.0 - static_cast<double>(alpha)) / a0;
    out[2] = static_cast<float>((1.0 - cs) / 2.0) / a0;
    out[3] = static_cast<float>(1.0 - cs) / a0;
    out[4] = static_cast<float>((1.0 - cs) / 2.0) / a0;
}

void HighCutFilter::design(float frequencyHz, float q, float sampleRate)
{
    const float omega = frequencyHz * 6.28318f / sampleRate;
    target = static_cast<float>(std::tan(0.5 * static_cast<double>(omega)));
    k = 1.0f / q;
}

// The time constant is counted in blocks. For example, 64 samples at 48 kHz is a block rate of
// 750, so 50 ms gives about 0.0263 per block.
void HighCutFilter::setSmoothing(int blockLength, float timeMs, float sampleRate)
{
    smoothing = coefficientFromTime(timeMs, sampleRate / static_cast<float>(blockLength));
}

// With a1 = 1 / (1 + g(g + k)), a2 = g * a1 and a3 = g * a2, the matrices follow from the two
// integrators. For example, g 0.577 and k 1.414 give a1 of about 0.465. Because the coefficients
// are recomputed per call, a new g needs no change to the stored states.
HighCutFilter::Coefficients HighCutFilter::coefficients(float g) const
{
    const float a1 = 1.0f / (1.0f + g * (g + k));
    const float a2 = g * a1;
    const float a3 = g * a2;
    Coefficients c{};
    c.m11 = 2.0f * a1 - 1.0f;
    c.m12 = -2.0f * a2;
    c.n1 = 2.0f * a2;
    c.m21 = 2.0f * a2;
    c.m22 = 1.0f - 2.0f * a3;
    c.n2 = 2.0f * a3;
    c.c1 = a2;
    c.c2 = 1.0f - a3;
    c.d = a3;
    return c;
}

// The output and both new states all come from the old s1 and s2. t1 holds the new s1 until s2 has
// been updated from the old value.
void HighCutFilter::run(float* x, int n, const Coefficients& c)
{
    for (int j = 0; j < n; ++j)
    {
        const float in = x[j];
        const float y = (c.c1 * s1 + c.c2 * s2) + c.d * in;
        const float t1 = (c.m11 * s1 + c.m12 * s2) + c.n1 * in;
        s2 = (c.m21 * s1 + c.m22 * s2) + c.n2 * in;
        s1 = t1;
        x[j] = y;
    }
}

void HighCutFilter::runDirect(float* x, int n)
{
    run(x, n, coefficients(target));
}

// smoothed steps once per call, so setSmoothing's per-block time constant only holds if this is
// called once per block.
void HighCutFilter::runSmoothed(float* x, int n)
{
    run(x, n, coefficients(smoothed.step(target, smoothing)));
}

// G = 1 / (1 + K) is the trapezoidal one-pole gain.
void HighCutShelf::design(float frequencyHz, float sampleRate)
{
    G = 1.0f / (1.0f + bilinearK(frequencyHz, sampleRate));
}

// lp is the one-pole low-pass. At DC, where lp equals the input, the output is gainDC * in; at
// Nyquist, where lp tends to 0, it is gainHF * in.
void HighCutShelf::run(float* x, int n)
{
    for (int j = 0; j < n; ++j)
    {
        const float in = x[j];
        const float v = (in - s) * G;
        const float lp = v + s;
        s = lp + v;
        x[j] = gainHF * in + (gainDC - gainHF) * lp;
    }
}

// amount 1 is a quarter turn (sine 1, cosine 0), and 0.5 gives 45 degrees. negatedSine is stored
// so that rotate only multiplies and adds.
void Rotator::setAmount(float amount)
{
    const float theta = amount * 3.1415927f * 0.5f;
    sine = static_cast<float>(std::sin(static_cast<double>(theta)));
    cosine = static_cast<float>(std::cos(static_cast<double>(theta)));
    negatedSine = -sine;
}

// a' = a cos - b sin and b' = a sin + b cos. b is updated from the original a[j] before a[j] is
// overwritten.
void Rotator::rotate(float* a, float* b, int n) const
{
    for (int j = 0; j < n; ++j)
    {
        const float w1 = a[j] * cosine;
        const float w2 = b[j] * negatedSine + w1;
        const float w1b = a[j] * sine;
        b[j] = b[j] * cosine + w1b;
        a[j] = w2;
    }
}

LibcRand::LibcRand(unsigned s)
{
    seed(s);
}

// The 64-bit product and the doubled modulo keep 16807 * x exact and non-negative. The 310 calls
// to next() discard r[34] to r[343], so the first value returned afterwards is r[344] >> 1.
void LibcRand::seed(unsigned s)
{
    const std::int64_t m = 2147483647;
    std::int64_t x = static_cast<std::int32_t>(s == 0 ? 1u : s);
    r[0] = static_cast<std::uint32_t>(x);
    for (int k = 1; k < 31; ++k)
    {
        x = ((16807 * x) % m + m) % m;
        r[k] = static_cast<std::uint32_t>(x);
    }
    for (int k = 31; k < 34; ++k)
        r[k] = r[k - 31];
    i = 34;
    for (int k = 0; k < 310; ++k)
        next();
}

// The ring holds the last 34 values. r[i] needs r[i-31] and r[i-3], and the slot it overwrites
// held r[i-34], which is no longer needed. The sum wraps mod 2^32, and the shift gives a result in
// 0..2^31-1.
int LibcRand::next()
{
    const std::uint32_t v = r[(i - 31) % 34] + r[(i - 3) % 34];
    r[i % 34] = v;
    ++i;
    return static_cast<int>(v >> 1);
}

// The first Generator draw therefore sees the generator advanced twice from 1235.
Modulator::Modulator()
{
    advanceGenerator();
}

// For example, rate 0.5 at a block rate of 750 gives a stepSize of about 0.00133. The sign of
// step, and so the current direction, is kept.
void Modulator::setRate(float rate, float blockRate)
{
    stepSize = 2.0f * rate / blockRate;
    step = step >= 0.0f ? stepSize : -stepSize;
}

// For example, a block rate of 750 and a drawRate of 2.335 give floor(321.2) = 321 blocks between
// draws. A period of 1 or less makes advance draw on every call.
void Modulator::setRandomPeriod(float drawRate, float blockRate)
{
    const float blocks = std::floor(blockRate / drawRate);
    // A period outside the int range cannot come from a clamped parameter; keep the conversion defined.
    period = std::isfinite(blocks) && std::fabs(blocks) < 2.0e9f ? static_cast<std::int32_t>(blocks) : 0;
}

// rand is read only for a Rand draw and must then be non-null.
void Modulator::advance(Draw draw, Form form, LibcRand* rand)
{
    if (countdown < 1)
    {
        float r;
        if (draw == Draw::Rand)
            r = static_cast<float>(rand->next());
        else
        {
            advanceGenerator();
            r = static_cast<float>(static_cast<std::int32_t>(generator));
        }
        // A Rand draw lies in 0..2^31-1, so the scaled value spans about 0..1 and roughly half the
        // draws reverse. A Generator draw is read as signed, so its negative values never reverse.
        if (r * 4.656613e-10f - 0.5f > 0.0f)
            step = -step;
        countdown = period;
    }
    phase = phase + step;
    // Bouncing turns the step at -1 and 1. Folded wraps phase into 0..4 for folded() to use.
    if (form == Form::Bouncing)
    {
        if (phase >= 1.0f)
            step = -stepSize;
        if (phase <= -1.0f)
            step = stepSize;
    }
    else
    {
        if (phase >= 4.0f)
            phase = phase - 4.0f;
        if (phase <= 0.0f)
            phase = phase + 4.0f;
    }
    countdown = countdown - 1;
}

// Phase 0 or 4 gives 1, and phase 2 gives -1.
float Modulator::folded() const
{
    return std::fabs(phase - 2.0f) - 1.0f;
}

// Built once, on first use. Entry 0 is 1 and entry 1 is 255/257, about 0.992; both are capped to
// 0.99. Every c therefore lies in about 0.002..0.99, and sqrt(1 - c*c) is at least about 0.14.
const std::array<float, 256>& allpassTable()
{
    static const std::array<float, 256> table = []
    {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
        {
            const float x = static_cast<float>(i) * 0.00390625f;
            t[i] = (1.0f - x) / (1.0f + x);
            if (t[i] >= 0.99f)
                t[i] = 0.99f;
        }
        return t;
    }();
    return table;
}

// Every slot's previous delay starts at 100, so a first ramped read glides from 100 to its target.
DelayLine::DelayLine()
{
    size = 32768;
    mask = size - 1;
    ring.assign(static_cast<std::size_t>(size), 0.0f);
    previousDelay.fill(100.0f);
    clearSlots();
}

// Rounds up through float logs: 65000 becomes 65536, 16000 becomes 16384, and 32000 becomes 32768.
// A new size clears the ring, the write index and the slot states, but keeps previousDelay.
void DelayLine::setMaxDelay(std::int64_t request)
{
    const auto newSize = static_cast<std::int64_t>(
        std::exp2(std::ceil(std::log(static_cast<float>(request)) / std::log(2.0f))));
    if (newSize == size)
        return;
    size = newSize;
    mask = size - 1;
    ring.assign(static_cast<std::size_t>(size), 0.0f);
    writeIndex = 0;
    clearSlots();
}

void DelayLine::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    clearSlots();
}

void DelayLine::clearSlots()
{
    interpolationState.fill(0.0f);
    lastCoefficient.fill(0.0f);
    lastInteger.fill(-1);
}

// Sample j goes to writeIndex - j, so a block runs downwards through the ring. advance(n) then
// moves writeIndex below it, so delay D finds the sample written D samples earlier.
void DelayLine::writeBlock(const float* x, int n)
{
    for (int j = 0; j < n; ++j)
        ring[static_cast<std::size_t>((writeIndex - j) & mask)] = x[j];
}

void DelayLine::readInteger(float* y, int n, std::int64_t delay) const
{
    for (int j = 0; j < n; ++j)
        y[j] = at(delay, j);
}

// With rampFactor 1/B over a block of B samples, d reaches the target on the last sample. a is the
// sample at the whole delay and b the one a sample older.
void DelayLine::readRamped(float* y, int n, float target, int slot, float rampFactor, Interpolation kind)
{
    const float inc = (target - previousDelay[slot]) * rampFactor;
    float d = previousDelay[slot];
    float s = interpolationState[slot];
    float cp = lastCoefficient[slot];
    std::int32_t ip = lastInteger[slot];
    const auto& table = allpassTable();
    for (int j = 0; j < n; ++j)
    {
        d = d + inc; // accumulated: the last sample lands on the target up to rounding
        const float delay = boundedReadDelay(d);
        const float whole = std::trunc(delay);
        float f = delay - whole;
        const auto i = static_cast<std::int32_t>(delay);
        const std::int32_t sum = static_cast<std::int32_t>(writeIndex) - j + i;
        const std::int64_t p = static_cast<std::int64_t>(sum) & mask;
        const float a = ring[static_cast<std::size_t>(p)];
        const float b = ring[static_cast<std::size_t>((p + 1) & mask)];
        switch (kind)
        {
        case Interpolation::Quantised:
            // Rounds the fraction down to a multiple of 1/32. For example, 0.40 becomes 12.8,
            // truncated to 12, so f = 0.375.
            f = static_cast<float>(static_cast<std::int32_t>(f * 32.0f)) * 0.03125f;
            [[fallthrough]];
        case Interpolation::Linear:
        {
            const float difference = b - a;
            y[j] = difference * f + a;
            break;
        }
        case Interpolation::FirstOrderAllpass:
        {
            // f just below 1 can round to 256 when scaled; the table has 256 entries.
            const auto index = std::min(static_cast<std::int32_t>(f * 256.0f), 255);
            // For example, f = 0.5 gives index 128, c of about 0.333 and k of about 0.943.
            const float c = table[static_cast<std::size_t>(index)];
            const float k = std::sqrt(1.0f - c * c);
            const float kp = std::sqrt(1.0f - cp * cp);
            bool consume = true;
            // ip is -1 after clearSlots, so the first sample after a clear takes this branch with
            // cp 0 and kp 1.
            if (i > ip)
            {
                // the delay stepped past a sample: the state keeps the share of energy the new c gives it
                const float r = std::fmin(1.0f, ((1.0f - c) / k) / ((1.0f - cp) / kp));
                s = 0.0f + r * s;
                consume = false;
            }
            else if (i < ip)
            {
                // the delay stepped back: take in the sample that would be skipped
                s = k * b + (-c) * s;
            }
            y[j] = c * a + k * s;
            if (consume)
                s = k * a - c * s;
            cp = c;
            ip = i;
            break;
        }
        }
    }
    // Saved per slot, so the next block's read on the same slot continues the lattice, and its
    // glide starts from this block's target.
    interpolationState[slot] = s;
    lastCoefficient[slot] = cp;
    lastInteger[slot] = ip;
    previousDelay[slot] = target;
}

// The tap is read before the block's own input is written. The line is fed v = x + g * y, where y
// = -g * x + loopGain * d. The scratch arrays limit n to 128, and advancing the line is left to
// the caller.
void allpassSection(DelayLine& line, float* x, int n, float newDelay, float g, float loopGain,
                    float rampFactor, Interpolation kind)
{
    float d[128];
    float y[128];
    float v[128];
    line.readRamped(d, n, newDelay, 0, rampFactor, kind);
    for (int j = 0; j < n; ++j)
    {
        const float scaled = d[j] * loopGain;
        y[j] = x[j] * -g + scaled;
    }
    for (int j = 0; j < n; ++j)
        v[j] = y[j] * g + x[j];
    line.writeBlock(v, n);
    for (int j = 0; j < n; ++j)
        x[j] = y[j];
}

// Only the coefficients are set here; states start at 0 and delta at its default.
HalfbandFilter::HalfbandFilter()
{
    const float a[4] = {0.0358327888f, 0.272040129f, 0.572057188f, 0.827124774f};
    const float b[4] = {0.13409014f, 0.42432487f, 0.706292152f, 0.941503108f};
    for (int i = 0; i < 4; ++i)
    {
        branchA[i].a = a[i];
        branchB[i].a = b[i];
    }
}

void HalfbandFilter::reset()
{
    for (auto& s : branchA)
        s.s = 0.0f;
    for (auto& s : branchB)
        s.s = 0.0f;
    delayState = 0.0f;
}

// The sections run in series, each over the whole block. delta is added to every input and flips
// sign after each block, so consecutive blocks add opposite offsets.
void HalfbandFilter::runBranch(std::array<Section, 4>& branch, float* x, int n)
{
    for (auto& section : branch)
    {
        for (int j = 0; j < n; ++j)
        {
            const float u = x[j] + section.delta - section.a * section.s;
            x[j] = section.a * u + section.s;
            section.s = u;
        }
        section.delta = -section.delta;
    }
}

// Even inputs feed branch A, and odd inputs, one sample late, feed branch B. delayState carries
// the last odd sample into the next block's first B input.
void HalfbandFilter::decimate(const float* x64, float* y32)
{
    float xa[32];
    float xb[32];
    for (int k = 0; k < 32; ++k)
    {
        xa[k] = x64[2 * k];
        xb[k] = k == 0 ? delayState : x64[2 * k - 1];
    }
    delayState = x64[63];
    runBranch(branchA, xa, 32);
    runBranch(branchB, xb, 32);
    for (int k = 0; k < 32; ++k)
        y32[k] = (xa[k] + xb[k]) * 0.5f;
}

// Both branches filter the same inputs. After zero-stuffing and B's one-sample delay, even outputs
// are A's samples and odd outputs are B's. in32 is fully copied before out64 is written, which is
// what allows in-place use.
void HalfbandFilter::upsample(const float* in32, float* out64)
{
    float a[32];
    float b[32];
    for (int k = 0; k < 32; ++k)
    {
        a[k] = in32[k];
        b[k] = in32[k];
    }
    runBranch(branchA, a, 32);
    runBranch(branchB, b, 32);
    float pa[64];
    float pb[64];
    for (int k = 0; k < 32; ++k)
    {
        pa[2 * k] = a[k];
        pa[2 * k + 1] = 0.0f;
        pb[2 * k] = b[k];
        pb[2 * k + 1] = 0.0f;
    }
    for (int j = 0; j < 64; ++j)
    {
        const float delayed = j == 0 ? delayState : pb[j - 1];
        out64[j] = pa[j] + delayed;
    }
    delayState = pb[63];
}

} // namespace kestrune::reference
