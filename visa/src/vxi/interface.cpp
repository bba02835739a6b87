// Opening, sharing and closing GPIB-VXI interfaces.
#include "vxi/interface.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "config/active.h"
#include "vxi/component.h"
#include "vxi/library_place.h"

namespace visasim::detail {

// Opens one component data session per GPIB-VXI board on the first acquire, shares it by a user
// count and closes it with the last release. Work on an open interface goes through
// Interface::Call, which takes the call lock, refuses a lost interface and carries the caller's
// timeout over to the data session. The table's lock guards the map and the user counts, the call
// lock guards the data session, and closing drops the first before taking the second.
Interface::Call::Call(Interface& interface, ViUInt32 timeout) : interface_(interface), guard_(interface.call_) {
  if (interface.lost_) {
    status_ = VI_ERROR_CONN_LOST;
    return;
  }
  // The component's own waits (block moves, locks) raise the data session's timeout and
  // put it back; every other wait is the calling session's.
  if (interface.dataSession_ && interface.dataSession_->timeout.load(std::memory_order_relaxed) != timeout)
    interface.dataSession_->timeout.store(timeout, std::memory_order_relaxed);
}

// Losing the session is final for this Interface object: later Calls fail in their constructor,
// and only a new acquire opens a replacement. Other statuses pass through unchanged.
ViStatus Interface::Call::check(ViStatus status) {
  if (status == VI_ERROR_INV_OBJECT) {
    // The data session is gone (its controller's sessions were closed under it).
    interface_.lost_ = true;
    return VI_ERROR_CONN_LOST;
  }
  return status;
}

namespace {

void complain(const std::string& line) { std::fprintf(stderr, "telmorvisa: %s\n", line.c_str()); }

// A file system error also counts as missing, since exists() then returns false. `path` is filled
// in either case, for the message.
bool imageMissing(std::string& path) {
  path = interpreterImagePath();
  std::error_code error;
  return !std::filesystem::exists(path, error);
}

}  // namespace

ViStatus InterfaceTable::acquire(ViUInt16 board, std::shared_ptr<Interface>& out) {
  const auto active = activeConfiguration();
  if (!active) return VI_ERROR_SYSTEM_ERROR;
  const VxiInterfaceConfig* config = active->config.vxiInterface(board);
  if (config == nullptr) return VI_ERROR_RSRC_NFOUND;
  const std::string name = "GPIB-VXI" + std::to_string(board);

  // Held across the component's open, so two threads asking for the same board end up sharing one
  // interface.
  std::lock_guard guard(mutex_);
  auto it = open_.find(board);
  if (it != open_.end() && !it->second->lost_) {
    ++it->second->users_;
    out = it->second;
    return VI_SUCCESS;
  }
  // Drops only the table's reference. Sessions on the lost interface keep it alive and count down
  // its own users.
  if (it != open_.end()) open_.erase(it);  // lost: its sessions close it; a new one opens

  // On a sim board the description decides where the controller sits.
  ViUInt16 primary = config->primary.value_or(9);
  const auto described = active->controllerPrimary.find(config->gpib);
  if (described != active->controllerPrimary.end()) {
    // With no configured primary the description's address is simply taken. A configured 9 against
    // a described 5 is a contradiction and fails the open.
    if (config->primary && *config->primary != described->second) {
      complain(name + ": no controller at GPIB" + std::to_string(config->gpib) + " primary address " +
               std::to_string(*config->primary) + ": the description of that sim board puts it at " +
               std::to_string(described->second));
      return VI_ERROR_RSRC_NFOUND;
    }
    primary = described->second;
  }

  std::string error;
  const telmor::host::Exports* exports = component(error);
  if (exports == nullptr) {
    complain(name + ": " + error);
    return VI_ERROR_LIBRARY_NFOUND;
  }
  const std::string gpib = "GPIB" + std::to_string(config->gpib);
  ViSession data = VI_NULL;
  const ViStatus status = exports->open(gpib.c_str(), primary, config->secondary, &data);
  if (status < 0) {
    std::string image;
    if (status != VI_ERROR_RSRC_NFOUND && imageMissing(image))
      complain(name + ": the interpreter image " + image + " is missing (set VXIPNPPATH to the folder that holds winnt/bin/TELMOR.mem)");
    return status;
  }
  // Entered in the table only after the open succeeded, so a failed open leaves no entry behind.
  auto interface = std::make_shared<Interface>(board, config->gpib, primary, config->secondary, *exports);
  interface->data_ = data;
  interface->dataSession_ = findSession(data);
  interface->users_ = 1;
  open_[board] = interface;
  out = std::move(interface);
  return VI_SUCCESS;
}

void InterfaceTable::release(const std::shared_ptr<Interface>& interface) {
  if (!interface) return;
  {
    std::lock_guard guard(mutex_);
    // A count of zero is what closeAll leaves, and returning then keeps the unsigned count from
    // wrapping and the interface from being closed twice.
    if (interface->users_ == 0 || --interface->users_ > 0) return;
    auto it = open_.find(interface->board);
    // The entry may already be a successor opened after this interface was lost, and that one must
    // stay.
    if (it != open_.end() && it->second == interface) open_.erase(it);
  }
  // Waiting here without the table's lock lets other boards open and close while a slow call
  // finishes.
  std::lock_guard call(interface->call_);
  if (interface->data_ != VI_NULL) (void)interface->exports.close(interface->data_);
  interface->data_ = VI_NULL;
  interface->dataSession_.reset();
  // A Call made after this gets VI_ERROR_CONN_LOST instead of working with a null data session.
  interface->lost_ = true;
}

void InterfaceTable::closeAll() {
  std::map<ViUInt16, std::shared_ptr<Interface>> all;
  {
    std::lock_guard guard(mutex_);
    all.swap(open_);
    // Sessions still holding these interfaces will release them later, and the zero makes those
    // releases do nothing.
    for (auto& [board, interface] : all) interface->users_ = 0;
  }
  for (auto& [board, interface] : all) {
    std::lock_guard call(interface->call_);
    if (interface->data_ != VI_NULL) (void)interface->exports.close(interface->data_);
    interface->data_ = VI_NULL;
    interface->dataSession_.reset();
    interface->lost_ = true;
  }
}

InterfaceTable& interfaces() {
  // Allocated and never destroyed, so it can still be used while other statics are torn down at
  // exit.
  static InterfaceTable* const table = new InterfaceTable;
  return *table;
}

}  // namespace visasim::detail
