#pragma once
// Song streams: a stream whose events come from a Standard MIDI File. The sequencer
// plays the song's events through the stream at their sample positions and keeps the
// song's event list and marks for BASS_MIDI_StreamGetEvents and BASS_MIDI_StreamGetMark.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "smf.h"
#include "stream.h"

namespace audiolib {

// The longest a song stream plays, in seconds of its output from its start or its last
// seek: kMaxSongSeconds. A tempo sent to the stream can stretch a song past the length it
// was accepted with; the stream then ends there. Tests lower it to keep renders short;
// a stream takes the value in force when it is created.
void SetSongTimeBound(std::uint64_t seconds);
std::uint64_t SongTimeBound();

class SongSource final : public EventSource {
public:
    explicit SongSource(SmfSong song);

    std::uint64_t framesToNextEvent() override;
    void dispatchDue(Stream& stream) override;
    void advance(std::uint64_t frames) override;
    std::uint64_t lengthFrames() const override { return song_.lengthFrames; }
    std::uint64_t positionFrames() const override;
    bool seekFrames(Stream& stream, std::uint64_t frame) override;
    std::unique_ptr<SeekPlan> planSeek(std::uint64_t frame) const override;
    void applySeek(Stream& stream, const SeekPlan& plan) override;
    bool ended() const override;
    void tempoChanged(DWORD microsecondsPerQuarter) override;

    const SmfSong& song() const { return song_; }
    // The song's events of one type (0 = every type) on one track (-1 = every track), in
    // the song's order. With out null only the count.
    DWORD events(int track, DWORD filter, BASS_MIDI_EVENT* out) const;
    // The index-th mark of a type; false when there is none.
    bool mark(DWORD type, DWORD index, BASS_MIDI_MARK& out) const;

private:
    // What one song event does to the stream, fixed when the song is read.
    struct Playable {
        DWORD type = 0;  // MIDI_EVENT_* as listed by events(); 0 = not listed
        DWORD param = 0;
        std::uint8_t chan = 0;
        bool raw = false;  // played as the raw bytes of the song (system exclusive)
    };

    // A seek's chase: the events before the position that bring the synth there.
    struct ChasePlan final : SeekPlan {
        std::size_t next = 0;             // first event at or after the position
        std::vector<std::size_t> replay;  // song events to send, in order, after a reset
        std::uint32_t tempo = 500000;     // the song's tempo at the position
    };

    void dispatch(Stream& stream, std::size_t index);
    void planChase(ChasePlan& plan) const;
    double speed() const;

    SmfSong song_;
    std::vector<Playable> playable_;
    std::size_t next_ = 0;        // first event not yet dispatched
    double position_ = 0;         // frames on the song's own time line
    std::uint64_t rendered_ = 0;  // frames rendered since the start or the last seek
    std::uint64_t boundFrames_;   // rendered_ at which the stream ends, whatever is left
    // Tempo of the song at the position, and the tempo in force (they differ after a
    // tempo event sent to the stream, until the song's next tempo change). A tempo event
    // may come from any thread while the stream renders, hence the atomic.
    std::uint32_t songTempo_ = 500000;
    std::atomic<std::uint32_t> tempo_{500000};
};

}  // namespace audiolib
