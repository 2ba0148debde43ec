// The names the library registers with the sound and MIDI systems: their defaults, what
// setting them takes, what is refused, and the clients on a JACK server of the test's own
// carrying them. (The output's client is checked by the JACK output tests.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audiolib.h"
#include "jackserver.h"
#include "jacktestclient.h"

namespace {

std::string Name(DWORD option)
{
    const void* name = BASS_GetConfigPtr(option);
    return name ? static_cast<const char*>(name) : "(null)";
}

TEST(ClientNames, DefaultsAreTheLibrarysOwnAndNullRestoresThem)
{
    const struct {
        DWORD option;
        const char* byDefault;
    } cases[] = {
        {BASS_CONFIG_NAME_OUTPUT, "audiolib"},
        {BASS_CONFIG_NAME_MIDI_IN, "audiolib MIDI In"},
        {BASS_CONFIG_NAME_JACK_QUERY, "audiolib query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byDefault);
        EXPECT_EQ(Name(c.option), c.byDefault);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
        // The storage stays where it is: a pointer taken before sees the new name.
        const void* before = BASS_GetConfigPtr(c.option);
        ASSERT_TRUE(BASS_SetConfigPtr(c.option, "Some Program"));
        EXPECT_EQ(Name(c.option), "Some Program");
        EXPECT_STREQ(static_cast<const char*>(before), "Some Program");
        ASSERT_TRUE(BASS_SetConfigPtr(c.option, nullptr));
        EXPECT_EQ(Name(c.option), c.byDefault);
    }
    // Each option holds its own name.
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_MIDI_IN, "inputs"));
    EXPECT_EQ(Name(BASS_CONFIG_NAME_OUTPUT), "audiolib");
    EXPECT_EQ(Name(BASS_CONFIG_NAME_JACK_QUERY), "audiolib query");
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_MIDI_IN, nullptr));
}

TEST(ClientNames, RefusesWhatNoSystemTakesAndKeepsTheName)
{
    const std::string longest(63, 'n');
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_OUTPUT, longest.c_str()));
    EXPECT_EQ(Name(BASS_CONFIG_NAME_OUTPUT), longest);

    const std::string tooLong(64, 'n');
    const struct {
        const char* what;
        DWORD option;
        const char* value;
        int error;
    } cases[] = {
        {"an empty name", BASS_CONFIG_NAME_OUTPUT, "", BASS_ERROR_ILLPARAM},
        {"a name of 64 bytes", BASS_CONFIG_NAME_OUTPUT, tooLong.c_str(), BASS_ERROR_ILLPARAM},
        {"a number option", BASS_CONFIG_BUFFER, "x", BASS_ERROR_ILLTYPE},
        {"the option after the names", BASS_CONFIG_NAME_JACK_QUERY + 1, "x", BASS_ERROR_ILLTYPE},
        {"the option before the names", BASS_CONFIG_NAME_OUTPUT - 1, "x", BASS_ERROR_ILLTYPE},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(BASS_SetConfigPtr(c.option, c.value)) << c.what;
        EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.what;
    }
    EXPECT_EQ(Name(BASS_CONFIG_NAME_OUTPUT), longest);

    EXPECT_EQ(BASS_GetConfigPtr(BASS_CONFIG_BUFFER), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    // The number calls do not take the names.
    EXPECT_FALSE(BASS_SetConfig(BASS_CONFIG_NAME_OUTPUT, 1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_OUTPUT, nullptr));
}

void Ignore(DWORD, double, const BYTE*, DWORD, void*) {}

// The query client, which the first question about the server opens, and an input's own
// client carry the names set before they opened.
TEST(ClientNames, JackClientsTakeTheNamesSetBeforeTheyOpen)
{
    testsupport::JackServer server;
    REQUIRE_JACK(server);
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_JACK_QUERY, "test query"));
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_MIDI_IN, "test inputs"));
    testsupport::JackTestClient other("vorlane-test-other");
    ASSERT_TRUE(other.ok());
    DWORD input = 0;
    BASS_MIDI_DEVICEINFO info{};
    while (BASS_MIDI_InGetDeviceInfo(input, &info) && info.name != other.MidiOutName())
        ++input;
    ASSERT_TRUE(BASS_MIDI_InInit(input, Ignore, nullptr)) << BASS_ErrorGetCode();
    EXPECT_EQ(other.Ports("^test inputs:"), std::vector<std::string>{"test inputs:MIDI In " + std::to_string(input)});
    char* query = jack_get_uuid_for_client_name(other.client(), "test query");
    EXPECT_NE(query, nullptr);
    jack_free(query);
    EXPECT_TRUE(BASS_MIDI_InFree(input));
    BASS_SetConfigPtr(BASS_CONFIG_NAME_JACK_QUERY, nullptr);
    BASS_SetConfigPtr(BASS_CONFIG_NAME_MIDI_IN, nullptr);
}

}  // namespace
