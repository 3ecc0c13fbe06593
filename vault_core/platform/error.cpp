// The error category of the failures that no system call reports.
#include "vault_core/platform/error.h"

#include <string>

namespace platform {
namespace {

class FailureCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform"; }
  // Part of the contract: these texts reach agents inside messages ("Failed
  // to append to note ...: failed to write whole buffer"), and tests pin them
  // byte for byte. Never reword them.
  std::string message(int value) const override {
    switch (static_cast<Failure>(value)) {
      case Failure::write_zero: return "failed to write whole buffer";
      case Failure::invalid_utf8: return "stream did not contain valid UTF-8";
      case Failure::not_regular_file: return "Not a regular file";
      case Failure::lock_timeout: return "timed out waiting for a lock held by another process";
      case Failure::changed_meanwhile: return "the file was changed by another program meanwhile";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& failure_category() {
  static const FailureCategory category;
  return category;
}

}  // namespace platform
