#include "smf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "audiolib.h"

namespace audiolib {

namespace {

constexpr int kOk = BASS_OK;
constexpr int kBad = BASS_ERROR_FILEFORM;

std::uint32_t ReadBE32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint16_t ReadBE16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

enum class Step {
    Ok,
    Truncated,
    Malformed
};

// Reads a bounded cursor over one track.
class TrackCursor {
public:
    TrackCursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return pos_ >= size_; }
    std::size_t remaining() const { return size_ - pos_; }
    std::uint8_t peek() const { return data_[pos_]; }
    const std::uint8_t* here() const { return data_ + pos_; }

    Step byte(std::uint8_t& out)
    {
        if (atEnd())
            return Step::Truncated;
        out = data_[pos_++];
        return Step::Ok;
    }

    // A variable-length quantity: at most four bytes (28 bits); a fifth byte is malformed.
    Step varLen(std::uint32_t& out)
    {
        out = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b;
            if (byte(b) != Step::Ok)
                return Step::Truncated;
            out = out << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return Step::Ok;
        }
        return Step::Malformed;
    }

    Step skip(std::size_t n)
    {
        if (n > remaining())
            return Step::Truncated;
        pos_ += n;
        return Step::Ok;
    }

    // A block of data after its variable-length count: body points at it, len is its size.
    Step block(const std::uint8_t*& body, std::uint32_t& len)
    {
        if (Step s = varLen(len); s != Step::Ok)
            return s;
        body = here();
        return skip(len);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct Reader {
    SmfSong& song;
    std::uint64_t trackOffset = 0;  // format 2: where the current track starts

    std::uint32_t addPayload(const std::uint8_t* p, std::size_t n, bool terminate)
    {
        auto offset = static_cast<std::uint32_t>(song.payload.size());
        song.payload.insert(song.payload.end(), p, p + n);
        if (terminate)
            song.payload.push_back(0);
        return offset;
    }

    void addMark(std::uint64_t tick, std::uint16_t track, std::uint8_t type, const std::string& text)
    {
        SmfEvent e;
        e.tick = static_cast<std::uint32_t>(tick);
        e.track = track;
        e.kind = SmfKind::Mark;
        e.markType = type;
        e.payloadOffset = addPayload(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), true);
        e.payloadLength = static_cast<std::uint32_t>(text.size());
        song.events.push_back(e);
    }

    // Reads one track. truncated: the chunk was cut short by the end of the file, so an
    // incomplete last event ends the track instead of making the file malformed.
    int readTrack(const std::uint8_t* data, std::size_t size, bool truncated, std::uint16_t track,
                  std::uint64_t& endTick)
    {
        TrackCursor in(data, size);
        std::uint64_t tick = trackOffset;
        std::uint8_t running = 0;
        // The divided system-exclusive message still waiting for its F7 packets; its bytes
        // are the last of the payload pool, since nothing else of the track came between.
        constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
        std::size_t openSysex = kNone;
        auto fail = [&](Step s) { return (s == Step::Truncated && truncated) ? kOk : kBad; };

        while (!in.atEnd()) {
            std::uint32_t delta;
            if (Step s = in.varLen(delta); s != Step::Ok)
                return s == Step::Malformed ? kBad : fail(s);
            tick += delta;
            if (tick > std::numeric_limits<std::uint32_t>::max())
                return kBad;
            std::uint8_t b;
            if (Step s = in.byte(b); s != Step::Ok)
                return fail(s);

            if (b != 0xF7)
                openSysex = kNone;
            if (b < 0xF0) {
                std::uint8_t status = b;
                std::uint8_t d1 = 0, d2 = 0;
                if (b < 0x80) {
                    if (running == 0)
                        return kBad;  // a data byte with no status to run on
                    status = running;
                    d1 = b;
                } else {
                    running = b;
                    if (Step s = in.byte(d1); s != Step::Ok)
                        return fail(s);
                }
                const std::uint8_t cmd = status & 0xF0;
                if (cmd != 0xC0 && cmd != 0xD0) {
                    if (Step s = in.byte(d2); s != Step::Ok)
                        return fail(s);
                }
                if (d1 > 0x7F || d2 > 0x7F)
                    return kBad;
                SmfEvent e;
                e.tick = static_cast<std::uint32_t>(tick);
                e.track = track;
                e.kind = SmfKind::Channel;
                e.status = status;
                e.data1 = d1;
                e.data2 = d2;
                song.events.push_back(e);
            } else if (b == 0xF0 || b == 0xF7) {
                // Running status survives system exclusive, as tolerant players keep it.
                const std::uint8_t* body;
                std::uint32_t len;
                if (Step s = in.block(body, len); s != Step::Ok)
                    return fail(s);
                if (b == 0xF7 && openSysex != kNone) {
                    // A continuation packet of a message divided over several events:
                    // the whole message is sent at the time of its first packet.
                    addPayload(body, len, false);
                    song.events[openSysex].payloadLength += len;
                    if (len > 0 && body[len - 1] == 0xF7)
                        openSysex = kNone;
                } else {
                    readSysex(b, body, len, tick, track);
                    // An F0 message without its closing F7 goes on in the F7 packets after it.
                    const bool open = b == 0xF0 && song.payload.back() != 0xF7;
                    openSysex = open ? song.events.size() - 1 : kNone;
                }
            } else if (b == 0xFF) {
                std::uint8_t type;
                if (Step s = in.byte(type); s != Step::Ok)
                    return fail(s);
                const std::uint8_t* body;
                std::uint32_t len;
                if (Step s = in.block(body, len); s != Step::Ok)
                    return fail(s);
                if (type == 0x2F) {
                    endTick = std::max(endTick, tick);
                    return kOk;
                }
                readMeta(type, body, len, tick, track);
            } else {
                return kBad;  // system common and real-time bytes have no place in a file
            }
            endTick = std::max(endTick, tick);
        }
        return kOk;  // a missing end of track ends the track at its last event
    }

    void readSysex(std::uint8_t form, const std::uint8_t* body, std::uint32_t len, std::uint64_t tick,
                   std::uint16_t track)
    {
        SmfEvent e;
        e.tick = static_cast<std::uint32_t>(tick);
        e.track = track;
        e.kind = SmfKind::Sysex;
        e.payloadOffset = static_cast<std::uint32_t>(song.payload.size());
        if (form == 0xF0)
            song.payload.push_back(0xF0);  // F7 escapes carry their bytes as they are
        addPayload(body, len, false);
        e.payloadLength = static_cast<std::uint32_t>(song.payload.size()) - e.payloadOffset;
        if (e.payloadLength > 0)
            song.events.push_back(e);
    }

    void readMeta(std::uint8_t type, const std::uint8_t* body, std::uint32_t len, std::uint64_t tick,
                  std::uint16_t track)
    {
        switch (type) {
        case 0x51: {
            if (len < 3)
                return;
            const std::uint32_t tempo = std::uint32_t(body[0]) << 16 | std::uint32_t(body[1]) << 8 | body[2];
            if (tempo == 0)
                return;  // a tempo of zero would stop time; the previous tempo stays
            SmfEvent e;
            e.tick = static_cast<std::uint32_t>(tick);
            e.track = track;
            e.kind = SmfKind::Tempo;
            e.value = tempo;
            song.events.push_back(e);
            return;
        }
        case 0x58: {
            if (len < 4 || body[1] > 15)
                return;
            char text[32];
            std::snprintf(text, sizeof text, "%u/%u %u %u", unsigned(body[0]), 1u << body[1], unsigned(body[2]),
                          unsigned(body[3]));
            addMark(tick, track, BASS_MIDI_MARK_TIMESIG, text);
            return;
        }
        case 0x59: {
            if (len < 2)
                return;
            char text[16];
            std::snprintf(text, sizeof text, "%d %u", int(static_cast<std::int8_t>(body[0])), unsigned(body[1]));
            addMark(tick, track, BASS_MIDI_MARK_KEYSIG, text);
            return;
        }
        case 0x01:
        case 0x05:
        case 0x06:
        case 0x07: {
            const std::uint8_t markType = type == 0x01 ? BASS_MIDI_MARK_TEXT
                : type == 0x05                         ? BASS_MIDI_MARK_LYRIC
                : type == 0x06                         ? BASS_MIDI_MARK_MARKER
                                                       : BASS_MIDI_MARK_CUE;
            // Texts end at an embedded zero, so the stored copy reads the same as a C string.
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(body, 0, len));
            const std::size_t n = end ? std::size_t(end - body) : len;
            addMark(tick, track, markType, std::string(reinterpret_cast<const char*>(body), n));
            return;
        }
        default: return;  // names, copyright, sequencer-specific data: nothing to play
        }
    }
};

// Time of a tick in microseconds x division, on a PPQN tempo map.
std::uint64_t TimeUnits(const SmfSong& song, std::uint32_t tick, std::uint32_t* tempoOut = nullptr)
{
    auto it = std::upper_bound(song.tempoMap.begin(), song.tempoMap.end(), tick,
                               [](std::uint32_t t, const SmfTempoPoint& p) { return t < p.tick; });
    const SmfTempoPoint& p = *(it - 1);
    if (tempoOut)
        *tempoOut = p.tempo;
    return p.timeUnits + std::uint64_t(tick - p.tick) * p.tempo;
}

int BuildTempoMap(SmfSong& song)
{
    song.tempoMap.assign(1, SmfTempoPoint{});
    if (song.smpteFps != 0) {
        for (const SmfEvent& e : song.events) {
            if (e.kind == SmfKind::Tempo) {
                song.tempoMap.front().tempo = e.value;  // reported, never used for timing
                break;
            }
        }
        return kOk;
    }
    const std::uint64_t limit = kMaxSongSeconds * 1000000ull * song.division;
    for (const SmfEvent& e : song.events) {
        if (e.kind != SmfKind::Tempo)
            continue;
        SmfTempoPoint& last = song.tempoMap.back();
        if (e.tick == last.tick) {
            last.tempo = e.value;  // of two tempos at one tick the later one holds
            continue;
        }
        SmfTempoPoint next;
        next.tick = e.tick;
        next.tempo = e.value;
        // At most 2^32 ticks x 2^24 microseconds: the product fits, and the sum is checked
        // against the length limit at every step, so it never overflows.
        next.timeUnits = last.timeUnits + std::uint64_t(e.tick - last.tick) * last.tempo;
        if (next.timeUnits > limit)
            return kBad;
        song.tempoMap.push_back(next);
    }
    return kOk;
}

}  // namespace

std::uint64_t SmfSong::frameOfTick(std::uint32_t tick) const
{
    using u128 = unsigned __int128;
    if (smpteFps != 0) {
        // 29 stands for 29.97 frames a second (drop frame).
        const std::uint64_t num = smpteFps == 29 ? 30000 : std::uint64_t(smpteFps);
        const std::uint64_t den = smpteFps == 29 ? 1001 : 1;
        return std::uint64_t(u128(tick) * rate * den / (u128(num) * division));
    }
    const std::uint64_t units = TimeUnits(*this, tick);
    return std::uint64_t(u128(units) * rate / (u128(division) * 1000000u));
}

std::uint32_t SmfSong::tempoAtTick(std::uint32_t tick) const
{
    std::uint32_t tempo = 500000;
    if (smpteFps != 0)
        return tempoMap.front().tempo;
    TimeUnits(*this, tick, &tempo);
    return tempo;
}

int ReadSmf(std::span<const std::uint8_t> bytes, std::uint32_t rate, SmfSong& song)
{
    song = SmfSong{};
    song.rate = rate;
    if (rate == 0 || rate > 384000)
        return BASS_ERROR_ILLPARAM;
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    if (size > kMaxSmfFileBytes)
        return kBad;
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return kBad;
    const std::uint32_t headerLength = ReadBE32(data + 4);
    if (headerLength < 6 || headerLength > size - 8)
        return kBad;
    song.format = ReadBE16(data + 8);
    const int declaredTracks = ReadBE16(data + 10);
    const std::uint16_t division = ReadBE16(data + 12);
    if (song.format > 2 || declaredTracks == 0 || division == 0)
        return kBad;
    if (division & 0x8000) {
        const int fps = -static_cast<std::int8_t>(division >> 8);
        if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
            return kBad;
        song.smpteFps = fps;
        song.division = division & 0xFF;
        if (song.division == 0)
            return kBad;
    } else {
        song.division = division;
    }

    Reader reader{song};
    std::uint64_t songEnd = 0;
    std::size_t pos = 8 + std::size_t(headerLength);
    // Tracks beyond the declared count, and a declared count beyond the tracks present,
    // are both ignored: what is there up to the count is read.
    while (song.trackCount < declaredTracks && size - pos >= 8) {
        const std::uint8_t* chunk = data + pos;
        std::uint64_t length = ReadBE32(chunk + 4);
        const std::size_t available = size - pos - 8;
        const bool isTrack = std::memcmp(chunk, "MTrk", 4) == 0;
        if (!isTrack) {
            if (length > available)
                break;  // an unknown chunk running past the end: nothing more to read
            pos += 8 + length;
            continue;
        }
        const bool truncated = length > available;
        if (truncated)
            length = available;
        std::uint64_t trackEnd = reader.trackOffset;
        const int rc = reader.readTrack(chunk + 8, std::size_t(length), truncated,
                                        static_cast<std::uint16_t>(song.trackCount), trackEnd);
        if (rc != kOk)
            return rc;
        songEnd = std::max(songEnd, trackEnd);
        if (song.format == 2)
            reader.trackOffset = trackEnd;  // format 2 tracks play one after another
        ++song.trackCount;
        pos += 8 + length;
    }
    if (song.trackCount == 0)
        return kBad;
    if (songEnd > std::numeric_limits<std::uint32_t>::max())
        return kBad;
    song.lengthTicks = static_cast<std::uint32_t>(songEnd);

    // Events were appended track by track in file order, so a stable sort by tick keeps
    // track order, then file order, among events at one tick.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const SmfEvent& a, const SmfEvent& b) { return a.tick < b.tick; });
    if (int rc = BuildTempoMap(song); rc != kOk)
        return rc;

    song.lengthFrames = song.frameOfTick(song.lengthTicks);
    const std::uint64_t maxFrames =
        std::min<std::uint64_t>(kMaxSongSeconds * rate, std::numeric_limits<std::uint32_t>::max() / 4);
    if (song.lengthFrames > maxFrames)
        return kBad;
    for (SmfEvent& e : song.events)
        e.frame = song.frameOfTick(e.tick);
    song.events.shrink_to_fit();
    song.payload.shrink_to_fit();
    return kOk;
}

int ReadFileBytes(const std::string& path, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out)
{
    // The path is UTF-8 bytes; a char8_t path keeps it so on every platform.
    std::error_code ec;
    const std::filesystem::path file(reinterpret_cast<const char8_t*>(path.c_str()));
    if (!std::filesystem::is_regular_file(file, ec))
        return BASS_ERROR_FILEOPEN;
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    if (ec || offset > size)
        return BASS_ERROR_FILEOPEN;
    if (length == 0 || length > size - offset)
        length = size - offset;
    if (length > kMaxSmfFileBytes)
        return kBad;
    std::ifstream in(file, std::ios::binary);
    out.resize(static_cast<std::size_t>(length));
    if (!in || !in.seekg(std::streamoff(offset)) ||
        !in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size())))
        return BASS_ERROR_FILEOPEN;
    return kOk;
}

int ReadSmfFile(const std::string& path, std::uint32_t rate, SmfSong& song)
{
    std::vector<std::uint8_t> bytes;
    if (int rc = ReadFileBytes(path, 0, 0, bytes); rc != kOk)
        return rc;
    return ReadSmf(bytes, rate, song);
}

}  // namespace audiolib
