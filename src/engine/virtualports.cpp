/*
 * Makes the port pair through the audio library and keeps what the last making gave, so a restore
 * can keep a pair that is still current and the status line can name the port that failed.
 */
#include "virtualports.h"

#include "midiengine.h"
#include "midisystem.h"

namespace {

constexpr const char* kClientName = "QTMMIDIclient";
constexpr const char* kDestinationName = "Vorlane Synth OUT";
constexpr const char* kSourceName = "Vorlane Synth IN";

// What the last making gave; nothing made before the first.
bool made = false;
audiolib::VirtualPortsMade lastMade;

}  // namespace

bool CreateVirtualMidiPorts()
{
    NameAudioClients();
    lastMade = audiolib::OpenVirtualPorts(kClientName, kDestinationName, kSourceName);
    made = true;
    return lastMade.complete();
}

VirtualPorts RestoreVirtualMidiPorts()
{
    // Before the first making nothing counts as current, so the first restore always makes the
    // pair.
    if (made && audiolib::VirtualPortsCurrent())
        return VirtualPorts::Kept;
    return CreateVirtualMidiPorts() ? VirtualPorts::Remade : VirtualPorts::Missing;
}

std::string VirtualPortsProblem()
{
    if (!made || lastMade.complete())
        return {};
    // Checked in order: no MIDI system at all, then a missing destination, else the source is the
    // one missing.
    if (lastMade.backend == audiolib::MidiBackend::None)
        return "!ERROR: No MIDI system for Vorlane Synth OUT";
    if (!lastMade.destination)
        return std::string("!ERROR: ") + kDestinationName + " not made";
    return std::string("!ERROR: ") + kSourceName + " not made";
}

std::uint64_t VirtualOutEvents() { return audiolib::VirtualPortEvents(); }
