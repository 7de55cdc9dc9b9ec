// dsp.ttl, the plug-in's description: JUCE's ports as its wrapper numbers them, then the twenty
// parameters as control input ports twice: in 0..1, hidden, for sessions saved before the ports had
// units, and in the window's units with their ranges and the processor's defaults.

#include "LV2Plugin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <charconv>
#include <sstream>

namespace kestrune::lv2
{
namespace
{
// Nine significant digits give every float back; lilv reads the literal through a double and
// narrows it, which stays far inside the float's rounding interval. Always a decimal, never an integer.
std::string decimal(float value)
{
    // Nine significant digits in general form, so 0.5f gives "0.5", 1.0f gives "1" and 1e-10f
    // gives "1e-10"; 32 bytes is more than any float needs at that precision.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 9).ptr;
    std::string result(text, end);
    // A literal with neither a point nor an exponent reads in Turtle as an integer, so "1" becomes
    // "1.0"; one with an exponent, such as "1e-10", already reads as a double and is left alone.
    if (result.find_first_of(".e") == std::string::npos)
        result += ".0";
    return result;
}

// The controls the window moves on a skewed scale, where the range stays above zero (predelay's starts
// at 0, which a logarithmic scale cannot reach). The bass multiplier's middle, 1, is the geometric one.
bool isLogarithmic(int k)
{
    // Only these three parameters carry the logarithmic property.
    return k == kDecay || k == kEarlySize || k == kRTBassMultiply;
}

// Each call first closes the port before it with "] , [", so it relies on an open port block
// already in the stream, and it leaves its own block open for the next port or the final "] ." to
// close.
void writeControlPort(std::ostream& out, Units units, int k)
{
    // The table's name, range and unit apply to both sets of ports; only the real set states the
    // range and unit.
    const auto& info = kParameterTable[(size_t)k];
    const std::string name = info.name;
    const bool real = units == Units::real;
    out << "\t] , [\n"
           "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
           "\t\tlv2:index "
        << controlPort(k, units) << " ;\n\t\tlv2:symbol \"" << symbolOf(units, k) << "\" ;\n\t\tlv2:name \""
        << (real ? name : name + " (0 to 1, older sessions)") << "\" ;\n\t\tlv2:default "
        << decimal(portDefault(units, k)) << " ;\n\t\tlv2:minimum " << decimal(real ? info.minimum : 0.0f)
        << " ;\n\t\tlv2:maximum " << decimal(real ? info.maximum : 1.0f) << " ;\n";
    // The 0..1 set is hidden from generic windows and may stay unconnected, and it gets none of
    // the unit, scale or enumeration properties below.
    if (!real)
    {
        out << "\t\tlv2:portProperty pprop:notOnGUI , lv2:connectionOptional ;\n";
        return;
    }
    // A parameter without a unit gets no unit line.
    if (const char* unit = unitOf(k))
        out << "\t\tunits:unit " << unit << " ;\n";
    if (isLogarithmic(k))
        out << "\t\tlv2:portProperty pprop:logarithmic ;\n";
    // Only the type parameter is an enumeration; every other real port ends here.
    if (k != kType)
        return;
    // Each scale point's value is the mode's position pushed through portValueOf in real units, so
    // the labels land on the values the processor reads back from the port.
    out << "\t\tlv2:portProperty lv2:enumeration , lv2:integer ;\n\t\tlv2:scalePoint";
    // The first point opens with " [", each later one with " , [", giving a single comma-separated
    // object list ended by " ;".
    for (int m = 0; m < kNumModes; ++m)
        out << (m == 0 ? " [\n" : " , [\n") << "\t\t\trdfs:label \"" << kModeNames[(size_t)m]
            << "\" ;\n\t\t\trdf:value " << decimal(portValueOf(Units::real, k, modeEntry(static_cast<uint32_t>(m))))
            << " ;\n\t\t]";
    out << " ;\n";
}

// Builds the whole description in memory: prefixes, the port groups, the plug-in's metadata, then
// every port in index order, closed by the final "] .".
std::string description()
{
    // The room the atom ports ask of a host, as JUCE's wrapper's description has it.
    constexpr int kSequenceBytes = kNumParameters * 72 + 8192;
    // The minor and micro versions come from the second and third dot-separated parts of the
    // version string.
    const juce::String version(JucePlugin_VersionString);
    const auto versionParts = juce::StringArray::fromTokens(version, ".", "");

    std::ostringstream out;
    // The classic locale keeps every number the stream writes free of grouping marks and in '.'
    // decimals, whatever the process's global locale is.
    out.imbue(std::locale::classic());
    // The plug-in's lv2:port list opens with "[" here, so the first audio port adds no separator
    // while every later port adds "] , [".
    out << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
           "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
           "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
           "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
           "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
           "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
           "@prefix plug:  <" JucePlugin_LV2URI ":> .\n"
           "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
           "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
           "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
           "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
           "\n"
           "plug:input_group_1\n"
           "\ta pg:InputGroup ;\n"
           "\tlv2:name \"Input\" ;\n"
           "\tlv2:symbol \"input_group_1\" .\n"
           "\n"
           "plug:output_group_1\n"
           "\ta pg:OutputGroup ;\n"
           "\tlv2:name \"Output\" ;\n"
           "\tlv2:symbol \"output_group_1\" .\n"
           "\n"
           "<" JucePlugin_LV2URI ">\n"
           "\ta lv2:Plugin , lv2:ReverbPlugin , doap:Project ;\n"
           "\tui:ui <" JucePlugin_LV2URI ":UI> ;\n"
           "\tdoap:name \"" JucePlugin_Name "\" ;\n"
           "\tdoap:description \"" JucePlugin_Desc "\" ;\n"
           "\tlv2:minorVersion "
        << versionParts[1].getIntValue() << " ;\n\tlv2:microVersion " << versionParts[2].getIntValue()
        << " ;\n"
           "\tdoap:maintainer [\n"
           "\t\ta foaf:Person ;\n"
           "\t\tfoaf:name \"" JucePlugin_Manufacturer "\" ;\n"
           "\t\tfoaf:homepage <" KESTRUNE_COMPANY_WEBSITE "> ;\n"
           "\t\tfoaf:mbox <mailto:" KESTRUNE_COMPANY_EMAIL "> ;\n"
           "\t] ;\n"
           "\tdoap:release [\n"
           "\t\ta doap:Version ;\n"
           "\t\tdoap:revision \"" JucePlugin_VersionString "\" ;\n"
           "\t] ;\n"
           // What JUCE's wrapper requires, the LV2 layer supplies where the host does not.
           "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufs:boundedBlockLength ;\n"
           "\tlv2:extensionData state:interface , opts:interface ;\n"
           "\topts:supportedOption bufs:maxBlockLength , bufs:nominalBlockLength ;\n"
           "\tpg:mainInput plug:input_group_1 ;\n"
           "\tpg:mainOutput plug:output_group_1 ;\n"
           "\tlv2:port [\n";

    // The audio ports are assumed to run contiguously from the first input to the last output,
    // with the inputs first.
    for (uint32_t index = kAudioIn1; index <= kAudioOut2; ++index)
    {
        // Indices below the first output are inputs.
        const bool input = index < kAudioOut1;
        // The channel is taken from the index's parity: an even index becomes channel 0, symbol
        // suffix 1 and designation left, and an odd one becomes channel 1, suffix 2 and right.
        const uint32_t channel = index % 2;
        out << (index == kAudioIn1 ? "" : "\t] , [\n") << "\t\ta lv2:" << (input ? "InputPort" : "OutputPort")
            << " , lv2:AudioPort ;\n\t\tlv2:index " << index << " ;\n\t\tlv2:symbol \""
            << (input ? "audio_in_" : "audio_out_") << channel + 1 << "\" ;\n\t\tlv2:name \""
            << (input ? "Audio In " : "Audio Out ") << channel + 1
            << "\" ;\n\t\tpg:group plug:" << (input ? "input" : "output")
            << "_group_1 ;\n\t\tlv2:designation pg:" << (channel == 0 ? "left" : "right") << " ;\n";
    }
    // The event, latency, free-wheeling and enabled ports follow at their fixed indices. The atom
    // ports ask for a minimum buffer size of kSequenceBytes, for example 20 * 72 + 8192 = 9632
    // bytes with twenty parameters.
    out << "\t] , [\n"
           "\t\ta lv2:InputPort , atom:AtomPort ;\n"
           "\t\tatom:bufferType atom:Sequence ;\n"
           "\t\tatom:supports time:Position ;\n"
           "\t\trsz:minimumSize "
        << kSequenceBytes << " ;\n\t\tlv2:designation lv2:control ;\n\t\tlv2:index " << kEventsIn
        << " ;\n"
           "\t\tlv2:portProperty lv2:connectionOptional ;\n"
           "\t\tlv2:symbol \"in\" ;\n"
           "\t\tlv2:name \"In\" ;\n"
           "\t] , [\n"
           "\t\ta lv2:OutputPort , atom:AtomPort ;\n"
           "\t\tatom:bufferType atom:Sequence ;\n"
           "\t\trsz:minimumSize "
        << kSequenceBytes << " ;\n\t\tlv2:designation lv2:control ;\n\t\tlv2:index " << kEventsOut
        << " ;\n"
           "\t\tlv2:portProperty lv2:connectionOptional ;\n"
           "\t\tlv2:symbol \"out\" ;\n"
           "\t\tlv2:name \"Out\" ;\n"
           "\t] , [\n"
           "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
           "\t\tlv2:designation lv2:latency ;\n"
           "\t\tlv2:index "
        << kLatency
        << " ;\n"
           "\t\tlv2:symbol \"latency\" ;\n"
           "\t\tlv2:name \"Latency\" ;\n"
           "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI "
           ";\n"
           "\t\tunits:unit units:frame ;\n"
           "\t] , [\n"
           "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
           "\t\tlv2:designation lv2:freeWheeling ;\n"
           "\t\tlv2:index "
        << kFreeWheeling
        << " ;\n"
           "\t\tlv2:symbol \"freeWheeling\" ;\n"
           "\t\tlv2:name \"Free Wheeling\" ;\n"
           "\t\tlv2:default 0.0 ;\n"
           "\t\tlv2:minimum 0.0 ;\n"
           "\t\tlv2:maximum 1.0 ;\n"
           "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
           "\t] , [\n"
           "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
           "\t\tlv2:designation lv2:enabled ;\n"
           "\t\tlv2:index "
        << kEnabled
        << " ;\n"
           "\t\tlv2:symbol \"enabled\" ;\n"
           "\t\tlv2:name \"Enabled\" ;\n"
           "\t\tlv2:default 1.0 ;\n"
           "\t\tlv2:minimum 0.0 ;\n"
           "\t\tlv2:maximum 1.0 ;\n"
           "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n";
    // All the 0..1 ports are written first and then all the ports in real units, each pair sharing
    // one entry of the parameter table.
    for (auto units : {Units::normalised, Units::real})
        for (int k = 0; k < kNumParameters; ++k)
            writeControlPort(out, units, k);
    // This closes the last real port's block and ends the plug-in's statement.
    out << "\t] .\n";
    return out.str();
}
} // namespace

bool writeDescription(const juce::File& dspTtl)
{
    // The text is written as plain bytes, with no byte-order mark and "\n" line endings; a file
    // that cannot be replaced gives false, which recall turns into a failure.
    return dspTtl.replaceWithText(description(), false, false, "\n");
}

} // namespace kestrune::lv2
