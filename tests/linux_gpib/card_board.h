// Puts a device on the bus of the Linux GPIB library double and makes the VISA library
// serve that board as a card through the double, so that tests written for the sim bus run
// unchanged over the card.
#pragma once

#include <memory>
#include <string>

#include "double/gpib_double.h"
#include "visasim/control.h"

namespace telmor::test {

// The configuration of GPIB<board> as a linux-gpib board served by the double, with a
// GPIB-VXI interface on it when `vxiPrimary` is not negative.
inline std::string cardConfiguration(int board, int vxiPrimary = -1) {
  std::string text = "[[gpib]]\nboard = " + std::to_string(board) +
                     "\ntransport = \"linux-gpib\"\nlibrary = \"" GPIB_DOUBLE_FILE "\"\n";
  if (vxiPrimary >= 0)
    text += "\n[[gpib-vxi]]\nboard = 0\ngpib = " + std::to_string(board) + "\nprimary = " + std::to_string(vxiPrimary) + "\n";
  return text;
}

inline bool putOnCard(int board, int primary, std::shared_ptr<visasim::Device> device, int vxiPrimary = -1) {
  gpibdouble::reset();
  gpibdouble::configureBoard(board, true);
  gpibdouble::attach(board, primary, std::move(device));
  return visasim::configureText(cardConfiguration(board, vxiPrimary)) == VI_SUCCESS;
}

}  // namespace telmor::test
