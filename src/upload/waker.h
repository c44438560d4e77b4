#pragma once
// What producers of upload work (imports, watched folders, sign-in, queue commands) need of the
// upload engine: waking its loop and sending the queue's progress to the page. The engine
// implements it; callers hold it through AppState::waker. Both calls are cheap, never block on
// transfers and may be made from any thread.
namespace qv::upload {

class Waker {
 public:
  virtual ~Waker() = default;
  // Wakes the upload loop; a wake-up that finds the loop busy is kept for its next wait.
  virtual void wake() = 0;
  // Sends "upload://progress" built from the catalog's snapshot; without `force` the engine's
  // throttle may drop it.
  virtual void emit_progress(bool force) = 0;
};

}  // namespace qv::upload
