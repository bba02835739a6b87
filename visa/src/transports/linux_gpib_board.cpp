// GPIB INSTR sessions of a card board as CardDevices of the Linux GPIB transport.  Locks
// stay in the library: the card has none, so a lock excludes this process's sessions only.
#include "transports/linux_gpib_board.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "card_device.h"
#include "events.h"

namespace visasim::detail {
namespace {

using telmor::linuxgpib::CardDevice;
using telmor::linuxgpib::GpibLibrary;

class LinuxGpibBoard final : public GpibTransport {
 public:
  LinuxGpibBoard(ViUInt16 board, std::string library) : board_(board), path_(std::move(library)) {}

  bool answers(ViUInt16 board, ViUInt16 primary, ViUInt16 secondary) override {
    std::shared_ptr<const GpibLibrary> lib;
    if (library(lib) < 0) return false;
    std::unique_ptr<CardDevice> probe;
    return CardDevice::open(lib, board, primary, secondary, kProbeTimeoutMs, probe) >= 0;
  }

  // The primary addresses where a device listens; secondary addresses are not searched.
  std::vector<std::pair<ViUInt16, ViUInt16>> listeners(ViUInt16 board) override {
    std::vector<std::pair<ViUInt16, ViUInt16>> found;
    for (ViUInt16 primary = 0; primary <= 30; ++primary) {
      if (answers(board, primary, VI_NO_SEC_ADDR)) found.emplace_back(primary, VI_NO_SEC_ADDR);
    }
    return found;
  }

  ViStatus open(const Session& session) override {
    std::shared_ptr<CardDevice> device;
    return deviceFor(session, device);
  }

  void closed(const Session& session) override {
    std::shared_ptr<CardDevice> device;
    {
      std::lock_guard guard(mutex_);
      auto it = devices_.find(session.handle);
      if (it == devices_.end()) return;
      device = std::move(it->second);
      devices_.erase(it);
    }
    // The descriptor goes with the last reference: after an I/O call still in progress.
    device->disableServiceRequests();
  }

  ViStatus write(const Session& session, std::span<const std::uint8_t> message) override {
    std::shared_ptr<CardDevice> device;
    if (const ViStatus status = deviceFor(session, device); status < 0) return status;
    std::size_t written = 0;
    return device->write(message.data(), message.size(), session.sendEnd.load(), session.timeout.load(), written);
  }

  ViStatus read(const Session& session, ViPBuf buffer, ViUInt32 count, long shortRead, ViUInt32& got) override {
    std::shared_ptr<CardDevice> device;
    if (const ViStatus status = deviceFor(session, device); status < 0) return status;
    const bool cut = shortRead >= 0 && static_cast<unsigned long>(shortRead) < count;
    const ViUInt32 asked = cut ? static_cast<ViUInt32>(shortRead) : count;
    std::optional<std::uint8_t> termChar;
    if (session.termCharEnabled.load()) termChar = static_cast<std::uint8_t>(session.termChar.load());
    std::size_t n = 0;
    ViStatus status = device->read(buffer, asked, termChar, session.timeout.load(), n);
    got = static_cast<ViUInt32>(n);
    if (cut && status == VI_SUCCESS_MAX_CNT) status = VI_SUCCESS;  // the fault: as if it ended there
    return status;
  }

  ViStatus clear(const Session& session) override {
    std::shared_ptr<CardDevice> device;
    if (const ViStatus status = deviceFor(session, device); status < 0) return status;
    return device->clear(session.timeout.load());
  }

  ViStatus serialPoll(const Session& session, ViUInt16& statusByte) override {
    std::shared_ptr<CardDevice> device;
    if (const ViStatus status = deviceFor(session, device); status < 0) return status;
    return device->readStatusByte(session.timeout.load(), statusByte);
  }

  ViStatus trigger(const Session& session) override {
    std::shared_ptr<CardDevice> device;
    if (const ViStatus status = deviceFor(session, device); status < 0) return status;
    return device->trigger(session.timeout.load());
  }

  // The card's SRQ line cannot be seen without a board descriptor; requests arrive through
  // the watches of the sessions that enabled them.
  bool serviceRequested(ViUInt16 board) override {
    (void)board;
    return false;
  }

  ViStatus serviceRequests(const Session& session, bool on) override {
    std::shared_ptr<CardDevice> device;
    if (const ViStatus status = deviceFor(session, device); status < 0) return status;
    if (!on) return device->disableServiceRequests();
    const ViUInt16 board = board_;
    return device->enableServiceRequests([board] { serviceRequestRaised(board); });
  }

 private:
  static constexpr ViUInt32 kProbeTimeoutMs = 100;

  ViStatus library(std::shared_ptr<const GpibLibrary>& lib) {
    std::string error;  // already on standard error
    return telmor::linuxgpib::loadGpibLibrary(path_, lib, error);
  }

  // The session's device, opened at its first use.
  ViStatus deviceFor(const Session& session, std::shared_ptr<CardDevice>& device) {
    {
      std::lock_guard guard(mutex_);
      if (auto it = devices_.find(session.handle); it != devices_.end()) {
        device = it->second;
        return VI_SUCCESS;
      }
    }
    std::shared_ptr<const GpibLibrary> lib;
    if (const ViStatus status = library(lib); status < 0) return status;
    std::unique_ptr<CardDevice> opened;
    const ViStatus status =
        CardDevice::open(lib, session.board, session.primary, session.secondary, session.timeout.load(), opened);
    if (status < 0) return status;
    std::lock_guard guard(mutex_);
    if (session.closed) return VI_ERROR_INV_OBJECT;  // closed meanwhile: keep nothing for it
    auto& slot = devices_[session.handle];
    if (!slot) slot = std::move(opened);  // another thread's open won: this one is released
    device = slot;
    return VI_SUCCESS;
  }

  const ViUInt16 board_;
  const std::string path_;
  std::mutex mutex_;
  std::map<ViSession, std::shared_ptr<CardDevice>> devices_;
};

}  // namespace

GpibTransport& linuxGpibBoard(const GpibBoardConfig& board) {
  static std::mutex mutex;
  static auto* boards = new std::map<std::pair<ViUInt16, std::string>, std::unique_ptr<LinuxGpibBoard>>;
  const std::string path = board.library.value_or(telmor::linuxgpib::kDefaultLibrary);
  std::lock_guard guard(mutex);
  auto& entry = (*boards)[{board.board, path}];
  if (!entry) entry = std::make_unique<LinuxGpibBoard>(board.board, path);
  return *entry;
}

}  // namespace visasim::detail
