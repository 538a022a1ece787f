#pragma once
// A Runner for tests: records every call and answers from replies keyed by the program's name.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace sktest {

class FakeRunner : public base::Runner {
 public:
  enum class Verb { kOutput, kForeground, kDetached };
  struct Call {
    Verb verb;
    base::Argv argv;
    base::OutputLimits limits;  // Output only
  };
  // What a program answers; a program without a reply fails as a missing one would.
  struct Reply {
    base::Result<std::string> output = std::string();
    base::Status status{};  // Foreground and Detached
  };

  base::Result<std::string> Output(const base::Argv& argv, const base::OutputLimits& limits) override;
  base::Status Foreground(const base::Argv& argv) override;
  base::Status Detached(const base::Argv& argv) override;

  void SetReply(const std::string& program, Reply reply);
  // Runs hook with each call once it is recorded, on the caller's thread and outside the fake's
  // lock: a stand-in for what happens while the program runs.
  void OnCall(std::function<void(const Call&)> hook);
  std::vector<Call> Calls() const;

 private:
  const Reply* Find(const base::Argv& argv) const;
  std::optional<Reply> Record(Call call);
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<Call> calls_;
  std::function<void(const Call&)> on_call_;
};

}  // namespace sktest
