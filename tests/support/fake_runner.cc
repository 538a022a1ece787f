#include "support/fake_runner.h"

namespace sktest {

namespace {
const base::Error kMissing{"No such file or directory", 2};
}

const FakeRunner::Reply* FakeRunner::Find(const base::Argv& argv) const {
  if (argv.empty()) return nullptr;
  auto it = replies_.find(argv[0]);
  return it == replies_.end() ? nullptr : &it->second;
}

base::Result<std::string> FakeRunner::Output(const base::Argv& argv,
                                             const base::OutputLimits& limits) {
  std::scoped_lock lock(mu_);
  calls_.push_back({Verb::kOutput, argv, limits});
  const Reply* r = Find(argv);
  if (!r) return kMissing;
  return r->output;
}

base::Status FakeRunner::Foreground(const base::Argv& argv) {
  std::scoped_lock lock(mu_);
  calls_.push_back({Verb::kForeground, argv, {}});
  const Reply* r = Find(argv);
  return r ? r->status : base::Status(kMissing);
}

base::Status FakeRunner::Detached(const base::Argv& argv) {
  std::scoped_lock lock(mu_);
  calls_.push_back({Verb::kDetached, argv, {}});
  const Reply* r = Find(argv);
  return r ? r->status : base::Status(kMissing);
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
