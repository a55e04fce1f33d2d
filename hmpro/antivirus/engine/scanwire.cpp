// The scanner process's messages: their encoding (fixed-width numbers and
// length-prefixed texts, in the byte order of the machine both sides run
// on) and their passage over the socket pair with a descriptor.
#include "scanwire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace scanwire {

namespace {

// Each message opens with one of these tags as its first U32, and Reader::Kind fails a decode
// whose tag is not the expected one, so a reply can never be decoded as a request or the other way
// round.
enum class Kind : uint32_t {
  Hello = 0x484D5331,
  Request = 0x484D5332,
  Reply = 0x484D5333,
  Scanner = 0x484D5334,
  Started = 0x484D5335
};

// The names and lines a reply carries at most, and their length: what the
// engine reports fits many times over.
constexpr size_t kMaxNames = 64;
constexpr size_t kMaxLines = 32;
// Writer cuts a longer text to its first kMaxText bytes, so a 2000-byte name goes out as 1024
// bytes; Reader refuses any length field above kMaxText.
constexpr size_t kMaxText = 1024;

// Builds a message by appending each number's bytes in host order; Take moves the buffer out.
class Writer {
 public:
  void U32(uint32_t v) { m_bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void Text(std::string_view t) {
    if (t.size() > kMaxText) t = t.substr(0, kMaxText);
    U32(static_cast<uint32_t>(t.size()));
    m_bytes.append(t.data(), t.size());
  }
  std::string Take() { return std::move(m_bytes); }

 private:
  std::string m_bytes;
};

// Consumes a received message from the front. Each getter returns false once the bytes run out,
// and the decoders chain the getters with &&, so the first failure ends the decode; fields
// assigned before that point keep their new values.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_rest(bytes) {}
  bool U32(uint32_t& v) {
    if (m_rest.size() < sizeof v) return false;
    std::memcpy(&v, m_rest.data(), sizeof v);
    m_rest.remove_prefix(sizeof v);
    return true;
  }
  bool I32(int& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int>(u);
    return true;
  }
  // Only 0 or 1 is accepted, so a flag field of 2 makes the whole message malformed.
  bool Flag(bool& v) {
    uint32_t u;
    if (!U32(u) || u > 1) return false;
    v = u != 0;
    return true;
  }
  bool Text(std::string& t) {
    uint32_t n;
    // The length is checked against kMaxText and against the bytes still left before anything is
    // copied. A length of 5000, or one reaching past the message's end, fails.
    if (!U32(n) || n > kMaxText || m_rest.size() < n) return false;
    t.assign(m_rest.data(), n);
    m_rest.remove_prefix(n);
    return true;
  }
  bool Kind(scanwire::Kind k) {
    uint32_t v;
    return U32(v) && v == static_cast<uint32_t>(k);
  }
  // Every decoder ends by requiring AtEnd, so a message with trailing bytes is rejected.
  bool AtEnd() const { return m_rest.empty(); }

 private:
  std::string_view m_rest;
};

}  // namespace

std::string Encode(const Hello& hello) {
  Writer w;
  w.U32(static_cast<uint32_t>(Kind::Hello));
  w.U32(hello.loaded ? 1 : 0);
  w.U32(hello.version);
  w.U32(hello.signatures);
  w.U32(hello.loadMs);
  w.Text(hello.error);
  return w.Take();
}

bool Decode(std::string_view bytes, Hello& hello) {
  Reader r(bytes);
  return r.Kind(Kind::Hello) && r.Flag(hello.loaded) && r.U32(hello.version) && r.U32(hello.signatures) &&
         r.U32(hello.loadMs) && r.Text(hello.error) && r.AtEnd();
}

std::string Encode(const ScanRequest& request) {
  Writer w;
  w.U32(static_cast<uint32_t>(Kind::Request));
  const ClamScanOptions& o = request.options;
  // The options are packed as bits 1, 2, 4 and 8, so all four set gives 15; Decode refuses any
  // value above 15.
  w.U32((o.archives ? 1u : 0u) | (o.full ? 2u : 0u) | (o.macros ? 4u : 0u) | (o.mail ? 8u : 0u));
  w.Text(request.name);
  return w.Take();
}

bool Decode(std::string_view bytes, ScanRequest& request) {
  Reader r(bytes);
  uint32_t flags = 0;
  if (!r.Kind(Kind::Request) || !r.U32(flags) || flags > 15 || !r.Text(request.name) || !r.AtEnd()) return false;
  request.options.archives = flags & 1;
  request.options.full = flags & 2;
  request.options.macros = flags & 4;
  request.options.mail = flags & 8;
  return true;
}

std::string Encode(const ScanReply& reply) {
  Writer w;
  w.U32(static_cast<uint32_t>(Kind::Reply));
  const ClamScanOutcome& o = reply.outcome;
  // The verdict travels as the enum's underlying value, from Clean (0) to Failed (4).
  w.U32(static_cast<uint32_t>(o.verdict));
  w.U32(static_cast<uint32_t>(o.systemError));
  w.U32(static_cast<uint32_t>(o.engineError));
  w.Text(o.engineErrorName);
  // Only the first 64 names and 32 log lines are sent, and the counts written are the trimmed
  // ones, so they stay within the limits Decode checks.
  size_t names = std::min(o.names.size(), kMaxNames);
  w.U32(static_cast<uint32_t>(names));
  for (size_t i = 0; i < names; ++i) w.Text(o.names[i]);
  size_t lines = std::min(reply.log.size(), kMaxLines);
  w.U32(static_cast<uint32_t>(lines));
  for (size_t i = 0; i < lines; ++i) {
    w.U32(static_cast<uint32_t>(reply.log[i].level));
    w.Text(reply.log[i].text);
  }
  return w.Take();
}

bool Decode(std::string_view bytes, ScanReply& reply) {
  Reader r(bytes);
  ClamScanOutcome& o = reply.outcome;
  uint32_t verdict = 0, names = 0, lines = 0;
  if (!r.Kind(Kind::Reply) || !r.U32(verdict) || verdict > static_cast<uint32_t>(ClamScanOutcome::Verdict::Failed) ||
      !r.I32(o.systemError) || !r.I32(o.engineError) || !r.Text(o.engineErrorName) || !r.U32(names) ||
      names > kMaxNames)
    return false;
  o.verdict = static_cast<ClamScanOutcome::Verdict>(verdict);
  // The count was already checked against kMaxNames, so a forged count cannot force a large
  // allocation before the texts are read.
  o.names.assign(names, {});
  for (auto& n : o.names)
    if (!r.Text(n)) return false;
  if (!r.U32(lines) || lines > kMaxLines) return false;
  reply.log.assign(lines, {});
  for (auto& l : reply.log)
    if (!r.I32(l.level) || !r.Text(l.text)) return false;
  return r.AtEnd();
}

std::string Encode(const ScannerRequest&) {
  Writer w;
  w.U32(static_cast<uint32_t>(Kind::Scanner));
  return w.Take();
}

bool Decode(std::string_view bytes, ScannerRequest&) {
  Reader r(bytes);
  return r.Kind(Kind::Scanner) && r.AtEnd();
}

std::string Encode(const ScannerStarted& started) {
  Writer w;
  w.U32(static_cast<uint32_t>(Kind::Started));
  w.U32(static_cast<uint32_t>(started.pid));
  w.U32(static_cast<uint32_t>(started.previousEnd));
  return w.Take();
}

bool Decode(std::string_view bytes, ScannerStarted& started) {
  Reader r(bytes);
  // A pid of 0 or below fails the decode, even though the fields were already written by then.
  return r.Kind(Kind::Started) && r.I32(started.pid) && r.I32(started.previousEnd) && r.AtEnd() && started.pid > 0;
}

bool Send(int socket, const std::string& bytes, int fd) {
  struct iovec iov {};
  iov.iov_base = const_cast<char*>(bytes.data());
  iov.iov_len = bytes.size();
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // This buffer holds exactly one descriptor. It is attached only when fd >= 0; otherwise the
  // message goes without control data.
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (fd >= 0) {
    std::memset(control, 0, sizeof control);
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    // With MSG_NOSIGNAL, a closed peer gives an error here rather than SIGPIPE. A partial send
    // counts as failure and reports EMSGSIZE.
    ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (static_cast<size_t>(n) != bytes.size()) {
      errno = EMSGSIZE;
      return false;
    }
    return true;
  }
}

bool Receive(int socket, std::string& bytes, int& fd) {
  fd = -1;
  // The buffer is filled up to kMaxMessage; a truncation the kernel reports is refused below.
  bytes.resize(kMaxMessage);
  struct iovec iov {};
  iov.iov_base = bytes.data();
  iov.iov_len = bytes.size();
  struct msghdr msg {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // There is room for four descriptors, so a few unexpected extra ones still arrive and can be
  // closed rather than overflowing the control data.
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_CMSG_CLOEXEC marks each received descriptor close-on-exec as it arrives.
    n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return false;
  // Every descriptor that came is taken; only one is kept.
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int got;
      std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
      if (fd < 0) fd = got;
      else ::close(got);
    }
  }
  // A return of zero means the peer has closed. Any descriptor that came with it is closed, and
  // false with errno 0 tells this end apart from an error.
  if (n == 0) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    errno = 0;
    return false;
  }
  // A message or its control data that did not fit is refused with EMSGSIZE, and the kept
  // descriptor is closed.
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    errno = EMSGSIZE;
    return false;
  }
  // The buffer shrinks to the bytes actually received, so the decoders' AtEnd checks see the true
  // message length.
  bytes.resize(static_cast<size_t>(n));
  return true;
}

}  // namespace scanwire
