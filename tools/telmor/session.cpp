// Opening and closing the controller, and turning statuses into the program's messages.
#include "session.h"

#include <iostream>

#include "framework.h"
#include "numbers.h"
#include "visa/status_names.h"

namespace telmor::cli {

// Opens the controller session on demand, closes it when the Session ends, and turns statuses into
// messages. Actions call data() for the handle and pass what their export returned to check(),
// which returns, prints a line or throws through fail(). Messages start with the current command
// when one is set.
std::string statusText(ViStatus status) {
  const std::string code = hex(static_cast<std::uint32_t>(status), 8);
  const char* name = visa::findStatusName(status);
  return name != nullptr ? std::string(name) + " (" + code + ")" : "status " + code;
}

// With primary 9 and secondary 3 on GPIB0 this gives GPIB0::9::3::INSTR.
std::string Connection::resource() const {
  std::string text = interfaceName + "::" + std::to_string(primary);
  if (secondary != VI_NO_SEC_ADDR) text += "::" + std::to_string(secondary);
  return text + "::INSTR";
}

Session::Session(const host::Exports& exports, std::string moduleFile, Connection connection, std::ostream& output)
    : out(output), exports_(exports), moduleFile_(std::move(moduleFile)), connection_(std::move(connection)) {}

// The close status is dropped because check() could throw, and an exception leaving a destructor
// ends the process.
Session::~Session() {
  if (open_ && exports_.close != nullptr) (void)exports_.close(data_);
}

ViSession Session::data() {
  if (open_) return data_;
  auto open = need(exports_.open, "TELMOR_open");
  // Looked up before opening, so that no session is opened that the destructor could not close.
  need(exports_.close, "TELMOR_close");
  ViSession session = VI_NULL;
  const ViStatus status = open(connection_.interfaceName.c_str(), connection_.primary, connection_.secondary, &session);
  // On failure open_ stays false, so the destructor has nothing to close; a positive status still
  // counts as open.
  if (status < 0) {
    // The component says no more than the status; the image it downloads is the usual cause.
    const std::string problem = imageProblem();
    if (!problem.empty()) std::cerr << "telmor: note: " << problem << "\n";
    fail("open " + connection_.resource() + ": " + statusText(status));
  }
  data_ = session;
  open_ = true;
  return data_;
}

void Session::check(ViStatus status, ViStatus routine) const {
  if (status < 0) fail(statusText(status));
  if (status == VI_SUCCESS) return;
  // With the default routine, VI_SUCCESS, each positive status lands here, since success itself
  // has already returned.
  if (status != routine) {
    std::cerr << "telmor: " << current_ << ": completed with " << statusText(status) << "\n";
  } else if (trace_) {
    std::cerr << "telmor: " << current_ << ": completed with " << statusText(status)
              << ": the export reads only the part of the controller's list it needs; nothing was lost\n";
  }
}

void Session::note(const std::string& text) const {
  std::cerr << "telmor: " << (current_.empty() ? "" : current_ + ": ") << "note: " << text << "\n";
}

void Session::fail(const std::string& reason) const {
  throw Failure{kExitFailed, current_.empty() ? reason : current_ + ": " + reason};
}

}  // namespace telmor::cli
