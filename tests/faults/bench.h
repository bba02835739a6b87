// The two places the sweeps run exports in: sessions opened and linked as TELMOR_open
// links them, with a scripted controller behind them; and a bare bus with a scripted
// controller for TELMOR_open itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sweep.h"

namespace telmor::faults {

inline constexpr ViUInt16 kPrimary = 9;
inline constexpr ViUInt16 kInterpreterSecondary = 5;
inline constexpr ViUInt16 kInterpreterLa = 240;

class SessionBench : public Bench {
 public:
  void rebuild() override;
  void checkAfter(ViStatus status, const Trace& run) override;

  // One binary request on the data session and its replies, as hex.
  void expectData(const std::string& request, const std::vector<std::string>& replies = {});
  // One command on the command session and its replies, as text.
  void expectCommand(const std::string& text, const std::vector<std::string>& replies = {});

  ViSession rm = 0;
  ViSession command = 0;
  ViSession data = 0;
};

inline SessionBench& sessions(Bench& bench) { return static_cast<SessionBench&>(bench); }

// A temporary framework folder that VXIPNPPATH names while it lives, with the image file
// in it when one is given.
class FrameworkFolder {
 public:
  explicit FrameworkFolder(const std::optional<Bytes>& image);
  ~FrameworkFolder();
  FrameworkFolder(const FrameworkFolder&) = delete;
  FrameworkFolder& operator=(const FrameworkFolder&) = delete;

 private:
  std::filesystem::path folder_;
  std::optional<std::string> previous_;
};

class OpenBench : public Bench {
 public:
  // A scripted controller's command set at GPIB0 primary kPrimary; its interpreter, once
  // running, answers at `interpreterSecondary`.
  OpenBench(ViUInt16 interpreterSecondary, const std::optional<Bytes>& image)
      : secondary_(interpreterSecondary), folder_(image) {}
  // A controller that `make` builds afresh for every run, at kPrimary.
  OpenBench(std::function<std::shared_ptr<visasim::Device>()> make, const std::optional<Bytes>& image)
      : make_(std::move(make)), folder_(image) {}

  // Also adds out value 0: the data session that TELMOR_open hands back.
  void rebuild() override;
  void checkAfter(ViStatus status, const Trace& run) override;

  void expectCommand(const std::string& text, const std::vector<std::string>& replies = {});
  void expectBytes(const Bytes& message);
  ViStatus open();

 private:
  ViUInt16 secondary_ = 0;
  std::function<std::shared_ptr<visasim::Device>()> make_;
  FrameworkFolder folder_;
  std::size_t descriptors_ = 0;
};

// Open file descriptors of the process.
std::size_t openDescriptors();

}  // namespace telmor::faults
