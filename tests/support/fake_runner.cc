/*
 * Answers program runs from a table instead of starting anything. The run methods each pass a Call
 * to Record, which stores it, looks up argv[0] and runs the hook; where no reply is found, they
 * return kMissing. One mutex guards calls, replies and hook.
 */
#include "support/fake_runner.h"

namespace sktest {

namespace {
const base::Error kMissing{"No such file or directory", 2};
}

// The caller must hold mu_, and may use the pointer into replies_ only under that lock.
const FakeRunner::Reply* FakeRunner::Find(const base::Argv& argv) const {
  if (argv.empty()) return nullptr;
  auto it = replies_.find(argv[0]);
  return it == replies_.end() ? nullptr : &it->second;
}

std::optional<FakeRunner::Reply> FakeRunner::Record(Call call) {
  std::function<void(const Call&)> hook;
  std::optional<Reply> reply;
  {
    std::scoped_lock lock(mu_);
    calls_.push_back(call);
    hook = on_call_;
    if (const Reply* r = Find(call.argv)) reply = *r;
  }
  // Runs unlocked so that the hook may call SetReply or Calls without deadlock. The reply is
  // already copied, so a new one counts from the next call.
  if (hook) hook(call);
  return reply;
}

base::Result<std::string> FakeRunner::Output(const base::Argv& argv,
                                             const base::OutputLimits& limits) {
  auto r = Record({Verb::kOutput, argv, limits});
  if (!r) return kMissing;
  return r->output;
}

base::Status FakeRunner::Foreground(const base::Argv& argv) {
  auto r = Record({Verb::kForeground, argv, {}});
  return r ? r->status : base::Status(kMissing);
}

base::Status FakeRunner::Detached(const base::Argv& argv) {
  auto r = Record({Verb::kDetached, argv, {}});
  return r ? r->status : base::Status(kMissing);
}

void FakeRunner::OnCall(std::function<void(const Call&)> hook) {
  std::scoped_lock lock(mu_);
  on_call_ = std::move(hook);
}

void FakeRunner::SetReply(const std::string& program, Reply reply) {
  std::scoped_lock lock(mu_);
  replies_[program] = std::move(reply);
}

std::vector<FakeRunner::Call> FakeRunner::Calls() const {
  std::scoped_lock lock(mu_);
  return calls_;
}

}  // namespace sktest
