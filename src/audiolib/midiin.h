#pragma once
// MIDI inputs of the library (BASS_MIDI_In*).
//
// Inputs are numbered 0..31 in the order the MIDI system lists its sources. The MIDI
// system is JACK while a JACK server runs, else the ALSA sequencer; with neither the
// list is empty. The list is taken anew when input 0 is asked for (a listing starts
// there) and when an input is opened; the input opened is the source of that name. On
// JACK an input is a client of our own with one port connected to the source (or a port
// on the output's client while the output runs on JACK); on ALSA it is an RtMidi input. (RtMidi's JACK input holds every message after
// an unterminated F0 back until some later message ends in F7, so it is not used.)
// Each open input calls its MIDIINPROC on the MIDI system's thread (the input client's
// JACK process thread, or RtMidi's ALSA reader thread) once per whole message: a system
// exclusive message whole, real-time bytes as messages of their own, running status
// restored, nothing filtered out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <jack/jack.h>

#include "audiolib.h"
#include "jackclients.h"

namespace audiolib {

// Messages the MIDI system handed to open input `device` while it was started (JACK
// events, or RtMidi's messages on ALSA) since it was opened: what the input received, to
// set against what reached its procedure. 0 for an input that is not open.
std::uint64_t MidiInReceived(DWORD device);

// Messages input `device` could not hand to the output's cycle because its queue was
// full (each is also reported on stderr when the input is freed). 0 for an input that is
// not open.
std::uint64_t MidiInOverflows(DWORD device);

// Number of data bytes that follow a status byte (0x80..0xFF); -1 for F0, whose
// message runs to F7. Undefined statuses (F4, F5) and F7 count as one-byte messages.
int MidiDataLength(BYTE status);

namespace detail {

// The full JACK name of the virtual port pair's source (midisystem.h), empty when there is
// none. An input opened on that source from then on is fed by the pair's destination
// (FeedFromVirtualDestination) instead of its own port, which stays connected so that
// JACK runs the pair's client before the input's. Main thread.
void SetVirtualSource(const std::string& jackPortName);

// The pair's destination on its JACK process thread, with its event buffer of this cycle:
// each event goes to every started input fed by the pair, stamped with its frame, as the
// input's own port would have handed it over. No lock, no allocation.
void FeedFromVirtualDestination(jack_client_t* client, void* buffer) noexcept;

}  // namespace detail

// Splits one buffer handed over by the MIDI system into whole messages and calls
// emit(const BYTE* bytes, DWORD length) for each, in order. Real-time bytes come out on
// their own, also from inside another message; a message in running status is given its
// status back; a system exclusive message ends at F7 or, when unterminated, just before
// the next status byte (or the buffer's end), so an unterminated F0 never swallows the
// messages after it. Data bytes with no status before them and channel messages cut
// short are dropped. scratch is used only to pull real-time bytes out of a system
// exclusive message; it grows to the message's length at most.
template <typename Emit>
void SplitMidiMessages(const BYTE* data, std::size_t length, std::vector<BYTE>& scratch, Emit&& emit)
{
    std::size_t i = 0;
    BYTE running = 0;
    while (i < length) {
        const BYTE b = data[i];
        if (b >= 0xF8) {
            emit(data + i, DWORD{1});
            ++i;
            continue;
        }
        if (b == 0xF0) {
            std::size_t j = i + 1;
            bool realtimeInside = false;
            while (j < length && data[j] != 0xF7 && !(data[j] >= 0x80 && data[j] < 0xF8)) {
                realtimeInside |= data[j] >= 0xF8;
                ++j;
            }
            const std::size_t end = (j < length && data[j] == 0xF7) ? j + 1 : j;
            if (!realtimeInside) {
                emit(data + i, static_cast<DWORD>(end - i));
            } else {
                scratch.clear();
                for (std::size_t k = i; k < end; ++k) {
                    if (data[k] >= 0xF8)
                        emit(data + k, DWORD{1});
                    else
                        scratch.push_back(data[k]);
                }
                emit(scratch.data(), static_cast<DWORD>(scratch.size()));
            }
            running = 0;
            i = end;
            continue;
        }
        BYTE status;
        if (b & 0x80) {
            status = b;
            ++i;
            running = b < 0xF0 ? b : 0;
        } else if (running) {
            status = running;
        } else {
            ++i;  // stray data byte
            continue;
        }
        const int need = MidiDataLength(status);
        BYTE message[3] = {status, 0, 0};
        int have = 0;
        while (have < need && i < length) {
            const BYTE d = data[i];
            if (d >= 0xF8) {
                emit(data + i, DWORD{1});
                ++i;
            } else if (d & 0x80) {
                break;  // cut short by the next status
            } else {
                message[1 + have++] = d;
                ++i;
            }
        }
        if (have == need)
            emit(message, static_cast<DWORD>(1 + need));
    }
}

}  // namespace audiolib
