/*
 * Maps track position to value through a power curve set by the skew, while the normalised value
 * stays linear in the range. Typed text reaches getValueFromText, which relies on parseTypedValue
 * to strip the unit and a thousands suffix and then check the number's characters.
 */
#include "KestruneSlider.h"

#include <cmath>

KestruneSlider::KestruneSlider(const juce::String& name) : juce::Slider(name) {}

double KestruneSlider::proportionOfLengthToValue(double proportion)
{
    const double skew = getSkewFactor();
    const double lo = getMinimum();
    const double hi = getMaximum();

    if (skew == 1.0)
        return lo + (hi - lo) * proportion;

    // A proportion of zero or below skips the logarithm and stays linear. For example, skew 0.5
    // and proportion 0.25 give q = exp(log 0.25 / 0.5) = 0.0625.
    double q = proportion;
    if (proportion > 0.0)
        q = std::exp(std::log(proportion) / skew);
    return lo + (hi - lo) * q;
}

double KestruneSlider::valueToProportionOfLength(double value)
{
    const double skew = getSkewFactor();
    const double lo = getMinimum();
    const double hi = getMaximum();

    if (hi == lo)
        return 0.0; // an empty range has no track to lay out

    if (skew == 1.0)
        return (value - lo) / (hi - lo);

    // This undoes the curve above: a fraction of 0.0625 with skew 0.5 gives 0.0625^0.5 = 0.25.
    return std::pow((value - lo) / (hi - lo), skew);
}

double KestruneSlider::getNormalisedValue() const
{
    const double lo = getMinimum();
    const double hi = getMaximum();
    return hi == lo ? 0.0 : (getValue() - lo) / (hi - lo);
}

void KestruneSlider::setNormalisedValue(double normalised, bool notify)
{
    const double lo = getMinimum();
    setValue(lo + (getMaximum() - lo) * normalised,
             notify ? juce::sendNotification : juce::dontSendNotification);
}

double KestruneSlider::getValueFromText(const juce::String& text)
{
    return parseTypedValue(text, getTextValueSuffix()).value_or(getValue());
}

std::optional<double> KestruneSlider::parseTypedValue(const juce::String& text, const juce::String& unit)
{
    auto t = text.trim();
    const auto u = unit.trim();
    // The unit goes before the "k", so "4.5 kHz" with unit "Hz" becomes "4.5 k", then "4.5",
    // scaled to 4500.
    if (u.isNotEmpty() && t.endsWithIgnoreCase(u))
        t = t.dropLastCharacters(u.length()).trimEnd();

    double scale = 1.0;
    if (t.endsWithChar('k') || t.endsWithChar('K'))
    {
        scale = 1000.0;
        t = t.dropLastCharacters(1).trimEnd();
    }

    // An optional sign, then digits with at most one decimal point, written either way.
    juce::String number;
    int digits = 0, points = 0;
    // A sign counts only at index 0, so "1-2" is refused; commas are copied as points.
    for (int i = 0; i < t.length(); ++i)
    {
        const auto c = t[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' || c == ',')
            ++points;
        else if (!(i == 0 && (c == '+' || c == '-')))
            return std::nullopt;
        number << juce::String::charToString(c == ',' ? '.' : c);
    }
    // A lone sign or point has no digits, and "1.2.3" has two points; both give nothing.
    if (digits == 0 || points > 1)
        return std::nullopt;

    const double value = number.getDoubleValue() * scale;
    // A digit string too long for a double, or its thousandfold, can reach infinity, which is
    // refused.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}
