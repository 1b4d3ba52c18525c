/*
 * Exchanges the players' inputs over UDP, frame by frame, and watches for memory that drifts
 * apart. After Open, the network thread loops on ServiceOnce, which takes in one datagram, greets
 * the host and resends what a peer lacks. Guests talk only to the host, which passes each guest's
 * input on to the others. Input lands in one ring per player, whose last frame without a gap is
 * sent back as the acknowledgement. Functions ending in Locked work on state shared between
 * threads and need `mutex_` held.
 */
#include "runtime/netplay/lockstep_session.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <vector>

namespace NetplaySession {
namespace {
using namespace std::chrono_literals;

constexpr auto kHelloInterval = 100ms;
constexpr auto kResendTick = 20ms;
// Even with no new input a packet goes out after this long, so acknowledgements, clocks and hashes
// keep flowing.
constexpr auto kKeepAlive = 250ms;
constexpr auto kDropLogInterval = 1s;
constexpr auto kPortRetryInterval = 100ms;
// Together with the interval above, Open tries for about three seconds.
constexpr int kPortRetries = 30;
// Frames further than this from the current one are none a peer can send
// honestly: a peer runs at most one delay ahead, and its input at most two.
constexpr int64_t kFrameWindow = 255;
constexpr size_t kReceiveBytes = 2048;
}  // namespace

Session::Session(const Config& config, FrameHooks hooks)
    : config_(config), hooks_(std::move(hooks)), start_(HostClock::Now()) {
  // A tag names the frame its slot holds. With zeros instead, the empty rings would claim to hold
  // frame 0.
  for (Ring& ring : rings_) ring.tags.fill(kNoFrame);
  hashTags_.fill(kNoFrame);
  autopilot_.enabled = config.autopilot;
  autopilot_.file = config.file;
  // Frames before the delay hold no input and count as received.
  for (uint8_t p = 0; p < config_.playerCount && p < rings_.size(); ++p) {
    // With a delay of 3 this is 2, so the first frame expected from anyone is frame 3.
    rings_[p].contiguous = config_.inputDelayFrames - 1;
  }
}

Session::~Session() {
  // Must be set before the join, or the thread's loop would not end. The thread uses this object's
  // members, so it has to finish before they are destroyed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Returns false, with a line in the log, when the host's name doesn't resolve or no port can be
// opened. The host falls back to the default port, while a guest with no configured port passes 0.
bool Session::Open() {
  if (!IsHost() && !Netplay::ResolveAddress(config_.host, kDefaultPort, host_)) {
    std::fprintf(stderr, "[runtime] netplay: cannot resolve the host '%s'\n", config_.host.c_str());
    return false;
  }
  const uint16_t port = config_.port != 0 ? config_.port : (IsHost() ? kDefaultPort : 0);
  bool open = socket_.Open(port);
  // A fixed port may still be held for a moment by another socket, so it is tried again. Port 0
  // asks for no particular port, so waiting would gain nothing.
  for (int retry = 0; !open && port != 0 && retry < kPortRetries; ++retry) {
    HostClock::SleepUntil(HostClock::Now() + kPortRetryInterval);
    open = socket_.Open(port);
  }
  // A guest's port only has to differ from the others'; the host's is the
  // one every guest was told.
  if (!open && port != 0 && !IsHost()) open = socket_.Open(0);
  if (!open) {
    std::fprintf(stderr, "[runtime] netplay: cannot open UDP port %u\n", unsigned{port});
    return false;
  }
  return true;
}

// Call this once at most: assigning over a std::thread that is still joinable ends the program.
// The 2 ms wait per round lets the loop notice `stop_` quickly.
void Session::StartNetworkThread() {
  thread_ = std::thread([this] {
    while (!stop_) ServiceOnce(2);
  });
}

uint32_t Session::ContiguousFrame(uint8_t player) {
  std::lock_guard lock(mutex_);
  return player < rings_.size() ? rings_[player].contiguous : kNoFrame;
}

uint16_t Session::LocalPort() {
  std::lock_guard lock(mutex_);
  return socket_.LocalPort();
}

// Counts from this session's own start, so values from two devices can't be compared directly.
// Peers only send each other's values back.
uint32_t Session::MillisecondsSinceStart(TimePoint now) const {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count());
}

// One round of the network loop: wait for a datagram, handle it, then do the sends that are due.
// The receive buffer is filled without the lock, so two threads must not run this at the same
// time.
void Session::ServiceOnce(int timeoutMs) {
  std::vector<uint8_t>& buffer = receiveBuffer_;
  buffer.resize(kReceiveBytes);
  Netplay::Address from;
  // Sends happen under the lock (the first one binds a guest's socket);
  // once bound the socket is only read, so the receive can wait unlocked.
  std::unique_lock lock(mutex_);
  const bool bound = socket_.IsBound();
  lock.unlock();
  int length = 0;
  if (bound) length = socket_.ReceiveFrom(from, buffer.data(), buffer.size(), timeoutMs);
  // Nothing to wait on (unbound), or a hard error that returns at once:
  // wait out the time all the same, so the thread never spins.
  if ((!bound || length < 0) && timeoutMs > 0) {
    HostClock::SleepUntil(HostClock::Now() + std::chrono::milliseconds(timeoutMs));
  }
  lock.lock();
  if (length > 0) HandleDatagramLocked(from, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(length)));
  const TimePoint now = HostClock::Now();
  // A guest greets the host every 100 ms until the first valid packet from it marks the host as
  // known. `helloSent_` lets the first greeting go out without waiting for the interval.
  if (!IsHost() && !peers_[0].known && (!helloSent_ || now - lastHello_ >= kHelloInterval)) {
    helloSent_ = true;
    lastHello_ = now;
    // Input packets reach the host before it answers.
    peers_[0].address = host_;
    SendHelloLocked();
  }
  if (!ticked_ || now - lastTick_ >= kResendTick) {
    ticked_ = true;
    lastTick_ = now;
    ResendWhenBehindLocked(now);
  }
}

// A hello is just the header. The host replies with an input packet, and that reply is what ends
// the greeting.
void Session::SendHelloLocked() {
  const auto header = HeaderBytes({PacketType::Hello, config_.slot, config_.sessionId});
  (void)socket_.SendTo(host_, header.data(), header.size());
}

// The host looks after peers 1 up to the player count, indexed by slot; a guest has only peer 0,
// the host. A peer is behind when its acknowledgement for some player differs from the last
// gapless frame held here, for example 9 against 12.
void Session::ResendWhenBehindLocked(TimePoint now) {
  const size_t first = IsHost() ? 1 : 0;
  const size_t last = IsHost() ? config_.playerCount : 1;
  for (size_t j = first; j < last; ++j) {
    Peer& peer = peers_[j];
    if (!peer.known) continue;
    bool behind = false;
    for (uint8_t p = 0; p < config_.playerCount; ++p) {
      // The host passes on every player's input except the receiver's own; a guest sends just its
      // own.
      const bool goesToPeer = IsHost() ? p != j : p == config_.slot;
      const uint32_t h = rings_[p].contiguous;
      if (goesToPeer && h != kNoFrame && h >= config_.inputDelayFrames && h != peer.acks[p]) behind = true;
    }
    if (behind || now - peer.lastSend > kKeepAlive) SendInputLocked(j);
  }
}

// Drops within a second of the last line are only counted, and the count appears in the next line.
// If 500 follow the first one within that second, the next drop after it reports 500 more.
void Session::LogDrop(const Netplay::Address& from, const char* why) {
  // One line a second at most: a flood of junk must not flood the log.
  const TimePoint now = HostClock::Now();
  if (dropLogged_ && now - lastDropLog_ < kDropLogInterval) {
    ++dropsSinceLog_;
    return;
  }
  std::fprintf(stderr, "[runtime] netplay: dropped a packet from %s (%s; %u more dropped since the last line)\n",
               Netplay::ToString(from).c_str(), why, dropsSinceLog_);
  dropLogged_ = true;
  lastDropLog_ = now;
  dropsSinceLog_ = 0;
}

// Runs the checks from the header inwards: session, slot, then address. Nothing about a peer
// changes until they have all passed, so a refused packet leaves no trace beyond the log.
void Session::HandleDatagramLocked(const Netplay::Address& from, std::span<const uint8_t> datagram) {
  const HeaderRead read = ReadHeader(datagram);
  if (!read.header) return LogDrop(from, read.fault);
  const PacketHeader& header = *read.header;
  // Other sessions on the same port are not faults: they are ignored.
  if (header.sessionId != config_.sessionId) return;
  // This also keeps the slot within the player count before it serves as an index into `peers_`.
  if (header.slot >= config_.playerCount || header.slot == config_.slot) return LogDrop(from, "unknown sender slot");
  if (header.slot != 0 && !IsHost()) return LogDrop(from, "a guest talking to a guest");
  const size_t peerIndex = IsHost() ? header.slot : 0;
  Peer& peer = peers_[peerIndex];
  // A guest hears only the host it resolved; the host keeps each guest at
  // the address it first heard it from, so nobody else can speak for it.
  if (!IsHost() && from != host_) return LogDrop(from, "not the host's address");
  if (IsHost() && peer.known && from != peer.address) return LogDrop(from, "another address already holds that slot");
  if (!peer.known || peer.address != from) {
    std::fprintf(stderr, "[runtime] netplay: player %u is at %s\n", unsigned{header.slot} + 1u,
                 Netplay::ToString(from).c_str());
  }
  peer.address = from;
  peer.known = true;
  peer.heard = HostClock::Now();
  switch (header.type) {
    case PacketType::Hello:
      // Answering at once tells the guest that it was heard and brings it the input it lacks.
      if (IsHost()) SendInputLocked(peerIndex);
      return;
    case PacketType::Leave:
      std::fprintf(stderr, "[runtime] netplay: player %u left\n", unsigned{header.slot} + 1u);
      return;
    case PacketType::Input:
      return HandleInputLocked(header.slot, peerIndex, datagram.subspan(kHeaderBytes), from);
  }
}

void Session::HandleInputLocked(uint8_t sender, size_t peerIndex, std::span<const uint8_t> body,
                                const Netplay::Address& from) {
  const InputPacket packet = ReadInputPacket(body);
  Peer& peer = peers_[peerIndex];
  // The list is taken as it comes, so a packet that arrives late can briefly set it back. Frames
  // sent twice because of that are skipped by the receiver's tag check.
  if (packet.acksRead) peer.acks = packet.acks;
  bool stored = false;
  for (const InputBlock& block : packet.blocks) {
    const uint8_t p = block.player;
    // Own input is not taken from the network, and the host accepts from a guest only that guest's
    // own input. A guest accepts the other players' input from the host.
    if (p == config_.slot || p >= config_.playerCount || (IsHost() && p != sender)) continue;
    for (size_t i = 0; i < block.frames.size(); ++i) {
      // Added in 64 bits so that a block starting near the top of the range can't wrap round to
      // low frame numbers.
      const uint64_t g = uint64_t{block.first} + i;
      if (g >= kNoFrame) break;
      const auto frame = static_cast<uint32_t>(g);
      const int64_t distance = int64_t{frame} - int64_t{currentFrame_};
      // At frame 1000 this lets frames 745 to 1255 through. Frames before the delay hold no input
      // and are skipped as well.
      if (frame < config_.inputDelayFrames || distance < -kFrameWindow || distance > kFrameWindow) continue;
      // The first record for a frame stays. A repeat doesn't set `stored` either, so the host
      // doesn't relay the same input again.
      if (rings_[p].tags[frame % kRingFrames] == frame) continue;
      StoreLocked(p, frame, WireForm(block.frames[i]));
      stored = true;
    }
  }
  if (!packet.trailer) {
    if (packet.fault != nullptr) LogDrop(from, packet.fault);
    return;
  }
  const InputTrailer& trailer = *packet.trailer;
  NoteHashLocked(trailer.hashFrame, trailer.hash, sender);
  // A guest takes over the host's finding only if it has none of its own; 0 stands for no desync.
  if (!IsHost() && desyncFrame_ == 0 && trailer.desyncFrame != 0) {
    desyncFrame_ = trailer.desyncFrame;
    std::fprintf(stderr, "[runtime] netplay: DESYNC reported by the host at frame %u\n", desyncFrame_);
  }
  const TimePoint now = HostClock::Now();
  peer.clock = trailer.clock;
  peer.clockReceived = now;
  if (trailer.echo != 0) {
    // If our clock was 5000 when the peer got it, the peer held it for 12 ms and it is 5052 now,
    // the round trip is 40 ms. A negative result is ignored.
    const int64_t roundTrip = int64_t{MillisecondsSinceStart(now)} - trailer.echo - trailer.held;
    if (roundTrip >= 0) peer.roundTripMs = static_cast<uint32_t>(roundTrip);
  }
  if (stored) {
    // Wakes whoever waits for input. The host also relays the new frames right away, since waiting
    // for the next resend tick would add up to 20 ms.
    inputArrived_.notify_all();
    if (IsHost()) SendAllLocked();
  }
}

// The slot is the frame number modulo the ring size, so a newer frame replaces an older one.
// Readers must compare the tag before they trust the record.
void Session::StoreLocked(uint8_t player, uint32_t frame, const InputRecord& record) {
  Ring& ring = rings_[player];
  ring.records[frame % kRingFrames] = record;
  ring.tags[frame % kRingFrames] = frame;
  AdvanceContiguousLocked(player);
}

// Frames can arrive out of order. If 7 is the last gapless frame and 9 is already stored, the
// arrival of 8 moves this on to 9; a gap stops it.
void Session::AdvanceContiguousLocked(uint8_t player) {
  Ring& ring = rings_[player];
  while (ring.contiguous + 1 != kNoFrame && ring.tags[(ring.contiguous + 1) % kRingFrames] == ring.contiguous + 1) {
    ++ring.contiguous;
  }
}

// Sends everything the peer has not acknowledged, from its last acknowledged frame up to the last
// gapless one here. A lost packet therefore needs no request of its own, as the next one carries
// the same frames again.
void Session::SendInputLocked(size_t j) {
  Peer& peer = peers_[j];
  if (peer.address.ip == 0 || peer.address.port == 0) return;
  std::array<uint32_t, 4> acks{};
  for (size_t p = 0; p < acks.size(); ++p) acks[p] = rings_[p].contiguous;
  InputPacketWriter writer(config_.slot, config_.sessionId, acks);
  for (uint8_t p = 0; p < config_.playerCount; ++p) {
    if (IsHost() ? p == j : p != config_.slot) continue;
    const uint32_t h = rings_[p].contiguous;
    if (h == kNoFrame) continue;
    // With frame 9 acknowledged, a delay of 3 and frames up to 12 held, the block covers 10 to 12.
    // With nothing acknowledged it starts at frame 3.
    const int64_t acked = peer.acks[p] == kNoFrame ? -1 : int64_t{peer.acks[p]};
    const int64_t first = std::max<int64_t>(acked + 1, config_.inputDelayFrames);
    if (first > h) continue;
    int64_t last = std::min<int64_t>(h, first + kMaxBlockFrames - 1);
    // Only frames the ring still holds: a slot a newer frame took would go
    // out under the old frame's number. The block ends before the first one.
    for (int64_t g = first; g <= last; ++g) {
      // Lowering `last` also ends this loop. If even the first frame is gone, no block is sent for
      // this player.
      if (rings_[p].tags[static_cast<uint32_t>(g) % kRingFrames] != static_cast<uint32_t>(g)) last = g - 1;
    }
    if (last < first) continue;
    if (!writer.BeginBlock(p, static_cast<uint32_t>(first))) break;
    for (int64_t g = first; g <= last; ++g) {
      if (!writer.AddFrame(rings_[p].records[static_cast<uint32_t>(g) % kRingFrames])) break;
    }
    writer.EndBlock();
  }
  const TimePoint now = HostClock::Now();
  InputTrailer trailer;
  trailer.hashFrame = latestHashed_;
  // The hash is sent only if its slot still belongs to that frame; otherwise the field is 0.
  trailer.hash = latestHashed_ != kNoFrame && hashTags_[latestHashed_ % kRingFrames] == latestHashed_
                     ? hashes_[latestHashed_ % kRingFrames]
                     : 0;
  trailer.clock = MillisecondsSinceStart(now);
  // Returns the peer's latest clock with the time it was kept here, so the peer can subtract that
  // wait from its round trip.
  trailer.echo = peer.clock;
  trailer.held = peer.clock != 0
                     ? static_cast<uint32_t>(
                           std::chrono::duration_cast<std::chrono::milliseconds>(now - peer.clockReceived).count())
                     : 0;
  trailer.desyncFrame = desyncFrame_;
  const std::vector<uint8_t> packet = writer.Finish(trailer);
  (void)socket_.SendTo(peer.address, packet.data(), packet.size());
  peer.lastSend = now;
}

// Guests the host has not heard from yet have no address, and SendInputLocked skips them.
void Session::SendAllLocked() {
  if (!IsHost()) return SendInputLocked(0);
  for (size_t j = 1; j < config_.playerCount; ++j) SendInputLocked(j);
}

// Compares only when our own hash for the same frame is still in its slot; without one there is no
// verdict.
void Session::NoteHashLocked(uint32_t frame, uint64_t hash, uint8_t sender) {
  if (frame == kNoFrame || hashTags_[frame % kRingFrames] != frame || hashes_[frame % kRingFrames] == hash) return;
  // Keeps the earliest frame known to differ, so a later mismatch doesn't replace it.
  if (desyncFrame_ != 0 && desyncFrame_ <= frame) return;
  // A mismatch at frame 0 is stored as 1, because 0 means that no desync was found.
  desyncFrame_ = frame == 0 ? 1 : frame;
  std::fprintf(stderr, "[runtime] netplay: DESYNC - player %d's memory differs from ours at frame %u\n", sender + 1,
               frame);
}

Status Session::GetStatus() {
  std::lock_guard lock(mutex_);
  Status status;
  status.active = true;
  status.slot = config_.slot;
  status.players = config_.playerCount;
  status.frame = currentFrame_;
  status.waitingFor = waitingFor_;
  // A negative value means nobody is being waited for, and the waiting time then keeps its
  // default.
  if (waitingFor_ >= 0) {
    status.waitedMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(HostClock::Now() - waitStart_).count());
  }
  status.desyncFrame = desyncFrame_;
  status.lostPlayer = lostPlayer_;
  for (size_t j = 0; j < peers_.size(); ++j) status.roundTripMs[j] = peers_[j].roundTripMs;
  return status;
}

}  // namespace NetplaySession
