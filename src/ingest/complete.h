#pragma once
// Whether a file looks written to its end, where its format says so cheaply: a JPEG ends with its
// end-of-image marker (trailing padding allowed), a PNG with its end chunk, an ISO base media file
// (MP4, MOV, HEIC, CR3) has top-level boxes that add up to its size and hold its index. A settle
// spell alone cannot tell a writer that paused from one that is done. A few small reads at the
// start and the tail, never the whole file.
#include <string>

namespace qv::ingest {

enum class Completeness {
  Whole,       // its format says it is complete
  Empty,       // no bytes yet
  Unfinished,  // its format says bytes are missing
  Unknown,     // a format that does not say (TIFF-based raws, …), or it cannot be read
};

// `path` is opened without following a link.
Completeness completeness(const std::string& path);

}  // namespace qv::ingest
