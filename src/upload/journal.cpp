#include "upload/journal.h"

#include <algorithm>

#include "catalog/db.h"

namespace qv::upload {

namespace {

std::uint8_t pct_of(Milestone m) {
  switch (m) {
    case Milestone::kFreshStart: return 5;
    case Milestone::kSending: return 50;
    case Milestone::kResuming: return 85;
    case Milestone::kCompleting: return 95;
  }
  return 0;
}

}  // namespace

void CatalogJournal::reached(Milestone m) {
  db_.set_job_state(job_id_, catalog::state::kUploading, pct_of(m), std::nullopt);
}

void CatalogJournal::granted(std::int64_t media_id) { db_.set_job_media(job_id_, media_id, 20); }

void CatalogJournal::slot_granted(std::int64_t media_id, const std::string& upload_url) {
  db_.set_job_upload_slot(job_id_, media_id, upload_url, 20);
}

void CatalogJournal::put_unanswered() noexcept {
  try {
    db_.set_job_put_unanswered(job_id_);
  } catch (...) {
  }
}

void CatalogJournal::bytes_missing() { db_.set_job_bytes_missing(job_id_); }

void CatalogJournal::url_refused() noexcept {
  try {
    db_.clear_job_upload_url(job_id_);
  } catch (...) {
  }
}

void CatalogJournal::bytes_stored() {
  db_.set_job_s3_uploaded(job_id_);
  db_.set_job_state(job_id_, catalog::state::kUploading, 85, std::nullopt);
}

void CatalogJournal::part_finished(std::size_t finished, std::size_t count) noexcept {
  const auto pct = std::min<std::size_t>(20 + 75 * finished / std::max<std::size_t>(count, 1), 95);
  try {
    db_.set_job_state(job_id_, catalog::state::kUploading, static_cast<std::uint8_t>(pct), std::nullopt);
  } catch (...) {
  }
}

void CatalogJournal::parts_stored(const std::string& upload_id, const std::string& parts) {
  db_.set_job_multipart(job_id_, upload_id, parts);
}

bool CatalogJournal::parts_pending(const std::string& upload_id, const std::string& progress) noexcept {
  try {
    db_.set_job_multipart_progress(job_id_, upload_id, progress);
    return true;
  } catch (...) {
    return false;
  }
}

void CatalogJournal::parts_forgotten() noexcept {
  try {
    db_.clear_job_multipart(job_id_);
  } catch (...) {
  }
}

}  // namespace qv::upload
