#pragma once
// A fresh, uniquely named folder under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
#include <filesystem>

namespace qor::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

}  // namespace qor::testing
