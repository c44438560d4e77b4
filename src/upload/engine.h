#pragma once
// The upload loop and the job task. The loop claims due jobs fairly across events while signed
// in and not paused, one upload slot each, and runs each claimed job on a thread of its own; the
// job task picks the transfer, writes the outcome (done, parked for a delayed retry, back to
// pending when the session expired, failed) and sends progress. Nothing stops a running loop in
// the application: quitting abandons uploads and the start-up repair takes them up again.
#include <memory>
#include <stop_token>

#include "catalog/db.h"
#include "upload/transfers.h"
#include "upload/uploader.h"

namespace qv::api { class ApiClient; }

namespace qv::upload {

// Starts the loop on a detached thread, once per Uploader.
void spawn_loop(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api,
                std::shared_ptr<Uploader> uploader);

// The loop itself, on the calling thread. It returns only when `stop` is requested (tests), after
// which the caller should wake the Uploader; running job tasks go on to their end.
void run_loop(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api,
              std::shared_ptr<Uploader> uploader, std::stop_token stop = {});

// One attempt of a claimed job, holding its upload slot until the end.
void process_job(std::shared_ptr<catalog::Db> db, std::shared_ptr<api::ApiClient> api,
                 std::shared_ptr<Uploader> uploader, catalog::ClaimedJob job, SlotPermit permit);

// The transfer choice: multipart above Timings::single_put_limit (64 MiB) or when parts were stored (falling back to the
// single request when the platform has no multipart routes), else the single request.
UploadResult do_upload(catalog::Db& db, api::ApiClient& api, const catalog::ClaimedJob& job, const Timings& timings);

}  // namespace qv::upload
