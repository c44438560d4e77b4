#pragma once
// What a transfer records about its job as it goes: the milestones the page shows as a percentage
// and the resume data that lets a later attempt (after a retry, an expired session or a crash)
// start at the completion call once the bytes are stored. The engine gives each attempt a journal
// over the catalog (CatalogJournal); transfers never see the catalog itself.
//
// Operations throw AppError (AppError::Db from the catalog) unless marked noexcept; a throw ends
// the attempt. Called from the job's thread, except part_finished (see below).
#include <cstdint>
#include <memory>
#include <string>

namespace qv::catalog { class Db; }

namespace qv::upload {

enum class Milestone {
  kFreshStart,   // a multipart transfer starts from nothing
  kSending,      // the file is open and its bytes are about to be sent
  kResuming,     // a single-request job whose bytes were stored earlier goes straight to completion
  kCompleting,   // every part is stored; the multipart completion is about to be asked for
};

class Journal {
 public:
  virtual ~Journal() = default;
  virtual void reached(Milestone m) = 0;
  // The platform granted the upload under this media id.
  virtual void granted(std::int64_t media_id) = 0;
  // The single request's slot: its media id and upload URL, kept for later attempts while valid.
  virtual void slot_granted(std::int64_t media_id, const std::string& upload_url) = 0;
  // The single request's bytes are in object storage, the file unchanged.
  virtual void bytes_stored() = 0;
  // The single request's PUT went out whole but its answer was lost; a failed write is ignored
  // (the next attempt then sends the bytes again).
  virtual void put_unanswered() noexcept = 0;
  // The platform holds no bytes for the media after all: the next PUT sends them again.
  virtual void bytes_missing() = 0;
  // Storage refused the upload URL: the next attempt asks for another; a failed write is ignored.
  virtual void url_refused() noexcept = 0;
  // `finished` of `count` parts are stored; a failed write is ignored. Called by the job's thread
  // only, between part results.
  virtual void part_finished(std::size_t finished, std::size_t count) noexcept = 0;
  // Every part is stored: the platform's upload id and the parts list (serialize_mp_parts).
  virtual void parts_stored(const std::string& upload_id, const std::string& parts) = 0;
  // Some parts are stored and the platform's upload stays open for the next attempt, which sends
  // only the others: `progress` is the transfer's record of them. False when it was not written.
  virtual bool parts_pending(const std::string& upload_id, const std::string& progress) noexcept = 0;
  // The stored parts are of no further use; a failed write is ignored.
  virtual void parts_forgotten() noexcept = 0;
};

// The journal of one job in the catalog. Percentages: fresh start 5, granted 20, sending 50,
// bytes stored or resuming 85, parts min(20 + 75 × finished ÷ count, 95), completing 95.
class CatalogJournal final : public Journal {
 public:
  CatalogJournal(catalog::Db& db, std::string job_id) : db_(db), job_id_(std::move(job_id)) {}
  void reached(Milestone m) override;
  void granted(std::int64_t media_id) override;
  void slot_granted(std::int64_t media_id, const std::string& upload_url) override;
  void bytes_stored() override;
  void put_unanswered() noexcept override;
  void bytes_missing() override;
  void url_refused() noexcept override;
  void part_finished(std::size_t finished, std::size_t count) noexcept override;
  void parts_stored(const std::string& upload_id, const std::string& parts) override;
  bool parts_pending(const std::string& upload_id, const std::string& progress) noexcept override;
  void parts_forgotten() noexcept override;

 private:
  catalog::Db& db_;
  std::string job_id_;
};

}  // namespace qv::upload
