#!/usr/bin/env python3
"""Writes the seed corpus of the MIDI file reader's fuzzer: small valid songs of every
form the reader knows, and the malformed shapes it must refuse or read cleanly."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def varlen(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.insert(0, (v & 0x7F) | 0x80)
        v >>= 7
    return bytes(out)


def header(fmt, tracks, division, length=6):
    return b"MThd" + struct.pack(">IHHH", length, fmt, tracks, division)


def chunk(body, declared=None, ident=b"MTrk"):
    return ident + struct.pack(">I", len(body) if declared is None else declared) + body


def ev(delta, *data):
    return varlen(delta) + bytes(data)


def meta(delta, kind, body):
    return varlen(delta) + bytes([0xFF, kind]) + varlen(len(body)) + body


def tempo(delta, us):
    return meta(delta, 0x51, us.to_bytes(3, "big"))


END = meta(0, 0x2F, b"")
NOTE = ev(0, 0x90, 60, 100) + ev(96, 0x80, 60, 0)
GS_RESET = bytes([0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7])


def smf(fmt, division, tracks, declared=None):
    return header(fmt, len(tracks) if declared is None else declared, division) + b"".join(
        chunk(t) for t in tracks)


seeds = {
    "format0.mid": smf(0, 96, [tempo(0, 500000) + meta(0, 0x58, bytes([4, 2, 24, 8])) + NOTE + END]),
    "format1.mid": smf(1, 480, [tempo(0, 600000) + tempo(960, 400000) + END,
                                ev(0, 0xC0, 5) + ev(0, 0xB0, 7, 100) + ev(0, 10, 64) + NOTE + END,
                                ev(0, 0x99, 36, 100) + ev(48, 38, 90) + ev(48, 36, 0) + END]),
    "format2.mid": smf(2, 96, [NOTE + END, ev(10, 0x91, 62, 1) + END]),
    "smpte25.mid": smf(0, 0xE728, [NOTE + END]),
    "smpte2997.mid": smf(0, 0xE364, [NOTE + END]),
    "running_status.mid": smf(0, 96, [ev(0, 0x90, 60, 100) + meta(0, 0x01, b"t") + ev(10, 62, 100)
                                      + varlen(0) + b"\xF0" + varlen(len(GS_RESET)) + GS_RESET
                                      + ev(10, 60, 0) + ev(0, 62, 0) + END]),
    "sysex_forms.mid": smf(0, 96, [varlen(0) + b"\xF0\x05\x7E\x7F\x09\x01\xF7"
                                   + varlen(0) + b"\xF7\x03\xF0\x01\xF7" + NOTE + END]),
    "sysex_divided.mid": smf(0, 96, [varlen(0) + b"\xF0\x02\x7E\x7F" + varlen(5) + b"\xF7\x01\x09"
                                     + varlen(5) + b"\xF7\x02\x01\xF7" + NOTE + END]),
    "karaoke.kar": smf(1, 96, [meta(0, 0x01, b"@KMIDI KARAOKE FILE") + END,
                               meta(0, 0x05, b"Hel") + ev(0, 0x90, 60, 90) + meta(48, 0x05, b"lo")
                               + ev(48, 0x80, 60, 0) + END]),
    "all_messages.mid": smf(0, 96, [ev(0, 0xA0, 60, 10) + ev(0, 0xD0, 50) + ev(0, 0xE0, 0, 0x40)
                                    + ev(0, 0xB0, 64, 127) + ev(0, 0xB0, 120, 0) + ev(0, 0xB0, 121, 0)
                                    + ev(0, 0xB0, 123, 0) + NOTE + END]),
    "missing_end.mid": smf(0, 96, [NOTE]),
    "truncated.mid": header(0, 1, 96) + chunk(NOTE[:-1], declared=200),
    "oversized_chunk.mid": header(0, 1, 96) + chunk(NOTE + END, declared=0xFFFFFFFF),
    "bogus_count.mid": smf(1, 96, [NOTE + END], declared=1000),
    "division0.mid": smf(0, 0, [NOTE + END]),
    "five_byte_varlen.mid": smf(0, 96, [b"\x81\x80\x80\x80\x00\x90\x3C\x40" + END]),
    "huge_delta.mid": smf(0, 96, [tempo(0, 0xFFFFFF) + ev(0x0FFFFFFF, 0x90, 60, 100) + END]),
    "meta_past_track.mid": smf(0, 96, [b"\x00\xFF\x01\x40ab", NOTE + END]),
    "sysex_past_track.mid": smf(0, 96, [b"\x00\xF0\x81\x00\x7E", NOTE + END]),
    "data_above_127.mid": smf(0, 96, [ev(0, 0x90, 60, 0x90) + END]),
    "no_running_status.mid": smf(0, 96, [ev(0, 60, 100) + END]),
    "realtime_byte.mid": smf(0, 96, [ev(0, 0xF8) + END]),
    "many_tracks.mid": smf(1, 96, [NOTE + END] * 300),
    "tempo_zero.mid": smf(0, 96, [tempo(0, 0) + NOTE + END]),
    "unknown_chunk.mid": header(1, 1, 96) + chunk(b"xyz", ident=b"XFIH") + chunk(NOTE + END),
    "long_header.mid": header(0, 1, 96, length=10) + b"\0\0\0\0" + chunk(NOTE + END),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {OUT}")
