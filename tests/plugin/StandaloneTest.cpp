// The Standalone's settings file (~/.config/KestruneRoom.settings): read through the guarded reader, a
// damaged value is left out and a good one passed on as JUCE writes it; and the built Standalone, started
// over damaged and hostile files with a private HOME, opens a window that answers and saves good
// settings when it closes.

#include "HostileDocuments.h"
#include "PluginTestUtils.h"
#include "StandaloneSettings.h"

#include <gtest/gtest.h>

#if defined(KESTRUNE_STANDALONE)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrune::plugintest;

namespace
{
// A state as the Standalone saves it, JUCE's text form of the processor's blob.
juce::String savedState(KestruneRoom& processor)
{
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    return blob.toBase64Encoding();
}

std::string settingsWith(const juce::String& name, const juce::String& value)
{
    juce::XmlElement properties("PROPERTIES");
    auto* entry = properties.createNewChildElement("VALUE");
    entry->setAttribute("name", name);
    entry->setAttribute("val", value);
    return properties.toString().toStdString();
}
} // namespace

// The audio set-up keeps what JUCE's device manager writes and reads, each value within bounds.
TEST(StandaloneSettings, AudioSetupKeepsWhatADeviceManagerReadsWithinBounds)
{
    const juce::String written =
        R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="Out" audioInputDeviceName="In" )"
        R"(audioDeviceRate="48000.0" audioDeviceBufferSize="512" audioDeviceInChans="11" audioDeviceOutChans="11" )"
        R"(defaultMidiOutput="" defaultMidiOutputDevice=""><MIDIINPUT name="Keys" identifier="hw:1"/></DEVICESETUP>)";
    const auto kept = kestrune::checkedAudioSetup(written);
    ASSERT_TRUE(kept);
    const auto reread = juce::parseXML(*kept);
    ASSERT_NE(reread, nullptr);
    EXPECT_TRUE(reread->isEquivalentTo(juce::parseXML(written).get(), true)) << *kept;

    const auto bounded = kestrune::checkedAudioSetup(
        R"(<DEVICESETUP audioDeviceRate="1e400" audioDeviceBufferSize="2147483647" audioDeviceInChans="12" )"
        R"(audioDeviceOutChans=")" + juce::String::repeatedString("1", 5000) +
        R"(" other="x"><MIDIINPUT name="a" other="b"/><OTHER/>text</DEVICESETUP>)");
    ASSERT_TRUE(bounded);
    EXPECT_EQ(*bounded, R"(<DEVICESETUP><MIDIINPUT name="a"/></DEVICESETUP>)");

    for (const char* notASetup : {"< r><?p?>t>", "<OTHER/>", "", "<DEVICESETUP"})
        EXPECT_FALSE(kestrune::checkedAudioSetup(notASetup)) << notASetup;
}

// Read from the file, a damaged set-up or state is left out and a good one kept.
TEST(StandaloneSettings, DamagedValuesAreLeftOut)
{
    TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile("KestruneRoom.settings");
    TestProcessor processor;
    const auto good = savedState(*processor);
    const auto read = [&](const std::string& bytes) {
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return std::make_unique<KestruneStandaloneSettings>(file);
    };

    EXPECT_EQ(read(settingsWith("filterState", good))->getValue("filterState"), good);
    for (const auto& damaged : {juce::String("-1.AAAA"), "2000000000." + good.fromFirstOccurrenceOf(".", false, false),
                                good.dropLastCharacters(1), good.replaceCharacter('A', '$')})
        EXPECT_FALSE(read(settingsWith("filterState", damaged))->containsKey("filterState")) << damaged;
    EXPECT_FALSE(read(settingsWith("audioSetup", "< r><?p?>t>"))->containsKey("audioSetup"));
    EXPECT_TRUE(read(settingsWith("audioSetup", "<DEVICESETUP deviceType=\"ALSA\"/>"))->containsKey("audioSetup"));
}

#if defined(KESTRUNE_STANDALONE)
namespace
{
// The built Standalone run as a user runs it, with HOME pointing at a folder of the test's own.
class StandaloneRun
{
  public:
    StandaloneRun(Display* x, const juce::File& home) : display(x)
    {
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "KESTRUNE_PREFERENCES_FOLDER=", 28) != 0)
                environment.emplace_back(*e);
        environment.push_back("HOME=" + home.getFullPathName().toStdString());
        environment.push_back("KESTRUNE_PREFERENCES_FOLDER=" +
                              home.getChildFile("preferences").getFullPathName().toStdString());
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = KESTRUNE_STANDALONE;
        char* argv[] = {path.data(), nullptr};
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            pid = -1;
    }

    ~StandaloneRun()
    {
        if (pid > 0 && !exited)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // The application's window, once it is shown; 0 when none comes within the time given.
    Window waitForWindow(std::chrono::seconds patience)
    {
        const auto pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        for (const auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        {
            if (hasExited())
                return 0;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
                continue;
            Window found = 0;
            for (unsigned i = 0; i < count && found == 0; ++i)
            {
                Atom type = 0;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* data = nullptr;
                XWindowAttributes attributes{};
                if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                       &after, &data) == Success &&
                    data != nullptr && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid &&
                    XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                    found = children[i];
                if (data != nullptr)
                    XFree(data);
            }
            if (children != nullptr)
                XFree(children);
            if (found != 0)
                return found;
        }
        return 0;
    }

    // Asks the window to close, as a window manager's close button does, until the application has
    // ended (a request that comes before its window is all set up goes unheard): it answers from its
    // event loop, saves its settings and ends. Its exit status, or nothing when it runs on past the time
    // given.
    std::optional<int> closeAndWait(Window window, std::chrono::seconds patience)
    {
        for (const auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;)
        {
            close(window);
            if (const auto status = waitForExit(std::chrono::seconds(1)))
                return status;
        }
        return std::nullopt;
    }

    bool started() const { return pid > 0; }

  private:
    void close(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    std::optional<int> waitForExit(std::chrono::seconds patience)
    {
        for (const auto end = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (hasExited())
                return status;
        return std::nullopt;
    }

    bool hasExited()
    {
        int raw = 0;
        if (!exited && ::waitpid(pid, &raw, WNOHANG) == pid)
        {
            exited = true;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return exited;
    }

    Display* display;
    pid_t pid = -1;
    bool exited = false;
    int status = -1;
};
} // namespace

// With each damaged or hostile settings file the Standalone opens its window, answers the close button
// and leaves good settings: the defaults where the file held nothing usable, and a good saved state
// restored and saved again.
TEST(StandaloneDisplay, DamagedSettingsGiveTheDefaultsAndAWindowThatAnswers)
{
    Display* display = nullptr;
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty() ||
        (display = XOpenDisplay(nullptr)) == nullptr)
    {
        if (juce::SystemStats::getEnvironmentVariable("KESTRUNE_REQUIRE_DISPLAY", {}).isNotEmpty())
            FAIL() << "no display";
        GTEST_SKIP() << "needs a display: run through scripts/with-xvfb.sh";
    }
    const std::unique_ptr<Display, int (*)(Display*)> closer(display, XCloseDisplay);

    TestProcessor changed, defaults;
    changed->setParameter(kestrune::kType, 5.0f / 12.0f);
    changed->setPresetName("Restored");
    const auto goodState = savedState(*changed);
    const auto defaultState = savedState(*defaults);
    const auto hostileFile = [](const char* name) {
        return juce::File(KESTRUNE_TEST_HOSTILE).getChildFile(name).loadFileAsString().toStdString();
    };

    struct Case
    {
        const char* what;
        std::string settings;
        juce::String stateAfter;
        hostile::Special special = hostile::Special::none;
    };
    std::vector<Case> cases{
        {"a negative size before the saved state", hostileFile("standalone-filterstate-negative.settings"),
         defaultState},
        {"an audio set-up that is no document", hostileFile("standalone-audiosetup-pi.settings"), defaultState},
        {"no settings file", "", defaultState},
        {"a good saved state", settingsWith("filterState", goodState), goodState},
    };
    for (const auto& input : hostile::hostileInputs())
        cases.push_back({input.what, input.preferences.empty() ? input.document : input.preferences, defaultState,
                         input.special});

    for (const auto& c : cases)
    {
        TemporaryFolder home;
        const auto file = home.folder.getChildFile(".config/KestruneRoom.settings");
        if (!c.settings.empty() || c.special != hostile::Special::none)
            hostile::place({c.what, c.settings, {}, c.special}, file, c.settings);

        StandaloneRun run(display, home.folder);
        ASSERT_TRUE(run.started()) << KESTRUNE_STANDALONE;
        const auto window = run.waitForWindow(std::chrono::seconds(30));
        ASSERT_NE(window, 0u) << c.what << ": no window";
        const auto status = run.closeAndWait(window, std::chrono::seconds(30));
        ASSERT_TRUE(status) << c.what << ": the window did not answer";
        EXPECT_EQ(*status, 0) << c.what;

        KestruneStandaloneSettings after(file);
        EXPECT_EQ(after.getValue("filterState"), c.stateAfter) << c.what;
    }
}
#endif
