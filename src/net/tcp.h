#pragma once
// Plain TCP for the protocol clients: a connection attempt bounded in time, and whole-buffer
// sending and reading with the platform's error texts passed through unchanged.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "net/stop.h"

struct addrinfo;

namespace net {

// How long a name lookup may take: the resolver cannot be interrupted, so a lookup runs on a
// thread of its own, which is left to finish alone once this has passed.
inline constexpr std::chrono::milliseconds kLookupBound{10000};
inline constexpr std::string_view kLookupTimedOutText = "Name lookup timed out";

// A blocking, close-on-exec stream socket connected to one of the addresses of host:port (IPv4 or
// IPv6, tried in order). A name is looked up within lookup, with nothing waited for when host is
// a numeric address; then the connects run within budget. Fails with the lookup's text (or
// kLookupTimedOutText), the last connect's, or the text of ETIMEDOUT when the budget runs out,
// and with kStoppedText as soon as stop (when set) is requested. A port that CheckPort refuses
// fails before anything is looked up.
base::Result<base::UniqueFd> Dial(std::string_view host, std::string_view port,
                                  std::chrono::milliseconds budget, const Stop* stop = nullptr,
                                  std::chrono::milliseconds lookup = kLookupBound);

// The function that looks names up, getaddrinfo's shape: for tests, which make a lookup slow
// without a name server. Null puts getaddrinfo back. Set it while no lookup runs.
using Resolver = int (*)(const char* host, const char* service, const addrinfo* hints,
                         addrinfo** found);
void SetResolverForTesting(Resolver resolver);

// Starts connecting to host:port ahead of a Dial for it that is about to come (the address a
// program was started with, while the rest of its start-up runs), when host is a numeric
// address: nothing is looked up, and nothing is sent. The next Dial takes the attempt over when
// it is for the same host and port and began at most kAheadFresh ago; any other Dial drops it. A
// failed attempt is dropped too, and Dial connects as it always does.
void DialAhead(std::string_view host, std::string_view port);
inline constexpr std::chrono::milliseconds kAheadFresh{2000};

// Sends every byte of data; a peer that has gone away is an error, never a SIGPIPE, and so is
// one that takes nothing for idle (a request larger than the socket buffers to a server that
// reads none of it would otherwise wait for ever). Ends with kStoppedText once stop is requested.
base::Status SendAll(int fd, std::string_view data,
                     std::chrono::milliseconds idle = std::chrono::milliseconds(30000),
                     const Stop* stop = nullptr);

// An IPv6 literal in its one canonical form (RFC 5952: lower case, the longest run of zero
// groups shortened), so that every way of writing an address names one host; nothing when text
// is no IPv6 address. Zone identifiers ("%eth0") are not taken.
std::optional<std::string> CanonicalIpv6(std::string_view text);

// A host as an address writes it: an IPv6 literal (the only kind of host with a ":") goes in
// brackets, anything else as it is.
std::string AddressHost(std::string_view host);

// A port as typed: decimal digits naming 1 to 65535 (the resolver would wrap 72836 to 7300), or
// a service name, which starts with a letter.
base::Status CheckPort(std::string_view port);
// A port written in an address: decimal digits naming 1 to 65535, and never a service name. The
// error is the one CheckPort gives.
base::Status CheckPortNumber(std::string_view port);

// Bounds on one reply. idle stops a silent server and max_bytes a huge reply. The floor stops a
// trickle, which restarts the idle time with every byte: from the first byte on, each window
// must bring at least window_floor bytes. The defaults ask for 16 KiB in every 30 seconds (about
// 550 bytes a second, the pace of a 4800-baud modem), so a slow but genuine download completes,
// while no reply of n bytes can take longer than about n / 550 seconds plus the idle time.
struct ReadLimits {
  std::chrono::milliseconds idle{30000};
  size_t max_bytes = 64u << 20;
  std::chrono::milliseconds window{30000};
  size_t window_floor = 16u << 10;
  // When set, told the number of bytes received so far after every read that brought some, on
  // the reading thread; for showing how a long transfer is doing.
  std::function<void(size_t total)> progress{};
  // When set, ends the exchange as soon as it is requested (see Stop); owned by the caller.
  const Stop* stop = nullptr;
  // When set, handed the bytes of every read as they arrive (valid during the call only), on the
  // reading thread, and the reply is not kept: ReadAll then returns an empty text. An error it
  // returns ends the exchange with that error.
  std::function<base::Status(std::string_view fresh)> arrived{};
  // With arrived: while no bytes come, arrived is also handed an empty text about this often,
  // so that what it holds can be dealt with in time (shown, say) without waiting for more.
  // Zero: never.
  std::chrono::milliseconds tick{0};
};

// A reply as it arrives, grown with realloc, which moves a large block by remapping its pages
// rather than copying it and touching fresh memory at every doubling. Handed over whole, the
// block itself, or as a string without ever being held twice.
class ReplyBuffer {
 public:
  ReplyBuffer() = default;
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  // Where the next read goes and how much it may bring: never more than one byte past
  // max_bytes in all, so a refused reply costs no more than the limit, and the buffer never grows
  // past that either. Fails when no memory is left.
  base::Result<std::span<char>> Room(size_t max_bytes);
  // Makes room for a reply known to be n bytes long in one piece, which then grows no further
  // until it is full. Fails when no memory is left.
  base::Status Reserve(size_t n);
  // Counts n more bytes, written at the start of the last Room.
  void Grew(size_t n) { len_ += n; }
  // Adds bytes at the end, growing as reads do. Fails when no memory is left.
  base::Status Append(std::string_view bytes);
  // Forgets what is held, keeping the room for the next reads.
  void Clear() { len_ = 0; }
  size_t size() const { return len_; }
  size_t capacity() const { return cap_; }
  // What is held, valid until the next Room, Append, Release or Take.
  std::string_view view() const { return {buf_.get(), len_}; }
  // The reply in the block it was read into, which is taken over, not copied; the room past its
  // end is given back. Leaves the buffer empty.
  base::Bytes Release();
  // The reply as a string, copied a piece at a time with each piece's pages given back to the
  // system once copied. Leaves the buffer empty.
  std::string Take() { return Release().TakeString(); }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  // Gives the block cap bytes; false when no memory is left.
  bool Resize(size_t cap);
  std::unique_ptr<char, Free> buf_;
  size_t cap_ = 0, len_ = 0;
  bool exact_ = false;  // sized by Reserve
};

// The bounds of one exchange with a server: the connection attempt, the TLS handshake where
// there is one, and the reply. Every protocol takes them in this one shape, and read.stop ends
// every wait of the exchange, the name lookup and the connect included.
struct Limits {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds handshake{30000};
  ReadLimits read{};
};

// What one read or write that never blocks did: moved n bytes; or moved none and needs the socket
// ready for wait first; or, a read that moved none and waits for nothing, met the end of the
// stream.
struct IoStep {
  enum class Wait { kNone, kRead, kWrite };
  size_t n = 0;
  Wait wait = Wait::kNone;
};

// A connection read and written without blocking, over the socket fd(): plain TCP, or TLS over
// it. Every wait is the caller's, made with WaitReady.
class Stream {
 public:
  virtual int fd() const = 0;
  // Fails with the platform's description of what went wrong.
  virtual base::Result<IoStep> Read(std::span<char> into) = 0;
  virtual base::Result<IoStep> Write(std::string_view data) = 0;

 protected:
  ~Stream() = default;
};

// How a wait for a socket ended.
enum class Ready { kReady, kTimedOut, kStopped, kFailed };

// Waits until fd is ready for wait (reading unless kWrite), until deadline, or until stop (when
// set) is requested; kFailed leaves poll's errno.
Ready WaitReady(int fd, IoStep::Wait wait, std::chrono::steady_clock::time_point deadline,
                const Stop* stop = nullptr);
// Why a wait that ended otherwise than kReady failed: the text of ETIMEDOUT, kStoppedText, or
// poll's (from errno); nothing for kReady.
base::Status WaitError(Ready ready);

// Everything the peer sends until it closes, within limits; the one read loop of every
// protocol, TCP and TLS alike. Ends with kStoppedText as soon as limits.stop is requested. The
// reply is the block it was read into.
base::Result<base::Bytes> ReadReply(Stream& stream, const ReadLimits& limits);
// The same as a string.
base::Result<std::string> ReadAll(Stream& stream, const ReadLimits& limits);
// Sends every byte of data, within idle for each wait, until stop (when set) is requested.
base::Status SendAll(Stream& stream, std::string_view data, std::chrono::milliseconds idle,
                     const Stop* stop = nullptr);

// ReadReply and ReadAll over a plain TCP socket.
base::Result<base::Bytes> ReadReply(int fd, const ReadLimits& limits);
base::Result<std::string> ReadAll(int fd, const ReadLimits& limits);
// The same with the default window and floor.
base::Result<std::string> ReadAll(int fd, std::chrono::milliseconds idle, size_t max_bytes);

}  // namespace net
