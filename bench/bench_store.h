#pragma once
// A minimal platform and object store for the upload throughput benchmark, fast enough that the
// client under test is what is measured: the upload routes answered from counters, PUT bodies
// read and dropped, HTTP/1.1 keep-alive, one thread per connection, on 127.0.0.1. The REST routes
// and the store listen on two ports, as the platform and its object storage are two origins.
//
// It runs in a child process (start_in_child, before the parent starts any thread), so that its
// CPU time is not the client's. GET /stats on the API port answers what it counted since the last
// POST /stats/reset: connections accepted per port, PUTs and bytes stored.
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace qv::api { class ApiClient; }

namespace qv::bench {

struct StoreStats {
  std::uint64_t api_connects = 0;
  std::uint64_t storage_connects = 0;
  std::uint64_t puts = 0;
  std::uint64_t stored_bytes = 0;
};

struct StoreProcess {
  pid_t pid = -1;
  int api_port = 0;
  int storage_port = 0;
  std::string api_base() const;                  // "http://127.0.0.1:P/v1"
  std::string put_url(const std::string& key) const;  // a PUT target on the store
  StoreStats stats() const;
  void reset() const;
  void stop();
};

// Forks the store; `part_size` is the multipart geometry it hands out; every REST answer waits
// `api_delay_ms` first (the platform's own latency), PUTs never.
StoreProcess start_in_child(std::uint64_t part_size, int api_delay_ms = 0);

// A platform client toward the store, signed in (the store takes any bearer token).
std::shared_ptr<api::ApiClient> signed_in_client(const StoreProcess& store);

}  // namespace qv::bench
