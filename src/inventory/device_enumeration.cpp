// TELMOR_numDevs and TELMOR_getDevs: the devices that the controller lists, less the
// interpreter, as a count and as a map of logical addresses.
#include <cstring>

#include "channel/session_links.h"
#include "channel/transaction.h"
#include "controller/address_list.h"
#include "controller/command_query.h"
#include "controller/command_set.h"
#include "controller/reply_scan.h"
#include "telmor/TELMOR32.h"

using namespace telmor::controller;
using telmor::channel::Transaction;

namespace {

// The command session and the interpreter's logical address, through the session links.
struct Links {
  ViStatus status = VI_SUCCESS;
  ViSession command = VI_NULL;
  ViInt16 interpreter = 0;
};

Links readLinks(ViSession dataSession) {
  Links links;
  links.status = telmor::channel::commandSessionOf(dataSession, links.command);
  if (links.status < 0) return links;
  links.status = telmor::channel::interpreterAddressOf(links.command, links.interpreter);
  return links;
}

// A listed number that stands for a device: a logical address, not the interpreter's.
bool isDevice(long long number, ViInt16 interpreter) {
  return number >= 0 && number <= 255 && number != interpreter;
}

}  // namespace

TELMOR_API(ViStatus) TELMOR_numDevs(ViSession dataSession, ViPUInt16 count) {
  if (count == nullptr) return VI_ERROR_USER_BUF;
  *count = 0;
  const Links links = readLinks(dataSession);
  if (links.status < 0) return links.status;

  Transaction tx(links.command);
  if (!tx.ok()) return tx.status();
  Reply<kAddressListCount> list;
  const ViStatus status = query(tx, kListCommand, list);
  if (status < 0) return status;

  // Each entry ends at a "," or a carriage return; a line feed, or the end of the bytes
  // received, ends the list, and an entry left open there still counts.
  const std::string_view bytes = list.bytes();
  std::size_t begin = 0;
  ViUInt16 devices = 0;
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    const bool last = at == bytes.size() || bytes[at] == '\n';
    if (!last && bytes[at] != ',' && bytes[at] != '\r') continue;
    ReplyScanner entry(bytes.data() + begin, bytes.data() + at);
    long long number = 0;
    if (entry.decimal(number) && isDevice(number, links.interpreter)) ++devices;
    if (last) break;
    begin = at + 1;
  }
  *count = devices;
  return status;
}

TELMOR_API(ViStatus) TELMOR_getDevs(ViSession dataSession, ViUInt32 map[8]) {
  if (map == nullptr) return VI_ERROR_USER_BUF;
  const Links links = readLinks(dataSession);
  if (links.status < 0) return links.status;

  Transaction tx(links.command);
  if (!tx.ok()) return tx.status();
  std::memset(map, 0, 8 * sizeof map[0]);
  Reply<kAddressListCount> list;
  const ViStatus status = query(tx, kListCommand, list);
  if (status < 0) return status;

  walkAddressList(list.text, [&](long long number) {
    if (isDevice(number, links.interpreter)) {
      const auto address = static_cast<unsigned>(number);
      map[address / 32] |= 1u << (address % 32);
    }
    return true;
  });
  return status;
}
