#pragma once
// The live path wired as the engine wires it (a parser stream whose event sync is the
// filter, and a live stream), on the "No sound" device, without the options file or the
// shipped sound banks. The live stream is a decoding stream so that tests render it
// block by block; every engine value the live path reads starts from its default.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "audiolib.h"
#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "kreMfx.h"
#include "midiengine.h"
#include "remapSounds.h"
#include "soundnames.h"
#include "utility.h"

// Puts every value the live path reads back to its start value, with the remap off and
// its tables empty.
inline void ResetLiveValues()
{
    ResetEngineState();
    RemapEnabled = 0;
    ResetRemapTables();
    SetStatusText("");
}

class LiveRig {
public:
    LiveRig()
    {
        ResetLiveValues();
        EXPECT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        ParserStream = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
        LiveStream = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
        EXPECT_NE(ParserStream.load(), 0u);
        EXPECT_NE(LiveStream.load(), 0u);
        ParserSync =
            BASS_ChannelSetSync(ParserStream, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, MidiEventSync, nullptr);
        EXPECT_NE(ParserSync.load(), 0u);
        InitAutoMfxTable();
    }
    ~LiveRig()
    {
        BASS_Free();
        ResetLiveValues();
    }
    LiveRig(const LiveRig&) = delete;
    LiveRig& operator=(const LiveRig&) = delete;

    // Raw bytes from the MIDI input.
    static void Feed(std::initializer_list<std::uint8_t> bytes)
    {
        const std::vector<std::uint8_t> copy(bytes);
        MidiInProc(0, 0.0, copy.data(), static_cast<DWORD>(copy.size()), nullptr);
    }

    // Gives every channel of the live stream a bank and program that no engine operation
    // sends on its own, so that "nothing sent" shows as bank 77 and program 99 left there.
    static void MarkChannels()
    {
        for (DWORD c = 0; c < 16; ++c) {
            BASS_MIDI_StreamEvent(LiveStream, c, MIDI_EVENT_BANK, 77);
            BASS_MIDI_StreamEvent(LiveStream, c, MIDI_EVENT_PROGRAM, 99);
        }
    }

    // The live stream's current value of an event type on a channel.
    static DWORD Live(DWORD channel, DWORD type) { return BASS_MIDI_StreamGetEvent(LiveStream, channel, type); }
};
