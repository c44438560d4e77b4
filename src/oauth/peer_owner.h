#pragma once
// Who is at the other end of a loopback TCP connection. Every user of the machine can connect to
// a listener on 127.0.0.1; the kernel's socket table says which user owns the socket that
// connected, found by the connection's addresses and ports (sock_diag, else /proc/net/tcp{,6}).
#include <sys/types.h>

#include <optional>

namespace qv::oauth {

// The uid owning the socket at the other end of `connected_fd`, an accepted TCP connection over
// IPv4 loopback; none when the peer is not a live socket on this machine or cannot be found.
std::optional<uid_t> loopback_peer_uid(int connected_fd);
// The same, read from /proc/net/tcp{,6} only (what is used where sock_diag cannot be asked or
// names no socket).
std::optional<uid_t> loopback_peer_uid_from_proc(int connected_fd);
// The same, asked of sock_diag only, of its IPv4 and then its IPv6 table.
std::optional<uid_t> loopback_peer_uid_from_sock_diag(int connected_fd);

}  // namespace qv::oauth
