#include "oauth/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/files.h"

namespace qv::oauth {

namespace {

// TIME_WAIT entries are the kernel's leftovers of a closed socket and carry no owner.
constexpr int kTimeWait = 6;

// An IPv4 address as sock_diag words it for `family`: the address itself, or mapped into IPv6
// (::ffff:a.b.c.d), as a dual-stack socket that connected to it holds it.
std::array<std::uint32_t, 4> diag_words(int family, in_addr_t v4) {
  if (family == AF_INET) return {v4, 0, 0, 0};
  return {0, 0, htonl(0xFFFF), v4};
}

// Asks sock_diag's table of `family` for the one socket whose local end is `peer` and remote end
// is `local`; none when it holds no such live socket or cannot be asked.
std::optional<uid_t> ask_sock_diag(int family, const sockaddr_in& local, const sockaddr_in& peer) {
  runtime::Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return std::nullopt;
  const auto src = diag_words(family, peer.sin_addr.s_addr), dst = diag_words(family, local.sin_addr.s_addr);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } req{};
  req.header.nlmsg_len = sizeof req;
  req.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.header.nlmsg_flags = NLM_F_REQUEST;
  req.body.sdiag_family = static_cast<std::uint8_t>(family);
  req.body.sdiag_protocol = IPPROTO_TCP;
  req.body.idiag_states = ~0u;
  req.body.id.idiag_sport = peer.sin_port;
  req.body.id.idiag_dport = local.sin_port;
  std::memcpy(req.body.id.idiag_src, src.data(), sizeof req.body.id.idiag_src);
  std::memcpy(req.body.id.idiag_dst, dst.data(), sizeof req.body.id.idiag_dst);
  req.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;
  alignas(nlmsghdr) char buf[8192];
  ssize_t n;
  do {
    n = ::recv(nl.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  auto* h = reinterpret_cast<nlmsghdr*>(buf);
  if (!NLMSG_OK(h, static_cast<unsigned>(n))) return std::nullopt;
  if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
  const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
  // The kernel looks the socket up as it would route a packet, which may land on a listener of
  // that port, and answers a socket with the words of its own family: only the exact connection
  // counts, its addresses plain or mapped.
  const auto same = [&](const __be32 (&got)[4], in_addr_t v4) {
    const auto words = diag_words(m->idiag_family, v4);
    return std::memcmp(got, words.data(), m->idiag_family == AF_INET ? 4 : 16) == 0;
  };
  if ((m->idiag_family != AF_INET && m->idiag_family != AF_INET6) || m->id.idiag_sport != peer.sin_port ||
      m->id.idiag_dport != local.sin_port || !same(m->id.idiag_src, peer.sin_addr.s_addr) ||
      !same(m->id.idiag_dst, local.sin_addr.s_addr) || m->idiag_state == kTimeWait)
    return std::nullopt;
  return static_cast<uid_t>(m->idiag_uid);
}

// An address as /proc/net/tcp{,6} prints it: each 32-bit word of the address in memory order,
// read as a host number, in hex.
std::string proc_words(const unsigned char* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", word);
    out += hex;
  }
  return out;
}

std::string proc_port(in_port_t port) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "%04X", ntohs(port));
  return hex;
}

// The uid of the line of `table` whose local end is `peer_address` and remote end `local_address`.
std::optional<uid_t> search_proc(const char* table, const std::string& peer_address, const std::string& local_address) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local != peer_address || remote != local_address) continue;
    if (std::stoi(state, nullptr, 16) == kTimeWait) return std::nullopt;
    return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

std::optional<uid_t> search_proc_tables(const sockaddr_in& local, const sockaddr_in& peer) {
  const auto* peer_bytes = reinterpret_cast<const unsigned char*>(&peer.sin_addr.s_addr);
  const auto* local_bytes = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
  const std::string peer4 = proc_words(peer_bytes, 4) + ":" + proc_port(peer.sin_port);
  const std::string local4 = proc_words(local_bytes, 4) + ":" + proc_port(local.sin_port);
  if (auto uid = search_proc("/proc/net/tcp", peer4, local4)) return uid;
  // A dual-stack socket that connected to the IPv4 address shows it mapped into IPv6.
  const auto mapped = [](const unsigned char* v4) {
    unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    std::memcpy(v6 + 12, v4, 4);
    return proc_words(v6, 16);
  };
  return search_proc("/proc/net/tcp6", mapped(peer_bytes) + ":" + proc_port(peer.sin_port),
                     mapped(local_bytes) + ":" + proc_port(local.sin_port));
}

// The two ends of an accepted IPv4 connection.
bool ends_of(int fd, sockaddr_in& local, sockaddr_in& peer) {
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return false;
  return local.sin_family == AF_INET && peer.sin_family == AF_INET;
}

std::optional<uid_t> from_proc(const sockaddr_in& local, const sockaddr_in& peer) {
  try {
    return search_proc_tables(local, peer);
  } catch (const std::exception&) {  // a line the table never writes
    return std::nullopt;
  }
}

// The peer may be an IPv4 socket or a dual-stack IPv6 one (a browser connecting to
// ::ffff:127.0.0.1), which the kernel keeps among the IPv6 sockets.
std::optional<uid_t> from_sock_diag(const sockaddr_in& local, const sockaddr_in& peer) {
  for (const int family : {AF_INET, AF_INET6})
    if (auto uid = ask_sock_diag(family, local, peer)) return uid;
  return std::nullopt;
}

}  // namespace

std::optional<uid_t> loopback_peer_uid(int connected_fd) {
  sockaddr_in local{}, peer{};
  if (!ends_of(connected_fd, local, peer)) return std::nullopt;
  if (auto uid = from_sock_diag(local, peer)) return uid;
  // A table that names no socket has not said the last word: the proc tables, which hold both
  // families, have it.
  return from_proc(local, peer);
}

std::optional<uid_t> loopback_peer_uid_from_sock_diag(int connected_fd) {
  sockaddr_in local{}, peer{};
  if (!ends_of(connected_fd, local, peer)) return std::nullopt;
  return from_sock_diag(local, peer);
}

std::optional<uid_t> loopback_peer_uid_from_proc(int connected_fd) {
  sockaddr_in local{}, peer{};
  if (!ends_of(connected_fd, local, peer)) return std::nullopt;
  return from_proc(local, peer);
}

}  // namespace qv::oauth
