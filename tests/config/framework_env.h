// A temporary framework folder for tests: VXIPNPPATH points at it while it lives, and
// configuration and image files can be written where the component looks for them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "environment.h"

namespace telmor::test {

// Gives a test its own folder tree and puts the old environment back at the end. The variable
// belongs to the whole process and the folder name comes from the running test and the process id,
// so a second object in the same test would empty the first one's folder; keep one alive at a
// time. A fresh folder has no files until a write method creates them.
class FrameworkEnv {
 public:
  FrameworkEnv() {
    if (const char* previous = std::getenv("VXIPNPPATH")) previous_ = previous;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "telmor-";
    name += info != nullptr ? info->name() : "test";
    name.append("-").append(std::to_string(processId()));
    // Parameterised tests have a slash in their names, which would otherwise split the name into
    // nested folders.
    for (char& c : name)
      if (c == '/') c = '_';
    folder_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    point(folder_.string());
  }
  ~FrameworkEnv() {
    std::error_code ignored;
    // The error_code form reports a failed removal without throwing, as an exception leaving a
    // destructor ends the program.
    std::filesystem::remove_all(folder_, ignored);
    if (previous_) {
      setEnv("VXIPNPPATH", *previous_);
    } else {
      unsetEnv("VXIPNPPATH");
    }
  }
  FrameworkEnv(const FrameworkEnv&) = delete;
  FrameworkEnv& operator=(const FrameworkEnv&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Sets VXIPNPPATH to `value` (the folder itself, or with separators appended).
  void point(const std::string& value) const { setEnv("VXIPNPPATH", value); }

  // Built from folder_, not from the variable, so it stays the same after point() names another
  // folder.
  std::filesystem::path configPath() const { return folder_ / "winnt" / "Sorvek" / "visaconf.ini"; }
  std::filesystem::path imagePath() const { return folder_ / "winnt" / "bin" / "TELMOR.mem"; }

  void writeConfig(const std::string& content) const { write(configPath(), content.data(), content.size()); }
  void writeImage(const std::vector<std::uint8_t>& bytes) const {
    write(imagePath(), reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void removeConfig() const { std::filesystem::remove(configPath()); }

 private:
  static void write(const std::filesystem::path& path, const char* bytes, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps \r\n and \n exactly as given, on which the line-end cases depend.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes, static_cast<std::streamsize>(size));
  }

  std::filesystem::path folder_;
  // Holds no value when the variable was unset, which is kept apart from set but empty.
  std::optional<std::string> previous_;
};

}  // namespace telmor::test
