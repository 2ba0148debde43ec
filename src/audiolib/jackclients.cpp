// The library's JACK clients and its query client, which asks whether a JACK server runs
// and which ports it has.
#include "jackclients.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientnames.h"
#include "internal.h"

namespace audiolib {

namespace {

void QuietJack(const char*) {}

// Clients whose server shut down (their shutdown callback ran, or the server no longer
// answered when they were to be closed), kept reachable until the process ends. Clients
// are closed by static destructors too, so this state has none (trivially destructible).
constexpr std::size_t kMaxDeadClients = 64;
std::atomic<jack_client_t*> deadClients[kMaxDeadClients];
std::mutex hooksMutex;

// The server that JACK_DEFAULT_SERVER names now ("" for the default one).
std::string ServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name ? name : "";
}

// Whether a server of that name may be listening: its socket (JACK 2:
// /dev/shm/jack_<name>_<uid>_0, or without the uid for a promiscuous server) or its folder
// (JACK 1) exists. Without it libjack is not asked at all: even a failed client open
// touches the metadata database that every JACK server of the user shares and deletes
// when it stops, which crashes the asking process when a server stops meanwhile.
bool ServerMayListen(const std::string& server)
{
    const std::string name = server.empty() ? "default" : server;
    const std::string uid = std::to_string(geteuid());
    struct stat st {};
    for (const std::string& path : {"/dev/shm/jack_" + name + "_" + uid + "_0", "/dev/shm/jack_" + name + "_0"})
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
    const std::string jack1 = "/dev/shm/jack-" + uid + "/" + name;
    return ::stat(jack1.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// libjack prints a paragraph when no server answers; asking is not an error. Its
// message hooks are process-wide, hence the lock.
jack_client_t* OpenQuietly(const char* name)
{
    if (!ServerMayListen(ServerName()))
        return nullptr;
    std::lock_guard lock(hooksMutex);
    auto* previousError = jack_error_callback;
    auto* previousInfo = jack_info_callback;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    // A server that runs may still fail to answer an opening in time on a busy machine
    // (JackServerFailed): asked again, a few times, while its socket is there.
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < 4 && !client; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
        jack_status_t status{};
        client = jack_client_open(name, JackNoStartServer, &status);
        if (!client && (!(status & JackServerFailed) || !ServerMayListen(ServerName())))
            break;
    }
    jack_set_error_function(previousError);
    jack_set_info_function(previousInfo);
    return client;
}

// Runs on libjack's thread when the server shuts down.
void MarkDead(void* client)
{
    for (auto& entry : deadClients) {
        jack_client_t* expected = nullptr;
        if (entry.compare_exchange_strong(expected, static_cast<jack_client_t*>(client)) || expected == client)
            return;
    }
}

bool IsDead(jack_client_t* client)
{
    for (auto& entry : deadClients)
        if (entry.load() == client)
            return true;
    return false;
}

// The library's query client: one per server, opened at the first question about it
// (does it run, which ports are there) and never closed while the server runs. Probe
// clients opened and closed for each question are what hangs: jack_client_close cancels
// the client's notification thread asynchronously, and a thread cancelled while it
// handles the notice of another client coming or going (sent to every client) leaves
// libjack's process-wide lock of those notices held for good; every JACK call of the
// process that needs it, and the server waiting on the other clients' answers, then
// hang. A client that is never closed is never cancelled. The clients of servers that
// went away, or that JACK_DEFAULT_SERVER no longer names, are left as they are.
//
// When the process ends, the query client is closed first of the library's clients (see
// CloseJackQueryClientAtExit): a client that vanishes with its process makes a server
// that is stopped right then wait long for it.
struct QueryClient {
    std::mutex mutex;
    jack_client_t* client = nullptr;
    std::string server;
    bool closedForGood = false;  // at exit: none is opened again
};

QueryClient& Query()
{
    static audiolib::detail::NeverDestroyed<QueryClient> query;
    return query.get();
}

void QueryClientAtExit() { audiolib::CloseJackQueryClientAtExit(); }

// The query client of the current server, opened now if need be; null when no server
// answers.
jack_client_t* QueryClientLocked(QueryClient& q)
{
    const std::string server = ServerName();
    if (q.client && (IsDead(q.client) || q.server != server))
        q.client = nullptr;
    if (!q.client && !q.closedForGood) {
        q.client = OpenQuietly(audiolib::detail::ClientName(BASS_CONFIG_NAME_JACK_QUERY).c_str());
        if (q.client) {
            jack_on_shutdown(q.client, MarkDead, q.client);
            // For a program whose other exit handlers, registered later, do not close it.
            static const bool closesAtExit = std::atexit(&QueryClientAtExit) == 0;
            (void)closesAtExit;
        }
        q.server = server;
    }
    return q.client;
}

}  // namespace

void JackClientCloser::operator()(jack_client_t* client) const
{
    // A client whose server went away is not closed (see jackclients.h); the query client
    // tells without a probe whether the server still runs. Once it is closed for good,
    // the client's own shutdown notice tells.
    if (IsDead(client))
        return;
    bool closedForGood = false;
    {
        QueryClient& q = Query();
        std::lock_guard lock(q.mutex);
        closedForGood = q.closedForGood;
    }
    if (!closedForGood && !JackServerRunning()) {
        MarkDead(client);
        return;
    }
    jack_client_close(client);
}

bool JackClientDead(jack_client_t* client) { return client && IsDead(client); }

JackClientPtr OpenJackClient(const char* name)
{
    jack_client_t* client = OpenQuietly(name);
    if (client)
        jack_on_shutdown(client, MarkDead, client);
    return JackClientPtr(client);
}

bool JackServerRunning()
{
    QueryClient& q = Query();
    std::lock_guard lock(q.mutex);
    return QueryClientLocked(q) != nullptr;
}

std::vector<std::string> JackPorts(const char* pattern, const char* type, unsigned long flags)
{
    std::vector<std::string> names;
    QueryClient& q = Query();
    std::lock_guard lock(q.mutex);
    jack_client_t* client = QueryClientLocked(q);
    if (!client)
        return names;
    if (const char** ports = jack_get_ports(client, pattern, type, flags)) {
        for (std::size_t i = 0; ports[i]; ++i)
            names.emplace_back(ports[i]);
        jack_free(ports);
    }
    return names;
}

}  // namespace audiolib

void audiolib::CloseJackQueryClientAtExit()
{
    // Not from a JACK process thread (an input's procedure ended the process): no client
    // can be closed there.
    if (audiolib::detail::onJackProcessThread)
        return;
    QueryClient& q = Query();
    std::lock_guard lock(q.mutex);
    q.closedForGood = true;
    if (q.client && !IsDead(q.client) && q.server == ServerName())
        jack_client_close(q.client);
    q.client = nullptr;
}
