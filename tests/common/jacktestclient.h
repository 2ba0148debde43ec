#pragma once
// A JACK client playing the part of "other software": it sends MIDI from one output
// port, receives MIDI on one input port and records audio on two input ports, each with
// the JACK frame time of every event. Test code: its process callback takes a mutex.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

struct TimedMessage {
    Bytes bytes;
    std::uint64_t frame = 0;  // JACK frame time at which it was sent or received
};

class JackTestClient {
public:
    // recordSeconds: room for this much audio (none when 0), taken up front.
    explicit JackTestClient(const std::string& name, double recordSeconds = 0)
    {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_)
            return;
        rate_ = jack_get_sample_rate(client_);
        midiOut_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        midiIn_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        audioIn_[0] = jack_port_register(client_, "audio_in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        audioIn_[1] = jack_port_register(client_, "audio_in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        recording_.reserve(static_cast<std::size_t>(recordSeconds * rate_) + 8192);
        jack_set_process_callback(client_, &JackTestClient::Process, this);
        jack_set_xrun_callback(client_, &JackTestClient::Xrun, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~JackTestClient()
    {
        if (client_)
            jack_client_close(client_);
    }
    JackTestClient(const JackTestClient&) = delete;
    JackTestClient& operator=(const JackTestClient&) = delete;

    bool ok() const { return client_ != nullptr; }
    jack_nframes_t rate() const { return rate_; }
    jack_client_t* client() const { return client_; }
    std::string MidiOutName() const { return jack_port_name(midiOut_); }
    std::string MidiInName() const { return jack_port_name(midiIn_); }

    // Connects two ports and waits until the server runs with the connection (it applies
    // new connections between cycles).
    bool Connect(const std::string& from, const std::string& to)
    {
        if (jack_connect(client_, from.c_str(), to.c_str()) != 0)
            return false;
        WaitCycles(2);
        return true;
    }
    void WaitCycles(std::uint32_t n)
    {
        const std::uint32_t seen = cycles_.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (cycles_.load() - seen < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Connects the audio output ports of the client named owner (in port order) to the
    // two recording inputs. Returns how many were connected.
    int RecordFrom(const std::string& owner)
    {
        int n = 0;
        if (const char** ports =
                jack_get_ports(client_, (owner + ":").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
            for (int i = 0; ports[i] && n < 2; ++i)
                if (Connect(ports[i], jack_port_name(audioIn_[n])))
                    ++n;
            jack_free(ports);
        }
        return n;
    }
    // The full names of the ports matching pattern (a regular expression), of any type.
    std::vector<std::string> Ports(const std::string& pattern, unsigned long flags = 0) const
    {
        std::vector<std::string> out;
        if (const char** ports = jack_get_ports(client_, pattern.c_str(), nullptr, flags)) {
            for (int i = 0; ports[i]; ++i)
                out.emplace_back(ports[i]);
            jack_free(ports);
        }
        return out;
    }

    // Queues a message; it goes out at the start of the next process cycle. Messages
    // sent in one call go out in one cycle (as far as the port buffer holds them).
    void Send(const std::vector<Bytes>& messages)
    {
        std::lock_guard lock(mutex_);
        for (const Bytes& m : messages)
            pending_.push_back({m, 0});
    }
    void Send(const Bytes& message) { Send(std::vector<Bytes>{message}); }
    // Sends one message at a frame of the next cycle (clamped to the cycle's last frame).
    void SendAt(const Bytes& message, std::uint32_t offset)
    {
        std::lock_guard lock(mutex_);
        pending_.push_back({message, offset});
    }

    // Forgets what was sent, refused and received so far.
    void ClearMessages()
    {
        std::lock_guard lock(mutex_);
        sent_.clear();
        refused_.clear();
        received_.clear();
    }

    // Cycles the server reports it could not run in time, since the client started.
    int xruns() const { return xruns_.load(); }

    // Messages that the port buffer could not take (too big for JACK).
    std::vector<Bytes> Refused()
    {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    std::vector<TimedMessage> Sent()
    {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<TimedMessage> Received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    }

    // Audio: mono sum of the two inputs from the frame StartRecording saw on.
    void StartRecording()
    {
        std::lock_guard lock(mutex_);
        recording_.clear();
        recordingOn_ = true;
        recordStart_ = 0;
        recordGap_ = false;
    }
    // Whether a cycle went by unrecorded since StartRecording (this client was not run for
    // it, on a busy machine): the recording's frames then no longer line up with JACK's.
    bool RecordingHasGap()
    {
        std::lock_guard lock(mutex_);
        return recordGap_;
    }
    std::vector<float> Recording(std::uint64_t* startFrame = nullptr)
    {
        std::lock_guard lock(mutex_);
        if (startFrame)
            *startFrame = recordStart_;
        return recording_;
    }

private:
    static int Xrun(void* arg)
    {
        ++static_cast<JackTestClient*>(arg)->xruns_;
        return 0;
    }

    static int Process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<JackTestClient*>(arg);
        self.cycles_.fetch_add(1);
        const std::uint64_t cycle = jack_last_frame_time(self.client_);
        void* out = jack_port_get_buffer(self.midiOut_, frames);
        void* in = jack_port_get_buffer(self.midiIn_, frames);
        const auto* left = static_cast<const float*>(jack_port_get_buffer(self.audioIn_[0], frames));
        const auto* right = static_cast<const float*>(jack_port_get_buffer(self.audioIn_[1], frames));
        jack_midi_clear_buffer(out);
        std::lock_guard lock(self.mutex_);
        std::stable_sort(self.pending_.begin(), self.pending_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [m, offset] : self.pending_) {
            const jack_nframes_t at = std::min<jack_nframes_t>(offset, frames - 1);
            if (jack_midi_event_write(out, at, m.data(), m.size()) == 0)
                self.sent_.push_back({m, cycle + at});
            else
                self.refused_.push_back(m);
        }
        self.pending_.clear();
        const std::uint32_t count = jack_midi_get_event_count(in);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) == 0)
                self.received_.push_back({Bytes(e.buffer, e.buffer + e.size), cycle + e.time});
        }
        if (self.recordingOn_) {
            if (self.recording_.empty())
                self.recordStart_ = cycle;
            else if (self.recording_.size() < self.recording_.capacity() &&
                     cycle != self.recordStart_ + self.recording_.size())
                self.recordGap_ = true;
            for (jack_nframes_t f = 0; f < frames; ++f)
                if (self.recording_.size() < self.recording_.capacity())
                    self.recording_.push_back(left[f] + right[f]);
        }
        if (count > 0)
            self.changed_.notify_all();
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::atomic<std::uint32_t> cycles_{0};
    std::atomic<int> xruns_{0};
    jack_nframes_t rate_ = 44100;
    jack_port_t* midiOut_ = nullptr;
    jack_port_t* midiIn_ = nullptr;
    jack_port_t* audioIn_[2] = {nullptr, nullptr};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<Bytes, std::uint32_t>> pending_;  // message, frame in the cycle
    std::vector<Bytes> refused_;
    std::vector<TimedMessage> sent_;
    std::vector<TimedMessage> received_;
    bool recordingOn_ = false;
    std::uint64_t recordStart_ = 0;
    bool recordGap_ = false;
    std::vector<float> recording_;
};

}  // namespace testsupport
