#pragma once

// Damaged and hostile documents as they come in through every way the processor reads one (host state,
// pasted text, preset files, preferences files), and file entries that are no regular file.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestrune::plugintest::hostile
{
enum class Special
{
    none,
    linkToDevZero, // a file entry that is a symbolic link to /dev/zero
    fifo,          // a file entry that is a FIFO, with no writer
};

struct Input
{
    const char* what;
    std::string document;         // as a state document would come
    std::string preferences = {}; // as a preferences file would be; empty: the document's bytes
    Special special = Special::none;
};

inline std::string repeated(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// "CPRP" and a gzip stream: JUCE's compressed binary properties, here holding GUIMode = OldSchool.
inline std::string compressedBinaryPreferences()
{
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(juce::ByteOrder::makeInt('C', 'P', 'R', 'P')));
    {
        juce::GZIPCompressorOutputStream zipped(out, 9);
        zipped.writeInt(1);
        zipped.writeString("GUIMode");
        zipped.writeString("OldSchool");
    }
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

inline std::vector<Input> hostileInputs()
{
    const std::string good = R"(<VALUE name="GUIMode" val="OldSchool"/>)";
    std::string laughs = "<!DOCTYPE KestruneRoom [<!ENTITY a0 \"laugh\">";
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY a" + std::to_string(i) + " \"" +
                  repeated("&a" + std::to_string(i - 1) + ";", 10) + "\">";
    laughs += "]><KestruneRoom presetName=\"&a11;\" mix=\"0\"/>";

    return {
        {"malformed UTF-8 in a value",
         "<KestruneRoom presetName=\"0.3\x9b\xbb\xa6\xbf"
         "7\" mix=\"0\"/>",
         "<PROPERTIES>" + good +
             "<VALUE name=\"x\" val=\"0.3\x9b\xbb\xa6\xbf"
             "7\"/></PROPERTIES>"},
        {"a blank after '<', an instruction, then text", "< r><?p?>t>"},
        {"a bare '&' and an empty character reference", "<r>&<a>&#x;>"},
        {"the same inside a document", "<KestruneRoom presetName=\"x\" mix=\"0\">&<a>&#x;>",
         "<PROPERTIES>" + good + "&<a>&#x;></PROPERTIES>"},
        {"an external DTD on /dev/zero and an entity from it",
         "<!DOCTYPE KestruneRoom SYSTEM \"/dev/zero\"><KestruneRoom presetName=\"&e;\" mix=\"0\"/>",
         "<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\"><PROPERTIES>" + good +
             "<VALUE name=\"x\" val=\"&e;\"/></PROPERTIES>"},
        {"a parameter entity on /dev/zero",
         "<!DOCTYPE KestruneRoom [<!ENTITY % p SYSTEM \"/dev/zero\"> %p;]><KestruneRoom mix=\"0\"/>",
         "<!DOCTYPE PROPERTIES [<!ENTITY % p SYSTEM \"/dev/zero\"> %p;]><PROPERTIES>" + good +
             "</PROPERTIES>"},
        {"entities that multiply", laughs},
        {"an internal DTD alone",
         "<!DOCTYPE KestruneRoom [<!ATTLIST KestruneRoom mix CDATA \"0\">]><KestruneRoom/>",
         "<!DOCTYPE PROPERTIES []><PROPERTIES>" + good + "</PROPERTIES>"},
        {"compressed binary preferences", compressedBinaryPreferences()},
        {"elements opened without end", "<KestruneRoom mix=\"0\">" + repeated("<a>", 100000),
         "<PROPERTIES>" + good + repeated("<a>", 100000)},
        {"more than any document holds", "<KestruneRoom mix=\"0\"" + std::string(2u << 20, ' ') + "/>",
         "<PROPERTIES>" + good + std::string(2u << 20, ' ') + "</PROPERTIES>"},
        {"a link to /dev/zero", "", "", Special::linkToDevZero},
        {"a FIFO without a writer", "", "", Special::fifo},
    };
}

// Puts the input where a file entry reads it.
inline void place(const Input& input, const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    switch (input.special)
    {
    case Special::none:
        ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        break;
    case Special::linkToDevZero:
        ASSERT_EQ(::symlink("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
        break;
    case Special::fifo:
        ASSERT_EQ(::mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
        break;
    }
}
} // namespace kestrune::plugintest::hostile
